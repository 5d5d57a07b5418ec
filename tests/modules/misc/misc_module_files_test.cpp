// The four module files carry what their sources declare: module
// information, exports, and the section variants of each file.
#include "module_file_reader.h"
#include "release.h"

namespace {

struct misc_module {
  const char *name;
  std::vector<std::string> declared;  // .modinfo lines before srcversion
  std::vector<std::string> aliases;   // generated, in the file's order
  const char *depends;
  uint32_t text_align;
  uint32_t rodata_align;  // 0: no .rodata
  bool rodata_strings_only;
  bool has_init;
};

// String order counts in every row, because the lists are compared as a whole. The wordpack
// aliases belong to the declared half since they stand before srcversion, while the modemkick
// alias comes after it.
const misc_module modules[] = {
    {"tzauth", {"description=Qualcomm generic TZ PAS driver"}, {}, "", 16, 4, true, false},
    {"ppidio",
     {"description=Sampla driver for standalone 8255 devices",
      "author=Bootimage developers <dev@bootimage.invalid>"},
     {},
     "sampla,sampla_ppidio",
     32,
     1,
     true,
     true},
    {"modemkick",
     {"author=Bootimage developers <dev@bootimage.invalid>",
      "description=Reset driver for the Dell DW5826e WWAN card"},
     {"acpi*:PALC0001:*"},
     "",
     16,
     32,
     false,
     true},
    {"wordpack",
     {"author=Bootimage developers <dev@bootimage.invalid>", "alias=crypto-842-generic", "alias=842-generic",
      "alias=crypto-842", "alias=842", "description=842 Software Compression Algorithm"},
     {},
     "wordpack_decompress,wordpack_compress",
     16,
     0,
     false,
     true},
};

TEST(MiscModuleFiles, ModinfoAndSections) {
  for (const misc_module &want : modules) {
    SCOPED_TRACE(want.name);
    module_file m = load_module_file(module_path(want.name));
    std::vector<std::string> info = m.strings(".modinfo");
    // One string more than the declared ones has to exist, since the code below steps over it;
    // without this check the second range could begin past the end.
    ASSERT_GT(info.size(), want.declared.size());
    EXPECT_EQ(std::vector<std::string>(info.begin(), info.begin() + long(want.declared.size())),
              want.declared);
    // The extra 1 skips srcversion, whose value is not compared. For tzauth, with one declared
    // line, info[0] is compared, info[1] skipped, and the rest starts at info[2].
    std::vector<std::string> rest(info.begin() + long(want.declared.size()) + 1, info.end());
    std::vector<std::string> expected;
    for (const std::string &a : want.aliases) expected.push_back("alias=" + a);
    expected.push_back(std::string("depends=") + want.depends);
    for (const char *line : {"intree=Y"}) expected.push_back(line);
    expected.push_back(std::string("name=") + want.name);
    expected.push_back("retpoline=Y");
    expected.push_back("vermagic=" VOK_VERMAGIC);
    EXPECT_EQ(rest, expected);

    // Fatal, because the next line dereferences the section.
    ASSERT_TRUE(m.section(".text"));
    EXPECT_EQ(m.section(".text")->header.sh_addralign, want.text_align);
    const elf_section *rodata = m.section(".rodata");
    EXPECT_EQ(rodata != nullptr, want.rodata_align != 0);
    if (rodata) {
      EXPECT_EQ(rodata->header.sh_addralign, want.rodata_align);
      // A section of strings alone carries the flag and has no relocations; modemkick, the one row
      // with other constants, must show the opposite on both counts.
      EXPECT_EQ((rodata->header.sh_flags & SHF_STRINGS) != 0, want.rodata_strings_only);
      EXPECT_EQ(m.section(".rel.rodata") != nullptr, !want.rodata_strings_only);
    }
    EXPECT_EQ(m.section(".init.text") != nullptr, want.has_init);
    EXPECT_EQ(m.section(".rel.vok.linkonce.this_module") != nullptr, want.has_init);
    EXPECT_EQ(m.section("__param"), nullptr);
  }
}

TEST(MiscModuleFiles, TzauthExportsThirteenFunctionsWithoutNamespace) {
  module_file m = load_module_file(module_path("tzauth"));
  std::vector<std::string> strings = m.strings("__ksymtab_strings");
  const std::vector<std::string> names = {"tzauth_ops_register",      "tzauth_ops_unregister",
                                          "tzauth_is_available",      "tzauth_supported",
                                          "tzauth_init_image",        "tzauth_mem_setup",
                                          "tzauth_get_rsc_table",     "tzauth_prepare_and_auth_reset",
                                          "tzauth_auth_and_reset",    "tzauth_set_remote_state",
                                          "tzauth_shutdown",          "tzauth_metadata_release",
                                          "devm_tzauth_context_alloc"};
  std::vector<std::string> expected;
  // Each name is followed by an empty string, its namespace, so 13 exports give 26 strings.
  for (const std::string &n : names) expected.insert(expected.end(), {n, ""});
  EXPECT_EQ(strings, expected);
  for (const std::string &n : names) {
    const elf_symbol *s = m.symbol(n);
    ASSERT_TRUE(s) << n;
    EXPECT_EQ(ELF32_ST_TYPE(s->sym.st_info), STT_FUNC) << n;
  }
  EXPECT_EQ(m.section(".rel.data"), nullptr);
  const elf_symbol *ops = m.symbol("ops_ptr");
  ASSERT_TRUE(ops);
  // The provider pointer lies in zero-filled storage, so it is null after loading until a provider
  // registers.
  EXPECT_EQ(m.elf.sections[ops->sym.st_shndx].name, ".bss");
}

}  // namespace
