// Loop detection by Brent's method: the mark moves to the current record
// whenever the steps since it reach a doubling span, so a loop of any length
// meets the mark after at most a few rounds of itself.
#include "setup_chain.h"

#include "physical_memory.h"

namespace {

uint32_t reachable(uint64_t address) { return address >> 32 ? 0 : static_cast<uint32_t>(address); }

}  // namespace

setup_chain_walk setup_chain_begin(const boot_params *block) {
  uint32_t head = reachable(block->hdr.setup_data_list);
  return {head, head, 0, 1};
}

void setup_chain_next(setup_chain_walk *walk) {
  uint32_t next = reachable(phys_read64(walk->record));
  if (next == walk->mark) {
    walk->record = 0;
    return;
  }
  walk->record = next;
  if (++walk->steps == walk->span) {
    walk->mark = next;
    walk->span *= 2;
    walk->steps = 0;
  }
}
