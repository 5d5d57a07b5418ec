// Where the I2C side's exported services live, by export name.
#include <strings.h>

#include <cstring>

#include "i2c/i2c.h"
#include "i2c_internal.h"
#include "kernel/devres.h"

namespace {

// Ties export names to the addresses of the functions behind them, for i2c_service_address to
// search from the top. The SERVICE macro makes the name from the function's own identifier, so the
// two cannot drift apart; the string functions are written out with a cast that picks one
// signature.
struct i2c_service {
  const char *name;
  const void *address;
};

// clang-format off
#define SERVICE(fn) {#fn, reinterpret_cast<const void *>(fn)}
// clang-format on

const i2c_service services[] = {
    SERVICE(i2c_register_driver),
    SERVICE(i2c_del_driver),
    SERVICE(i2c_get_match_data),
    SERVICE(i2c_smbus_read_byte_data),
    SERVICE(i2c_smbus_write_byte_data),
    SERVICE(i2c_smbus_read_word_data),
    SERVICE(i2c_smbus_write_word_data),
    SERVICE(i2c_smbus_read_block_data),
    SERVICE(i2c_smbus_write_block_data),
    SERVICE(i2c_transfer),
    SERVICE(i2c_transfer_buffer_flags),
    SERVICE(devm_kmalloc),
    SERVICE(devm_kmemdup),
    SERVICE(devm_kfree),
    SERVICE(dev_err_probe),
    {"strncmp",
     reinterpret_cast<const void *>(static_cast<int (*)(const char *, const char *, size_t)>(std::strncmp))},
    {"strncasecmp",
     reinterpret_cast<const void *>(static_cast<int (*)(const char *, const char *, size_t)>(::strncasecmp))},
};

}  // namespace

// On a miss address keeps its old value, so the caller must go by the result.
bool i2c_service_address(const std::string &name, uintptr_t &address) {
  for (const i2c_service &s : services)
    if (name == s.name) return address = reinterpret_cast<uintptr_t>(s.address), true;
  return false;
}
