// A bounded walk along the setup_data chain of the block's header.
#pragma once
#include <stdint.h>

#include "boot_params.h"

// Records are visited in chain order. The walk ends at a next address of 0,
// at one above 4 GiB (out of reach with paging off) and once it has come
// back to a record already seen, so a looping chain visits each of its
// records and still ends.
struct setup_chain_walk {
  uint32_t record;  // 0 once the walk has ended
  uint32_t mark;    // a record known to be on the walk, for loop detection
  uint32_t steps;
  uint32_t span;
};

setup_chain_walk setup_chain_begin(const boot_params *block);
void setup_chain_next(setup_chain_walk *walk);

inline const setup_data *setup_chain_record(const setup_chain_walk &walk) {
  return reinterpret_cast<const setup_data *>(static_cast<uintptr_t>(walk.record));
}
