// Test stand-in of the 842 compressor: writes the 842 format
// (wordpack_stream.h) straight into the destination and records each call.
// The work area holds, per chunk size, a hash table of where each chunk
// was last seen, so a group can be made of index actions into the
// decompressor's rings; runs of one group become repeats.
#include "kernel/errno.h"
#include "kernel/string.h"
#include "module.h"
#include "net/crc32.h"
#include "wordpack_stream.h"

MODULE_DESCRIPTION("842 compressor stand-in for tests");

namespace {

using namespace wordpack_stream;

wordpack_call_record wordpack_calls;

constexpr unsigned int work_area_size = 61440;
constexpr unsigned hash_bits = 12;
constexpr unsigned max_repeat = 1u << repeat_bits;

// Position + 1 of the latest chunk with each hash; 0: none.
struct work_area {
  uint32_t last[3][1u << hash_bits];  // 2-, 4- and 8-byte chunks
};
static_assert(sizeof(work_area) <= work_area_size);

unsigned size_class(unsigned size) { return size == 2 ? 0 : size == 4 ? 1 : 2; }

uint64_t big_endian(const uint8_t *p, unsigned n) {
  uint64_t v = 0;
  for (unsigned k = 0; k < n; ++k) v = v << 8 | p[k];
  return v;
}

uint32_t hash(uint64_t chunk, unsigned size) {
  return uint32_t(((chunk + size) * 0x9E3779B97F4A7C15ull) >> (64 - hash_bits));
}

struct bit_writer {
  uint8_t *out;
  unsigned int capacity;
  uint64_t bits;  // written so far
  bool put(uint64_t value, unsigned n) {
    for (unsigned k = n; k-- > 0;) {
      uint64_t byte = bits >> 3;
      if (byte >= capacity) return false;
      if ((bits & 7) == 0) out[byte] = 0;
      if ((value >> k) & 1) out[byte] |= uint8_t(0x80 >> (bits & 7));
      ++bits;
    }
    return true;
  }
};

struct encoder {
  const uint8_t *src;
  unsigned int slen;
  work_area *work;
  bit_writer w;

  // The ring slot that names the chunk at `at` in the group that starts
  // at `group`, when an earlier chunk with the same bytes is still the
  // latest in its slot as the ring stands at the group's start.
  bool find(unsigned int group, unsigned int at, action a, uint32_t &slot) const {
    const unsigned size = action_bytes(a);
    const uint32_t seen = work->last[size_class(size)][hash(big_endian(src + at, size), size)];
    if (!seen) return false;
    const unsigned int from = seen - 1;
    if (group - from > size << index_bits(a) || memcmp(src + from, src + at, size)) return false;
    slot = (from / size) & ((1u << index_bits(a)) - 1);
    return true;
  }

  void remember(unsigned int group) {
    for (unsigned size = 2; size <= group_bytes; size *= 2)
      for (unsigned at = group; at < group + group_bytes; at += size)
        work->last[size_class(size)][hash(big_endian(src + at, size), size)] = at + 1;
  }

  // The cheapest template for the group, with the slots of its index
  // actions; D8 always fits.
  unsigned choose(unsigned int group, uint32_t slots[actions_per_template]) const {
    unsigned best = 0, best_bits = ~0u;
    for (unsigned t = 0; t < template_count; ++t) {
      unsigned bits = 0, at = group;
      uint32_t found[actions_per_template] = {};
      bool usable = true;
      for (unsigned k = 0; k < actions_per_template && templates[t][k] != none && usable; ++k) {
        const action a = templates[t][k];
        if (is_index(a)) {
          usable = find(group, at, a, found[k]);
          bits += index_bits(a);
        } else {
          bits += 8 * action_bytes(a);
        }
        at += action_bytes(a);
      }
      if (usable && bits < best_bits) {
        best = t, best_bits = bits;
        memcpy(slots, found, sizeof found);
      }
    }
    return best;
  }

  bool put_template(unsigned int group) {
    uint32_t slots[actions_per_template];
    const unsigned t = choose(group, slots);
    if (!w.put(t, op_bits)) return false;
    unsigned at = group;
    for (unsigned k = 0; k < actions_per_template && templates[t][k] != none; ++k) {
      const action a = templates[t][k];
      const unsigned size = action_bytes(a);
      if (!(is_index(a) ? w.put(slots[k], index_bits(a)) : w.put(big_endian(src + at, size), 8 * size)))
        return false;
      at += size;
    }
    return true;
  }

  // Groups from `group` on that equal the one before it, at most a
  // repeat's worth.
  unsigned run(unsigned int group) const {
    if (group < group_bytes) return 0;
    unsigned n = 0;
    for (unsigned int at = group; n < max_repeat && slen - at >= group_bytes; at += group_bytes, ++n)
      if (memcmp(src + at, src + at - group_bytes, group_bytes)) break;
    return n;
  }

  bool zero_group(unsigned int group) const {
    for (unsigned k = 0; k < group_bytes; ++k)
      if (src[group + k]) return false;
    return true;
  }

  int encode() {
    unsigned int group = 0;
    while (slen - group >= group_bytes) {
      const unsigned repeats = run(group);
      const bool zeros = zero_group(group);
      // A short run of zero groups costs less as zeros ops than as a repeat.
      if (repeats && !(zeros && repeats * op_bits < op_bits + repeat_bits)) {
        if (!w.put(op_repeat, op_bits) || !w.put(repeats - 1, repeat_bits)) return -ENOSPC;
        for (unsigned k = 0; k < repeats; ++k, group += group_bytes) remember(group);
        continue;
      }
      if (zeros ? !w.put(op_zeros, op_bits) : !put_template(group)) return -ENOSPC;
      remember(group);
      group += group_bytes;
    }
    if (group < slen) {
      const unsigned n = slen - group;
      if (!w.put(op_short_data, op_bits) || !w.put(n, short_count_bits) ||
          !w.put(big_endian(src + group, n), 8 * n))
        return -ENOSPC;
    }
    if (!w.put(op_end, op_bits) || !w.put(crc32_be(0, src, slen), crc_bits)) return -ENOSPC;
    while (w.bits % (8 * stream_align))
      if (!w.put(0, 1)) return -ENOSPC;
    return 0;
  }
};

}  // namespace

extern "C" int swwordpack_compress(const uint8_t *src, unsigned int slen, uint8_t *dst, unsigned int *dlen,
                                   void *wmem) {
  wordpack_calls.calls++;
  wordpack_calls.src = src;
  wordpack_calls.slen = slen;
  wordpack_calls.dst = dst;
  wordpack_calls.capacity = *dlen;
  wordpack_calls.wmem = wmem;
  auto *work = static_cast<work_area *>(wmem);
  memset(work, 0, sizeof *work);
  encoder e{src, slen, work, {dst, *dlen, 0}};
  int result = e.encode();
  if (!result) *dlen = unsigned(e.w.bits / 8);
  wordpack_calls.result = result;
  return result;
}
EXPORT_SYMBOL_GPL(swwordpack_compress);

static int __init wordpack_compress_init() { return 0; }
static void __exit wordpack_compress_exit() {}

module_init(wordpack_compress_init);
module_exit(wordpack_compress_exit);
