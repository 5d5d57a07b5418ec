// chipmon on the I2C core: its own register framing of the SysMon, the map
// it hands the core, and the identifiers it serves.
#include "bindings_test_support.h"

namespace {

// Records every message; answers reads with data; can shorten or fail the
// next write or read.
struct sysmon_target {
  // Whole messages in order of arrival, including those that are then shortened or failed.
  std::vector<std::vector<uint8_t>> writes;
  int reads = 0;
  // Read as a little-endian word this is 0x12345678.
  uint8_t data[4] = {0x78, 0x56, 0x34, 0x12};
  // A value of 0 or more replaces the message's length after the data has been handled, which is
  // how a partial transfer is reported. The setting stays until a test puts it back to -1.
  int write_len = -1, read_len = -1;  // bytes moved; -1: all
  int write_error = 0;

  i2c_target target() {
    i2c_target t;
    // The lambda keeps a pointer to this object, so the target must live as long as it stays
    // attached; the fixture holds it as a member for that reason.
    t.plain = [this](i2c_msg &msg) {
      if (msg.flags & I2C_M_RD) {
        reads++;
        // Copies four bytes at most, however long the read is.
        std::memcpy(msg.buf, data, std::min<size_t>(msg.len, sizeof data));
        // The bytes are already in the buffer by now, so the length alone tells the driver that
        // the read fell short.
        if (read_len >= 0) msg.len = uint16_t(read_len);
        return 0;
      }
      writes.emplace_back(msg.buf, msg.buf + msg.len);
      // An error takes precedence over write_len, and the message has been logged already.
      if (write_error) return write_error;
      if (write_len >= 0) msg.len = uint16_t(write_len);
      return 0;
    };
    return t;
  }
};

class chipmon_test : public binding_test {
 protected:
  void SetUp() override {
    binding_test::SetUp();
    // The core comes first because chipmon imports its probe function from it.
    load({"versal-sysmon-core", "chipmon"});
    adapter = i2c_host_add_adapter("i2c", I2C_FUNC_I2C);
    i2c_host_attach(adapter, 0x18, chip.target());
  }
  // chipmon is loaded by now, so creating the client probes it at once and the result can be read
  // right after the call. With the default arguments it matches by name, not by compatible string.
  i2c_client *client(const std::string &name = "versal-sysmon", const std::string &compatible = "") {
    i2c_client_info info;
    info.name = name;
    info.addr = 0x18;
    info.compatible = compatible;
    return i2c_host_new_client(adapter, info);
  }
  static sysmon_core_record &core() {
    return record<sysmon_core_record>("versal-sysmon-core", "sysmon_core_record");
  }
  // Binds a client and returns the map the core received. It uses EXPECT because ASSERT macros
  // return without a value and so need a void function.
  regmap *bound_map() {
    i2c_client *c = client();
    EXPECT_EQ(i2c_host_last_probe(c), 0);
    return core().map;
  }

  i2c_adapter *adapter = nullptr;
  sysmon_target chip;
};

// Checks the configuration twice, in the module's record and in the copy the map works from, so a
// field changed between the two would be noticed.
TEST_F(chipmon_test, HandsTheCoreAMapOverItsOwnCallbacks) {
  i2c_client *c = client();
  ASSERT_EQ(i2c_host_last_probe(c), 0);
  EXPECT_EQ(core().calls, 1);
  EXPECT_EQ(core().dev, &c->dev);
  ASSERT_FALSE(IS_ERR_OR_NULL(core().map));

  const regmap_config *own = symbol<regmap_config>("chipmon", "sysmon_i2c_regmap_config");
  ASSERT_TRUE(own);
  const void *reader = symbol<void>("chipmon", "sysmon_i2c_reg_read");
  const void *writer = symbol<void>("chipmon", "sysmon_i2c_reg_write");
  ASSERT_TRUE(reader && writer);
  for (const regmap_config *config : {own, regmap_host_config(core().map)}) {
    SCOPED_TRACE(config == own ? "module's record" : "map's copy");
    // Values and pointers are widened to one type so that a single loop can compare them. The
    // expected zeros matter as well: no name, no access filters, no cache and no flag masks. This
    // local array hides the fields() helper of the support header.
    const struct {
      const char *field;
      uintptr_t have, want;
    } fields[] = {
        {"name", uintptr_t(config->name), 0},
        {"reg_bits", uintptr_t(config->reg_bits), 32},
        {"reg_stride", uintptr_t(config->reg_stride), 4},
        {"val_bits", uintptr_t(config->val_bits), 32},
        {"readable_reg", uintptr_t(config->readable_reg), 0},
        {"volatile_reg", uintptr_t(config->volatile_reg), 0},
        {"reg_read", uintptr_t(config->reg_read), uintptr_t(reader)},
        {"reg_write", uintptr_t(config->reg_write), uintptr_t(writer)},
        {"max_register", config->max_register, 0x24C0},
        {"cache_type", config->cache_type, 0},
        {"read_flag_mask", config->read_flag_mask, 0},
        {"write_flag_mask", config->write_flag_mask, 0},
    };
    for (const auto &f : fields) EXPECT_EQ(f.have, f.want) << f.field;
  }
}

TEST_F(chipmon_test, WriteAndReadFrames) {
  regmap *map = bound_map();
  ASSERT_EQ(regmap_write(map, 0x10, 0xA1B2), 0);
  ASSERT_EQ(chip.writes.size(), 1u);
  // A write is eight bytes: the value little-endian, then the word address, then a command byte
  // and a zero. 0xA1B2 gives B2 A1 00 00, offset 0x10 divided by 4 is 4 and gives 04 00, and 08
  // marks a write.
  EXPECT_EQ(chip.writes[0], (std::vector<uint8_t>{0xB2, 0xA1, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00}));
  EXPECT_EQ(chip.reads, 0);

  ASSERT_EQ(regmap_write(map, 0x1234, 0xDEADBEEF), 0);
  // Offset 0x1234 / 4 = 0x48D, sent low byte first as 8D 04.
  EXPECT_EQ(chip.writes[1], (std::vector<uint8_t>{0xEF, 0xBE, 0xAD, 0xDE, 0x8D, 0x04, 0x08, 0x00}));

  unsigned val = 0;
  ASSERT_EQ(regmap_read(map, 0x24C0, &val), 0);
  ASSERT_EQ(chip.writes.size(), 3u);
  // A read first sends a request of the same shape with its data bytes zero and command 04. Offset
  // 0x24C0 / 4 = 0x930 gives 30 09; the value then comes in a separate read message.
  EXPECT_EQ(chip.writes[2], (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x30, 0x09, 0x04, 0x00}));
  EXPECT_EQ(chip.reads, 1);
  EXPECT_EQ(val, 0x12345678u);
}

TEST_F(chipmon_test, ShortAndFailedTransfers) {
  regmap *map = bound_map();
  // One byte short of the eight in a frame. The transfer reports no error of its own, so the
  // driver must compare lengths to arrive at -EIO.
  chip.write_len = 7;
  EXPECT_EQ(regmap_write(map, 0x10, 1), -EIO);
  unsigned val = 0xCAFE;
  EXPECT_EQ(regmap_read(map, 0x10, &val), -EIO);
  EXPECT_EQ(chip.reads, 0) << "no data transfer after a short request";

  chip.write_len = -1;
  // Three of four bytes: the request succeeds and the data falls short, and the caller's variable
  // must keep its old value.
  chip.read_len = 3;
  EXPECT_EQ(regmap_read(map, 0x10, &val), -EIO);
  EXPECT_EQ(val, 0xCAFEu);
  EXPECT_EQ(chip.reads, 1);

  chip.read_len = -1;
  // A real bus error comes through unchanged instead of becoming -EIO.
  chip.write_error = -ENXIO;
  EXPECT_EQ(regmap_read(map, 0x20, &val), -ENXIO);
  EXPECT_EQ(regmap_write(map, 0x20, 5), -ENXIO);
  EXPECT_EQ(chip.reads, 1) << "no data transfer after a failed request";
  EXPECT_EQ(val, 0xCAFEu);
}

// The map itself refuses these offsets, so nothing reaches the bus. 0x24C4 is one stride past the
// last register, 0x40000 / 4 = 0x10000 would overflow the 16-bit address field, and 0x12 is not a
// multiple of 4.
TEST_F(chipmon_test, MapKeepsOffsetsWhereTheWordAddressFits) {
  regmap *map = bound_map();
  unsigned val = 0;
  EXPECT_NE(regmap_read(map, 0x24C4, &val), 0);
  EXPECT_NE(regmap_write(map, 0x40000, 1), 0);
  EXPECT_NE(regmap_write(map, 0x12, 1), 0);
  EXPECT_TRUE(chip.writes.empty());
}

TEST_F(chipmon_test, ServesOnlyItsTwoIdentifiers) {
  // The near misses are one character shorter or longer than a served name, so a prefix comparison
  // in either direction would bind one of them.
  const struct {
    const char *name, *compatible;
    bool bound;
  } cases[] = {
      {"versal-sysmon", "", true},   {"other", "xlnx,versal-sysmon", true},   {"versal-sysmo", "", false},
      {"versal-sysmon2", "", false}, {"other", "xlnx,versal-sysmon2", false}, {"other", "xlnx,versal", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.compatible);
    // The core's counter runs on across cases, so each case looks at the difference.
    int calls = core().calls;
    i2c_client *cl = client(c.name, c.compatible);
    EXPECT_EQ(i2c_host_bound_driver(cl) != nullptr, c.bound);
    EXPECT_EQ(core().calls - calls, c.bound ? 1 : 0);
    i2c_host_remove_client(cl);
  }
}

// Covers both failure points of the probe: the core's answer, and the map that has to exist before
// the core is called.
TEST_F(chipmon_test, CoreAndMapErrorsAreTheProbesResult) {
  core().answer = -EPROBE_DEFER;
  i2c_client *c = client();
  EXPECT_EQ(i2c_host_last_probe(c), -EPROBE_DEFER);
  EXPECT_FALSE(i2c_host_bound_driver(c));
  i2c_host_remove_client(c);

  core().answer = 0;
  int calls = core().calls;
  // The next allocation fails, which is the map's. The unchanged call count shows that the binding
  // stops there and does not hand the core an error pointer.
  modhost_mem_fail_after(0);
  c = client();
  EXPECT_EQ(i2c_host_last_probe(c), -ENOMEM);
  EXPECT_EQ(core().calls, calls);
  EXPECT_TRUE(errors().empty());
}

TEST_F(chipmon_test, UnloadUnbindsAndFreesTheMap) {
  i2c_client *c = client();
  ASSERT_TRUE(i2c_host_bound_driver(c));
  // Shows that a bound device does hold memory, without which the equality after unloading would
  // prove nothing.
  EXPECT_GT(modhost_mem_live(), memory_before);
  ASSERT_EQ(modhost_unload("chipmon"), 0);
  EXPECT_FALSE(i2c_host_bound_driver(c));
  EXPECT_EQ(modhost_mem_live(), memory_before);
}

}  // namespace
