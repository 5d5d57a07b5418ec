// The 842 compression format, as the compressor and decompressor
// stand-ins write and read it. A stream is a sequence of bit fields, most
// significant bit first. The data is taken in groups of 8 bytes, each
// opened by a 5-bit op:
// - a template (ops 0x00 to 0x19): up to four actions that together make
//   the group. A data action carries its 2, 4 or 8 bytes; an index action
//   names a slot of the ring of the most recent 2-, 4- or 8-byte chunks of
//   the output (256, 512 and 256 slots; the chunk at output position p
//   lives in slot (p / size) mod slots) and copies that chunk. The ring is
//   read as it stands at the start of the group, so no action copies a
//   chunk of its own group;
// - repeat: a 6-bit count n, then the previous group comes n + 1 times;
// - zeros: a group of 8 zero bytes;
// - short data: a 3-bit count of 1 to 7 bytes, then the bytes (the tail
//   of an input that is not a whole number of groups);
// - end: followed by the MSB-first CRC-32 (polynomial 0x04C11DB7, seed 0,
//   no inversion) of the whole output. The compressor pads the stream with
//   zero bits to a multiple of 8 bytes.
#pragma once

#include <stdint.h>

namespace wordpack_stream {

enum action : uint8_t { none, data2, data4, data8, index2, index4, index8 };

inline constexpr unsigned op_bits = 5;
inline constexpr unsigned group_bytes = 8;
inline constexpr unsigned template_count = 0x1A;
inline constexpr unsigned actions_per_template = 4;

// Each half of a group is D4, D2 I2, I2 D2, I2 I2 or I4; template 5a + b
// joins halves a and b (two D4 halves are D8), and I8 comes last.
inline constexpr action templates[template_count][actions_per_template] = {
    {data8},
    {data4, data2, index2},
    {data4, index2, data2},
    {data4, index2, index2},
    {data4, index4},
    {data2, index2, data4},
    {data2, index2, data2, index2},
    {data2, index2, index2, data2},
    {data2, index2, index2, index2},
    {data2, index2, index4},
    {index2, data2, data4},
    {index2, data2, data2, index2},
    {index2, data2, index2, data2},
    {index2, data2, index2, index2},
    {index2, data2, index4},
    {index2, index2, data4},
    {index2, index2, data2, index2},
    {index2, index2, index2, data2},
    {index2, index2, index2, index2},
    {index2, index2, index4},
    {index4, data4},
    {index4, data2, index2},
    {index4, index2, data2},
    {index4, index2, index2},
    {index4, index4},
    {index8},
};

inline constexpr bool is_index(action a) { return a >= index2; }

inline constexpr unsigned action_bytes(action a) {
  return a == data2 || a == index2 ? 2 : a == data4 || a == index4 ? 4 : a == none ? 0 : 8;
}

// Width of an index action's slot number: the ring has 1 << bits slots.
inline constexpr unsigned index_bits(action a) { return a == index4 ? 9 : 8; }

inline constexpr uint32_t op_repeat = 0x1B;
inline constexpr unsigned repeat_bits = 6;
inline constexpr uint32_t op_zeros = 0x1C;
inline constexpr uint32_t op_short_data = 0x1D;
inline constexpr unsigned short_count_bits = 3;
inline constexpr uint32_t op_end = 0x1E;
inline constexpr unsigned crc_bits = 32;
inline constexpr unsigned stream_align = 8;  // bytes

}  // namespace wordpack_stream

// What the stand-ins record of their calls (the modules' "wordpack_calls").
struct wordpack_call_record {
  int calls;
  const uint8_t *src;
  unsigned int slen;
  uint8_t *dst;
  unsigned int capacity;  // *dlen on entry
  void *wmem;             // compressor only
  int result;
};
