// The loader's checks on the fixture modules: each refusal with its error
// and its text, and what a load leaves behind.
#include <functional>

#include "modhost_test_support.h"
#include "release.h"

namespace {

using edit = std::function<bool(std::vector<uint8_t> &)>;

// Each row pairs one byte-level edit with the outcome the loader must give.
// RefusesOrLoadsEachChangedFile loads the exporter, applies the edit to a stripped importer, loads
// that, and compares the code, the log and what is still loaded. The other tests load plain or
// slightly altered fixtures and watch the same shared state: the log, the loaded count, the mapped
// bytes and the live allocations. Order matters within a test: the exporter goes in before the
// importer, whose symbols it supplies, and comes out after it.
struct refusal_case {
  const char *what;
  edit change;  // applied to the stripped importer unless on_exporter
  bool on_exporter;
  int error;         // 0: loads
  const char *text;  // a message the log must hold
};

// Overwrites one checksum through the parallel lists: the symbol's index in the names is also its
// index in the checksums, so the third name (i = 2) has its checksum at byte 8 of
// __version_ext_crcs. False means the lists could not be indexed or hold no such symbol, and the
// test then stops at its ASSERT instead of loading an unchanged file.
bool set_ext_crc(std::vector<uint8_t> &file, const std::string &symbol, uint32_t crc) {
  module_image img;
  // The || stops at the first step that fails, so ext_names is read only after all three have
  // passed. 768 is the size of the module record in these files.
  if (!check_elf_structure(file.data(), file.size(), img) || !index_module_sections(img, 768) ||
      !index_version_lists(img))
    return false;
  for (size_t i = 0; i < img.ext_names.size(); ++i)
    if (symbol == img.ext_names[i]) {
      Elf32_Shdr *h = section_header(file, "__version_ext_crcs");
      std::memcpy(file.data() + h->sh_offset + 4 * i, &crc, 4);
      return true;
    }
  return false;
}

// 600 more executable sections (empty ones, so they cost only their
// headers): the section table moves to the end of the file.
bool add_executable_sections(std::vector<uint8_t> &file) {
  // Works on copies of the ELF header and the .text header, because growing the vector below can
  // move its buffer and leave pointers into it dangling.
  Elf32_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  Elf32_Shdr *text = section_header(file, ".text");
  if (!text) return false;
  Elf32_Shdr extra = *text;
  // SHT_NOBITS gives the section a size without file bytes, while the flags copied from .text keep
  // it executable.
  extra.sh_type = SHT_NOBITS;
  extra.sh_size = 16;
  std::vector<uint8_t> table(file.begin() + eh.e_shoff,
                             file.begin() + eh.e_shoff + eh.e_shnum * sizeof extra);
  // The new headers go after the old ones, so section indices stored elsewhere, as in e_shstrndx,
  // sh_link and the symbols, keep their meaning.
  for (int i = 0; i < 600; ++i)
    table.insert(table.end(), reinterpret_cast<uint8_t *>(&extra), reinterpret_cast<uint8_t *>(&extra + 1));
  // Rounds the end of the file up to a multiple of 4, as 1001 to 1004, so the moved table starts
  // aligned for its 32-bit fields.
  file.resize((file.size() + 3) & ~size_t{3});
  eh.e_shoff = uint32_t(file.size());
  eh.e_shnum = uint16_t(eh.e_shnum + 600);
  file.insert(file.end(), table.begin(), table.end());
  // The header goes back last, when both the new offset and the new count are known; until then
  // the one in the file still describes the old table.
  std::memcpy(file.data(), &eh, sizeof eh);
  return true;
}

// Replaced texts keep their length, since replace_in_section refuses anything else; hence
// spellings such as " UP, " for " SMP ". Rows with error 0 change the file too, and show what the
// loader merely logs or lets pass. A null text leaves the log unchecked.
const refusal_case refusals[] = {
    {"feature word changed", [](auto &f) { return replace_in_section(f, ".modinfo", " SMP ", " UP, "); },
     false, -8, "fixture_importer: version magic '" IMAGE_RELEASE " UP, preempt"},
    {"release word changed", [](auto &f) { return replace_in_section(f, ".modinfo", "=7.3.7-", "=7.4.0-"); },
     false, 0, nullptr},
    {"release word changed without __versions",
     [](auto &f) {
       // Both edits are needed: the row above shows that another release alone still loads while
       // __versions is there. With that section out of sight the release counts as well.
       return replace_in_section(f, ".modinfo", "=7.3.7-", "=7.4.0-") &&
              rename_section(f, "__versions", "__xersions");
     },
     false, -8, "should be '" VOK_VERMAGIC "'"},
    {"layout checksum", [](auto &f) { return set_ext_crc(f, "module_layout", 1); }, false, -8,
     "fixture_importer: disagrees about version of symbol module_layout"},
    {"import checksum", [](auto &f) { return set_ext_crc(f, "fixture_scale", 1); }, false, -22,
     "fixture_importer: disagrees about version of symbol fixture_scale"},
    {"unknown symbol",
     [](auto &f) { return replace_in_section(f, ".strtab", "fixture_level", "fixture_lever"); }, false, -2,
     "fixture_importer: Unknown symbol fixture_lever (err -2)"},
    {"namespace not imported",
     [](auto &f) {
       return replace_in_section(f, ".modinfo", "import_ns=VOK_FIXTURE", "import_ns=VOK_FIXTURX");
     },
     false, -22,
     "fixture_importer: module uses symbol (fixture_scale) from namespace VOK_FIXTURE, but does not import "
     "it."},
    {"module namespace",
     [](auto &f) {
       // "module:FIXT" has the 11 characters of VOK_FIXTURE, so the line keeps its length.
       return replace_in_section(f, ".modinfo", "import_ns=VOK_FIXTURE", "import_ns=module:FIXT");
     },
     false, -1, "fixture_importer: module tries to import module namespace: module:FIXT"},
    {"one extended list",
     [](auto &f) { return rename_section(f, "__version_ext_crcs", "__version_ext_crcz"); }, false, -8,
     "extended version crc+name presence does not match"},
    {"more crcs than names",
     [](auto &f) {
       Elf32_Shdr *h = section_header(f, "__version_ext_names");
       if (!h) return false;
       // Cuts the section down to its first name and that name's NUL but leaves the checksum list
       // whole, so one name stands against several checksums.
       h->sh_size = uint32_t(std::strlen(reinterpret_cast<char *>(f.data() + h->sh_offset)) + 1);
       return true;
     },
     false, -8, "more extended version crcs than names"},
    {"no .modinfo", [](auto &f) { return rename_section(f, ".modinfo", ".modinfx"); }, false, -8,
     "Only one .modinfo section must exist."},
    {"no name key",
     [](auto &f) {
       // A .modinfo without its name line must end in the same refusal as a missing section.
       return replace_in_section(f, ".modinfo", "name=fixture_importer", "nome=fixture_importer");
     },
     false, -8, "Only one .modinfo section must exist."},
    {"module record size",
     [](auto &f) {
       Elf32_Shdr *h = section_header(f, ".vok.linkonce.this_module");
       // The comma expression shrinks the record from 768 to 704 bytes and then yields true.
       return h && (h->sh_size -= 64, true);
     },
     false, -8,
     "module fixture_importer: .vok.linkonce.this_module section size must match the kernel's built struct "
     "module size at run time"},
    {"no symbols",
     [](auto &f) {
       Elf32_Shdr *h = section_header(f, ".symtab");
       // The bytes stay where they are; with another type the section no longer counts as a symbol
       // table.
       return h && (h->sh_type = SHT_PROGBITS, true);
     },
     false, -8, "fixture_importer: module has no symbols (stripped?)"},
    {"not relocatable", [](auto &f) { return f[16] = ET_EXEC, true; }, false, -8, nullptr},
    {"out of tree", [](auto &f) { return replace_in_section(f, ".modinfo", "intree=Y", "intree=N"); }, false,
     0, "fixture_importer: loading out-of-tree module taints kernel."},
    {"no retpoline", [](auto &f) { return replace_in_section(f, ".modinfo", "retpoline=Y", "retpoline=N"); },
     false, 0, "fixture_importer: loading module not compiled with retpoline compiler."},
    {"more executable sections than the host tracks", add_executable_sections, false, -12,
     "fixture_importer: too many executable sections"},
};

TEST_F(modhost_test, RefusesOrLoadsEachChangedFile) {
  for (const refusal_case &c : refusals) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so a text logged for an earlier row cannot satisfy this one.
    modhost_log_clear();
    ASSERT_EQ(modhost_load(module_file("fixture_exporter")), 0);
    // The importer is edited without its signature: a signed file with a changed image is refused
    // with -129, as SignatureRules shows, which could hide the check the row is about.
    std::vector<uint8_t> file = stripped(module_file("fixture_importer"));
    // An edit that found nothing to change has to stop the test, or a row with error 0 and no text
    // would pass on an untouched file.
    ASSERT_TRUE(c.change(file));
    EXPECT_EQ(modhost_load(file), c.error);
    if (c.text) {
      EXPECT_TRUE(modhost_log_contains(c.text));
    }
    EXPECT_EQ(modhost_module_loaded("fixture_importer"), c.error == 0);
    if (c.error) {
      // The exporter alone remains: a refused importer must not be counted.
      EXPECT_EQ(modhost_loaded_count(), 1u);
    }
    modhost_unload_all();
    // Checked after each row, so a mapping left behind is reported with the row that caused it.
    EXPECT_EQ(modhost_mapped_bytes(), 0u);
  }
}

TEST_F(modhost_test, SignedModulesLoadVerifiedAndLink) {
  ASSERT_EQ(modhost_load(module_file("fixture_exporter"), "level=3"), 0);
  ASSERT_EQ(modhost_load(module_file("fixture_importer")), 0);
  EXPECT_TRUE(modhost_module_verified("fixture_exporter"));
  EXPECT_TRUE(modhost_module_verified("fixture_importer"));
  EXPECT_TRUE(modhost_log_contains("fixture exporter: level 3"));
  // 66 for level=3: 21 scaled by 3 gives 63, plus 3. The value depends on the parameter, so it
  // shows that the exporter's setting reached the importer through the linked symbols.
  EXPECT_EQ(*static_cast<int *>(modhost_module_symbol("fixture_importer", "fixture_result")), 21 * 3 + 3);
  EXPECT_FALSE(modhost_log_contains("verification failed"));
  // The exporter is in use while the importer is loaded.
  EXPECT_EQ(modhost_unload("fixture_exporter"), -16);
  // The importer has to go first, because it is what keeps the exporter in use.
  EXPECT_EQ(modhost_unload("fixture_importer"), 0);
  EXPECT_EQ(modhost_unload("fixture_exporter"), 0);
  EXPECT_TRUE(modhost_log_contains("fixture exporter: bye"));
  // With the exporter gone, its symbols must no longer be on offer to later loads.
  EXPECT_EQ(modhost_symbol("fixture_scale"), nullptr);
}

TEST_F(modhost_test, SignatureRules) {
  std::vector<uint8_t> signed_file = module_file("fixture_exporter");
  const std::string taint =
      "fixture_exporter: module verification failed: signature and/or required key missing - tainting kernel";

  std::vector<uint8_t> corrupt_image = signed_file, corrupt_signature = signed_file;
  // Byte 100 lies past the 52-byte ELF header, so the file still begins like a proper module.
  corrupt_image[100] ^= 1;
  // Block, 12-byte descriptor and 28-byte marker end the file, so size - 41 is the last byte of
  // the block.
  corrupt_signature[signed_file.size() - 28 - 12 - 1] ^= 1;  // last byte of the RSA signature
  for (const std::vector<uint8_t> *corrupt : {&corrupt_image, &corrupt_signature}) {
    // Enforcement is off here, yet a signature that does not match is refused, while a file
    // without one loads with a taint.
    EXPECT_EQ(modhost_load(*corrupt), -129);
    EXPECT_FALSE(modhost_module_loaded("fixture_exporter"));
  }
  // The same file without its trailer loads, unverified.
  ASSERT_EQ(modhost_load(stripped(corrupt_signature)), 0);
  EXPECT_FALSE(modhost_module_verified("fixture_exporter"));
  EXPECT_TRUE(modhost_log_contains(taint));
  modhost_unload_all();

  // A key the host does not trust counts as unsigned.
  modhost_trusted_keys().clear();
  // The taint text is already in the log from the load above and has to go before this load can
  // prove it again.
  modhost_log_clear();
  EXPECT_EQ(modhost_load(signed_file), 0);
  EXPECT_TRUE(modhost_log_contains(taint));
  modhost_unload_all();

  // With enforcement on, the same signed file without a known key and the unsigned image are
  // refused, each with its own reason in the log.
  modhost_set_enforce_signatures(true);
  EXPECT_EQ(modhost_load(signed_file), -129);
  EXPECT_TRUE(modhost_log_contains("Loading of module with unavailable key is rejected"));
  EXPECT_EQ(modhost_load(stripped(signed_file)), -129);
  EXPECT_TRUE(modhost_log_contains("Loading of unsigned module is rejected"));
  // Puts back the certificate removed above. The key store is filled once for the whole suite, so
  // later tests depend on this line too.
  ASSERT_TRUE(modhost_trusted_keys().add_certificate_file(SIGNING_CERT));
  EXPECT_EQ(modhost_load(signed_file), 0);
  EXPECT_TRUE(modhost_module_verified("fixture_exporter"));

  // A descriptor that claims more bytes than the file holds.
  std::vector<uint8_t> lying = signed_file;
  // The block length is the descriptor's last four bytes, high byte first. This sets the top one,
  // so the claimed length is at least 0x7F000000, over two billion bytes.
  lying[lying.size() - 28 - 4] = 0x7F;
  modhost_unload_all();
  EXPECT_EQ(modhost_load(lying), -74);
}

TEST_F(modhost_test, CheckedLoadRunsNoModuleCodeAndKeepsNothing) {
  // Taken before the call, so the comparison below holds whatever else is allocated at the time.
  size_t live = modhost_mem_live();
  EXPECT_EQ(modhost_check_load(module_file("fixture_exporter")), 0);
  // The exporter prints this banner when it is loaded, so its absence shows that init did not run.
  EXPECT_FALSE(modhost_log_contains("fixture exporter: level"));
  EXPECT_EQ(modhost_loaded_count(), 0u);
  EXPECT_EQ(modhost_mapped_bytes(), 0u);
  EXPECT_EQ(modhost_symbol("fixture_scale"), nullptr);
  EXPECT_EQ(modhost_mem_live(), live);
  // A refusal is the one a load gives.
  EXPECT_EQ(modhost_check_load(module_file("fixture_importer")), -2);
  // The exporter was checked but not loaded, so the importer finds nothing to link to.
  EXPECT_TRUE(modhost_log_contains("fixture_importer: Unknown symbol"));
}

TEST_F(modhost_test, DuplicatesAreRefused) {
  ASSERT_EQ(modhost_load(module_file("fixture_exporter")), 0);
  EXPECT_EQ(modhost_load(module_file("fixture_exporter")), -17);
  EXPECT_TRUE(modhost_log_contains("module fixture_exporter is already loaded"));

  // The twin has another name but the same exports, so it gets past the check on names and meets
  // the one on symbols. It is stripped because the edit would break its signature.
  std::vector<uint8_t> twin = stripped(module_file("fixture_exporter"));
  ASSERT_TRUE(replace_in_section(twin, ".modinfo", "name=fixture_exporter", "name=fixture_exporteX"));
  EXPECT_EQ(modhost_load(twin), -8);
  EXPECT_TRUE(modhost_log_contains(
      "fixture_exporteX: exports duplicate symbol fixture_banner (owned by fixture_exporter)"));
  EXPECT_EQ(modhost_loaded_count(), 1u);
}

TEST_F(modhost_test, Parameters) {
  // Three outcomes in one string: bogus is logged and skipped, level=5 draws no complaint, and
  // quiet without a value fails the load.
  ASSERT_EQ(modhost_load(module_file("fixture_exporter"), "bogus=1 level=5 quiet"), -22);
  EXPECT_TRUE(modhost_log_contains("fixture_exporter: unknown parameter 'bogus' ignored"));
  EXPECT_TRUE(modhost_log_contains("fixture_exporter: '' invalid for parameter 'quiet'"));
  EXPECT_FALSE(modhost_module_loaded("fixture_exporter"));

  modhost_log_clear();
  ASSERT_EQ(modhost_load(module_file("fixture_exporter"), "bogus=1 level=0x10 quiet=1"), 0);
  EXPECT_TRUE(modhost_log_contains("fixture_exporter: unknown parameter 'bogus' ignored"));
  // quiet=1 holds back the banner that a plain load prints.
  EXPECT_FALSE(modhost_log_contains("fixture exporter: level"));
  // 0x10 is read as hexadecimal, hence 16.
  EXPECT_EQ(*static_cast<int *>(modhost_module_symbol("fixture_exporter", "level")), 16);
}

TEST_F(modhost_test, FailingInitLeavesNothingBehind) {
  size_t live = modhost_mem_live();
  // fail=1 makes the module's init give up, so whatever the load had set up by then must be
  // undone; the checks below go through it piece by piece.
  EXPECT_EQ(modhost_load(module_file("fixture_body"), "fail=1"), -19);
  EXPECT_TRUE(modhost_log_contains("fixture_body: failing as asked"));
  EXPECT_FALSE(modhost_module_loaded("fixture_body"));
  EXPECT_EQ(modhost_symbol("fixture_body_cpu"), nullptr);
  EXPECT_EQ(modhost_mapped_bytes(), 0u);
  EXPECT_EQ(modhost_mem_live(), live);

  // Out of memory in init is the module's own error.
  modhost_mem_fail_after(0);
  EXPECT_EQ(modhost_load(module_file("fixture_body")), -12);
  EXPECT_EQ(modhost_mem_live(), live);

  // Nothing switches the injected failure off in between, so this load also shows that it ended
  // with the load above.
  ASSERT_EQ(modhost_load(module_file("fixture_body")), 0);
  EXPECT_NE(modhost_symbol("fixture_body_cpu"), nullptr);
  // A loaded fixture_body holds one allocation, which unloading must free.
  EXPECT_EQ(modhost_mem_live(), live + 1);
  ASSERT_EQ(modhost_unload("fixture_body"), 0);
  EXPECT_EQ(modhost_mem_live(), live);
}

TEST_F(modhost_test, DynamicDebugPrintsOnlyWhenSwitchedOn) {
  ASSERT_EQ(modhost_load(module_file("fixture_exporter")), 0);
  auto scale = reinterpret_cast<int (*)(int)>(modhost_symbol("fixture_scale"));
  // Without a level parameter the factor is 2, so 5 gives 10.
  EXPECT_EQ(scale(5), 10);
  EXPECT_FALSE(modhost_log_contains("scale 5 by 2"));
  EXPECT_EQ(modhost_dyndbg_enable("fixture_exporter", "scale %d"), 1);
  // The result stays the same; switching the message on changes just the log.
  EXPECT_EQ(scale(5), 10);
  EXPECT_TRUE(modhost_log_contains("scale 5 by 2"));
}

}  // namespace
