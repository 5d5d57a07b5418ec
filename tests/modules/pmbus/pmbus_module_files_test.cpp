// The three PMBus module files carry the records their sources declare:
// module information with the generated aliases, the marked tables, and
// data that holds pointers only where the description needs them.
#include <algorithm>

#include "module_file_reader.h"
#include "release.h"

namespace {

// Holds the expected contents of three built modules and compares them with what is read from the
// module files, without loading a module into the host. The first test walks this table and checks
// the information strings in their exact order, the table marks and which relocation sections
// exist. The second keeps its own table of the core functions each driver imports. A change to a
// driver's aliases, identifier tables or core calls therefore needs a matching change in these
// expectations.
struct pmbus_module {
  const char *name;
  const char *description;
  std::vector<std::string> aliases;  // in the file's order
  std::vector<std::string> tables;   // marked identifier tables, as bus__name
  bool rodata_relocated;
};

const pmbus_module modules[] = {
    {"psuwatch",
     "PMBus driver for Sony APS-379",
     {"i2c:psuwatch", "of:N*T*Csony,psuwatchC*", "of:N*T*Csony,psuwatch"},
     {"i2c__psuwatch_id", "of__psuwatch_of_match"},
     false},
    {"psumeter",
     "PMBus driver for Murata D1U74T-W power supplies",
     {"i2c:psumeter", "of:N*T*Cmurata,psumeterC*", "of:N*T*Cmurata,psumeter"},
     {"i2c__psumeter_id", "of__psumeter_of_match"},
     false},
    {"vrmwatch",
     "PMBus driver for Infineon XDPE1A2G5B/7B",
     {"i2c:vrmwatch", "i2c:xdpe1a2g5b", "of:N*T*Cinfineon,vrmwatchC*", "of:N*T*Cinfineon,vrmwatch",
      "of:N*T*Cinfineon,xdpe1a2g5bC*", "of:N*T*Cinfineon,xdpe1a2g5b"},
     {"i2c__vrmwatch_id", "of__vrmwatch_of_match"},
     true},
};

TEST(PmbusModuleFiles, ModinfoAliasesAndTables) {
  for (const pmbus_module &want : modules) {
    SCOPED_TRACE(want.name);
    module_file m = load_module_file(module_path(want.name));
    std::vector<std::string> info = m.strings(".modinfo");
    // An assertion rather than an expectation, because the third string is indexed and erased
    // next.
    ASSERT_GE(info.size(), 3u);
    // A search that may match at position 0 alone is a prefix test. The value after the prefix is
    // left open, and the entry is then removed so that the remaining strings can be compared as a
    // whole.
    EXPECT_EQ(info[2].rfind("srcversion=", 0), 0u);
    info.erase(info.begin() + 2);
    std::vector<std::string> expected = {std::string("description=") + want.description, "import_ns=PMBUS"};
    for (const std::string &a : want.aliases) expected.push_back("alias=" + a);
    for (const char *line : {"depends=pmbus_core", "intree=Y"}) expected.push_back(line);
    expected.push_back(std::string("name=") + want.name);
    expected.push_back("retpoline=Y");
    expected.push_back("vermagic=" VOK_VERMAGIC);
    EXPECT_EQ(info, expected);

    for (const std::string &table : want.tables) {
      // For psuwatch and its first table this looks up
      // __mod_device_table__kmod_psuwatch__i2c__psuwatch_id.
      const elf_symbol *mark = m.symbol("__mod_device_table__kmod_" + std::string(want.name) + "__" + table);
      EXPECT_NE(mark, nullptr) << table;
    }
    // Comparing two truth values makes an unexpected relocation section fail as well as a missing
    // one.
    EXPECT_EQ(m.section(".rel.rodata") != nullptr, want.rodata_relocated);
    EXPECT_NE(m.section(".rel.data"), nullptr) << "driver record and description hold pointers";
    // These drivers take no module parameters and export no symbols, so neither section may
    // appear.
    EXPECT_EQ(m.section("__param"), nullptr);
    EXPECT_EQ(m.section("__ksymtab"), nullptr);
  }
}

TEST(PmbusModuleFiles, ImportsTheCoreOnlyThroughItsNamespace) {
  // Imports outside this list are dropped before the comparison, so a further core function used
  // by a driver must be added here to be noticed.
  const std::vector<std::string> core = {"pmbus_do_probe", "pmbus_read_word_data", "pmbus_read_byte_data",
                                         "pmbus_regulator_ops", "pmbus_regulator_init_cb"};
  const struct {
    const char *name;
    std::vector<std::string> uses;
  } cases[] = {
      {"psuwatch", {"pmbus_do_probe", "pmbus_read_word_data"}},
      {"psumeter", {"pmbus_do_probe"}},
      {"vrmwatch",
       {"pmbus_do_probe", "pmbus_read_byte_data", "pmbus_regulator_ops", "pmbus_regulator_init_cb"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    module_file m = load_module_file(module_path(c.name));
    std::vector<std::string> names = m.strings("__version_ext_names");
    std::vector<std::string> used;
    for (const std::string &n : names)
      if (std::find(core.begin(), core.end(), n) != core.end()) used.push_back(n);
    // Sorting both sides makes the order of imports irrelevant, while a name listed twice would
    // still fail.
    std::sort(used.begin(), used.end());
    std::vector<std::string> want = c.uses;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(used, want);
  }
}

}  // namespace
