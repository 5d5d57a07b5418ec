// The core's module file carries the records its source declares, and the
// test board depends on it.
#include <set>

#include "module_file_reader.h"
#include "release.h"

namespace {

// The list comes in by value, so the caller's copy stays whole, and the remaining records keep
// their order because the caller compares an ordered list. Searching with rfind from position 0
// makes this a prefix test. The srcversion value is a checksum that changes with the module's
// sources, so it cannot be pinned in a test.
std::vector<std::string> without_srcversion(std::vector<std::string> info) {
  info.erase(std::remove_if(info.begin(), info.end(),
                            [](const std::string &l) { return l.rfind("srcversion=", 0) == 0; }),
             info.end());
  return info;
}

TEST(C2portModuleFile, CoreDeclaresItsDescriptionAndTwoPlainExports) {
  module_file m = load_module_file(module_path("core"));
  EXPECT_EQ(without_srcversion(m.strings(".modinfo")),
            (std::vector<std::string>{"description=Silicon Labs C2 port support v. 0.51.0", "depends=",
                                      "intree=Y", "name=core", "retpoline=Y", "vermagic=" VOK_VERMAGIC}));
  const std::vector<uint8_t> &strings = m.section("__ksymtab_strings")->data;
  // The length is given because the text contains NULs, the first of which would end a plain
  // literal. The 50 bytes are 22 + 2 for the first name and 24 + 2 for the second.
  EXPECT_EQ(std::string(strings.begin(), strings.end()),
            std::string("c2port_device_register\0\0c2port_device_unregister\0\0", 50));
  EXPECT_EQ(m.section("__ksymtab")->data.size(), 2u * 12);
  EXPECT_EQ(m.section("__param"), nullptr);
  ASSERT_NE(m.section(".init.text"), nullptr);
  ASSERT_NE(m.section(".exit.text"), nullptr);
}

// The body services the core's source names are what it links against.
TEST(C2portModuleFile, CoreImportsTheBodyServicesItUses) {
  module_file m = load_module_file(module_path("core"));
  std::set<std::string> undefined;
  // Entry 0 of an ELF symbol table is undefined and nameless, so empty names are skipped.
  for (const elf_symbol &s : m.elf.symbols)
    if (s.sym.st_shndx == SHN_UNDEF && !s.name.empty()) undefined.insert(s.name);
  // This list is a lower bound: further imports do not fail the test, and each service that is
  // absent is named.
  for (const char *service : {"class_create",
                              "class_destroy",
                              "device_create",
                              "device_unregister",
                              "kfree",
                              "idr_preload",
                              "idr_alloc",
                              "idr_remove",
                              "_raw_spin_lock_irq",
                              "_raw_spin_unlock_irq",
                              "mutex_init_generic",
                              "mutex_lock",
                              "mutex_unlock",
                              "strnlen",
                              "sized_strscpy",
                              "sscanf",
                              "sprintf",
                              "_printk",
                              "_dev_info",
                              "_dev_err",
                              "__const_udelay"})
    EXPECT_EQ(undefined.count(service), 1u) << service;
}

TEST(C2portModuleFile, TheBoardDependsOnCore) {
  module_file m = load_module_file(module_path("c2board"));
  std::vector<std::string> info = m.strings(".modinfo");
  // The whole record has to match, so a second dependency, which would follow after a comma, fails
  // here too.
  EXPECT_NE(std::find(info.begin(), info.end(), "depends=core"), info.end());
}

}  // namespace
