// The six binding module files carry the records their sources declare:
// .modinfo lines in order, aliases, dependencies, imports and dspglue's one
// export.
#include <algorithm>
#include <set>

#include "module_file_reader.h"
#include "release.h"

namespace {

// The prefix joins the macro as adjacent literals, so VOK_VERMAGIC has to expand to a string
// literal.
const char *const vermagic = "vermagic=" VOK_VERMAGIC;
// These imports come from build options such as tracing, return thunks and the stack protector,
// not from calls in the sources. They are taken out before the comparison, so the expected sets
// list only what a binding asks for itself.
const std::set<std::string> toolchain = {"__fentry__", "__x86_return_thunk", "__ref_stack_chk_guard",
                                         "__stack_chk_fail"};

// The vectors are compared in order, since .modinfo is a sequence of lines; imports are a set,
// because symbol table order carries no meaning.
struct expected_file {
  // Serves both to find the module file and to form its name= line.
  const char *name;
  std::vector<std::string> declared;  // the source's keys, in order
  std::vector<std::string> aliases;   // as the build writes them
  // One comma-separated string compared whole, so the order of the dependencies counts too.
  const char *depends;
  std::set<std::string> imports;  // beyond the toolchain's
};

// A device tree entry yields two aliases: one ending in C*, for nodes that list further compatible
// strings, and one that ends with the string itself. Aliases follow the order of the table's
// entries.
const expected_file files[] = {
    {"dspglue",
     {"import_ns=SND_SOC_SOF_PCI_DEV", "import_ns=SND_SOC_SOF_AMD_COMMON", "description=ACP7X SOF Driver"},
     {"pci:v00001022d000015E2sv*sd*bc*sc*i*"},
     "snd-acp-config,snd-sof-amd-acp,snd-sof-pci",
     {"__pci_register_driver", "pci_unregister_driver", "is_acpi_device_node", "acpi_dev_get_property",
      "usleep_range_state", "snd_amd_acp_find_config", "snd_soc_acpi_amd_acp7x_sof_machines", "sof_pci_probe",
      "sof_pci_remove", "sof_pci_pm", "sof_acp_common_ops", "amd_sof_acp7x_probe", "amd_sof_acp7x_remove",
      "amd_sof_acp7x_suspend", "amd_sof_acp7x_resume", "amd_sof_acp7x_suspend_runtime",
      "amd_sof_acp7x_resume_runtime", "acp_sof_load_signed_firmware"}},
    {"chipmon",
     {"author=", "author=", "import_ns=VERSAL_SYSMON", "description=AMD Versal SysMon I2C Driver"},
     {"i2c:versal-sysmon", "of:N*T*Cxlnx,versal-sysmonC*", "of:N*T*Cxlnx,versal-sysmon"},
     "versal-sysmon-core",
     {"i2c_register_driver", "i2c_del_driver", "__devm_regmap_init", "i2c_transfer_buffer_flags",
      "devm_versal_sysmon_core_probe"}},
    {"imuquad",
     {"import_ns=IIO_ICM42607", "description=InvenSense ICM-42607 SPI driver", "author="},
     {"spi:icm42607p", "spi:icm42607", "of:N*T*Cinvensense,icm42607pC*", "of:N*T*Cinvensense,icm42607p",
      "of:N*T*Cinvensense,icm42607C*", "of:N*T*Cinvensense,icm42607"},
     "inv-icm42607",
     {"__spi_register_driver", "driver_unregister", "spi_get_device_match_data", "dev_err_probe",
      "__devm_regmap_init_spi", "regmap_update_bits_base", "inv_icm42607_core_probe",
      "inv_icm42607_regmap_config", "inv_icm42607_hw_data", "inv_icm42607p_hw_data", "inv_icm42607_pm_ops"}},
    {"imutwo",
     {"import_ns=IIO_ICM42607", "description=InvenSense ICM-42607 I2C driver", "author="},
     {"i2c:icm42607p", "i2c:icm42607", "of:N*T*Cinvensense,icm42607pC*", "of:N*T*Cinvensense,icm42607p",
      "of:N*T*Cinvensense,icm42607C*", "of:N*T*Cinvensense,icm42607"},
     "inv-icm42607",
     {"i2c_register_driver", "i2c_del_driver", "i2c_get_match_data", "dev_err_probe",
      "__devm_regmap_init_i2c", "regmap_update_bits_base", "inv_icm42607_core_probe",
      "inv_icm42607_regmap_config", "inv_icm42607_hw_data", "inv_icm42607p_hw_data", "inv_icm42607_pm_ops"}},
    {"codecwire",
     {"author=", "description=Cirrus Logic CS42448/CS42888 codec SPI bus driver"},
     {"spi:cs42888", "spi:cs42448", "of:N*T*Ccirrus,cs42888C*", "of:N*T*Ccirrus,cs42888",
      "of:N*T*Ccirrus,cs42448C*", "of:N*T*Ccirrus,cs42448"},
     "snd-soc-cs42xx8",
     {"__spi_register_driver", "driver_unregister", "spi_get_device_match_data", "dev_err_probe",
      "__devm_regmap_init_spi", "cs42xx8_probe", "cs42xx8_regmap_config", "cs42448_data", "cs42888_data",
      "cs42xx8_pm", "pm_runtime_enable", "__pm_runtime_idle", "__pm_runtime_disable"}},
    {"ampside",
     {"author=", "import_ns=SND_HDA_SCODEC_AW88399", "description=HDA AW88399 I2C driver"},
     {"acpi*:AWDZ8399:*"},
     "snd-hda-scodec-aw88399,snd-soc-aw88399-lib",
     {"i2c_register_driver", "i2c_del_driver", "dev_name", "strstr", "__devm_regmap_init_i2c",
      "aw88399_hda_probe", "aw88399_hda_remove", "aw88399_remap_config", "aw88399_hda_pm_ops"}},
};

// Author values are the implementer's: only the key is compared.
std::string key_only_author(const std::string &line) {
  // Searching from position 0 tests the prefix only, so a line with author= further in stays
  // whole. "author=Someone" becomes "author=", while a description line passes unchanged.
  return line.rfind("author=", 0) == 0 ? "author=" : line;
}

// Builds the full expected .modinfo and import set for each module and compares them whole, so a
// surplus line or symbol fails the test just as a missing one does.
TEST(BindingModuleFiles, ModinfoAliasesDependsAndImports) {
  for (const expected_file &f : files) {
    SCOPED_TRACE(f.name);
    module_file m = load_module_file(module_path(f.name));
    std::vector<std::string> info = m.strings(".modinfo");
    // The build adds lines after the declared ones, so an equal count already means that they are
    // missing.
    ASSERT_GT(info.size(), f.declared.size());
    // The expected order is declared lines, srcversion, aliases, then five fixed lines. For
    // chipmon that is 4 + 1 + 3 + 5 = 13 lines.
    std::vector<std::string> want = f.declared;
    // The value changes with the sources, so only the presence and place of the key are checked;
    // the loop over info cuts the actual line down to match.
    want.push_back("srcversion");
    for (const std::string &a : f.aliases) want.push_back("alias=" + a);
    // Each element is turned into a std::string because a braced list in a range for needs a
    // single element type.
    for (std::string line :
         {std::string("depends=") + f.depends, std::string("intree=Y"), std::string("name=") + f.name,
          std::string("retpoline=Y"), std::string(vermagic)})
      want.push_back(line);
    std::vector<std::string> have;
    for (const std::string &line : info)
      have.push_back(line.rfind("srcversion=", 0) == 0 ? "srcversion" : key_only_author(line));
    EXPECT_EQ(have, want);

    // Section index 0 marks an undefined symbol, that is, one the kernel or another module must
    // supply. The first entry of an ELF symbol table is undefined as well but has no name, hence
    // the test for an empty one.
    std::set<std::string> imports;
    for (const elf_symbol &s : m.elf.symbols)
      if (s.sym.st_shndx == 0 && !s.name.empty() && !toolchain.count(s.name)) imports.insert(s.name);
    EXPECT_EQ(imports, f.imports);
  }
}

TEST(BindingModuleFiles, DspglueExportsItsOperationsRecordInTheAmdNamespace) {
  module_file m = load_module_file(module_path("dspglue"));
  const std::vector<uint8_t> &strings = m.section("__ksymtab_strings")->data;
  // A literal's own terminator is lost when it becomes a std::string, so each NUL is appended as a
  // character. The result is 13 + 1 + 22 + 1 = 37 bytes, the symbol name first and its namespace
  // second.
  const std::string want = std::string("sof_acp7x_ops") + '\0' + "SND_SOC_SOF_AMD_COMMON" + '\0';
  EXPECT_EQ(std::string(strings.begin(), strings.end()), want);
  // An entry made of three 32-bit relative offsets, for value, name and namespace, takes 12 bytes,
  // so this size means exactly one export. The CRC section agrees with one 4-byte checksum.
  EXPECT_EQ(m.section("__ksymtab")->data.size(), 12u);
  EXPECT_EQ(m.section("__kcrctab")->data.size(), 4u);
  // The record is writable: it is rebuilt at every probe.
  const elf_symbol *ops = m.symbol("sof_acp7x_ops");
  // Must hold before the next line, which uses the symbol's section index.
  ASSERT_TRUE(ops);
  // Being in .bss also means that the record is all zero after loading, until a probe fills it.
  EXPECT_EQ(m.elf.sections[ops->sym.st_shndx].name, ".bss");

  // The other five only consume symbols. The section lookup gives null where a file has no such
  // section, so any export added to them shows up here.
  for (const char *other : {"chipmon", "imuquad", "imutwo", "codecwire", "ampside"}) {
    module_file o = load_module_file(module_path(other));
    EXPECT_FALSE(o.section("__ksymtab")) << other;
    EXPECT_FALSE(o.section("__ksymtab_strings")) << other;
  }
}

TEST(BindingModuleFiles, AmpsideRodataHoldsNoPointers) {
  module_file m = load_module_file(module_path("ampside"));
  EXPECT_TRUE(m.section(".rodata"));
  EXPECT_FALSE(m.section(".rel.rodata"));
  // Its I2C table is unmarked: it gives no alias and no table symbol.
  EXPECT_FALSE(m.symbol("__mod_device_table__kmod_ampside__i2c__aw88399_hda_i2c_id"));
  // The ACPI table is the marked one, and the module's single alias, acpi*:AWDZ8399:*, comes from
  // it.
  EXPECT_TRUE(m.symbol("__mod_device_table__kmod_ampside__acpi__aw88399_acpi_hda_match"));
}

}  // namespace
