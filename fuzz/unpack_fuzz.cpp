// unpack_kernel over arbitrary payloads, and over i386 bodies and
// relocation lists that the input describes and this harness packs as a
// correct gzip member. The output area lies between inaccessible pages and
// the bytes behind it within its last page are watched: nothing may be
// written outside the area. A successful unpacking must give the entry of a
// body whose entry lies inside one of its loadable segments, and leave every
// segment's file bytes at its place and every listed word grown by the
// displacement, as a reference built from the inflated data has them.
#include <elf.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_facts_fake.h"

#include "fuzz_support.h"
#include "unpack_harness.h"

namespace {

constexpr uint32_t phys_base = 0x1000000;
constexpr uint32_t virt_base = 0xC1000000;
constexpr uint32_t area_cap = 256 * 1024;
// Output at the link base (no relocation) or 16 MiB above it.
constexpr uint32_t outputs[] = {phys_base, 2 * phys_base};

std::vector<uint8_t> gzip(const std::vector<uint8_t> &data, int level) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::vector<uint8_t> out(deflateBound(&s, data.size()));
  s.next_in = const_cast<Bytef *>(data.data());
  s.avail_in = uInt(data.size());
  s.next_out = out.data();
  s.avail_out = uInt(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// An address near the link base most of the time, any value otherwise.
uint32_t physical(fuzz_input &in) {
  uint32_t v = in.take(4);
  return (v & 0x80000000) ? v : phys_base + (v & 0x3FFFF);
}

struct packed_body {
  std::vector<uint8_t> inflated;
  bool headers_known = true;  // the program headers stand where this harness put them
  bool entry_in_segment = false;
  uint32_t entry = 0;
};

packed_body pack_body(fuzz_input &in) {
  packed_body body;
  uint32_t phnum = in.take(1) % 5;
  uint32_t file_size = sizeof(Elf32_Ehdr) + phnum * sizeof(Elf32_Phdr) + in.take(2) % 0x8000;
  std::vector<uint8_t> file(file_size);
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  if (in.take(1) == 0xFF) eh.e_ident[0] ^= 1;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_386;
  eh.e_entry = body.entry = physical(in);
  eh.e_phoff = sizeof eh;
  if (in.take(1) == 0xFF) {
    eh.e_phoff = in.take(4);
    body.headers_known = false;
  }
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_phnum = uint16_t(phnum);
  std::memcpy(file.data(), &eh, sizeof eh);
  for (uint32_t i = 0; i < phnum; ++i) {
    Elf32_Phdr ph{};
    ph.p_type = in.take(1) & 1 ? PT_LOAD : PT_NOTE;
    ph.p_offset = in.take(2);
    ph.p_paddr = physical(in);
    ph.p_filesz = in.take(2);
    ph.p_memsz = ph.p_filesz + in.take(2);
    if (ph.p_type == PT_LOAD && body.entry >= ph.p_paddr && body.entry - ph.p_paddr < ph.p_filesz)
      body.entry_in_segment = true;
    std::memcpy(file.data() + sizeof eh + i * sizeof ph, &ph, sizeof ph);
  }
  std::vector<uint8_t> content = in.rest(file_size);
  size_t headers = sizeof eh + phnum * sizeof(Elf32_Phdr);
  for (size_t i = 0; i < content.size() && headers + i < file.size(); ++i) file[headers + i] = content[i];

  body.inflated = file;
  if (in.take(1) & 1) body.inflated.insert(body.inflated.end(), 4, 0);  // the list's leading 0
  for (uint32_t n = in.take(1) % 16; n; --n) {
    uint32_t v = in.take(4);
    if (!(v & 0x80000000)) v = virt_base + (v & 0xFFFF);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&v);
    body.inflated.insert(body.inflated.end(), b, b + 4);
  }
  return body;
}

// The reference: the inflated data with every segment at its place, then
// the walk down the list from its end to its zero, read from that same
// reference. False when the walk reads a word that it cannot know.
bool expected_unpacking(const std::vector<uint8_t> &inflated, uint32_t area, uint32_t displacement,
                        expected_area &e) {
  e = placed_segments(inflated, area, phys_base, true);
  if (displacement == 0) return true;
  for (uint32_t at = uint32_t(inflated.size()) & ~3u; at >= 4; at -= 4) {
    uint32_t from = at - 4 + (inflated.size() & 3);
    if (!(e.known[from] && e.known[from + 1] && e.known[from + 2] && e.known[from + 3])) return false;
    uint32_t v;
    std::memcpy(&v, &e.bytes[from], 4);
    if (v == 0) break;
    e.add(v - virt_base, displacement);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  set_up_unpacking(outputs, area_cap);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > image_facts_fake::payload_capacity) return 0;
  fuzz_input in{data, size};
  uint32_t mode = in.take(1);
  uint32_t output = outputs[mode & 1];
  bool raw = mode & 2;

  packed_body body;
  uint32_t inflated_length;
  if (raw) {
    inflated_length = in.take(3) % area_cap;
    image_facts_fake::set_payload(in.rest(size));
  } else {
    int level = int(in.take(1) % 10);
    body = pack_body(in);
    inflated_length = uint32_t(body.inflated.size());
    if (in.take(1) == 0xFF) inflated_length += in.take(1) - 128;  // sizes that lie
    if (inflated_length > area_cap) return 0;
    image_facts_fake::set_payload(gzip(body.inflated, level));
  }
  // The caller reserves at least the footprint, which holds the ELF header.
  uint32_t footprint = sizeof(Elf32_Ehdr) + in.take(3) % (area_cap - sizeof(Elf32_Ehdr));
  // The build's facts agree: the initialised part lies inside the footprint.
  uint32_t init_length = in.take(3) % (footprint + 1);
  image_facts_fake::set_body_sizes(footprint, inflated_length, init_length);

  uint32_t area = inflated_length > footprint ? inflated_length : footprint;
  unpack_outcome out = unpack_in_guarded_area(output, area, area_cap);
  if (out.halted) return 0;
  if (out.result == unpack_failed) {
    FUZZ_CHECK(out.reported != nullptr);
    return 0;
  }
  FUZZ_CHECK(out.reported == nullptr);
  if (!raw && body.headers_known) FUZZ_CHECK(body.entry_in_segment);
  if (raw) return 0;
  FUZZ_CHECK(out.result == body.entry - phys_base);
  FUZZ_CHECK(inflated_length == body.inflated.size());
  expected_area e;
  if (expected_unpacking(body.inflated, area, output - phys_base, e))
    FUZZ_CHECK(e.first_difference(reinterpret_cast<const uint8_t *>(uintptr_t(output))) < 0);
  return 0;
}
