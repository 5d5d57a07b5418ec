// dummy loaded and unloaded in one host process until 100,000 devices have
// registered and gone: the per-processor high-water mark, the body's live
// allocations and the process's resident size along the way, which stay
// flat when unregistration gives everything back.
// Usage: dummy_soak_bench <module dir> [registrations]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modhost.h"

namespace {

constexpr int devices_per_load = 100;

size_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE)) / 1024;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dummy_soak_bench <module dir> [registrations]\n");
    return 2;
  }
  const long registrations = argc > 2 ? std::atol(argv[2]) : 100000;
  std::ifstream in(std::string(argv[1]) + "/dummy.ko", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string params = "numdummies=" + std::to_string(devices_per_load);
  const long loads = registrations / devices_per_load;
  std::printf("%12s %18s %16s %14s\n", "registered", "per-cpu high (B)", "live allocations", "resident KiB");
  for (long load = 1; load <= loads; ++load) {
    if (int err = modhost_load(file, params)) {
      std::fprintf(stderr, "dummy_soak_bench: load %ld failed with %d\n", load, err);
      return 1;
    }
    modhost_unload("dummy");
    modhost_log_clear();  // the log keeps every message for tests to read
    if (load == 1 || load % (loads / 10 ? loads / 10 : 1) == 0)
      std::printf("%12ld %18zu %16zu %14zu\n", load * devices_per_load, modhost_percpu_high_water(),
                  modhost_mem_live(), resident_kib());
  }
  return 0;
}
