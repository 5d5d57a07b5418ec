// Test stand-in of the 842 decompressor: reads the whole 842 format
// (wordpack_stream.h) and records each call. Every index, repeat and
// count is checked against the output made so far and the room left, so
// a hostile stream is refused without a byte written outside the output.
#include "kernel/errno.h"
#include "kernel/string.h"
#include "module.h"
#include "net/crc32.h"
#include "wordpack_stream.h"

MODULE_DESCRIPTION("842 decompressor stand-in for tests");

namespace {

using namespace wordpack_stream;

wordpack_call_record wordpack_calls;

struct bit_reader {
  const uint8_t *in;
  unsigned int length;
  uint64_t bits;  // read so far
  bool get(unsigned n, uint64_t &value) {
    value = 0;
    for (unsigned k = 0; k < n; ++k) {
      uint64_t byte = bits >> 3;
      if (byte >= length) return false;
      value = value << 1 | ((in[byte] >> (7 - (bits & 7))) & 1);
      ++bits;
    }
    return true;
  }
};

struct output {
  uint8_t *dst;
  unsigned int capacity;
  unsigned int made;
  bool room(uint64_t n) const { return n <= capacity - made; }
};

// The slot names the latest chunk at a position congruent to slot × size
// modulo the ring that was made before `group`, the start of the current
// group: every action of a group sees the ring as it stood then, not the
// chunks the group's earlier actions have made.
int copy_chunk(output &out, unsigned int group, uint64_t slot, action a) {
  const unsigned int size = action_bytes(a);
  const unsigned int ring = size << index_bits(a);
  uint64_t from = slot * size;
  if (group > ring) {
    unsigned int turn = group & ~(ring - 1);
    if (from >= group - turn) turn -= ring;
    from += turn;
  }
  if (from + size > group) return -EINVAL;
  if (!out.room(size)) return -ENOSPC;
  memcpy(out.dst + out.made, out.dst + from, size);
  out.made += size;
  return 0;
}

int put_data(bit_reader &r, output &out, unsigned int count) {
  uint64_t value;
  if (!r.get(8 * count, value)) return -EINVAL;
  if (!out.room(count)) return -ENOSPC;
  for (unsigned k = count; k-- > 0;) out.dst[out.made++] = uint8_t(value >> (8 * k));
  return 0;
}

int run_template(bit_reader &r, output &out, const action *actions) {
  const unsigned int group = out.made;
  for (unsigned k = 0; k < actions_per_template && actions[k] != none; ++k) {
    const action a = actions[k];
    int ret;
    if (is_index(a)) {
      uint64_t slot;
      if (!r.get(index_bits(a), slot)) return -EINVAL;
      ret = copy_chunk(out, group, slot, a);
    } else {
      ret = put_data(r, out, action_bytes(a));
    }
    if (ret) return ret;
  }
  return 0;
}

int repeat_group(bit_reader &r, output &out) {
  uint64_t count;
  if (!r.get(repeat_bits, count)) return -EINVAL;
  if (out.made < group_bytes) return -EINVAL;  // no previous group
  if (!out.room((count + 1) * group_bytes)) return -ENOSPC;
  for (uint64_t k = 0; k <= count; ++k, out.made += group_bytes)
    memcpy(out.dst + out.made, out.dst + out.made - group_bytes, group_bytes);
  return 0;
}

int decode(bit_reader &r, output &out) {
  for (;;) {
    uint64_t op, value;
    int ret;
    if (!r.get(op_bits, op)) return -EINVAL;
    if (op < template_count) {
      ret = run_template(r, out, templates[op]);
    } else if (op == op_repeat) {
      ret = repeat_group(r, out);
    } else if (op == op_zeros) {
      if (!out.room(group_bytes)) return -ENOSPC;
      memset(out.dst + out.made, 0, group_bytes);
      out.made += group_bytes;
      ret = 0;
    } else if (op == op_short_data) {
      if (!r.get(short_count_bits, value) || value == 0) return -EINVAL;
      ret = put_data(r, out, unsigned(value));
    } else if (op == op_end) {
      if (!r.get(crc_bits, value)) return -EINVAL;
      return value == crc32_be(0, out.dst, out.made) ? 0 : -EINVAL;
    } else {
      return -EINVAL;
    }
    if (ret) return ret;
  }
}

}  // namespace

extern "C" int swwordpack_decompress(const uint8_t *src, unsigned int slen, uint8_t *dst,
                                     unsigned int *dlen) {
  wordpack_calls.calls++;
  wordpack_calls.src = src;
  wordpack_calls.slen = slen;
  wordpack_calls.dst = dst;
  wordpack_calls.capacity = *dlen;
  wordpack_calls.wmem = nullptr;
  bit_reader r{src, slen, 0};
  output out{dst, *dlen, 0};
  int result = decode(r, out);
  if (!result) *dlen = out.made;
  wordpack_calls.result = result;
  return result;
}
EXPORT_SYMBOL_GPL(swwordpack_decompress);

static int __init wordpack_decompress_init() { return 0; }
static void __exit wordpack_decompress_exit() {}

module_init(wordpack_decompress_init);
module_exit(wordpack_decompress_exit);
