// C2 programming ports: a board driver lends its two C2 lines (clock C2CK
// and bidirectional data C2D) to the C2 port core as hooks, and the core
// turns the port into a class device with attribute files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/device.h"
#include "kernel/mutex.h"

struct c2port_device;

// Owned by the board driver and referenced by the port for its whole life.
struct c2port_board_ops {
  uint16_t flash_block_size;  // bytes per flash block
  uint16_t flash_blocks_num;
  void (*set_access)(c2port_device *dev, int on);     // 1: the lines go to the port
  void (*set_data_dir)(c2port_device *dev, int dir);  // 0: host drives C2D; 1: input
  int (*get_data_line)(c2port_device *dev);           // non-zero: C2D high
  void (*set_data_line)(c2port_device *dev, int level);
  void (*set_clock_line)(c2port_device *dev, int level);
};
static_assert(offsetof(c2port_board_ops, set_access) == 4);
static_assert(offsetof(c2port_board_ops, set_clock_line) == 20);

struct c2port_device {
  unsigned int access : 1;        // the board handed the lines to the port
  unsigned int flash_access : 1;  // flash programming enabled
  int id;
  char name[32];
  c2port_board_ops *board_ops;
  mutex port_lock;  // serialises the port's bus operations
  device *class_dev;
};
static_assert(offsetof(c2port_device, id) == 4);
static_assert(offsetof(c2port_device, name) == 8);
static_assert(offsetof(c2port_device, board_ops) == 40);
static_assert(offsetof(c2port_device, port_lock) == 44);
static_assert(offsetof(c2port_device, class_dev) == 60);

// Returns the new port or an error pointer; data is not kept. Sleeps.
extern "C" c2port_device *c2port_device_register(char *name, c2port_board_ops *ops, void *data);
extern "C" void c2port_device_unregister(c2port_device *dev);
