// Rules the finisher applies that the fixtures do not reach: aliases of
// every bus, the export checksum and the export-table format.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "device_aliases.h"
#include "export_table.h"
#include "local_names.h"

namespace {

// Stores the value low byte first at a byte offset, so 0x1022 becomes 22 10 00 00. The entry must
// already hold at + 4 bytes, since nothing here grows it.
void put_word(std::vector<uint8_t> &entry, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) entry[at + i] = uint8_t(value >> (8 * i));
}

// Copies the text without its NUL, so the zero fill ends the string when the field is longer than
// the text. The text has to fit between the offset and the size.
std::vector<uint8_t> entry_with_text(size_t size, size_t at, const char *text) {
  std::vector<uint8_t> entry(size, 0);
  std::memcpy(entry.data() + at, text, std::strlen(text));
  return entry;
}

// Takes the table by value because it appends the end entry to its own copy; callers pass real
// entries only.
std::vector<std::string> aliases_of(const std::string &bus, std::vector<uint8_t> table) {
  table.resize(table.size() + device_table_entry_size(bus), 0);  // the all-zero end entry
  std::vector<std::string> aliases;
  std::string error;
  EXPECT_TRUE(device_table_aliases(bus, table.data(), uint32_t(table.size()), aliases, error)) << error;
  return aliases;
}

TEST(DeviceAliases, OneEntryOfEachBus) {
  std::vector<uint8_t> pci(32, 0);
  put_word(pci, 0, 0x1022);
  put_word(pci, 4, 0x15E2);
  // All ones in the two subsystem ids means any, which gives sv*sd*. The class and its mask stay
  // zero, which gives bc*sc*i*.
  put_word(pci, 8, 0xFFFFFFFF);
  put_word(pci, 12, 0xFFFFFFFF);
  std::vector<uint8_t> mdio(8, 0);
  put_word(mdio, 0, 0x0283BE00);
  // The mask decides which id bits are spelled out. With every bit set, all 32 appear as binary
  // digits, high bit first: 0x02 gives 00000010, then 0x83 gives 10000011.
  put_word(mdio, 4, 0xFFFFFFFF);
  // The 64 bytes before the text stay zero, leaving the node name and type empty, hence N* and T*.
  // One entry yields two aliases.
  std::vector<uint8_t> of = entry_with_text(196, 64, "xlnx,versal-sysmon");
  struct {
    const char *bus;
    std::vector<uint8_t> entry;
    std::vector<std::string> want;
  } cases[] = {
      {"i2c", entry_with_text(24, 0, "icm42607"), {"i2c:icm42607"}},
      {"spi", entry_with_text(36, 0, "cs42448"), {"spi:cs42448"}},
      {"of", of, {"of:N*T*Cxlnx,versal-sysmonC*", "of:N*T*Cxlnx,versal-sysmon"}},
      {"acpi", entry_with_text(28, 0, "PALC0001"), {"acpi*:PALC0001:*"}},
      {"pci", pci, {"pci:v00001022d000015E2sv*sd*bc*sc*i*"}},
      {"mdio", mdio, {"mdio:00000010100000111011111000000000"}},
  };
  for (const auto &c : cases) EXPECT_EQ(aliases_of(c.bus, c.entry), c.want) << c.bus;
}

TEST(DeviceAliases, EntriesLastFirstAndNamesFilledToTheirWidth) {
  std::vector<uint8_t> table = entry_with_text(24, 0, "first");
  std::vector<uint8_t> second = entry_with_text(24, 0, "a-name-of-twenty-ch!");  // no NUL inside
  table.insert(table.end(), second.begin(), second.end());
  EXPECT_EQ(aliases_of("i2c", table), (std::vector<std::string>{"i2c:a-name-of-twenty-ch!", "i2c:first"}));
}

TEST(DeviceAliases, RefusesUnknownBusesAndPartialEntries) {
  // 30 bytes make one 24-byte i2c entry and 6 left over. Filling with ones keeps any entry from
  // looking like the all-zero end.
  std::vector<uint8_t> bytes(30, 1);
  std::vector<std::string> aliases;
  std::string error;
  EXPECT_FALSE(device_table_aliases("usb", bytes.data(), 30, aliases, error));
  EXPECT_FALSE(device_table_aliases("i2c", bytes.data(), 30, aliases, error));
  EXPECT_TRUE(aliases.empty());
}

TEST(ExportChecksum, IsTheCrc32OfNameNulAndKind) {
  for (auto [name, kind, word] : {std::tuple{"printk", export_kind::function, "func"},
                                  {"param_ops_int", export_kind::data, "data"},
                                  {"module_layout", export_kind::layout, "layout"}}) {
    // Adding the NUL as a char keeps it in the string, where a "\0" literal would add nothing. For
    // printk the input is 6 + 1 + 4 = 11 bytes, with no NUL at the end.
    std::string input = std::string(name) + '\0' + word;
    uLong reference = crc32(0, reinterpret_cast<const Bytef *>(input.data()), uInt(input.size()));
    EXPECT_EQ(export_checksum(name, kind), uint32_t(reference)) << name;
  }
  EXPECT_NE(export_checksum("x", export_kind::function), export_checksum("x", export_kind::data));
}

TEST(ExportTable, ReadsRowsAndRefusesMalformedLines) {
  std::vector<export_row> rows;
  std::string error;
  ASSERT_TRUE(parse_export_table("# comment\n\nfoo\t-\tfunc\nbar\tNS_X\tdata\n", rows, error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "foo");
  // A dash in the namespace column reads back as an empty string.
  EXPECT_EQ(rows[0].name_space, "");
  EXPECT_EQ(rows[1].name_space, "NS_X");
  EXPECT_EQ(rows[1].crc, export_checksum("bar", export_kind::data));
  EXPECT_EQ(format_export_row(rows[1]), "bar\tNS_X\tdata\n");
  // In order: a missing column, an unknown kind, an empty namespace, and spaces in place of tabs.
  for (const char *bad : {"foo\tfunc\n", "foo\t-\tfunction\n", "foo\t\tfunc\n", "foo -  func\n"}) {
    std::vector<export_row> none;
    EXPECT_FALSE(parse_export_table(std::string("ok\t-\tfunc\n") + bad, none, error)) << bad;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  }
}

// Parameter codes and enclosing scopes are dropped, while suffixes such as .cold stay. Names that
// are not valid manglings come back unchanged.
TEST(LocalNames, MangledLocalsBecomePlainNames) {
  const std::pair<const char *, const char *> cases[] = {
      {"_ZL8fix_initv", "fix_init"},
      {"_ZZ7fix_addE20__UNIQUE_ID_ddebug_4", "__UNIQUE_ID_ddebug_4"},
      {"_ZL21__UNIQUE_ID_modinfo_3", "__UNIQUE_ID_modinfo_3"},
      {"_ZL3bari.constprop.0", "bar.constprop.0"},
      {"_ZL16fixture_overflowi.cold", "fixture_overflow.cold"},
      {"_ZN12_GLOBAL__N_13bazEv", "baz"},
      {"_ZZN12_GLOBAL__N_13bazEvE5count", "count"},
      {"plain_c_name", "plain_c_name"},
      {"_Znot-a-mangling", "_Znot-a-mangling"},
  };
  for (auto [mangled, plain] : cases) EXPECT_EQ(plain_local_name(mangled), plain) << mangled;
}

}  // namespace
