// The core's module file carries the records its source declares, and the
// test board depends on it.
#include "module_file_reader.h"

namespace {

std::vector<std::string> without_srcversion(std::vector<std::string> info) {
  info.erase(std::remove_if(info.begin(), info.end(),
                            [](const std::string &l) { return l.rfind("srcversion=", 0) == 0; }),
             info.end());
  return info;
}

TEST(C2portModuleFile, CoreDeclaresItsDescriptionAndTwoPlainExports) {
  module_file m = load_module_file(module_path("core"));
  EXPECT_EQ(without_srcversion(m.strings(".modinfo")),
            (std::vector<std::string>{"description=Silicon Labs C2 port support v. 0.51.0", "depends=", "intree=Y",
                                      "name=core", "retpoline=Y",
                                      "vermagic=7.3.7-vok.nonpae SMP preempt mod_unload modversions 686 "}));
  const std::vector<uint8_t> &strings = m.section("__ksymtab_strings")->data;
  EXPECT_EQ(std::string(strings.begin(), strings.end()),
            std::string("c2port_device_register\0\0c2port_device_unregister\0\0", 50));
  EXPECT_EQ(m.section("__ksymtab")->data.size(), 2u * 12);
  EXPECT_EQ(m.section("__param"), nullptr);
  ASSERT_NE(m.section(".init.text"), nullptr);
  ASSERT_NE(m.section(".exit.text"), nullptr);
}

TEST(C2portModuleFile, TheBoardDependsOnCore) {
  module_file m = load_module_file(module_path("c2board"));
  std::vector<std::string> info = m.strings(".modinfo");
  EXPECT_NE(std::find(info.begin(), info.end(), "depends=core"), info.end());
}

}  // namespace
