// The part of the 842 stream that the compressor stand-ins write and read:
// literal templates only. Each op is 5 bits, most significant bit first:
// 8 data bytes, a short-data op with a 3-bit count of 1 to 7 bytes, and
// the end op; the stream is padded with zero bits to a whole byte.
#pragma once

#include <stdint.h>

namespace wordpack_stream {

inline constexpr unsigned op_bits = 5;
inline constexpr uint32_t op_data8 = 0x00;
inline constexpr uint32_t op_short_data = 0x1D;
inline constexpr uint32_t op_end = 0x1E;
inline constexpr unsigned short_count_bits = 3;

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
