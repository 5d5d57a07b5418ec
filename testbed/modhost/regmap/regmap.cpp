// Register maps over I2C, SPI or the creator's own callbacks. Registers and
// values travel most significant byte first; the flag masks are or-ed into
// the register's first byte. A map is device-managed memory of its device,
// so the device's unbinding frees it.
#include <cstring>
#include <mutex>

#include "i2c/i2c.h"
#include "kernel/devres.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "regmap_host.h"
#include "spi_host.h"

enum regmap_kind : uint32_t { map_over_callbacks, map_over_i2c, map_over_spi };

// Lives in zeroed device-managed memory and is filled by plain assignment, so no destructor runs
// when the device releases it.
struct regmap {
  regmap_config config;
  regmap_kind kind;
  device *dev;
  void *context;  // callback context, I2C client or SPI device
  unsigned reg_bytes, val_bytes;
  unsigned stride;  // 1 when the configuration gives none
};

namespace {

// Accesses to one map are serialised, as drivers rely on.
std::recursive_mutex access_lock;

// Values and registers are held in an unsigned, so four bytes is the widest field; the transfer
// buffers are sized from this.
constexpr unsigned max_width_bytes = 4;

// Accepts whole bytes only: 8, 16, 24 or 32 bits pass, while 12 and 40 are refused.
bool width_ok(int bits, bool zero_allowed) {
  if (bits == 0) return zero_allowed;
  return bits > 0 && bits % 8 == 0 && bits / 8 <= int(max_width_bytes);
}

// Checks the configuration before allocating and reports failures as error pointers, never as
// null. Callback maps need both callbacks, but their widths are not checked because no bytes are
// framed for them.
regmap *create(device *dev, regmap_kind kind, void *context, const regmap_config *config) {
  if (!config) return static_cast<regmap *>(ERR_PTR(-EINVAL));
  if (kind == map_over_callbacks) {
    if (!config->reg_read || !config->reg_write) return static_cast<regmap *>(ERR_PTR(-EINVAL));
  } else if (!width_ok(config->reg_bits, false) || !width_ok(config->val_bits, false)) {
    return static_cast<regmap *>(ERR_PTR(-EINVAL));
  }
  if (config->reg_stride < 0) return static_cast<regmap *>(ERR_PTR(-EINVAL));
  auto *map = static_cast<regmap *>(devm_kmalloc(dev, sizeof(regmap), GFP_KERNEL | __GFP_ZERO));
  if (!map) return static_cast<regmap *>(ERR_PTR(-ENOMEM));
  map->config = *config;
  // check_register divides by the stride, so it must not be zero.
  map->stride = config->reg_stride ? unsigned(config->reg_stride) : 1;
  map->kind = kind;
  map->dev = dev;
  map->context = context;
  map->reg_bytes = unsigned(config->reg_bits) / 8;
  map->val_bytes = unsigned(config->val_bits) / 8;
  return map;
}

// With stride 4, register 6 gives -EINVAL. A max_register of 0 means no upper limit; otherwise the
// limit itself is still a valid register.
int check_register(const regmap *map, unsigned reg) {
  if (reg % map->stride) return -EINVAL;
  if (map->config.max_register && reg > map->config.max_register) return -EIO;
  return 0;
}

// Two bytes of 0x1234 become 0x12, 0x34. Bits above the given width are dropped.
void put_be(uint8_t *out, unsigned bytes, unsigned value) {
  for (unsigned i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

unsigned get_be(const uint8_t *in, unsigned bytes) {
  unsigned value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = value << 8 | in[i];
  return value;
}

// The register field with the direction's flag in its first byte.
unsigned register_field(const regmap *map, unsigned reg, bool read, uint8_t *out) {
  put_be(out, map->reg_bytes, reg);
  // With one register byte and a read mask of 0x80, register 0x0F is sent as 0x8F. With wider
  // registers the mask lands in the most significant byte, which travels first.
  out[0] |= uint8_t(read ? map->config.read_flag_mask : map->config.write_flag_mask);
  return map->reg_bytes;
}

// Sends the register field and reads the value back; the caller's value is written only on
// success.
int bus_read(const regmap *map, unsigned reg, unsigned *val) {
  uint8_t head[max_width_bytes], data[max_width_bytes] = {};
  unsigned n = register_field(map, reg, true, head);
  if (map->kind == map_over_i2c) {
    auto *client = static_cast<i2c_client *>(map->context);
    // Both messages go in one transfer, so the register write and the read that depends on it stay
    // together. The result counts completed messages, and anything other than 2 is an error.
    i2c_msg msgs[2] = {{client->addr, 0, uint16_t(n), head},
                       {client->addr, I2C_M_RD, uint16_t(map->val_bytes), data}};
    int ret = i2c_transfer(client->adapter, msgs, 2);
    if (ret < 0) return ret;
    if (ret != 2) return -EIO;
  } else {
    int ret =
        spi_host_write_then_read(static_cast<spi_device *>(map->context), head, n, data, map->val_bytes);
    if (ret < 0) return ret;
  }
  *val = get_be(data, map->val_bytes);
  return 0;
}

int bus_write(const regmap *map, unsigned reg, unsigned val) {
  // Register and value go out as one frame, each at most four bytes, so eight bytes are enough.
  uint8_t frame[2 * max_width_bytes];
  unsigned n = register_field(map, reg, false, frame);
  put_be(frame + n, map->val_bytes, val);
  n += map->val_bytes;
  if (map->kind == map_over_i2c) {
    auto *client = static_cast<i2c_client *>(map->context);
    i2c_msg msg = {client->addr, 0, uint16_t(n), frame};
    int ret = i2c_transfer(client->adapter, &msg, 1);
    if (ret < 0) return ret;
    return ret == 1 ? 0 : -EIO;
  }
  int ret = spi_host_write_then_read(static_cast<spi_device *>(map->context), frame, n, nullptr, 0);
  // Positive results are folded to 0, so callers see only success or a negative error.
  return ret < 0 ? ret : 0;
}

}  // namespace

int regmap_read(regmap *map, unsigned int reg, unsigned int *val) {
  std::lock_guard<std::recursive_mutex> hold(access_lock);
  if (int err = check_register(map, reg)) return err;
  // The callbacks get the register number as given, without flag masks, and their result is passed
  // on unchanged.
  if (map->kind == map_over_callbacks) return map->config.reg_read(map->context, reg, val);
  return bus_read(map, reg, val);
}

int regmap_write(regmap *map, unsigned int reg, unsigned int val) {
  std::lock_guard<std::recursive_mutex> hold(access_lock);
  if (int err = check_register(map, reg)) return err;
  if (map->kind == map_over_callbacks) return map->config.reg_write(map->context, reg, val);
  return bus_write(map, reg, val);
}

const regmap_config *regmap_host_config(const regmap *map) { return &map->config; }

extern "C" {

regmap *__devm_regmap_init(device *dev, const regmap_bus *bus, void *bus_context, const regmap_config *config,
                           lock_class_key *, const char *) {
  // Only maps over the creator's callbacks are made without a bus here.
  if (bus) return static_cast<regmap *>(ERR_PTR(-EINVAL));
  // The device owns the map's memory, while bus_context is only handed to the callbacks.
  return create(dev, map_over_callbacks, bus_context, config);
}

regmap *__devm_regmap_init_i2c(i2c_client *client, const regmap_config *config, lock_class_key *,
                               const char *) {
  return create(&client->dev, map_over_i2c, client, config);
}

regmap *__devm_regmap_init_spi(spi_device *spi, const regmap_config *config, lock_class_key *, const char *) {
  return create(&spi->dev, map_over_spi, spi, config);
}

// Holds the lock over both accesses so that no other access falls between them; the calls inside
// take it again, which is why it is recursive. The last two flags are ignored.
int regmap_update_bits_base(regmap *map, unsigned int reg, unsigned int mask, unsigned int val, bool *change,
                            bool, bool) {
  // Without a cache every update is a read and a write back.
  std::lock_guard<std::recursive_mutex> hold(access_lock);
  unsigned old = 0;
  if (int err = regmap_read(map, reg, &old)) return err;
  // Only bits in the mask change: old 0xF0, mask 0x0F and value 0x35 give 0xF5.
  unsigned updated = (old & ~mask) | (val & mask);
  // This is set before the write, and the write is made even when the value stays the same.
  if (change) *change = updated != old;
  return regmap_write(map, reg, updated);
}

}  // extern "C"
