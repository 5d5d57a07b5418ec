// Regulator descriptors as drivers hand them to the body's regulator
// framework; the framework's own records stay opaque.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct module;
struct regulator_dev;
struct regulator_config;

// Operations of one regulator; each returns 0, a value, or a negative
// error number.
struct regulator_ops {
  int (*enable)(regulator_dev *rdev);
  int (*disable)(regulator_dev *rdev);
  int (*is_enabled)(regulator_dev *rdev);
  int (*get_voltage)(regulator_dev *rdev);
  int (*set_voltage)(regulator_dev *rdev, int min_uv, int max_uv, unsigned *selector);
  uint32_t reserved[11];
};

struct regulator_desc {
  const char *name;
  const char *supply_name;
  const char *of_match;
  const char *regulators_node;
  // Called before registration to finish the configuration.
  int (*init_cb)(regulator_dev *rdev, regulator_config *config);
  int id;
  unsigned n_voltages;
  const regulator_ops *ops;
  int type;
  module *owner;
  uint32_t reserved[14];
};
static_assert(offsetof(regulator_desc, name) == 0);
static_assert(offsetof(regulator_desc, init_cb) == 16);
static_assert(offsetof(regulator_desc, id) == 20);
static_assert(offsetof(regulator_desc, ops) == 28);
static_assert(offsetof(regulator_desc, owner) == 36);
static_assert(sizeof(regulator_desc) == 96);
