/*
 * Turns the bytes of a 32-bit i386 executable into the offsets, sizes and relocation list that
 * travel with the body, or refuses it with a sentence that gives the reason. read_body copies the
 * header tables into an elf_view and hands that view from one check to the next, stopping at the
 * first fault. The order matters: the header check bounds the tables before they are read, and the
 * section measurement yields the text range for the entry check and the initialised length for the
 * relocation check. Sizes come mostly from sections, while the bytes placed in memory come from
 * segments, so the relocation check tests each word against both.
 */
#include "body_elf.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image_format.h"
#include "segment_moves.h"

namespace image {
namespace {

// Multiples of 4 KiB stay as they are and others go up: 0x1234 becomes 0x2000, 0x2000 and 0 do not
// change. The 64-bit type keeps the addition from wrapping for any 32-bit input.
uint64_t round_up_4k(uint64_t v) { return (v + 0xFFF) & ~uint64_t{0xFFF}; }

// Holds a reference to the file, so the caller's buffer must outlive the view. The tables are
// copies, which makes their fields readable whatever the alignment of their file offsets.
struct elf_view {
  const bytes &file;
  Elf32_Ehdr eh;
  std::vector<Elf32_Phdr> phdrs;
  std::vector<Elf32_Shdr> sections;
  std::string section_name(const Elf32_Shdr &s) const {
    // A section whose name cannot be read gets an empty one and is then treated as ordinary: if
    // executable it counts as text, since it matches no .init or .exit prefix.
    if (eh.e_shstrndx >= sections.size()) return "";
    const Elf32_Shdr &strtab = sections[eh.e_shstrndx];
    if (s.sh_name >= strtab.sh_size || !in_bounds(strtab.sh_offset, strtab.sh_size, file.size())) return "";
    const char *p = reinterpret_cast<const char *>(file.data()) + strtab.sh_offset + s.sh_name;
    // The length is capped at the end of the string table, so a last name without a NUL does not
    // run on into other file bytes. The test above has made sh_name smaller than sh_size, so the
    // difference is at least 1.
    return std::string(p, strnlen(p, strtab.sh_size - s.sh_name));
  }
};

// The size test has to come first, because the comparison and the header copy read from the buffer
// unchecked. Later code indexes both tables without bounds tests of its own and relies on this
// function having passed.
bool check_header(const bytes &elf, Elf32_Ehdr &eh, std::string &error) {
  if (elf.size() < sizeof eh || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0) {
    error = "not an ELF file";
    return false;
  }
  eh = record_at<Elf32_Ehdr>(elf, 0);
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_386) {
    error = "not an i386 ELF file (32-bit little-endian, machine 386)";
    return false;
  }
  if (eh.e_type != ET_EXEC) {
    error = "not an ELF executable";
    return false;
  }
  // The entry size must equal the structure's, because read_body steps through the table by sizeof
  // and not by e_phentsize.
  if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Elf32_Phdr) ||
      !in_bounds(eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr), elf.size())) {
    error = "program header table missing or outside the file";
    return false;
  }
  // Sections are required although loading needs only segments: the text range, the lengths and
  // the relocations are all read from them, so a file stripped of its section table is refused.
  if (eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf32_Shdr) ||
      !in_bounds(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf32_Shdr), elf.size())) {
    error = "section header table missing or outside the file";
    return false;
  }
  return true;
}

// Serves the error text only: a segment with PF_R and PF_X set gives "RX", one with none of the
// three bits gives "none".
std::string segment_flags(const Elf32_Phdr &ph) {
  std::string flags;
  for (auto [bit, letter] : {std::pair{PF_R, 'R'}, {PF_W, 'W'}, {PF_X, 'X'}})
    if (ph.p_flags & bit) flags += letter;
  return flags.empty() ? "none" : flags;
}

// Every loadable segment at or above 16 MiB, virtual = physical + 0xC0000000,
// file part inside the file.
bool check_segments(const elf_view &v, std::string &error) {
  bool any_load = false;
  for (unsigned i = 0; i < v.phdrs.size(); i++) {
    const Elf32_Phdr &ph = v.phdrs[i];
    if (ph.p_type != PT_LOAD) continue;
    any_load = true;
    // placed_end subtracts the link base from the segments' ends, which relies on no loadable
    // segment starting below it.
    if (ph.p_paddr < kernel_phys_link_base) {
      // A segment from the file's start holds the ELF header: one the body's
      // own sections do not need.
      bool headers = ph.p_offset == 0 && ph.p_filesz >= sizeof(Elf32_Ehdr);
      char text[400];
      std::snprintf(text, sizeof text,
                    "loadable segment %u (physical 0x%08x, flags %s) lies below 16 MiB; %s", i, ph.p_paddr,
                    segment_flags(ph).c_str(),
                    headers ? "it holds the ELF and program headers, a segment that the linker adds by "
                              "itself when the body is linked without -static -no-pie or with a linker "
                              "script without PHDRS (testbed/minimal_body/body.ld shows both)"
                            : "link the body at physical 16 MiB (virtual 0xC1000000) or above");
      error = text;
      return false;
    }
    // The sum is taken in 64 bits so that it cannot wrap into a match. Physical 0x01000000 needs
    // virtual 0xC1000000, while physical 0x40000000 gives 0x100000000, which no 32-bit address
    // equals, so segments from 1 GiB up are refused here.
    if (uint64_t{ph.p_paddr} + phys_to_virt != ph.p_vaddr) {
      error = "loadable segment whose virtual address is not physical + 0xC0000000";
      return false;
    }
    // Memory beyond p_filesz is the segment's zero-initialised tail, so the file part may be
    // shorter than the memory part but not longer.
    if (ph.p_filesz > ph.p_memsz || !in_bounds(ph.p_offset, ph.p_filesz, v.file.size()) ||
        uint64_t{ph.p_vaddr} + ph.p_memsz > UINT32_MAX) {
      error = "loadable segment outside the file or the address space";
      return false;
    }
  }
  if (!any_load) {
    error = "no loadable segment";
    return false;
  }
  return true;
}

// The number i counts all program headers, loadable or not, as do the other messages about
// segments.
std::string describe_move(const elf_view &v, uint32_t i) {
  const Elf32_Phdr &ph = v.phdrs[i];
  char text[120];
  std::snprintf(text, sizeof text, "%u: 0x%x bytes from file offset 0x%x to physical 0x%08x", i, ph.p_filesz,
                ph.p_offset, ph.p_paddr);
  return text;
}

// The decompressor moves each segment's file bytes to its place, in an
// order in which no move overwrites file bytes not yet moved: its heap
// must hold the table, the places must not overlap, and the segments must
// not wait on one another.
bool check_segment_moves(const elf_view &v, std::string &error) {
  uint32_t count = v.phdrs.size();
  if (!placement_table_fits(count)) {
    error = "program header table of " + std::to_string(count) + " entries: the decompressor places the " +
            "segments from a copy of it in its 64 KiB heap, which holds at most " +
            std::to_string((placement_heap_bytes - 1) / placement_table_bytes(1)) + " entries";
    return false;
  }
  uint32_t first, second;
  // The two indices are read only when an overlap is reported.
  if (places_overlap(v.phdrs.data(), count, &first, &second)) {
    error = "loadable segments " + std::to_string(first) + " and " + std::to_string(second) +
            " overlap in memory (" + describe_move(v, first) + "; " + describe_move(v, second) + ")";
    return false;
  }
  // The callback does nothing, so this is a dry run of the ordering that moves no bytes. When it
  // fails, entries of waiting other than segment_moved mark the segments that are stuck.
  std::vector<uint32_t> waiting(count);
  if (move_segments_in_safe_order(v.phdrs.data(), count, waiting.data(), [](uint32_t) {})) return true;

  // Each segment left waits on another one left: follow them to a cycle.
  std::vector<uint32_t> path;
  // Starts from the lowest-numbered stuck segment. The loop has no bound of its own and relies on
  // the failed ordering having left at least one.
  uint32_t at = 0;
  while (waiting[at] == segment_moved) at++;
  // Each step goes to the lowest-numbered stuck segment whose file bytes the current one's move
  // would overwrite. The number of segments is finite, so the walk must come back to one already
  // on the path, and that closes a cycle.
  while (std::find(path.begin(), path.end(), at) == path.end()) {
    path.push_back(at);
    uint32_t next = 0;
    while (waiting[next] == segment_moved || !move_overwrites(v.phdrs[at], v.phdrs[next])) next++;
    at = next;
  }
  // The walk may have entered the cycle from outside. With the path 0, 2, 3 and a return to 2,
  // segment 0 only waits on the cycle and is dropped, which leaves 2 and 3 to be named.
  path.erase(path.begin(), std::find(path.begin(), path.end(), at));
  std::string names, moves;
  for (size_t i = 0; i < path.size(); i++) {
    // Joins the numbers as prose: two give "2 and 3", three give "1, 2 and 4".
    names += (i == 0 ? "" : i + 1 == path.size() ? " and " : ", ") + std::to_string(path[i]);
    moves += (i == 0 ? "" : "; ") + describe_move(v, path[i]);
  }
  error = "loadable segments " + names + " cannot be placed in any order: " +
          (path.size() == 2 ? "each one's move would overwrite the other's file bytes"
                            : "each one's move would overwrite the next one's file bytes, the last "
                              "one's those of the first") +
          " before they are moved (" + moves + ")";
  return false;
}

// The entry is a physical address (the decompressor returns it less 16 MiB)
// inside the placed bytes of a loadable segment, in the body's text.
bool check_entry(const elf_view &v, uint32_t text_lo, uint32_t text_hi, std::string &error) {
  // Expects text_lo and text_hi as measure_sections left them, which are virtual addresses, while
  // the entry itself must be physical.
  uint32_t entry = v.eh.e_entry;
  bool physical = false, virtual_address = false;
  for (const Elf32_Phdr &ph : v.phdrs) {
    if (ph.p_type != PT_LOAD) continue;
    // The first comparison keeps the subtraction from wrapping. The limit is p_filesz and not
    // p_memsz, so an entry in a segment's zero-initialised tail does not count.
    physical |= entry >= ph.p_paddr && entry - ph.p_paddr < ph.p_filesz;
    virtual_address |= entry >= ph.p_vaddr && entry - ph.p_vaddr < ph.p_filesz;
  }
  char text[160];
  // The virtual match serves only to give a better message: an entry of 0xC1000000 is answered
  // with the address 0x01000000 that it should have been.
  if (!physical && virtual_address)
    std::snprintf(text, sizeof text,
                  "entry point 0x%08x is a virtual address: the entry must be the physical "
                  "address (0x%08x here)",
                  entry, entry - phys_to_virt);
  else if (!physical)
    std::snprintf(text, sizeof text, "entry point 0x%08x lies outside every loadable segment's file bytes",
                  entry);
  else if (uint64_t{entry} + phys_to_virt < text_lo || uint64_t{entry} + phys_to_virt >= text_hi)
    std::snprintf(text, sizeof text, "entry point 0x%08x outside the body's text", entry);
  else
    return true;
  error = text;
  return false;
}

// End of the bytes that the segment moves write, from the link base.
uint32_t placed_end(const elf_view &v) {
  // Counts p_filesz only, so zero-initialised tails are left out. Segments at 0x1000000 with
  // 0x5000 file bytes and at 0x1006000 with 0x800 give 0x6800. The final subtraction needs
  // check_segments to have passed: at least one loadable segment, and none below the link base.
  uint64_t end = 0;
  for (const Elf32_Phdr &ph : v.phdrs) {
    if (ph.p_type == PT_LOAD) end = std::max<uint64_t>(end, uint64_t{ph.p_paddr} + ph.p_filesz);
  }
  return end - kernel_phys_link_base;
}

// rfind with position 0 tests for a prefix: ".init.text", ".init_array" and ".exit.text" match,
// ".text" does not.
bool is_init_or_exit(const std::string &name) {
  return name.rfind(".init", 0) == 0 || name.rfind(".exit", 0) == 0;
}

bool measure_sections(const elf_view &v, body_facts &f, uint32_t &text_lo, uint32_t &text_hi,
                      std::string &error) {
  // Both ends are exclusive virtual addresses. NOBITS sections push only alloc_end, which later
  // gives the footprint, while progbits_end follows the sections that have bytes in the file.
  uint64_t alloc_end = 0, progbits_end = 0;
  text_lo = UINT32_MAX;
  text_hi = 0;
  for (const Elf32_Shdr &s : v.sections) {
    // An empty section is skipped so that its address, which may lie anywhere, moves none of the
    // bounds.
    if (!(s.sh_flags & SHF_ALLOC) || s.sh_size == 0) continue;
    // Every later subtraction of the link base relies on this lower limit, and the upper one lets
    // the ends fit in 32 bits.
    if (s.sh_addr < kernel_virt_link_base || uint64_t{s.sh_addr} + s.sh_size > UINT32_MAX) {
      error = "allocated section below the body's link address";
      return false;
    }
    uint64_t end = uint64_t{s.sh_addr} + s.sh_size;
    alloc_end = std::max(alloc_end, end);
    if (s.sh_type != SHT_NOBITS) progbits_end = std::max(progbits_end, end);
    std::string name = v.section_name(s);
    // Without such a section the offset and length keep the 0 that body_facts starts with. Only
    // the length is rounded, not the offset.
    if (name == ".init.text") {
      f.init_code_offset = s.sh_addr - kernel_virt_link_base;
      f.init_code_length = round_up_4k(s.sh_size);
    }
    // The range runs from the lowest to the highest such section, so whatever lies between them
    // counts as text as well. Init and exit code does not widen it.
    if ((s.sh_flags & SHF_EXECINSTR) && !is_init_or_exit(name)) {
      text_lo = std::min<uint32_t>(text_lo, s.sh_addr);
      text_hi = std::max<uint32_t>(text_hi, end);
    }
  }
  // A text section that was taken ends above the link base, so 0 can only mean that none was
  // found.
  if (text_hi == 0) {
    error = "no text section";
    return false;
  }
  // The zero-initialised data starts at the first NOBITS section behind all
  // file-backed ones (often page-aligned beyond their end).
  uint64_t init_end = progbits_end;
  // With file-backed data ending at 0xC1004A10 and the zero-initialised data starting at
  // 0xC1005000, the initialised length is 0x5000 and not 0x4A10. NOBITS sections that lie below
  // the file-backed end are ignored, and with none above it that end itself is used.
  uint64_t first_bss = UINT64_MAX;
  for (const Elf32_Shdr &s : v.sections)
    if ((s.sh_flags & SHF_ALLOC) && s.sh_type == SHT_NOBITS && s.sh_size && s.sh_addr >= progbits_end)
      first_bss = std::min<uint64_t>(first_bss, s.sh_addr);
  if (first_bss != UINT64_MAX) init_end = first_bss;
  f.footprint = alloc_end - kernel_virt_link_base;
  f.init_length = init_end - kernel_virt_link_base;
  // Measured from the link base, not from text_lo: text that ends at 0xC1002345 gives 0x3000.
  f.text_length = round_up_4k(text_hi - kernel_virt_link_base);
  return true;
}

// True when the 4-byte word at virtual address a lies in file-backed
// allocated data below the zero-initialised area.
bool word_in_initialised_data(const elf_view &v, const body_facts &f, uint32_t a) {
  // The end of the word is computed in 64 bits, so an address such as 0xFFFFFFFE does not wrap
  // past the limit. f.init_length must already be set by measure_sections.
  if (a < kernel_virt_link_base || uint64_t{a} + 4 > uint64_t{kernel_virt_link_base} + f.init_length)
    return false;
  // The whole word has to lie in one section; one that straddles two is refused even if they
  // touch.
  for (const Elf32_Shdr &s : v.sections)
    if ((s.sh_flags & SHF_ALLOC) && s.sh_type != SHT_NOBITS && a >= s.sh_addr &&
        uint64_t{a} + 4 <= uint64_t{s.sh_addr} + s.sh_size)
      return true;
  return false;
}

// True when the word at virtual address a lies in the file bytes of one
// loadable segment: only those are placed before the list is applied.
bool word_in_placed_bytes(const elf_view &v, uint32_t a) {
  for (const Elf32_Phdr &ph : v.phdrs)
    if (ph.p_type == PT_LOAD && a >= ph.p_vaddr && uint64_t{a} + 4 <= uint64_t{ph.p_vaddr} + ph.p_filesz)
      return true;
  return false;
}

// R_386_32 relocations kept by --emit-relocs in loaded sections. Words
// holding absolute symbols are not addresses inside the body and stay out.
bool collect_relocs(const elf_view &v, body_facts &f, std::string &error) {
  // Records that a relocation section for loaded data was present, even if it adds no word to the
  // list. That is how a body with nothing to relocate differs from one linked without the option.
  bool any_rel_section = false;
  for (const Elf32_Shdr &rs : v.sections) {
    if (rs.sh_type == SHT_RELA) {
      error = "RELA relocations are not i386 practice";
      return false;
    }
    if (rs.sh_type != SHT_REL) continue;
    if (rs.sh_info >= v.sections.size() || rs.sh_link >= v.sections.size()) {
      error = "relocation section with bad links";
      return false;
    }
    // sh_info names the section that the relocations apply to and sh_link their symbol table.
    // Those for unloaded sections, such as debug information, are passed over because their words
    // never reach memory.
    if (!(v.sections[rs.sh_info].sh_flags & SHF_ALLOC)) continue;
    any_rel_section = true;
    const Elf32_Shdr &symtab = v.sections[rs.sh_link];
    if (rs.sh_entsize != sizeof(Elf32_Rel) || !in_bounds(rs.sh_offset, rs.sh_size, v.file.size()) ||
        symtab.sh_entsize != sizeof(Elf32_Sym) ||
        !in_bounds(symtab.sh_offset, symtab.sh_size, v.file.size())) {
      error = "relocation or symbol table outside the file";
      return false;
    }
    size_t nsyms = symtab.sh_size / sizeof(Elf32_Sym);
    // A trailing fragment shorter than a record is ignored.
    for (size_t off = 0; off + sizeof(Elf32_Rel) <= rs.sh_size; off += sizeof(Elf32_Rel)) {
      auto r = record_at<Elf32_Rel>(v.file, rs.sh_offset + off);
      // Distances between two places in the body, as in R_386_PC32, stay the same when the whole
      // body moves, so only absolute words are listed.
      if (ELF32_R_TYPE(r.r_info) != R_386_32) continue;
      size_t si = ELF32_R_SYM(r.r_info);
      if (si >= nsyms) {
        error = "relocation names a symbol beyond the symbol table";
        return false;
      }
      auto sym = record_at<Elf32_Sym>(v.file, symtab.sh_offset + si * sizeof(Elf32_Sym));
      // Symbol 0 is the ELF null symbol and is itself undefined. A relocation against it is kept,
      // as the word then holds an address without naming a symbol. Other undefined symbols have no
      // place in the body that could move with it.
      if (sym.st_shndx == SHN_ABS || (sym.st_shndx == SHN_UNDEF && si != 0)) continue;
      if (!word_in_initialised_data(v, f, r.r_offset)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "relocation at 0x%08x outside the body's initialised data",
                      r.r_offset);
        error = buf;
        return false;
      }
      // Sections and segments are separate tables: a word can belong to a file-backed section and
      // still be missing from the bytes that the segments bring into memory.
      if (!word_in_placed_bytes(v, r.r_offset)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "relocation at 0x%08x outside every loadable segment's file bytes",
                      r.r_offset);
        error = buf;
        return false;
      }
      // In an executable, r_offset is a virtual address and not an offset into the section, so it
      // goes into the list unchanged.
      f.relocs.push_back(r.r_offset);
    }
  }
  if (!any_rel_section) {
    error =
        "no relocation section for its loaded sections: the image places the body at a random "
        "address and adds the displacement to every absolute (R_386_32) word that such a section "
        "lists, and without one a body that has no absolute word cannot be told from one linked "
        "without --emit-relocs; link with --emit-relocs, and give a body without any absolute "
        "address one (for instance \".long .\" in its data)";
    return false;
  }
  // Sorting gives the ascending order that body_facts promises and brings duplicates together for
  // unique. A word listed twice would have the displacement added twice.
  std::sort(f.relocs.begin(), f.relocs.end());
  f.relocs.erase(std::unique(f.relocs.begin(), f.relocs.end()), f.relocs.end());
  return true;
}

}  // namespace

bool read_body(const bytes &elf, body_facts &f, std::string &error) {
  // Clears results of an earlier call, so elf must not refer to f.elf. After a refusal f may be
  // partly filled.
  f = body_facts{};
  Elf32_Ehdr eh;
  if (!check_header(elf, eh, error)) return false;
  elf_view v{elf, eh, {}, {}};
  for (unsigned i = 0; i < eh.e_phnum; i++)
    v.phdrs.push_back(record_at<Elf32_Phdr>(elf, eh.e_phoff + i * sizeof(Elf32_Phdr)));
  for (unsigned i = 0; i < eh.e_shnum; i++)
    v.sections.push_back(record_at<Elf32_Shdr>(elf, eh.e_shoff + i * sizeof(Elf32_Shdr)));
  uint32_t text_lo, text_hi;
  // Segments are checked before their ends are used by placed_end and before their moves are tried
  // out.
  if (!check_segments(v, error) || !check_segment_moves(v, error)) return false;
  if (!measure_sections(v, f, text_lo, text_hi, error)) return false;
  if (!check_entry(v, text_lo, text_hi, error)) return false;
  f.placed_end = placed_end(v);
  if (!collect_relocs(v, f, error)) return false;
  // Copied last, so a refused body leaves f.elf empty.
  f.elf = elf;
  return true;
}

}  // namespace image
