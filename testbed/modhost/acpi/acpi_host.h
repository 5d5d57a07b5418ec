// The body's ACPI side as tests drive it: ACPI devices with integer (or
// other) properties and device-specific methods (_DSM) that answer per
// interface, revision and function.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "acpi/acpi.h"

// One property value: an integer, or a string (any other type to a reader
// asking for an integer).
struct acpi_property_value {
  acpi_object_type type = ACPI_TYPE_INTEGER;
  uint64_t integer = 0;
  std::string text;
};

// What one _DSM function returns: nothing, or an object of a type; a
// buffer carries bytes, an integer a value, a package no elements.
struct acpi_dsm_answer {
  std::optional<acpi_object_type> type;
  std::string bytes;
  uint64_t integer = 0;
};

struct acpi_dsm_interface {
  uint64_t revision = 0;
  uint64_t functions = 0;  // bit n: function n is offered (bit 0: any)
  std::map<uint64_t, acpi_dsm_answer> answers;
};

// What the last _DSM evaluation on a device asked for.
struct acpi_dsm_call {
  std::string guid;  // 16 bytes
  uint64_t revision = 0;
  uint64_t function = 0;
  bool with_arguments = false;
};

struct acpi_device_info {
  std::string hid;
  bool has_handle = true;
  std::map<std::string, acpi_property_value> properties;
  std::map<std::string, acpi_dsm_interface> dsm;  // by GUID bytes (16)
};

acpi_device *acpi_host_add_device(const acpi_device_info &info);
void acpi_host_remove_device(acpi_device *adev);
// A firmware node that is not an ACPI device's (e.g. a device-tree node).
fwnode_handle *acpi_host_other_node();
unsigned acpi_host_dsm_evaluations(const acpi_device *adev);
acpi_dsm_call acpi_host_last_dsm_call(const acpi_device *adev);
void acpi_host_reset();
