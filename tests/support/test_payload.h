// Building blocks of the payloads tests hand to the unpacker: the header of
// an i386 executable body and the gzip member that carries it.
#pragma once
#include <elf.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

// Program headers follow the header directly.
inline Elf32_Ehdr i386_exec_header(uint32_t entry, uint16_t program_headers) {
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_386;
  eh.e_entry = entry;
  eh.e_phoff = sizeof eh;
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = program_headers;
  return eh;
}

// Level 0 gives stored blocks only: the data's bytes appear as they are.
inline std::vector<uint8_t> gzip(const std::vector<uint8_t> &data, int level = 9) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> out(deflateBound(&s, data.size()));
  s.next_in = const_cast<Bytef *>(data.data());
  s.avail_in = data.size();
  s.next_out = out.data();
  s.avail_out = out.size();
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}
