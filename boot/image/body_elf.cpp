#include "body_elf.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "image_format.h"

namespace image {
namespace {

uint64_t round_up_4k(uint64_t v) { return (v + 0xFFF) & ~uint64_t{0xFFF}; }

struct elf_view {
  const bytes &file;
  Elf32_Ehdr eh;
  std::vector<Elf32_Shdr> sections;
  std::string section_name(const Elf32_Shdr &s) const {
    if (eh.e_shstrndx >= sections.size()) return "";
    const Elf32_Shdr &strtab = sections[eh.e_shstrndx];
    if (s.sh_name >= strtab.sh_size || !in_bounds(strtab.sh_offset, strtab.sh_size, file.size())) return "";
    const char *p = reinterpret_cast<const char *>(file.data()) + strtab.sh_offset + s.sh_name;
    return std::string(p, strnlen(p, strtab.sh_size - s.sh_name));
  }
};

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
  if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Elf32_Phdr) ||
      !in_bounds(eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr), elf.size())) {
    error = "program header table missing or outside the file";
    return false;
  }
  if (eh.e_shnum == 0 || eh.e_shentsize != sizeof(Elf32_Shdr) ||
      !in_bounds(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf32_Shdr), elf.size())) {
    error = "section header table missing or outside the file";
    return false;
  }
  return true;
}

// Every loadable segment at or above 16 MiB, virtual = physical + 0xC0000000,
// file part inside the file.
bool check_segments(const elf_view &v, std::string &error) {
  bool any_load = false;
  for (unsigned i = 0; i < v.eh.e_phnum; i++) {
    auto ph = record_at<Elf32_Phdr>(v.file, v.eh.e_phoff + i * sizeof(Elf32_Phdr));
    if (ph.p_type != PT_LOAD) continue;
    any_load = true;
    if (ph.p_paddr < kernel_phys_link_base) {
      error = "loadable segment below 16 MiB";
      return false;
    }
    if (uint64_t{ph.p_paddr} + phys_to_virt != ph.p_vaddr) {
      error = "loadable segment whose virtual address is not physical + 0xC0000000";
      return false;
    }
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

// The entry is a physical address (the decompressor returns it less 16 MiB)
// inside the placed bytes of a loadable segment, in the body's text.
bool check_entry(const elf_view &v, uint32_t text_lo, uint32_t text_hi, std::string &error) {
  uint32_t entry = v.eh.e_entry;
  bool physical = false, virtual_address = false;
  for (unsigned i = 0; i < v.eh.e_phnum; i++) {
    auto ph = record_at<Elf32_Phdr>(v.file, v.eh.e_phoff + i * sizeof(Elf32_Phdr));
    if (ph.p_type != PT_LOAD) continue;
    physical |= entry >= ph.p_paddr && entry - ph.p_paddr < ph.p_filesz;
    virtual_address |= entry >= ph.p_vaddr && entry - ph.p_vaddr < ph.p_filesz;
  }
  char text[160];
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
  uint64_t end = 0;
  for (unsigned i = 0; i < v.eh.e_phnum; i++) {
    auto ph = record_at<Elf32_Phdr>(v.file, v.eh.e_phoff + i * sizeof(Elf32_Phdr));
    if (ph.p_type == PT_LOAD) end = std::max<uint64_t>(end, uint64_t{ph.p_paddr} + ph.p_filesz);
  }
  return end - kernel_phys_link_base;
}

bool is_init_or_exit(const std::string &name) {
  return name.rfind(".init", 0) == 0 || name.rfind(".exit", 0) == 0;
}

bool measure_sections(const elf_view &v, body_facts &f, uint32_t &text_lo, uint32_t &text_hi,
                      std::string &error) {
  uint64_t alloc_end = 0, progbits_end = 0;
  text_lo = UINT32_MAX;
  text_hi = 0;
  for (const Elf32_Shdr &s : v.sections) {
    if (!(s.sh_flags & SHF_ALLOC) || s.sh_size == 0) continue;
    if (s.sh_addr < kernel_virt_link_base || uint64_t{s.sh_addr} + s.sh_size > UINT32_MAX) {
      error = "allocated section below the body's link address";
      return false;
    }
    uint64_t end = uint64_t{s.sh_addr} + s.sh_size;
    alloc_end = std::max(alloc_end, end);
    if (s.sh_type != SHT_NOBITS) progbits_end = std::max(progbits_end, end);
    std::string name = v.section_name(s);
    if (name == ".init.text") {
      f.init_code_offset = s.sh_addr - kernel_virt_link_base;
      f.init_code_length = round_up_4k(s.sh_size);
    }
    if ((s.sh_flags & SHF_EXECINSTR) && !is_init_or_exit(name)) {
      text_lo = std::min<uint32_t>(text_lo, s.sh_addr);
      text_hi = std::max<uint32_t>(text_hi, end);
    }
  }
  if (text_hi == 0) {
    error = "no text section";
    return false;
  }
  // The zero-initialised data starts at the first NOBITS section behind all
  // file-backed ones (often page-aligned beyond their end).
  uint64_t init_end = progbits_end;
  uint64_t first_bss = UINT64_MAX;
  for (const Elf32_Shdr &s : v.sections)
    if ((s.sh_flags & SHF_ALLOC) && s.sh_type == SHT_NOBITS && s.sh_size && s.sh_addr >= progbits_end)
      first_bss = std::min<uint64_t>(first_bss, s.sh_addr);
  if (first_bss != UINT64_MAX) init_end = first_bss;
  f.footprint = alloc_end - kernel_virt_link_base;
  f.init_length = init_end - kernel_virt_link_base;
  f.text_length = round_up_4k(text_hi - kernel_virt_link_base);
  return true;
}

// True when the 4-byte word at virtual address a lies in file-backed
// allocated data below the zero-initialised area.
bool word_in_initialised_data(const elf_view &v, const body_facts &f, uint32_t a) {
  if (a < kernel_virt_link_base || uint64_t{a} + 4 > uint64_t{kernel_virt_link_base} + f.init_length)
    return false;
  for (const Elf32_Shdr &s : v.sections)
    if ((s.sh_flags & SHF_ALLOC) && s.sh_type != SHT_NOBITS && a >= s.sh_addr &&
        uint64_t{a} + 4 <= uint64_t{s.sh_addr} + s.sh_size)
      return true;
  return false;
}

// R_386_32 relocations kept by --emit-relocs in loaded sections. Words
// holding absolute symbols are not addresses inside the body and stay out.
bool collect_relocs(const elf_view &v, body_facts &f, std::string &error) {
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
    for (size_t off = 0; off + sizeof(Elf32_Rel) <= rs.sh_size; off += sizeof(Elf32_Rel)) {
      auto r = record_at<Elf32_Rel>(v.file, rs.sh_offset + off);
      if (ELF32_R_TYPE(r.r_info) != R_386_32) continue;
      size_t si = ELF32_R_SYM(r.r_info);
      if (si >= nsyms) {
        error = "relocation names a symbol beyond the symbol table";
        return false;
      }
      auto sym = record_at<Elf32_Sym>(v.file, symtab.sh_offset + si * sizeof(Elf32_Sym));
      if (sym.st_shndx == SHN_ABS || (sym.st_shndx == SHN_UNDEF && si != 0)) continue;
      if (!word_in_initialised_data(v, f, r.r_offset)) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "relocation at 0x%08x outside the body's initialised data",
                      r.r_offset);
        error = buf;
        return false;
      }
      f.relocs.push_back(r.r_offset);
    }
  }
  if (!any_rel_section) {
    error = "no relocations kept in the body (link it with --emit-relocs)";
    return false;
  }
  std::sort(f.relocs.begin(), f.relocs.end());
  f.relocs.erase(std::unique(f.relocs.begin(), f.relocs.end()), f.relocs.end());
  return true;
}

}  // namespace

bool read_body(const bytes &elf, body_facts &f, std::string &error) {
  f = body_facts{};
  Elf32_Ehdr eh;
  if (!check_header(elf, eh, error)) return false;
  elf_view v{elf, eh, {}};
  for (unsigned i = 0; i < eh.e_shnum; i++)
    v.sections.push_back(record_at<Elf32_Shdr>(elf, eh.e_shoff + i * sizeof(Elf32_Shdr)));
  uint32_t text_lo, text_hi;
  if (!check_segments(v, error)) return false;
  if (!measure_sections(v, f, text_lo, text_hi, error)) return false;
  if (!check_entry(v, text_lo, text_hi, error)) return false;
  f.placed_end = placed_end(v);
  if (!collect_relocs(v, f, error)) return false;
  f.elf = elf;
  return true;
}

}  // namespace image
