/*
 * Lays the relocation words behind the body ELF, packs that form into one gzip member, and
 * inflates such a member again while measuring how far the output runs ahead of the input. Failure
 * raises no exception here: compression hands back an empty result and inflation leaves ok false,
 * so a caller has to test for both.
 */
#include "payload.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

namespace image {

bytes inflated_payload(const bytes &elf, const std::vector<uint32_t> &relocs, size_t list_at) {
  bytes out = elf;
  // Rounds up to a multiple of 4 so that the words are aligned: an ELF of 4097 bytes with list_at
  // 4000 puts the zero word at 4100.
  size_t at = (std::max(out.size(), list_at) + 3) & ~size_t{3};
  out.resize(at + 4 * (relocs.size() + 1));
  put32(out, at, 0);
  for (size_t i = 0; i < relocs.size(); i++) put32(out, at + 4 * (i + 1), relocs[i]);
  return out;
}

bytes gzip_member(const bytes &data) {
  // mtime 0, extra flags 2 (best compression), OS 3.
  bytes out = {0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x02, 0x03};
  // libdeflate's highest level writes a standard deflate stream, a few per
  // cent smaller than zlib's best on real code; zlib inflates it.
  libdeflate_compressor *c = libdeflate_alloc_compressor(12);
  if (!c) return {};
  size_t at = out.size();
  out.resize(at + libdeflate_deflate_compress_bound(c, data.size()));
  size_t length = libdeflate_deflate_compress(c, data.data(), data.size(), out.data() + at, out.size() - at);
  libdeflate_free_compressor(c);
  if (length == 0) return {};
  out.resize(at + length + 8);
  put32(out, at + length, crc32(0, data.data(), data.size()));
  put32(out, at + length + 4, static_cast<uint32_t>(data.size()));
  return out;
}

inflate_result inflate_member(const uint8_t *member, size_t length) {
  inflate_result r;
  if (length <= gzip_header_length || member[0] != 0x1F || member[1] != 0x8B || member[2] != 8) return r;
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) return r;
  s.next_in = const_cast<Bytef *>(member + gzip_header_length);
  s.avail_in = length - gzip_header_length;
  constexpr size_t step = 4096;
  int rc = Z_OK;
  while (rc == Z_OK) {
    uint64_t in_before = s.total_in;
    size_t at = r.output.size();
    r.output.resize(at + step);
    s.next_out = r.output.data() + at;
    s.avail_out = step;
    rc = inflate(&s, Z_NO_FLUSH);
    r.output.resize(at + step - s.avail_out);
    // A step that starts with 1000 input bytes consumed and ends with 4096 bytes of output gives a
    // lead of 3096. Counting from the input position before the step keeps the figure on the high
    // side.
    if (r.output.size() > in_before) r.max_lead = std::max<uint64_t>(r.max_lead, r.output.size() - in_before);
  }
  inflateEnd(&s);
  r.ok = rc == Z_STREAM_END;
  return r;
}

}  // namespace image
