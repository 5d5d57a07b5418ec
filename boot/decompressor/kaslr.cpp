// The load-address choice: bounds from the head stub's address and the
// command line, slots from the memory map, one picked at random.
#include "kaslr.h"

#include "boot_params.h"
#include "boot_random.h"
#include "boot_string.h"
#include "cmdline.h"
#include "console.h"
#include "kaslr_state.h"

// Chooses where in physical memory the kernel body lands by counting the free slots and taking one
// by index. The order matters: the shared tables are cleared first, then the fixed avoided rows
// are filled and command-line options add rows or lower the limit. The memory map is walked only
// after that, because slot collection reads both the rows and the limit. The output address is
// written only once a candidate has passed the checks.
uint64_t load_address_limit;
int32_t memmap_range_count;
uint8_t memmap_too_many;

void reset_load_address_choice() {
  for (mem_range &row : avoid_range) row = {};
  for (slot_run &run : slot_range) run = {};
  slot_range_count = 0;
  slot_total = 0;
  load_address_limit = kaslr_initial_limit;
  memmap_range_count = 0;
  memmap_too_many = 0;
}

uint64_t slot_for_random(uint32_t random) {
  // With runs of 3 and 5 slots, a random 12 gives 12 % 8 = 4; taking off the first run's 3 leaves
  // 1, the second slot of the second run.
  uint32_t r = random % slot_total;
  for (uint32_t i = 0;; ++i) {
    if (r < slot_range[i].count) return slot_range[i].start + r * kaslr_slot_size;
    r -= slot_range[i].count;
  }
}

namespace {

void fill_fixed_avoid_rows(const boot_params *block, uint32_t input, uint32_t output) {
  const boot_header &hdr = block->hdr;
  // The payload, the running decompressor and the rest of what the head
  // stub reserved above the output address.
  avoid_range[0] = {input, static_cast<uint64_t>(output) + hdr.init_area_size - input};
  avoid_range[1] = {hdr.initrd_address + (static_cast<uint64_t>(block->initrd_address_high) << 32),
                    hdr.initrd_size + (static_cast<uint64_t>(block->initrd_size_high) << 32)};
  // Without a command line the row keeps size 0 from the reset, which overlaps nothing.
  if (hdr.cmdline_address) {
    const char *line = reinterpret_cast<const char *>(static_cast<uintptr_t>(hdr.cmdline_address));
    avoid_range[2] = {hdr.cmdline_address, strnlen(line, kaslr_cmdline_bound) + 1};
  }
  avoid_range[3] = {reinterpret_cast<uintptr_t>(block), sizeof(boot_params)};
}

void give_up(uint32_t *virt_offset) {
  console_warn("Physical KASLR disabled: no suitable memory region!");
  *virt_offset = 0;
}

}  // namespace

void choose_load_address(uint32_t input, uint32_t, uint32_t *output, uint32_t output_size,
                         uint32_t *virt_offset) {
  if (cmdline_has_flag("nokaslr") > 0) {
    console_warn("KASLR disabled: 'nokaslr' on cmdline.");
    return;
  }
  boot_params *block = boot_parameter_ptr;
  block->hdr.load_flags |= image::load_flag_randomised;
  reset_load_address_choice();
  fill_fixed_avoid_rows(block, input, *output);
  if (uint32_t line = boot_cmdline())
    read_kaslr_options(reinterpret_cast<const char *>(static_cast<uintptr_t>(line)));

  uint64_t minimum = *output < kaslr_initial_limit ? *output : kaslr_initial_limit;
  // Rounds up to a slot boundary: an output at 17 MiB gives a minimum of 32 MiB.
  minimum = (minimum + kaslr_slot_size - 1) & ~(kaslr_slot_size - 1);
  if (load_address_limit < minimum + output_size || memmap_too_many) {
    give_up(virt_offset);
    return;
  }

  collect_usable_memory(static_cast<uint32_t>(minimum), output_size);
  uint64_t candidate = slot_total ? slot_for_random(boot_random_long("Physical")) : 0;
  // Having no slots gives 0, which fails here already unless the minimum is itself 0.
  if (candidate < minimum || candidate + output_size > load_address_limit) {
    console_warn("Invalid physical address chosen!\n");
    give_up(virt_offset);
    return;
  }
  if (!candidate) {
    give_up(virt_offset);
    return;
  }
  *output = static_cast<uint32_t>(candidate);
  *virt_offset = static_cast<uint32_t>(candidate);
}
