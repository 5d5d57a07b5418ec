// Sibling files named with '-' hold modules named with '_', in the module
// record and in .modinfo, and the host finds them by either spelling.
#include "modhost_test_support.h"
#include "module_records.h"

namespace {

// Checks that a module built under a dashed file name carries the underscored name, and that the
// host treats both spellings as one module. Both tests walk the same table: the first reads the
// names out of the stripped ELF image, the second loads and unloads the real module.
struct spelling {
  const char *file;    // as built and depended on
  const char *module;  // as recorded
};

const spelling siblings[] = {
    {"snd-acp-config", "snd_acp_config"},
    {"snd-sof-amd-acp", "snd_sof_amd_acp"},
    {"snd-sof-pci", "snd_sof_pci"},
    {"versal-sysmon-core", "versal_sysmon_core"},
    {"inv-icm42607", "inv_icm42607"},
    {"snd-soc-cs42xx8", "snd_soc_cs42xx8"},
    {"snd-hda-scodec-aw88399", "snd_hda_scodec_aw88399"},
    {"snd-soc-aw88399-lib", "snd_soc_aw88399_lib"},
};

TEST(SiblingNames, RecordAndModinfoUseUnderscores) {
  for (const spelling &s : siblings) {
    SCOPED_TRACE(s.file);
    const std::vector<uint8_t> file = stripped(module_file(s.file));
    module_image img;
    ASSERT_TRUE(check_elf_structure(file.data(), file.size(), img));
    // The sections must be indexed before the name and the module record can be looked up in the
    // image.
    ASSERT_TRUE(index_module_sections(img, sizeof(module)));
    EXPECT_STREQ(img.name(), s.module);
    const uint8_t *record = img.sections[size_t(img.this_module)].bytes;
    EXPECT_STREQ(reinterpret_cast<const char *>(record) + offsetof(module, name), s.module);
  }
}

class sibling_names_test : public modhost_test {};

TEST_F(sibling_names_test, HostFindsAModuleByEitherSpelling) {
  for (const spelling &s : siblings) {
    SCOPED_TRACE(s.file);
    // The module is loaded afresh for each spelling, because the end of each round unloads it.
    for (const char *unload_as : {s.module, s.file}) {
      ASSERT_EQ(modhost_load(module_file(s.file)), 0);
      EXPECT_TRUE(modhost_module_loaded(s.module));
      EXPECT_TRUE(modhost_module_loaded(s.file));
      // A second load is refused while the first one stands.
      EXPECT_EQ(modhost_load(module_file(s.file)), -EEXIST);
      EXPECT_EQ(modhost_unload(unload_as), 0) << unload_as;
      EXPECT_FALSE(modhost_module_loaded(s.module));
    }
  }
}

}  // namespace
