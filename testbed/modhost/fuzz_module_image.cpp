// libFuzzer entry: every parsing step the loader runs on an untrusted file
// before it maps anything.
#include <cstddef>
#include <cstdint>

#include "module_image.h"
#include "module_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  signature_trailer trailer;
  if (split_signature_trailer(data, size, trailer) != 0) return 0;
  module_image img;
  image_check check = check_elf_structure(data, trailer.image_size, img);
  if (check) check = index_module_sections(img, sizeof(module));
  if (check) check = index_version_lists(img);
  if (!check) return 0;
  // Reach every string and record the views point to.
  size_t sum = 0;
  for (const image_section &s : img.sections) sum += s.name[0];
  for (const image_symbol &s : img.symbols) sum += s.name[0];
  for (const version_entry &v : img.versions) sum += v.name[0];
  for (const char *n : img.ext_names) sum += n[0];
  for (const image_relocs &r : img.relocs)
    for (const image_reloc &e : r.entries) sum += img.sections[r.target].bytes[e.offset + 3];
  return sum == size_t(-1);
}
