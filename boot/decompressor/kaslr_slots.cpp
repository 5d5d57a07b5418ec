// Slot collection: the 16 MiB-aligned places in one usable region where the
// whole image fits between the avoided items.
#include "boot_params.h"
#include "kaslr_state.h"
#include "setup_chain.h"

mem_range avoid_range[avoid_range_rows];
slot_run slot_range[slot_range_max];
uint32_t slot_range_count;
uint32_t slot_total;

namespace {

// Among the items overlapping [area_start, area_end), the one that starts
// lowest; the first met wins among equal starts.
struct lowest_item {
  uint64_t area_start, area_end;
  bool found;
  mem_range item;
};

void consider(lowest_item *lowest, uint64_t start, uint64_t size) {
  if (start >= lowest->area_end || mem_range_end(start, size) <= lowest->area_start) return;
  if (!lowest->found || start < lowest->item.start) {
    lowest->item = {start, size};
    lowest->found = true;
  }
}

// The avoided ranges, then every setup record and the data of every
// indirect record that describes data.
bool lowest_avoided_item(uint64_t area_start, uint64_t area_end, mem_range *item) {
  lowest_item lowest = {area_start, area_end, false, {}};
  for (const mem_range &range : avoid_range) consider(&lowest, range.start, range.size);
  for (setup_chain_walk walk = setup_chain_begin(boot_parameter_ptr); walk.record; setup_chain_next(&walk)) {
    const setup_data *record = setup_chain_record(walk);
    // 64-bit: a huge payload length must not wrap into a small record.
    consider(&lowest, walk.record, uint64_t{sizeof(setup_data)} + record->payload_len);
    // A payload too short for the indirect fields is a plain record.
    if (record->record_type == setup_data_indirect_type &&
        record->payload_len >= sizeof(setup_data_indirect)) {
      const setup_data_indirect *indirect = reinterpret_cast<const setup_data_indirect *>(record->payload);
      if (indirect->indirect_type != setup_data_indirect_type)
        consider(&lowest, indirect->indirect_addr, indirect->indirect_len);
    }
  }
  *item = lowest.item;
  return lowest.found;
}

void append_slots(uint64_t start, uint64_t room_end, uint32_t image_size) {
  uint32_t count = static_cast<uint32_t>((room_end - start - image_size) / kaslr_slot_size + 1);
  slot_range[slot_range_count++] = {start, count};
  slot_total += count;
}

}  // namespace

void collect_slot_ranges(mem_range region, uint32_t minimum, uint32_t image_size) {
  if (slot_range_count == slot_range_max) return;
  uint64_t cur = region.start > minimum ? region.start : minimum;
  uint64_t end = mem_range_end(region.start, region.size);
  if (end > load_address_limit) end = load_address_limit;
  // cur only grows and stays at most end before it is rounded, which the
  // limit keeps far from wrapping.
  while (cur <= end) {
    uint64_t s = (cur + kaslr_slot_size - 1) & ~(kaslr_slot_size - 1);
    if (s > end || end - s < image_size) return;
    mem_range item;
    if (!lowest_avoided_item(s, end, &item)) {
      append_slots(s, end, image_size);
      return;
    }
    if (item.start >= s + image_size) {
      append_slots(s, item.start, image_size);
      if (slot_range_count == slot_range_max) return;
    }
    cur = mem_range_end(item.start, item.size);
  }
}
