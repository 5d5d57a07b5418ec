// The table through which every port access of the decompressor goes, so
// that the firmware roads and host tests can supply their own.
#pragma once
#include <stdint.h>

struct port_io_table {
  uint8_t (*port_in8)(uint16_t port);
  void (*port_out8)(uint8_t value, uint16_t port);
  void (*port_out16)(uint16_t value, uint16_t port);
};

// Zero until installed: filled at run time, since the protected-mode part
// keeps no pointer tables in its initialised data.
extern port_io_table port_io_hooks;

// Points the table at the processor's port instructions.
void install_port_io_hooks();
