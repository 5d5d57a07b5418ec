// The body's I/O port space as tests see it: the claimed regions and the
// order in which they were claimed and given back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ioport/ioport.h"

struct ioport_claim {
  uint32_t start, length;
  std::string name;
  bool operator==(const ioport_claim &) const = default;
};
std::vector<ioport_claim> ioport_host_claims();
// "request 0x200+4" and "release 0x200+4", oldest first, since the reset.
std::vector<std::string> ioport_host_events();
void ioport_host_reset();
