// Test stand-in of the 842 decompressor: reads the literal part of the 842
// stream (wordpack_stream.h) and records each call. Other templates are
// not supported; a stream that ends early is refused.
#include "kernel/errno.h"
#include "module.h"
#include "wordpack_stream.h"

MODULE_DESCRIPTION("842 decompressor stand-in for tests");

namespace {

wordpack_call_record wordpack_calls;

struct bit_reader {
  const uint8_t *in;
  unsigned int length;
  unsigned int bits;  // read so far
  bool get(unsigned n, uint64_t &value) {
    value = 0;
    for (unsigned k = 0; k < n; ++k) {
      unsigned int byte = bits / 8;
      if (byte >= length) return false;
      value = value << 1 | ((in[byte] >> (7 - bits % 8)) & 1);
      ++bits;
    }
    return true;
  }
};

int decode(bit_reader &r, uint8_t *dst, unsigned int capacity, unsigned int &written) {
  using namespace wordpack_stream;
  written = 0;
  for (;;) {
    uint64_t op, count, data;
    if (!r.get(op_bits, op)) return -EINVAL;
    if (op == op_end) return 0;
    if (op == op_data8) count = 8;
    else if (op == op_short_data) {
      if (!r.get(short_count_bits, count) || count == 0) return -EINVAL;
    } else {
      return -EOPNOTSUPP;
    }
    if (!r.get(unsigned(8 * count), data)) return -EINVAL;
    if (count > capacity - written) return -ENOSPC;
    for (unsigned k = unsigned(count); k-- > 0;) dst[written++] = uint8_t(data >> (8 * k));
  }
}

}  // namespace

extern "C" int swwordpack_decompress(const uint8_t *src, unsigned int slen, uint8_t *dst, unsigned int *dlen) {
  wordpack_calls.calls++;
  wordpack_calls.src = src;
  wordpack_calls.slen = slen;
  wordpack_calls.dst = dst;
  wordpack_calls.capacity = *dlen;
  wordpack_calls.wmem = nullptr;
  bit_reader r{src, slen, 0};
  unsigned int written;
  int result = decode(r, dst, *dlen, written);
  if (!result) *dlen = written;
  wordpack_calls.result = result;
  return result;
}
EXPORT_SYMBOL_GPL(swwordpack_decompress);

static int __init wordpack_decompress_init() { return 0; }
static void __exit wordpack_decompress_exit() {}

module_init(wordpack_decompress_init);
module_exit(wordpack_decompress_exit);
