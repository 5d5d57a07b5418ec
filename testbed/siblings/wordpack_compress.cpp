// Test stand-in of the 842 compressor: writes the literal part of the 842
// stream (wordpack_stream.h), uses the work area as its staging buffer and
// records each call.
#include "kernel/errno.h"
#include "kernel/string.h"
#include "module.h"
#include "wordpack_stream.h"

MODULE_DESCRIPTION("842 compressor stand-in for tests");

namespace {

wordpack_call_record wordpack_calls;

constexpr unsigned int work_area_size = 61440;

struct bit_writer {
  uint8_t *out;
  unsigned int capacity;
  unsigned int bits;  // written so far
  bool put(uint64_t value, unsigned n) {
    for (unsigned k = n; k-- > 0;) {
      unsigned int byte = bits / 8;
      if (byte >= capacity) return false;
      if (bits % 8 == 0) out[byte] = 0;
      if ((value >> k) & 1) out[byte] |= uint8_t(0x80 >> (bits % 8));
      ++bits;
    }
    return true;
  }
};

uint64_t big_endian(const uint8_t *p, unsigned n) {
  uint64_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = v << 8 | p[k];
  return v;
}

int encode(const uint8_t *src, unsigned int slen, bit_writer &w) {
  using namespace wordpack_stream;
  unsigned int at = 0;
  for (; slen - at >= 8; at += 8)
    if (!w.put(op_data8, op_bits) || !w.put(big_endian(src + at, 8), 64)) return -ENOSPC;
  if (at < slen) {
    unsigned n = slen - at;
    if (!w.put(op_short_data, op_bits) || !w.put(n, short_count_bits) || !w.put(big_endian(src + at, n), 8 * n))
      return -ENOSPC;
  }
  if (!w.put(op_end, op_bits)) return -ENOSPC;
  return 0;
}

}  // namespace

extern "C" int swwordpack_compress(const uint8_t *src, unsigned int slen, uint8_t *dst, unsigned int *dlen,
                                   void *wmem) {
  wordpack_calls.calls++;
  wordpack_calls.src = src;
  wordpack_calls.slen = slen;
  wordpack_calls.dst = dst;
  wordpack_calls.capacity = *dlen;
  wordpack_calls.wmem = wmem;
  // The stream is staged in the work area and copied out whole, so a
  // destination that is too small is left untouched.
  bit_writer w{static_cast<uint8_t *>(wmem), work_area_size, 0};
  int result = encode(src, slen, w);
  unsigned int bytes = (w.bits + 7) / 8;
  if (!result && bytes > *dlen) result = -ENOSPC;
  if (!result) {
    memcpy(dst, wmem, bytes);
    *dlen = bytes;
  }
  wordpack_calls.result = result;
  return result;
}
EXPORT_SYMBOL_GPL(swwordpack_compress);

static int __init wordpack_compress_init() { return 0; }
static void __exit wordpack_compress_exit() {}

module_init(wordpack_compress_init);
module_exit(wordpack_compress_exit);
