// The whole load-address choice over blocks, memory maps (E820 and EFI),
// setup-record chains and command lines that the input describes. The
// records, the EFI map and the line lie in an area that ends at an
// inaccessible page. Every collected slot must be 16 MiB-aligned, lie inside
// one usable region of the map walked, clear of every avoided range and
// record, and within the bounds; the address chosen must be one of them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_params.h"
#include "console.h"
#include "cpu_probe.h"
#include "efi_memory.h"
#include "heap.h"
#include "kaslr.h"
#include "kaslr_state.h"
#include "machine_fake.h"
#include "port_io.h"

#include "fuzz_support.h"

namespace {

// Offsets within the arena. The map may fill 0x8000 to 0xF000, and the line takes the last 0x1000
// bytes, so the line's end is the one that touches the inaccessible page.
constexpr uint32_t arena_size = 64 * 1024;
constexpr uint32_t records_zone = 0x4000;  // records below, the EFI map and the line above
constexpr uint32_t map_offset = 0x8000;
constexpr uint32_t line_offset = 0xF000;
constexpr uint64_t M = 1 << 20;
constexpr int tsc_feature = 4;

// The area is obtained once and shared by all runs, so each run has to clear it before building
// anything in it.
uint8_t *arena() {
  static uint8_t *area = area_before_guard_page(arena_size);
  return area;
}

// The cast drops the upper half of a 64-bit pointer. Reading back through such an address works
// only while the arena lies below 4 GiB.
uint32_t address_of(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// A start or size in MiB steps below 1 GiB most of the time, any value else.
uint64_t memory_value(fuzz_input &in) {
  // For example, a two-byte draw of 1040 gives 1040 % 1024 = 16, so 16 MiB. The optional
  // three-byte addend makes values that are not MiB-aligned.
  if (in.chance(32)) return in.take(8);
  return (in.take(2) % 1024) * M + (in.chance(64) ? in.take(3) : 0);
}

struct region {
  uint64_t start, size;
};

struct item {
  uint64_t start, size;
};

// Both ranges are half-open: an item that starts exactly at end, or whose end equals start, does
// not overlap.
bool overlaps(const item &a, uint64_t start, uint64_t end) {
  return a.start < end && mem_range_end(a.start, a.size) > start;
}

// The regions the walk hands on, by the rules of the map in use.
std::vector<region> usable_regions(const boot_params &block) {
  std::vector<region> out;
  const efi_info_block &efi = block.efi_info_block;
  bool efi_map =
      (efi.env_signature == efi_signature_32 || efi.env_signature == efi_signature_64) && !efi.map_addr_high;
  if (efi_map) {
    // An EFI map with descriptors too small to read yields no regions at all, with no fall back to
    // E820. Returning here also keeps a zero size out of the division below.
    if (efi.map_desc_size < sizeof(efi_memory_descriptor)) return out;
    uint32_t count = efi.map_bytes / efi.map_desc_size;
    // Descriptors are map_desc_size apart, which may exceed the struct's size, and may be
    // unaligned, hence the stride and the copy.
    auto at = [&](uint32_t i) {
      efi_memory_descriptor d;
      std::memcpy(&d, reinterpret_cast<const void *>(uintptr_t(efi.map_addr + i * efi.map_desc_size)),
                  sizeof d);
      return d;
    };
    bool mirrored = false;
    // A full pass comes first because one mirrored descriptor anywhere, whatever its type, rules
    // out all conventional memory that is not mirrored, including entries before it.
    for (uint32_t i = 0; i < count; ++i) mirrored |= (at(i).Attribute & EFI_MEMORY_MORE_RELIABLE) != 0;
    for (uint32_t i = 0; i < count; ++i) {
      efi_memory_descriptor d = at(i);
      if (d.Type == EfiConventionalMemory && (!mirrored || (d.Attribute & EFI_MEMORY_MORE_RELIABLE)))
        out.push_back({d.PhysicalStart, d.NumberOfPages * EFI_PAGE_SIZE});
    }
    return out;
  }
  // The count in the block can be larger than the table, so it is capped before indexing.
  uint32_t count = block.e820_count < e820_table_entries ? block.e820_count : e820_table_entries;
  for (uint32_t i = 0; i < count; ++i)
    if (block.e820_table[i].range_type == e820_usable)
      out.push_back({block.e820_table[i].range_start, block.e820_table[i].range_size});
  return out;
}

// The avoided rows as the choice left them, then every record of the chain
// (built by this harness without loops) and the data of indirect records.
std::vector<item> avoided_items(const std::vector<uint32_t> &chain) {
  std::vector<item> out;
  // These rows are read from shared state, so this function has to run after choose_load_address.
  for (const mem_range &r : avoid_range) out.push_back({r.start, r.size});
  for (uint32_t address : chain) {
    setup_data record;
    std::memcpy(&record, reinterpret_cast<const void *>(uintptr_t(address)), sizeof record);
    // The sum is made in 64 bits because payload_len can be near 4 GiB and would wrap a 32-bit
    // end.
    out.push_back({address, uint64_t{sizeof record} + record.payload_len});
    // A record too short for the indirect fields is still avoided itself, but its fields are not
    // interpreted. An indirect record that names the indirect type again adds no data range
    // either.
    if (record.record_type == setup_data_indirect_type && record.payload_len >= sizeof(setup_data_indirect)) {
      setup_data_indirect indirect;
      std::memcpy(&indirect, reinterpret_cast<const void *>(uintptr_t(address + sizeof record)),
                  sizeof indirect);
      if (indirect.indirect_type != setup_data_indirect_type)
        out.push_back({indirect.indirect_addr, indirect.indirect_len});
    }
  }
  return out;
}

// Records at input-chosen places of the records zone, each with room for
// its header and the indirect fields its length promises; chained in order.
std::vector<uint32_t> build_chain(fuzz_input &in, boot_params &block) {
  std::vector<uint32_t> chain;
  uint32_t count = uint32_t(in.take(1) % 6);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset =
        uint32_t(in.take(2) % (records_zone - sizeof(setup_data) - sizeof(setup_data_indirect)));
    uint32_t address = address_of(arena() + offset);
    bool clash = false;
    // Each record reserves header plus indirect fields, even if its length promises less. A
    // candidate touching another's reservation is dropped, since writing it would corrupt the
    // earlier record and its link.
    for (uint32_t other : chain)
      clash |= address < other + sizeof(setup_data) + sizeof(setup_data_indirect) &&
               other < address + sizeof(setup_data) + sizeof(setup_data_indirect);
    if (clash) continue;
    setup_data record{};
    record.record_type = in.chance(128) ? setup_data_indirect_type : uint32_t(in.take(1));
    // Mostly 0 to 39, to fall on both sides of the indirect fields' size. The rare full 32-bit
    // length claims payload that is not in the arena.
    record.payload_len = in.chance(32) ? uint32_t(in.take(4)) : uint32_t(in.take(1) % 40);
    setup_data_indirect indirect{};
    indirect.indirect_type = in.chance(32) ? setup_data_indirect_type : uint32_t(in.take(1));
    indirect.indirect_len = memory_value(in);
    indirect.indirect_addr = memory_value(in);
    std::memcpy(arena() + offset, &record, sizeof record);
    std::memcpy(arena() + offset + sizeof record, &indirect, sizeof indirect);
    chain.push_back(address);
  }
  // Only the low four bytes of the eight-byte link are written; the upper four are already zero
  // from record{}.
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    std::memcpy(reinterpret_cast<void *>(uintptr_t(chain[i])), &chain[i + 1], 4);
  // The last one ends the chain, or points above 4 GiB (not followed).
  if (!chain.empty()) {
    uint64_t next = in.chance(32) ? (in.take(4) | 1ull << 32) : 0;
    std::memcpy(reinterpret_cast<void *>(uintptr_t(chain.back())), &next, 8);
  }
  // Without records the list head is either zero or has bit 32 set, so it never points below 4 GiB
  // at something that was not built.
  block.hdr.setup_data_list = chain.empty() ? (in.chance(16) ? in.take(8) | 1ull << 32 : 0) : chain[0];
  return chain;
}

void build_memory_map(fuzz_input &in, boot_params &block) {
  uint32_t entries = uint32_t(in.take(1));
  // The modulus is one more than the table's size so that a completely full table stays possible.
  // Occasionally a larger count is left in place to exercise the cap.
  if (entries > e820_table_entries && !in.chance(16)) entries %= e820_table_entries + 1;
  block.e820_count = uint8_t(entries);
  for (uint32_t i = 0; i < entries && i < e820_table_entries; ++i)
    block.e820_table[i] = {memory_value(in), memory_value(in),
                           in.chance(200) ? e820_usable : uint32_t(in.take(1))};

  efi_info_block &efi = block.efi_info_block;
  uint32_t kind = uint32_t(in.take(1)) % 4;
  efi.env_signature = kind == 0   ? efi_signature_32
                      : kind == 1 ? efi_signature_64
                      : kind == 2 ? 0
                                  : uint32_t(in.take(4));
  efi.map_addr_high = in.chance(16) ? uint32_t(in.take(4)) : 0;
  // Usually 40, 48 or 56; otherwise any byte value, including zero and sizes too small for a
  // descriptor.
  efi.map_desc_size = in.chance(200) ? 40 + 8 * uint32_t(in.take(1) % 3) : uint32_t(in.take(1));
  uint32_t descriptors = uint32_t(in.take(1) % 64);
  uint32_t room = line_offset - map_offset;
  if (efi.map_desc_size && descriptors * efi.map_desc_size > room) descriptors = room / efi.map_desc_size;
  // The extra bytes form an incomplete tail at the usual sizes: 2 * 40 + 39 = 119 bytes still
  // divide into 2 descriptors.
  efi.map_bytes = descriptors * efi.map_desc_size + (in.chance(32) ? uint32_t(in.take(1) % 40) : 0);
  if (efi.map_bytes > room) efi.map_bytes = room;
  // The map ends where the line area begins.
  uint8_t *map = arena() + line_offset - efi.map_bytes;
  efi.map_addr = address_of(map);
  std::memset(map, 0, efi.map_bytes);
  // Nothing is written when the stride is smaller than the struct, as the copies would overlap and
  // the last would run past the map.
  for (uint32_t i = 0; efi.map_desc_size >= sizeof(efi_memory_descriptor) && i < descriptors; ++i) {
    efi_memory_descriptor d{};
    d.Type = in.chance(200) ? EfiConventionalMemory : uint32_t(in.take(1) % 16);
    d.PhysicalStart = memory_value(in);
    // Dividing here means that multiplying by the page size again, as usable_regions does, cannot
    // overflow 64 bits.
    d.NumberOfPages = memory_value(in) / EFI_PAGE_SIZE;
    d.Attribute = in.chance(32) ? EFI_MEMORY_MORE_RELIABLE | EFI_MEMORY_WB : EFI_MEMORY_WB;
    std::memcpy(map + i * efi.map_desc_size, &d, sizeof d);
  }
}

// The rest of the input, NUL-terminated, ends at the arena's end.
void place_line(fuzz_input &in, boot_params &block) {
  // The address stays zero from the cleared block, which gives a run without a command line.
  if (in.chance(16)) return;
  size_t length = in.size - in.at;
  // At most 0x10000 - 0xF000 - 1 = 4095 bytes, leaving one for the NUL and keeping the line off
  // the map that ends at line_offset.
  uint32_t room = arena_size - line_offset - 1;
  if (length > room) length = room;
  char *line = reinterpret_cast<char *>(arena() + arena_size - 1 - length);
  std::memcpy(line, in.data + in.at, length);
  line[length] = 0;
  block.hdr.cmdline_address = address_of(line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  install_port_io_hooks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in{data, size};
  static boot_params block;
  // The block and the globals below outlive a call, so all are reset; otherwise a result would
  // depend on earlier inputs.
  block = {};
  boot_parameter_ptr = &block;
  port_fake::reset();
  console_state = {};
  console_text_buffer = 0;
  heap_setup();
  heap_bump = 0;
  heap_live_blocks = 0;
  reset_load_address_choice();
  cpu_probe = {};
  cpu_probe.flags[0] = 1u << tsc_feature;
  cpu_fake::tsc = in.take(8);

  // At least 16 MiB and 8 KiB-aligned: a draw of 0x3456 becomes 0x1003456, then 0x1002000.
  uint32_t head_output = uint32_t((in.take(4) | 16 * M) & ~uint64_t(0x1FFF));
  uint32_t output_size = in.chance(200) ? uint32_t(in.take(1) % 64 + 1) * uint32_t(M) : uint32_t(in.take(4));
  uint32_t input_address = uint32_t(in.take(4));
  block.hdr.init_area_size = uint32_t(in.take(4) % (64 * M));
  block.hdr.initrd_address = uint32_t(memory_value(in));
  block.hdr.initrd_size = uint32_t(in.take(3));
  if (in.chance(16)) {
    block.initrd_address_high = uint32_t(in.take(4));
    block.initrd_size_high = uint32_t(in.take(4));
  }
  std::memset(arena(), 0, arena_size);
  std::vector<uint32_t> chain = build_chain(in, block);
  build_memory_map(in, block);
  // This comes last because the line takes all input that the other builders left.
  place_line(in, block);

  uint32_t output = head_output, virt_offset = 16 * M;
  choose_load_address(input_address, 0, &output, output_size, &virt_offset);

  FUZZ_CHECK(slot_range_count <= slot_range_max);
  // The lower of the two bounds, rounded up to a whole slot. With 16 MiB slots, 0x1002000 below
  // the limit gives 0x2000000.
  uint64_t minimum = (uint64_t(head_output < kaslr_initial_limit ? head_output : kaslr_initial_limit) +
                      kaslr_slot_size - 1) &
                     ~(kaslr_slot_size - 1);
  std::vector<region> regions = usable_regions(block);
  std::vector<item> avoided = avoided_items(chain);
  uint64_t total = 0;
  bool chosen_is_a_slot = false;
  for (uint32_t i = 0; i < slot_range_count; ++i) {
    const slot_run &run = slot_range[i];
    FUZZ_CHECK(run.count > 0);
    total += run.count;
    for (uint32_t k = 0; k < run.count; ++k) {
      // The index is widened before multiplying so that a long run cannot wrap at 4 GiB and pass
      // as a low address.
      uint64_t s = run.start + uint64_t(k) * kaslr_slot_size, e = s + output_size;
      FUZZ_CHECK(s % kaslr_slot_size == 0 && s >= minimum && e <= load_address_limit);
      bool inside = false;
      // One region has to hold the whole output; two adjoining regions are not joined.
      for (const region &r : regions) inside |= s >= r.start && e <= mem_range_end(r.start, r.size);
      FUZZ_CHECK(inside);
      for (const item &a : avoided) FUZZ_CHECK(!overlaps(a, s, e));
      chosen_is_a_slot |= virt_offset != 0 && output == s;
    }
  }
  FUZZ_CHECK(total == slot_total);
  // The other accepted outcome: the address is unchanged, and virt_offset is either zero or still
  // its starting 16 MiB.
  bool kept = output == head_output && (virt_offset == 0 || virt_offset == 16 * M);
  FUZZ_CHECK(chosen_is_a_slot || kept);
  // A virt_offset that was changed to something other than zero has to match the physical choice.
  if (virt_offset != 0 && virt_offset != 16 * M) FUZZ_CHECK(virt_offset == output && chosen_is_a_slot);
  FUZZ_CHECK(heap_live_blocks == 0);
  return 0;
}
