// The ethtool operations record: one word per position.
#pragma once

#include <stddef.h>

// Lays out the operations record so that get_ts_info sits at word 57, with filler arrays keeping
// the other positions, and defines the record handed to that operation.
struct net_device;
struct kernel_ethtool_ts_info;

struct ethtool_ops {
  void (*pos0_56[57])(void);
  int (*get_ts_info)(net_device *dev, kernel_ethtool_ts_info *info);  // 57
  void (*pos58_79[22])(void);
};
static_assert(offsetof(ethtool_ops, get_ts_info) == 57 * 4);

struct kernel_ethtool_ts_info {
  unsigned int cmd;
  unsigned int so_timestamping;
  int phc_index;
};

extern "C" int ethtool_op_get_ts_info(net_device *dev, kernel_ethtool_ts_info *info);
