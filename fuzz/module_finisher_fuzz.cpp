// The finisher's object reader and steps on a fuzzed object, against the
// module host's own reader and loader. A refused object gives a message and
// no module. A module that it writes passes the loader's structure checks;
// each input section it copied stands in the file's section of its kind at
// an offset that keeps the piece's alignment, in a section aligned at least
// as much, apart from the other pieces, holding the object's bytes but for
// the relocated words; and a load refuses it only for what the object
// itself holds (its imports, exports and records), never for what the
// finisher alone writes.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "finish_module.h"
#include "modhost.h"
#include "module_image.h"
#include "module_records.h"

#include "fuzz_support.h"

namespace {

finish_options fuzz_options() {
  finish_options opt;
  opt.name = "fuzzed";
  opt.object = "fuzzed.o";
  opt.source = FUZZ_MODULE_SOURCE;
  opt.body_exports = FUZZ_BODY_EXPORTS;
  return opt;
}

bool known_result(int err) {
  for (int e : {0, -ENOEXEC, -ENOENT, -EINVAL, -EPERM, -EEXIST, -ENOMEM})
    if (err == e) return true;
  return false;
}

// Refusals that only what the finisher writes could cause.
bool finisher_fault_logged() {
  for (const char *text : {"version magic", "module_layout", "extended version", "__kcrctab is shorter",
                           "Unknown relocation", "-fno-common", "already loaded"})
    if (modhost_log_contains(text)) return true;
  return false;
}

bool relocated(const std::vector<elf_reloc> &relocs, size_t at) {
  for (const elf_reloc &r : relocs)
    if (at >= r.offset && at - r.offset < 4) return true;
  return false;
}

void check_placements(const finish_state &st, const module_image &img) {
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> taken;
  for (size_t i = 1; i < st.obj.sections.size(); ++i) {
    const placement &at = st.where[i];
    if (at.section.empty()) continue;
    const elf_section &in = st.obj.sections[i];
    uint32_t align = in.header.sh_addralign ? in.header.sh_addralign : 1;
    FUZZ_CHECK((align & (align - 1)) == 0 && align <= 4096);
    int index = img.find_section(at.section.c_str());
    FUZZ_CHECK(index > 0);
    const image_section &out = img.sections[size_t(index)];
    FUZZ_CHECK(out.header.sh_addralign >= align && out.header.sh_offset % out.header.sh_addralign == 0);
    FUZZ_CHECK(at.offset % align == 0);
    FUZZ_CHECK(uint64_t(at.offset) + in.header.sh_size <= out.header.sh_size);
    if (in.header.sh_size) taken[at.section].push_back({at.offset, uint64_t(at.offset) + in.header.sh_size});
    if (in.header.sh_type == SHT_NOBITS) continue;
    FUZZ_CHECK(out.bytes);
    for (size_t k = 0; k < in.data.size(); ++k)
      if (!relocated(st.obj.relocs[i], k)) FUZZ_CHECK(out.bytes[at.offset + k] == in.data[k]);
  }
  for (auto &[name, spans] : taken) {
    std::sort(spans.begin(), spans.end());
    for (size_t k = 1; k < spans.size(); ++k) FUZZ_CHECK(spans[k - 1].second <= spans[k].first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  modhost_log_echo(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const finish_options opt = fuzz_options();
  finish_state st(opt);
  st.object_bytes.assign(data, data + size);
  try {
    finish_module(st);
  } catch (const finish_failure &refused) {
    FUZZ_CHECK(!refused.message.empty());
    return 0;
  }
  std::vector<uint8_t> file = st.out.write();

  module_image img;
  FUZZ_CHECK(check_elf_structure(file.data(), file.size(), img));
  FUZZ_CHECK(index_module_sections(img, sizeof(module)));
  FUZZ_CHECK(index_version_lists(img));
  FUZZ_CHECK(img.name() && std::strcmp(img.name(), "fuzzed") == 0);
  check_placements(st, img);

  size_t live = modhost_mem_live();
  int err = modhost_check_load(file);
  FUZZ_CHECK(known_result(err));
  FUZZ_CHECK(err == 0 || !finisher_fault_logged());
  modhost_log_clear();
  FUZZ_CHECK(modhost_loaded_count() == 0 && modhost_mapped_bytes() == 0 && modhost_mem_live() == live);
  return 0;
}
