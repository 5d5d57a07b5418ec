// The body's I2C side as tests drive it: adapters with targets at
// addresses, clients that bind to registered drivers, transfer counts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "i2c/i2c.h"

// What answers at one address. smbus gets the transfer as the adapter
// sees it (a block read fills data->block[0] with the count it claims);
// plain is optional, one message at a time (it may shorten msg.len to
// report a short transfer). Both return 0 or an error.
struct i2c_target {
  std::function<int(char read_write, uint8_t command, int size, i2c_smbus_data *data)> smbus;
  std::function<int(i2c_msg &msg)> plain;
};

// An adapter offering the given functionality bits.
i2c_adapter *i2c_host_add_adapter(const std::string &name, uint32_t functionality);
void i2c_host_remove_adapter(i2c_adapter *adap);  // removes its clients first
void i2c_host_set_functionality(i2c_adapter *adap, uint32_t functionality);
void i2c_host_attach(i2c_adapter *adap, uint16_t addr, i2c_target target);
void i2c_host_detach(i2c_adapter *adap, uint16_t addr);
// Transfers the adapter was asked for (SMBus and plain), answered or not.
unsigned i2c_host_transfers(const i2c_adapter *adap);

// How a client is described to the body: its I2C name, and optionally the
// device-tree compatible or ACPI identifier it was enumerated with and a
// device name (default
// "<adapter>-<address as 4 hex digits>").
struct i2c_client_info {
  std::string name;
  uint16_t addr = 0;
  std::string compatible;
  std::string acpi_id;  // ACPI identifier it was enumerated with, if any
  std::string device_name;
};
// Creates the client and binds the first matching driver whose probe
// succeeds (now, or when such a driver registers later).
i2c_client *i2c_host_new_client(i2c_adapter *adap, const i2c_client_info &info);
void i2c_host_remove_client(i2c_client *client);  // unbinds first
i2c_driver *i2c_host_bound_driver(const i2c_client *client);
// Result of the client's last probe; 1 when none has run.
int i2c_host_last_probe(const i2c_client *client);
bool i2c_host_driver_registered(const std::string &name);

// Removes every adapter and client (between tests); drivers stay with
// their modules.
void i2c_host_reset();
