// The load-address choice: its cost on QEMU's memory map, and how it grows
// with memory-map entries and with avoided items.
//
//   bench_kaslr qemu     one choice on the E820 map SeaBIOS gives a 256 MiB QEMU
//                        guest, as GRUB boots it; count its instructions with
//                        valgrind --tool=callgrind --toggle-collect='choose_load_address*'
//   bench_kaslr scaling  native time of the slot collection for 32 and 128
//                        map entries, and for 8 and 32 setup records, side by
//                        side with the ratio a linear cost gives
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "boot_params.h"
#include "console.h"
#include "cpu_probe.h"
#include "heap.h"
#include "kaslr.h"
#include "kaslr_state.h"
#include "machine_fake.h"
#include "physical_map.h"
#include "port_io.h"

namespace {

constexpr uint32_t mib = 1 << 20;

// Where GRUB's boot leaves the block and the command line, and where the
// head stub's moved copy and its payload lie for a 16 MiB output.
constexpr uint32_t block_address = 0x90000;
constexpr uint32_t cmdline_address = 0x99000;
constexpr uint32_t records_address = 0x300000;
constexpr uint32_t init_area_size = 0x1A7E000;
constexpr uint32_t payload_address = 16 * mib + init_area_size - 0xC19000 + 0x4000;

physical_map low_memory(block_address, 0x10000);
physical_map record_memory(records_address, 0x10000);

boot_params &block() { return *physical_map::at<boot_params>(block_address); }

void fresh_state() {
  std::memset(&block(), 0, sizeof(boot_params));
  boot_parameter_ptr = &block();
  block().hdr.init_area_size = init_area_size;
  block().hdr.cmdline_address = cmdline_address;
  std::strcpy(physical_map::at<char>(cmdline_address), "console=ttyS0,115200 root=/dev/sda1 ro");
  port_fake::reset();
  install_port_io_hooks();
  cpu_fake::reset();
  // A processor with a time-stamp counter, as QEMU's default one.
  cpu_fake::eflags_toggleable = 0x200000;
  cpu_fake::set_leaf(0, 0, 1, 0, 0, 0);
  cpu_fake::set_leaf(1, 0, 0x663, 0, 0, 1u << 4);
  cpu_fake::tsc = 0x123456789ull;
  cpu_probe = {};
  heap_setup();
  heap_bump = 0;
  heap_live_blocks = 0;
  reset_load_address_choice();
}

void add_e820(uint64_t start, uint64_t size, uint32_t type) {
  block().e820_table[block().e820_count++] = {start, size, type};
}

int run_qemu_choice() {
  fresh_state();
  add_e820(0, 0x9FC00, e820_usable);
  add_e820(0x9FC00, 0x400, e820_reserved);
  add_e820(0xF0000, 0x10000, e820_reserved);
  add_e820(0x100000, 0xFEE0000, e820_usable);
  add_e820(0xFFE0000, 0x20000, e820_reserved);
  add_e820(0xFFFC0000, 0x40000, e820_reserved);
  uint32_t output = 16 * mib, virt_offset = 16 * mib;
  choose_load_address(payload_address, 0x400000, &output, 24 * mib, &virt_offset);
  std::printf("output %#x, %u slots in %u runs, heap blocks left %d\n", output, slot_total, slot_range_count,
              heap_live_blocks);
  return output == virt_offset && output != 16 * mib ? 0 : 1;
}

// Entries that each cost one pass over the avoided items and give no slot:
// 24 MiB of usable memory with a setup record at its 20 MiB point.
void scaling_map(unsigned entries, unsigned records) {
  fresh_state();
  for (unsigned i = 0; i < entries; ++i) add_e820(16 * mib, 24 * mib, e820_usable);
  uint32_t at = records_address;
  block().hdr.setup_data_list = at;
  for (unsigned i = 0; i < records; ++i, at += 0x100) {
    setup_data record = {i + 1 < records ? at + 0x100ull : 0, setup_data_pci_rom, 0x40};
    std::memcpy(physical_map::at(at), &record, sizeof(record));
  }
  // One record inside the regions, the rest out of the way.
  if (records) block().hdr.setup_data_list = records_address;
  avoid_range[4] = {20 * mib, 1};
}

double collection_ns(unsigned entries, unsigned records) {
  constexpr int rounds = 2000;
  scaling_map(entries, records);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    slot_range_count = slot_total = 0;
    collect_usable_memory(16 * mib, 16 * mib);
  }
  std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / rounds;
}

int run_scaling() {
  double e32 = collection_ns(32, 8), e128 = collection_ns(128, 8);
  double r8 = collection_ns(32, 8), r32 = collection_ns(32, 32);
  // A pass looks at 8 avoid rows and every record.
  std::printf("map entries 32 -> 128: %.0f ns -> %.0f ns, ratio %.2f (linear: 4.00)\n", e32, e128,
              e128 / e32);
  std::printf("setup records 8 -> 32: %.0f ns -> %.0f ns, ratio %.2f (linear in items: %.2f)\n", r8, r32,
              r32 / r8, (8.0 + 32) / (8 + 8));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (!low_memory.mapped() || !record_memory.mapped()) {
    std::fprintf(stderr, "bench_kaslr: cannot map low memory\n");
    return 2;
  }
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "qemu") return run_qemu_choice();
  if (mode == "scaling") return run_scaling();
  std::fprintf(stderr, "usage: bench_kaslr qemu|scaling\n");
  return 2;
}
