// Installing the port-access table.
#include "port_io.h"

#include "machine.h"

// One shared table, which must be filled before any port access through it.
port_io_table port_io_hooks;

void install_port_io_hooks() {
  port_io_hooks.port_in8 = port_in8;
  port_io_hooks.port_out8 = port_out8;
  port_io_hooks.port_out16 = port_out16;
}
