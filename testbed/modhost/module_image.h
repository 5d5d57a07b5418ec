// Checked view of an untrusted module file: the signature trailer, the ELF
// structure and the sections the loader reads. Every offset, size and index
// is checked here once, so the loader can use the view without re-checking.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class trailer_kind {
  unsigned_file,  // no marker: the whole file is the ELF image
  pkcs7,          // a PKCS#7 block to verify
  unsupported,    // a descriptor of another signature kind
};

struct signature_trailer {
  trailer_kind kind = trailer_kind::unsigned_file;
  size_t image_size = 0;  // signed bytes: offset 0 up to the block
  const uint8_t *block = nullptr;
  size_t block_size = 0;
};

// Step 1 without the cryptography. Returns 0 or −74 (bad message) for a
// descriptor that is malformed or claims more bytes than the file holds,
// then with what is wrong in reason when one is given.
int split_signature_trailer(const uint8_t *file, size_t size, signature_trailer &out,
                            const char **reason = nullptr);

struct image_section {
  Elf32_Shdr header;
  const char *name;      // NUL-terminated inside the section-name table
  const uint8_t *bytes;  // null for NOBITS and the null section
};

struct image_symbol {
  const char *name;  // NUL-terminated inside the string table
  Elf32_Sym sym;
};

struct image_reloc {
  uint32_t offset;  // inside the patched section, 4 bytes fit
  uint32_t symbol;  // valid index into symbols
  uint32_t type;
};

struct image_relocs {
  unsigned target;  // patched section
  std::vector<image_reloc> entries;
};

struct version_entry {
  const char *name;  // NUL-terminated inside the file
  uint32_t crc;
};

struct modinfo_line {
  std::string key, value;
};

struct module_image {
  const uint8_t *bytes = nullptr;
  size_t size = 0;  // the ELF image only
  std::vector<image_section> sections;
  int modinfo = -1, this_module = -1, symtab = -1;
  std::vector<modinfo_line> modinfo_lines;
  std::vector<image_symbol> symbols;
  std::vector<image_relocs> relocs;
  // Import checksums; has_versions and has_ext_* say which sections exist.
  bool has_versions = false, has_ext_names = false, has_ext_crcs = false;
  std::vector<version_entry> versions;
  std::vector<const char *> ext_names;
  std::vector<uint32_t> ext_crcs;

  int find_section(const char *name) const;
  const char *modinfo_value(const char *key) const;  // first value or null
  std::vector<const char *> modinfo_values(const char *key) const;
  const char *name() const { return modinfo_value("name"); }
};

// One failed check: the loader prints text (empty: nothing) and refuses
// the load with error.
struct image_check {
  int error = 0;
  std::string text;
  explicit operator bool() const { return error == 0; }
};

// Step 2: header, section table and section-name table.
image_check check_elf_structure(const uint8_t *image, size_t size, module_image &out);
// Step 3: the one .modinfo with a name, the module record of record_size
// bytes and a symbol table with its strings and relocations.
image_check index_module_sections(module_image &img, size_t record_size);
// Parses __versions and the two extended lists (bounds only; their rules are
// the loader's).
image_check index_version_lists(module_image &img);
