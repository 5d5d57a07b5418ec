// Loads module files the way the kernel body does: checks in a fixed order,
// each refusal with its message, and nothing of a refused module stays.
//
// load_locked checks, in this order:
//   signature       a corrupt signature refuses; an unsigned file, an unknown
//                   key or an unsupported algorithm loads unverified (refused
//                   when signatures are enforced)
//   ELF structure   header, section table and names; one ".modinfo" with a
//                   name, a module record of the body's size, a symbol table
//   version         the "module_layout" checksum, then the version magic
//   name            no loaded module of the same name
//   extended lists  both or neither, no more checksums than names
//   markers         taint warnings: out of tree, unverified, no retpoline
//   namespaces      no "module:" namespace among the imports
//   linking         layout, imports with their checksums and namespaces,
//                   relocations, exports, dynamic-debug records, parameters
//   init            a negative result unloads, a positive one warns
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "export_table.h"
#include "host_internal.h"
#include "kernel/moduleparam.h"
#include "modhost.h"
#include "module_image.h"
#include "module_params.h"
#include "module_records.h"
#include "module_signature_check.h"

#ifndef MODHOST_BODY_EXPORTS
#error "MODHOST_BODY_EXPORTS must name the body's export table"
#endif

// Holds what one load leaves in the process. Export entries and the uses sets of other modules
// point at this object, so its address must stay fixed; the unique_ptr in modules keeps it so when
// the vector grows.
struct loaded_module {
  std::string name;
  uint8_t *base = nullptr;
  // Length rounded up to whole pages, as passed to mmap and later to munmap.
  size_t mapped = 0;
  // Parallel to module_image::sections.
  std::vector<uintptr_t> section_address;  // 0: not loaded
  // Holds just the ranges that were really registered, so release undoes exactly those.
  std::vector<uintptr_t> text_starts;
  // Filled by publish and not before, so releasing a refused module erases no entry from the
  // shared table.
  std::vector<std::string> exports;
  // Named symbols in loaded sections, including local ones that are not exported.
  std::map<std::string, uintptr_t> defined;
  // Modules whose exports this one is bound to; modhost_unload refuses a module that is in
  // another's set.
  std::set<loaded_module *> uses;
  // These and the jump entries point into the mapping and are invalid once release has unmapped
  // it.
  std::vector<_ddebug *> dyndbg;
  std::vector<jump_entry *> jumps;
  module *record = nullptr;
  bool verified = false;
};

namespace {

// An empty name_space means that no import statement is needed. Without has_crc, crc is
// meaningless and the version check is skipped.
struct export_entry {
  uintptr_t address;
  std::string name_space;
  bool has_crc;
  uint32_t crc;
  loaded_module *owner;  // null: the body
};

// Recursive because modhost_unload_all calls modhost_unload while holding it. Module code run by
// init or exit on the same thread may re-enter the loader for the same reason.
std::recursive_mutex loader_lock;
// Kept in load order, which modhost_unload_all walks backwards.
std::vector<std::unique_ptr<loaded_module>> modules;
std::map<std::string, export_entry> exports;
bool body_ready;
uint32_t body_layout_crc;
bool enforce_signatures;

// A function-local static is built on first use, so callers do not depend on the order in which
// globals are initialised.
trusted_keys &keys() {
  static trusted_keys store;
  return store;
}

void load_body_exports() {
  if (body_ready) return;
  // Set before the table is read, so a failed read is logged once and not tried again.
  body_ready = true;
  std::vector<export_row> rows;
  std::string error;
  if (!load_export_table(MODHOST_BODY_EXPORTS, rows, error)) {
    host_log(0, "modhost: %s", error.c_str());
    return;
  }
  for (const export_row &row : rows) {
    // Layout rows carry a checksum and no address, so they do not become exports.
    if (row.kind == export_kind::layout) {
      if (row.name == "module_layout") body_layout_crc = row.crc;
      continue;
    }
    uintptr_t address;
    // A row whose service has no address in the body is left out, and a module importing it is
    // treated as importing an unknown symbol.
    if (body_service_address(row.name, address))
      exports[row.name] = export_entry{address, row.name_space, true, row.crc, nullptr};
  }
}

// Module names are written with '_'; a file name's '-' spelling finds the
// same module.
bool same_module_name(const std::string &a, const std::string &b) {
  // Folds both sides, so "my-mod" equals "my_mod" whichever spelling is stored. The four-iterator
  // form of std::equal also compares the lengths.
  auto folded = [](char c) { return c == '-' ? '_' : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return folded(x) == folded(y); });
}

loaded_module *find_module(const std::string &name) {
  for (const auto &m : modules)
    if (same_module_name(m->name, name)) return m.get();
  return nullptr;
}

// The release word is not compared when the file carries version records.
bool same_magic(const char *file, const char *body, bool has_versions) {
  // Both pointers move to the first space, so "1.2 SMP" and "1.3 SMP" compare equal as " SMP". A
  // string without a space is reduced to its empty end.
  if (has_versions) {
    file += std::strcspn(file, " ");
    body += std::strcspn(body, " ");
  }
  return std::strcmp(file, body) == 0;
}

// When both extended lists exist they replace __versions completely: a symbol missing from them is
// not looked up there.
bool file_crc(const module_image &img, const char *symbol, uint32_t &crc) {
  if (img.has_ext_names && img.has_ext_crcs) {
    // The module_layout lookup runs before check_extended_lists, so the two lists may still differ
    // in length here.
    size_t count = std::min(img.ext_names.size(), img.ext_crcs.size());
    for (size_t i = 0; i < count; ++i)
      if (std::strcmp(img.ext_names[i], symbol) == 0) return crc = img.ext_crcs[i], true;
    return false;
  }
  for (const version_entry &v : img.versions)
    if (std::strcmp(v.name, symbol) == 0) return crc = v.crc, true;
  return false;
}

// Borrows the image and a name stored inside it, so it must not outlive them. The name is not null
// because index_module_sections refuses an image without one.
struct load_state {
  const module_image &img;
  const char *name;
  bool warned_no_version = false;
};

// A checksum the exporter publishes must match the file's record; a
// missing record is accepted with one warning per load.
bool check_version(load_state &st, const char *symbol, uint32_t published) {
  // Set only when file_crc returns true, so it must not be read on the path for a missing record.
  uint32_t crc;
  if (!file_crc(st.img, symbol, crc)) {
    if (!st.warned_no_version) host_log(4, "%s: no symbol version for %s", st.name, symbol);
    st.warned_no_version = true;
    return true;
  }
  if (crc == published) return true;
  host_log(4, "%s: disagrees about version of symbol %s", st.name, symbol);
  return false;
}

bool imports_namespace(const module_image &img, const std::string &ns) {
  for (const char *v : img.modinfo_values("import_ns"))
    if (ns == v) return true;
  return false;
}

// A NUL-terminated string inside one loaded section of the module.
const char *module_string(const loaded_module &m, const module_image &img, uintptr_t address) {
  // Finds the section by address, skipping those that were not loaded (start 0).
  for (size_t i = 1; i < img.sections.size(); ++i) {
    uintptr_t start = m.section_address[i];
    size_t size = img.sections[i].header.sh_size;
    if (!start || address < start || address - start >= size) continue;
    const void *p = reinterpret_cast<const void *>(address);
    // Searches just the bytes left in the section: with start 0x1000, size 0x20 and address 0x1018
    // that is 8 bytes. A string that runs past them yields null.
    return std::memchr(p, 0, start + size - address) ? static_cast<const char *>(p) : nullptr;
  }
  return nullptr;
}

// True when [address, address + size) lies inside one loaded section.
bool in_module_section(const loaded_module &m, const module_image &img, uintptr_t address, size_t size) {
  // Subtracts rather than adds, so an address near the top of memory cannot wrap. In a 16-byte
  // section, offset 12 takes size 4 but not 5.
  for (size_t i = 1; i < img.sections.size(); ++i) {
    uintptr_t start = m.section_address[i];
    size_t length = img.sections[i].header.sh_size;
    if (start && address >= start && address - start <= length && size <= length - (address - start))
      return true;
  }
  return false;
}

// Also serves a module that failed halfway: its exports list is empty and base may be null.
// Exports and text ranges go before the mapping, so that neither table refers to unmapped memory.
// The object itself is not destroyed.
void release(loaded_module *m) {
  for (const std::string &e : m->exports) exports.erase(e);
  for (uintptr_t t : m->text_starts) text_range_remove(t);
  if (m->base) munmap(m->base, m->mapped);
  m->base = nullptr;
  // Removes the pointer from the other modules' sets before the object can disappear.
  for (auto &other : modules) other->uses.erase(m);
}

// Destroys the object, so the caller's pointer or reference is dangling afterwards.
void forget(loaded_module *m) {
  release(m);
  for (size_t i = 0; i < modules.size(); ++i)
    if (modules[i].get() == m) {
      modules.erase(modules.begin() + long(i));
      return;
    }
}

// Computes all offsets first and then maps one block, so the total is checked before memory is
// taken.
int lay_out(const load_state &st, loaded_module &m) {
  const module_image &img = st.img;
  m.section_address.assign(img.sections.size(), 0);
  std::vector<uint64_t> offsets(img.sections.size(), 0);
  uint64_t total = 0;
  for (size_t i = 1; i < img.sections.size(); ++i) {
    const Elf32_Shdr &h = img.sections[i].header;
    if (!(h.sh_flags & SHF_ALLOC)) continue;
    uint64_t align = h.sh_addralign ? h.sh_addralign : 1;
    // Rounds up to the next multiple: total 13 with align 8 gives (13 + 7) & ~7 = 16. The mask
    // works because check_elf_structure accepts only powers of two or 0, and 0 became 1 above.
    total = (total + align - 1) & ~(align - 1);
    offsets[i] = total;
    total += h.sh_size;
    // Checked after each section because a NOBITS size is not limited by the file's length. One
    // 32-bit size at a time cannot overflow the 64-bit total.
    if (total > (uint64_t(1) << 30)) {
      host_log(3, "%s: sections need more than 1 GiB", st.name);
      return -ENOEXEC;
    }
  }
  // 5000 bytes become 8192.
  size_t size = size_t((total + 4095) & ~uint64_t(4095));
  // mmap refuses a length of zero.
  if (size == 0) size = 4096;
  // Writable because relocations, and later the dynamic-debug jumps, are written in place;
  // executable because the text sections share the block.
  void *base = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    host_log(3, "%s: no memory to map %zu bytes", st.name, size);
    return -ENOMEM;
  }
  // Recorded at once, so that release can unmap the block if a later step fails.
  m.base = static_cast<uint8_t *>(base);
  m.mapped = size;
  for (size_t i = 1; i < img.sections.size(); ++i) {
    const image_section &s = img.sections[i];
    if (!(s.header.sh_flags & SHF_ALLOC)) continue;
    uint8_t *to = m.base + offsets[i];
    m.section_address[i] = reinterpret_cast<uintptr_t>(to);
    // Sections without file bytes keep the zeros that anonymous memory starts with.
    if (s.bytes) std::memcpy(to, s.bytes, s.header.sh_size);
  }
  return 0;
}

// Fills values and usable in parallel with the image's symbols. Symbol 0 keeps the value 0 and
// stays usable, so relocations against it add nothing but their addend.
int resolve_symbols(load_state &st, loaded_module &m, std::vector<uintptr_t> &values,
                    std::vector<bool> &usable) {
  const module_image &img = st.img;
  values.assign(img.symbols.size(), 0);
  usable.assign(img.symbols.size(), true);
  for (size_t i = 1; i < img.symbols.size(); ++i) {
    const image_symbol &sym = img.symbols[i];
    uint16_t shndx = sym.sym.st_shndx;
    if (shndx == SHN_ABS) {
      values[i] = sym.sym.st_value;
    } else if (shndx == SHN_COMMON) {
      host_log(4, "%s: please compile with -fno-common", st.name);
      return -ENOEXEC;
    } else if (shndx != SHN_UNDEF) {
      uintptr_t base = m.section_address[shndx];
      // A symbol in a section that was not loaded is no error by itself; relocate refuses only if
      // something refers to it.
      usable[i] = base != 0;
      values[i] = base + sym.sym.st_value;
      if (base && *sym.name) {
        // emplace keeps an existing entry while the assignment replaces it, so a non-local symbol
        // wins over a local one of the same name in either order.
        if (ELF32_ST_BIND(sym.sym.st_info) == STB_LOCAL)
          m.defined.emplace(sym.name, values[i]);
        else
          m.defined[sym.name] = values[i];
      }
    } else {
      auto found = exports.find(sym.name);
      int err = -ENOENT;
      if (found != exports.end()) {
        const export_entry &e = found->second;
        err = 0;
        // A checksum or namespace failure gives -EINVAL, so the import logs its own message and
        // then the "Unknown symbol" line below. This holds for weak imports too, since only a
        // missing export is excused.
        if (e.has_crc && !check_version(st, sym.name, e.crc)) err = -EINVAL;
        if (!err && !e.name_space.empty() && !imports_namespace(img, e.name_space)) {
          host_log(4, "%s: module uses symbol (%s) from namespace %s, but does not import it.", st.name,
                   sym.name, e.name_space.c_str());
          err = -EINVAL;
        }
        if (!err) {
          values[i] = e.address;
          // Pins the exporting module: it cannot be unloaded while this one is present. The body
          // has no owner and needs no pin.
          if (e.owner) m.uses.insert(e.owner);
          continue;
        }
      } else if (ELF32_ST_BIND(sym.sym.st_info) == STB_WEAK) {
        continue;  // an unresolved weak import is zero
      }
      host_log(4, "%s: Unknown symbol %s (err %d)", st.name, sym.name, err);
      return err;
    }
  }
  return 0;
}

// REL entries keep their addend in the patched word itself, so each word is read, adjusted and
// written back. Running this twice over the same section would add the symbol values twice.
int relocate(load_state &st, loaded_module &m, const std::vector<uintptr_t> &values,
             const std::vector<bool> &usable) {
  for (const image_relocs &set : st.img.relocs) {
    uintptr_t section = m.section_address[set.target];
    for (const image_reloc &r : set.entries) {
      if (r.type == R_386_NONE) continue;
      if (!usable[r.symbol]) {
        host_log(3, "%s: relocation against a section that is not loaded", st.name);
        return -ENOEXEC;
      }
      // The target section is loaded and the 4 bytes fit, because index_relocations kept only such
      // entries.
      uint8_t *place = reinterpret_cast<uint8_t *>(section + r.offset);
      uint32_t word;
      // The place may be unaligned, hence memcpy here and for the write.
      std::memcpy(&word, place, 4);
      // The absolute form adds the symbol's address; the PC-relative one also subtracts the place.
      // With addend -4, symbol 0x2000 and place 0x1000 the word becomes 0xFFC, which, counted from
      // the next instruction at 0x1004, reaches 0x2000.
      if (r.type == R_386_32)
        word += uint32_t(values[r.symbol]);
      else if (r.type == R_386_PC32)
        word += uint32_t(values[r.symbol]) - uint32_t(reinterpret_cast<uintptr_t>(place));
      else {
        host_log(3, "%s: Unknown relocation: %u", st.name, r.type);
        return -ENOEXEC;
      }
      std::memcpy(place, &word, 4);
    }
  }
  return 0;
}

// An absent or unloaded section gives null and a count of 0, so callers can loop without a test. A
// partial record at the end is dropped by the division.
template <typename T>
T *section_records(const loaded_module &m, const module_image &img, int index, size_t &count) {
  count = 0;
  if (index < 0 || !m.section_address[index]) return nullptr;
  count = img.sections[index].header.sh_size / sizeof(T);
  return reinterpret_cast<T *>(m.section_address[index]);
}

// The field holds a distance from its own address: a word at 0x3000 containing -0x100 refers to
// 0x2F00. It must therefore be read in place, not from a copy.
uintptr_t place_relative(const int32_t *word) { return reinterpret_cast<uintptr_t>(word) + uintptr_t(*word); }

// Collects into out and leaves the shared table alone, so a later failure has nothing to undo
// there. Needs relocated sections, since the offsets in the records are completed by relocations.
int collect_exports(load_state &st, loaded_module &m,
                    std::vector<std::pair<std::string, export_entry>> &out) {
  const module_image &img = st.img;
  size_t count, crc_count;
  const ksymtab_entry *table = section_records<ksymtab_entry>(m, img, img.find_section("__ksymtab"), count);
  const uint32_t *crcs = section_records<uint32_t>(m, img, img.find_section("__kcrctab"), crc_count);
  // Checksums are matched to exports by index, so a shorter table would be read past its end. A
  // longer one is accepted.
  if (crcs && crc_count < count) {
    host_log(3, "%s: __kcrctab is shorter than __ksymtab", st.name);
    return -ENOEXEC;
  }
  for (size_t i = 0; i < count; ++i) {
    uintptr_t value = place_relative(&table[i].value_offset);
    const char *name = module_string(m, img, place_relative(&table[i].name_offset));
    const char *ns = module_string(m, img, place_relative(&table[i].namespace_offset));
    // The exported address must have at least one byte inside a loaded section; the name and the
    // namespace must be terminated in theirs.
    if (!name || !ns || !in_module_section(m, img, value, 1)) {
      host_log(3, "%s: bad export record %zu", st.name, i);
      return -ENOEXEC;
    }
    auto clash = exports.find(name);
    bool twice = false;
    // The shared table does not hold this module's own names yet, so a repeat within the module
    // shows up only in out.
    for (const auto &e : out) twice |= e.first == name;
    if (clash != exports.end() || twice) {
      // twice is tested first because clash may then be the end iterator, which must not be
      // dereferenced.
      const char *owner = twice                 ? st.name
                          : clash->second.owner ? clash->second.owner->name.c_str()
                                                : "kernel";
      host_log(3, "%s: exports duplicate symbol %s (owned by %s)", st.name, name, owner);
      return -ENOEXEC;
    }
    // &m stays valid after publish, since moving the unique_ptr does not move the object.
    out.push_back({name, export_entry{value, ns, crcs != nullptr, crcs ? crcs[i] : 0, &m}});
  }
  return 0;
}

// Runs as the last link step because the names, ops and storage pointers in the records are usable
// only after relocation.
int apply_params(load_state &st, loaded_module &m, const std::string &text) {
  size_t count;
  kernel_param *params = section_records<kernel_param>(m, st.img, st.img.find_section("__param"), count);
  for (const auto &[pname, value] : split_module_params(text)) {
    kernel_param *hit = nullptr;
    for (size_t i = 0; i < count && !hit; ++i) {
      // The name pointer comes from the module's data, so it is used only if it leads to a
      // terminated string inside a loaded section.
      const char *name = module_string(m, st.img, reinterpret_cast<uintptr_t>(params[i].name));
      if (name && pname == name) hit = &params[i];
    }
    if (!hit) {
      host_log(4, "%s: unknown parameter '%s' ignored", st.name, pname.c_str());
      continue;
    }
    // A parameter given without a value reaches the setter as null. One without a setter is
    // refused with -EINVAL, unlike an unknown name, which is merely skipped.
    int err = hit->ops && hit->ops->set ? hit->ops->set(value ? value->c_str() : nullptr, hit) : -EINVAL;
    if (err) {
      host_log(3, "%s: '%s' invalid for parameter '%s'", st.name, value ? value->c_str() : "", pname.c_str());
      return err;
    }
  }
  return 0;
}

// Must follow register_text, because in_module_text is asked about the module's own code here.
int collect_dyndbg(load_state &st, loaded_module &m) {
  size_t records, jumps;
  _ddebug *dd = section_records<_ddebug>(m, st.img, st.img.find_section("__dyndbg"), records);
  jump_entry *je = section_records<jump_entry>(m, st.img, st.img.find_section("__jump_table"), jumps);
  for (size_t i = 0; i < records; ++i) m.dyndbg.push_back(&dd[i]);
  for (size_t i = 0; i < jumps; ++i) {
    uintptr_t code = place_relative(&je[i].code);
    uintptr_t target = place_relative(&je[i].target);
    // Both ends of the 5 bytes at code are tested because modhost_dyndbg_enable later overwrites
    // all of them with a jump.
    if (!in_module_text(code) || !in_module_text(code + 4) || !in_module_text(target)) {
      host_log(3, "%s: bad jump table entry %zu", st.name, i);
      return -ENOEXEC;
    }
    m.jumps.push_back(&je[i]);
  }
  return 0;
}

// Expects a non-zero verification result; codes other than the two named here are reported as a
// missing key.
const char *unverified_reason(int sig) {
  if (sig == -ENODATA) return "unsigned module";
  if (sig == -ENOPKG) return "module with unsupported crypto";
  return "module with unavailable key";
}

// A bad signature refuses the load; a missing one, an unknown key or an
// unsupported algorithm leaves `verification` non-zero (the module loads
// unverified unless signatures are enforced). Every refusal names the file
// and what is wrong with its signature.
int check_signature(const std::vector<uint8_t> &file, const std::string &label, signature_trailer &trailer,
                    int &verification) {
  const char *trailer_fault = "";
  if (int err = split_signature_trailer(file.data(), file.size(), trailer, &trailer_fault)) {
    host_log(3, "%s: malformed signature trailer: %s", label.c_str(), trailer_fault);
    return err;
  }
  signature_verdict verdict = verify_module_signature(file.data(), trailer, keys());
  verification = verdict.error;
  // These two results refuse the load whether or not signatures are enforced.
  if (verification == -EBADMSG || verification == -EKEYREJECTED) {
    host_log(3, "%s: %s", label.c_str(), verdict.reason.c_str());
    return verification;
  }
  // Under enforcement the caller gets -EKEYREJECTED whatever the cause was; the cause appears only
  // in the log.
  if (verification && enforce_signatures) {
    host_log(3, "%s: %s", label.c_str(), verdict.reason.c_str());
    host_log(5, "Loading of %s is rejected", unverified_reason(verification));
    return -EKEYREJECTED;
  }
  return 0;
}

// Passes the image size from the trailer, so the signature block of a PKCS#7-signed file is
// outside the bounds of the ELF checks. The filled image points into file, which must stay alive
// with it.
int check_structure(const std::vector<uint8_t> &file, const signature_trailer &trailer, module_image &img) {
  image_check check = check_elf_structure(file.data(), trailer.image_size, img);
  // check is true while no step has failed, so a refusal skips the remaining steps and keeps its
  // own text and error.
  if (check) check = index_module_sections(img, sizeof(module));
  if (check) check = index_version_lists(img);
  if (check) return 0;
  if (!check.text.empty()) host_log(3, "%s", check.text.c_str());
  return check.error;
}

int check_layout_and_magic(const load_state &st) {
  uint32_t layout_crc;
  // A file without a module_layout record passes. body_layout_crc is 0 until load_body_exports has
  // read it, so that call has to come first.
  if (file_crc(st.img, "module_layout", layout_crc) && layout_crc != body_layout_crc) {
    host_log(4, "%s: disagrees about version of symbol %s", st.name, "module_layout");
    return -ENOEXEC;
  }
  const char *magic = st.img.modinfo_value("vermagic");
  // A missing version magic is refused like a wrong one, and printed as an empty string.
  if (!magic || !same_magic(magic, VOK_VERMAGIC, st.img.has_versions)) {
    host_log(3, "%s: version magic '%s' should be '%s'", st.name, magic ? magic : "", VOK_VERMAGIC);
    return -ENOEXEC;
  }
  return 0;
}

int check_not_loaded(const load_state &st) {
  // The lookup folds '-' and '_', so "my-mod" is refused while "my_mod" is loaded.
  if (!find_module(st.name)) return 0;
  host_log(3, "module %s is already loaded", st.name);
  return -EEXIST;
}

int check_extended_lists(const load_state &st) {
  if (st.img.has_ext_names != st.img.has_ext_crcs) {
    host_log(3, "extended version crc+name presence does not match");
    return -ENOEXEC;
  }
  // Surplus names are accepted and have no checksum, as file_crc stops at the shorter list.
  if (st.img.ext_crcs.size() > st.img.ext_names.size()) {
    host_log(3, "more extended version crcs than names");
    return -ENOEXEC;
  }
  return 0;
}

// Only the exact value "Y" counts, and only the first line with that key is looked at.
bool marked_yes(const module_image &img, const char *key) {
  const char *value = img.modinfo_value(key);
  return value && std::strcmp(value, "Y") == 0;
}

// Only logs: none of these conditions stops the load.
void warn_taints(const load_state &st, int verification) {
  if (!marked_yes(st.img, "intree")) host_log(4, "%s: loading out-of-tree module taints kernel.", st.name);
  if (verification)
    host_log(4, "%s: module verification failed: signature and/or required key missing - tainting kernel",
             st.name);
  if (!marked_yes(st.img, "retpoline"))
    host_log(4, "%s: loading module not compiled with retpoline compiler.", st.name);
}

int check_import_namespaces(const load_state &st) {
  // 7 is the length of "module:", so any name with that prefix is refused, while "modules" passes.
  for (const char *ns : st.img.modinfo_values("import_ns"))
    if (std::strncmp(ns, "module:", 7) == 0) {
      host_log(3, "%s: module tries to import module namespace: %s", st.name, ns);
      return -EPERM;
    }
  return 0;
}

// A file may declare any number of executable sections; the host tracks a
// fixed number of ranges, and a file past that is refused.
int register_text(const load_state &st, loaded_module &m) {
  const module_image &img = st.img;
  for (size_t i = 1; i < img.sections.size(); ++i)
    if (m.section_address[i] && (img.sections[i].header.sh_flags & SHF_EXECINSTR) &&
        img.sections[i].header.sh_size) {
      if (!text_range_add(m.section_address[i], img.sections[i].header.sh_size)) {
        host_log(3, "%s: too many executable sections", st.name);
        return -ENOMEM;
      }
      // Added only after the range was accepted, so that release does not remove a range this
      // module never had.
      m.text_starts.push_back(m.section_address[i]);
    }
  return 0;
}

// Places the sections, binds the imports, relocates and reads the records
// the body keeps; on failure the caller releases what was mapped.
int link_module(load_state &st, loaded_module &m, const std::string &params,
                std::vector<std::pair<std::string, export_entry>> &new_exports) {
  // The order matters: section addresses give symbol values, these complete the relocated words,
  // and only then can export, jump and parameter records be read. Text ranges are registered
  // before the jump table is checked against them.
  if (int err = lay_out(st, m)) return err;
  std::vector<uintptr_t> values;
  std::vector<bool> usable;
  if (int err = resolve_symbols(st, m, values, usable)) return err;
  if (int err = relocate(st, m, values, usable)) return err;
  if (int err = register_text(st, m)) return err;
  if (int err = collect_exports(st, m, new_exports)) return err;
  if (int err = collect_dyndbg(st, m)) return err;
  return apply_params(st, m, params);
}

// Makes the module visible to later loads. No step here can refuse it, because collect_exports has
// already ruled out duplicate names.
void publish(std::unique_ptr<loaded_module> owned, const module_image &img,
             std::vector<std::pair<std::string, export_entry>> &new_exports) {
  loaded_module &m = *owned;
  // Not null, because index_module_sections demands that the record's section is marked for
  // loading.
  m.record = reinterpret_cast<module *>(m.section_address[img.this_module]);
  for (auto &[name, entry] : new_exports) {
    exports[name] = entry;
    m.exports.push_back(name);
  }
  modules.push_back(std::move(owned));
}

// A failing init unloads the module; a positive result only draws a warning.
int run_init(loaded_module &m) {
  if (!m.record->init) return 0;
  current_processor();
  // The module is already published at this point, so its symbols can be found while init runs.
  int ret = m.record->init();
  if (ret < 0) {
    // Destroys m, so only the local ret may be used after this.
    forget(&m);
    return ret;
  }
  if (ret > 0)
    host_log(4, "%s: init suspiciously returned %d, it should follow 0/-E convention", m.name.c_str(), ret);
  return 0;
}

// Without initialise the module is discarded just before its code would run.
// label names the file in the messages given before its module name is read.
int load_locked(const std::vector<uint8_t> &file, const std::string &params, bool initialise,
                const std::string &label) {
  // Must precede the layout check and the import lookup; later calls return at once.
  load_body_exports();
  signature_trailer trailer;
  int verification = 0;
  if (int err = check_signature(file, label, trailer, verification)) return err;
  module_image img;
  if (int err = check_structure(file, trailer, img)) return err;
  load_state st{img, img.name()};
  if (int err = check_layout_and_magic(st)) return err;
  if (int err = check_not_loaded(st)) return err;
  if (int err = check_extended_lists(st)) return err;
  warn_taints(st, verification);
  if (int err = check_import_namespaces(st)) return err;

  auto owned = std::make_unique<loaded_module>();
  loaded_module &m = *owned;
  m.name = st.name;
  m.verified = verification == 0;
  std::vector<std::pair<std::string, export_entry>> new_exports;
  int err = link_module(st, m, params, new_exports);
  // For a check-only call the result is 0 when linking succeeded, and the mapping is dropped.
  // Nothing was published, so release is enough and forget is not needed.
  if (err || !initialise) {
    release(&m);
    return err;
  }
  // Moves ownership into modules; m still refers to the same object until run_init may discard it.
  publish(std::move(owned), img, new_exports);
  return run_init(m);
}

}  // namespace

trusted_keys &modhost_trusted_keys() { return keys(); }

// Affects later loads only; modules already loaded unverified stay.
void modhost_set_enforce_signatures(bool enforce) { enforce_signatures = enforce; }

int modhost_load(const std::vector<uint8_t> &file, const std::string &params) {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  return load_locked(file, params, true, "module");
}

// Goes through the same checks and linking as a real load, including the parameter setters, but
// does not call init or keep the module.
int modhost_check_load(const std::vector<uint8_t> &file, const std::string &params) {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  return load_locked(file, params, false, "module");
}

int modhost_load_file(const std::string &path, const std::string &params) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    host_log(3, "%s: cannot open the file", path.c_str());
    return -ENOENT;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Taken after the file has been read, so slow input does not block other callers.
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  return load_locked(bytes, params, true, path);
}

// Returns -ENOENT for an unknown name and -EBUSY when the module is in use or cannot be torn down.
// One with neither init nor exit is removed without running any of its code.
int modhost_unload(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  loaded_module *m = find_module(name);
  if (!m) return -ENOENT;
  for (const auto &other : modules)
    if (other->uses.count(m)) return -EBUSY;
  // A module that set itself up but cannot tear down stays.
  if (m->record->init && !m->record->exit) return -EBUSY;
  if (m->record->exit) {
    current_processor();
    // Runs while the mapping and exports are still in place; only forget removes them.
    m->record->exit();
  }
  forget(m);
  return 0;
}

void modhost_unload_all() {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  // Users before the modules they use.
  for (bool progress = true; progress && !modules.empty();) {
    progress = false;
    // Counts down from the newest, so removing entry i leaves the positions of the entries still
    // to visit unchanged.
    for (size_t i = modules.size(); i-- > 0;)
      if (modhost_unload(modules[i]->name) == 0) progress = true;
  }
}

bool modhost_module_loaded(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  return find_module(name) != nullptr;
}

// False both for a module that is not loaded and for one loaded without a verified signature.
bool modhost_module_verified(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  loaded_module *m = find_module(name);
  return m && m->verified;
}

size_t modhost_loaded_count() {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  return modules.size();
}

// Sums page-rounded sizes: two modules of 5000 and 100 bytes count as 8192 + 4096.
size_t modhost_mapped_bytes() {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  size_t total = 0;
  for (const auto &m : modules) total += m->mapped;
  return total;
}

void *modhost_symbol(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  // Lets the body's symbols be found even before the first load.
  load_body_exports();
  auto found = exports.find(name);
  return found == exports.end() ? nullptr : reinterpret_cast<void *>(found->second.address);
}

// Looks in the module's own symbol map, so it also finds local and unexported symbols, which
// modhost_symbol does not.
void *modhost_module_symbol(const std::string &module_name, const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  loaded_module *m = find_module(module_name);
  if (!m) return nullptr;
  auto found = m->defined.find(name);
  return found == m->defined.end() ? nullptr : reinterpret_cast<void *>(found->second);
}

// Returns how many records matched, including those already enabled. An empty format_part matches
// each record that has a format.
int modhost_dyndbg_enable(const std::string &module_name, const std::string &format_part) {
  std::lock_guard<std::recursive_mutex> hold(loader_lock);
  loaded_module *m = find_module(module_name);
  if (!m) return 0;
  int enabled = 0;
  for (_ddebug *d : m->dyndbg) {
    if (!d->format || !std::strstr(d->format, format_part.c_str())) continue;
    d->key.enabled = 1;
    d->bits |= 1u << 24;  // printing on
    // Turn the no-op of every branch on this key into a jump.
    for (jump_entry *j : m->jumps) {
      // The low two bits of the resolved key value are not part of the address and are masked off:
      // 0x5003 matches the key at 0x5000.
      if ((place_relative(&j->key) & ~uintptr_t(3)) != reinterpret_cast<uintptr_t>(&d->key)) continue;
      uint8_t *code = reinterpret_cast<uint8_t *>(place_relative(&j->code));
      // The jump distance counts from the end of the 5-byte instruction: code at 0x1000 and target
      // 0x1040 give 0x1040 - 0x1005 = 0x3B.
      int32_t rel = int32_t(place_relative(&j->target) - (reinterpret_cast<uintptr_t>(code) + 5));
      // 0xE9 is the x86 near jump with a 32-bit displacement. Enabling the same record again
      // writes the same five bytes.
      code[0] = 0xE9;
      std::memcpy(code + 1, &rel, 4);
    }
    ++enabled;
  }
  return enabled;
}
