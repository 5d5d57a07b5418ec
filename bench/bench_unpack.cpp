// unpack_kernel against bare zlib on the carried body's payload.
//
//   bench_unpack compare   unpack_kernel at 16 MiB and relocated above, then the
//                          reference: stock zlib inflate of the same stream
//                          into a flat buffer plus the segment moves; prints
//                          the native time ratio (callgrind counts the
//                          functions' instructions, see bench/unpack)
//   bench_unpack heap      the heap's high-water mark during one unpacking
#include <elf.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot_string.h"
#include "heap.h"
#include "image_facts.h"
#include "machine_fake.h"
#include "unpack.h"

namespace {

constexpr uint32_t mib = 1 << 20;

uint32_t area_size() {
  return std::max(kernel_body_sizes[body_inflated_length], kernel_body_sizes[body_footprint]);
}

// An output area at its physical address (null when that range is taken),
// or anywhere for address 0.
uint8_t *try_map_at(uint32_t address) {
  void *want = reinterpret_cast<void *>(address);
  int fixed = address ? MAP_FIXED_NOREPLACE : 0;
  void *got = mmap(want, area_size(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | fixed, -1, 0);
  if (got == MAP_FAILED) return nullptr;
  if (address && got != want) {  // taken as a hint (valgrind does)
    munmap(got, area_size());
    return nullptr;
  }
  return static_cast<uint8_t *>(got);
}

uint8_t *map_at(uint32_t address) {
  uint8_t *area = try_map_at(address);
  if (!area) {
    std::fprintf(stderr, "bench_unpack: cannot map %#x\n", address);
    std::exit(2);
  }
  return area;
}

uint8_t *reference_area;
uint32_t relocated_address;

// The relocated run's output: the first 16 MiB-aligned free range clear of
// the area at 16 MiB (valgrind keeps some ranges for itself).
void map_relocated_area() {
  uint32_t first = 16 * mib + ((area_size() + 16 * mib - 1) & ~(16 * mib - 1));
  for (uint32_t address = first; address < 0x20000000; address += 16 * mib)
    if (try_map_at(address)) {
      relocated_address = address;
      return;
    }
  std::fprintf(stderr, "bench_unpack: no free range for the relocated output\n");
  std::exit(2);
}

const char *failure;
void record_failure(const char *message) { failure = message; }

// Fresh heap of the given size; a fatal stop counts as failure.
bool unpack_with_heap(uint32_t output, uint32_t heap_size) {
  heap_setup();
  heap_end = heap_start + heap_size;
  heap_bump = 0;
  heap_live_blocks = 0;
  failure = nullptr;
  bool ok = false;
  bool halted =
      machine_fake::runs_to_halt([&] { ok = unpack_kernel(output, 0, record_failure) != unpack_failed; });
  return ok && !halted;
}

// The reference: the library as it is ordinarily driven, then the moves
// with the same memmove the unpacking uses, so that only the unpacking's own
// work shows in the ratio.
__attribute__((noinline)) void bare_unpack(uint8_t *out) {
  const uint8_t *member = kernel_payload;
  uint32_t length = kernel_body_sizes[body_payload_length];
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) std::abort();
  s.next_in = const_cast<Bytef *>(member + 10);
  s.avail_in = length - 10;
  s.next_out = out;
  s.avail_out = kernel_body_sizes[body_inflated_length];
  int result;
  while ((result = inflate(&s, Z_NO_FLUSH)) == Z_OK) {
  }
  if (result != Z_STREAM_END) std::abort();
  inflateEnd(&s);

  Elf32_Ehdr eh;
  std::memcpy(&eh, out, sizeof eh);
  Elf32_Phdr ph[64];
  std::memcpy(ph, out + eh.e_phoff, std::min<uint32_t>(eh.e_phnum, 64) * sizeof *ph);
  for (int i = 0; i < std::min<int>(eh.e_phnum, 64); ++i)
    if (ph[i].p_type == PT_LOAD)
      boot::memmove(out + ph[i].p_paddr - kernel_phys_link_base, out + ph[i].p_offset, ph[i].p_filesz);
}

__attribute__((noinline)) void unpack_at_16_mib() {
  if (!unpack_with_heap(16 * mib, decompressor_heap_size)) std::abort();
}

__attribute__((noinline)) void unpack_relocated() {
  if (!unpack_with_heap(relocated_address, decompressor_heap_size)) std::abort();
}

double seconds(void (*run)()) {
  auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void bare_into_reference() { bare_unpack(reference_area); }

int compare() {
  map_at(16 * mib);
  map_relocated_area();
  reference_area = map_at(0);
  std::printf("payload %u bytes, inflated %u bytes\n", kernel_body_sizes[body_payload_length],
              kernel_body_sizes[body_inflated_length]);
  unpack_at_16_mib();
  unpack_relocated();
  bare_unpack(reference_area);
  if (std::memcmp(reinterpret_cast<void *>(16 * mib), reference_area,
                  kernel_body_sizes[body_inflated_length]) != 0) {
    std::fprintf(stderr, "bench_unpack: unpack_kernel and the reference disagree\n");
    return 1;
  }
  if (std::getenv("BENCH_UNPACK_NO_TIMING")) return 0;
  // Interleaved, so that a change in the machine's load hits all three alike.
  constexpr int rounds = 21;
  std::vector<double> ours, relocated, bare;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(seconds(unpack_at_16_mib));
    bare.push_back(seconds(bare_into_reference));
    relocated.push_back(seconds(unpack_relocated));
  }
  double o = median(ours), r = median(relocated), b = median(bare);
  std::printf(
      "time (median of %d interleaved runs): unpack_kernel %.3f ms, relocated to %#x "
      "%.3f ms, bare inflate and moves %.3f ms\n",
      rounds, o * 1e3, relocated_address, r * 1e3, b * 1e3);
  std::printf("ratio unpack_kernel / bare, time: %.3f (target: at most 1.12)\n", o / b);
  return 0;
}

int heap() {
  map_at(16 * mib);
  // Smallest heap that lets the unpacking through; malloc refuses a block
  // that reaches the end, so the high-water mark is one byte less.
  uint32_t low = 0, high = decompressor_heap_size;
  if (!unpack_with_heap(16 * mib, high)) {
    std::fprintf(stderr, "bench_unpack: fails with the whole heap: %s\n", failure ? failure : "fatal stop");
    return 1;
  }
  while (high - low > 1) {
    uint32_t mid = low + (high - low) / 2;
    (unpack_with_heap(16 * mib, mid) ? high : low) = mid;
  }
  std::printf("heap high-water mark: %u bytes (target: under 10240)\n", high - 1);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "compare";
  if (mode == "compare") return compare();
  if (mode == "heap") return heap();
  std::fprintf(stderr, "usage: bench_unpack [compare|heap]\n");
  return 2;
}
