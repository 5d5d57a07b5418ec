// The 842 compressor and decompressor stand-ins loaded by the module host,
// at the level of the stream's bits: every template and op decoded from
// streams written out here, malformed streams refused without a byte
// written outside the output, streams of a second encoder written here,
// and round trips in which data with repeats comes out smaller.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernel/errno.h"
#include "modhost_test_support.h"
#include "net/crc32.h"

namespace {

using compress_fn = int (*)(const uint8_t *, unsigned int, uint8_t *, unsigned int *, void *);
using decompress_fn = int (*)(const uint8_t *, unsigned int, uint8_t *, unsigned int *);

// Fields written out as binary digits, or as "x:" and hexadecimal digits
// of four bits each; blanks separate them.
std::string bit_text(const std::string &fields) {
  std::string out;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (fields.compare(k, 2, "x:") == 0) {
      for (k += 2; k < fields.size() && fields[k] != ' '; ++k) {
        int nibble = std::stoi(std::string(1, fields[k]), nullptr, 16);
        for (int b = 3; b >= 0; --b) out += char('0' + ((nibble >> b) & 1));
      }
    } else if (fields[k] == '0' || fields[k] == '1') {
      out += fields[k];
    }
  }
  return out;
}

std::vector<uint8_t> pack(const std::string &bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t k = 0; k < bits.size(); ++k)
    if (bits[k] == '1') out[k / 8] |= uint8_t(0x80 >> (k % 8));
  return out;
}

// Bytes written out in hexadecimal, blanks between them allowed.
std::vector<uint8_t> hex_bytes(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return pack(bit_text("x:" + text));
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> times(const std::vector<uint8_t> &v, size_t n) {
  std::vector<uint8_t> out;
  for (size_t k = 0; k < n; ++k) out = out + v;
  return out;
}

// The low `bits` bits of the value as binary digits.
std::string binary(uint64_t value, unsigned bits) {
  std::string out;
  for (unsigned b = bits; b-- > 0;) out += char('0' + ((value >> b) & 1));
  return out;
}

// The fields, then the end op and the CRC of what they decode to.
std::vector<uint8_t> stream(const std::string &fields, const std::vector<uint8_t> &decoded) {
  return pack(bit_text(fields) + bit_text("11110") + binary(crc32_be(0, decoded.data(), decoded.size()), 32));
}

// A first group for the index actions to copy from.
const std::string base = "00000 x:0123456789ABCDEF";
const std::vector<uint8_t> base_bytes = hex_bytes("0123456789ABCDEF");

class wordpack_format_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    for (const char *m : {"wordpack_decompress", "wordpack_compress"})
      ASSERT_EQ(modhost_load(module_file(m)), 0) << m;
    compress = reinterpret_cast<compress_fn>(modhost_symbol("swwordpack_compress"));
    decompress = reinterpret_cast<decompress_fn>(modhost_symbol("swwordpack_decompress"));
    ASSERT_TRUE(compress && decompress);
  }
  // Decoded into exactly `capacity` bytes followed by guard bytes that
  // must stay untouched.
  int decode(const std::vector<uint8_t> &in, size_t capacity, std::vector<uint8_t> &out) {
    std::vector<uint8_t> buffer(capacity + 16, 0xEE);
    unsigned int len = unsigned(capacity);
    int result = decompress(in.data(), unsigned(in.size()), buffer.data(), &len);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + long(capacity), buffer.end()),
              std::vector<uint8_t>(16, 0xEE))
        << "written past the output";
    if (result == 0) {
      EXPECT_LE(len, capacity);
      out.assign(buffer.begin(), buffer.begin() + len);
    } else {
      EXPECT_EQ(len, capacity) << "length changed on failure";
    }
    return result;
  }
  std::vector<uint8_t> packed(const std::vector<uint8_t> &data) {
    std::vector<uint8_t> out(data.size() * 9 / 8 + 64);
    unsigned int len = unsigned(out.size());
    EXPECT_EQ(compress(data.data(), unsigned(data.size()), out.data(), &len, work.data()), 0);
    out.resize(len);
    return out;
  }
  compress_fn compress = nullptr;
  decompress_fn decompress = nullptr;
  std::vector<uint8_t> work = std::vector<uint8_t>(61440, 0xCC);
};

// Data actions carry A0-A7 at their place in the group; index actions copy
// the base group: a 2-byte chunk at quarter q from slot 3 - q, a 4-byte
// chunk at half h from slot 1 - h, the 8-byte chunk from slot 0.
TEST_F(wordpack_format_test, EveryTemplateDecodes) {
  const struct {
    const char *actions, *fields, *decoded;
  } cases[] = {
      {"D8", "00000 x:A0A1A2A3A4A5A6A7", "A0 A1 A2 A3 A4 A5 A6 A7"},
      {"D4 D2 I2", "00001 x:A0A1A2A3 x:A4A5 00000000", "A0 A1 A2 A3 A4 A5 01 23"},
      {"D4 I2 D2", "00010 x:A0A1A2A3 00000001 x:A6A7", "A0 A1 A2 A3 45 67 A6 A7"},
      {"D4 I2 I2", "00011 x:A0A1A2A3 00000001 00000000", "A0 A1 A2 A3 45 67 01 23"},
      {"D4 I4", "00100 x:A0A1A2A3 000000000", "A0 A1 A2 A3 01 23 45 67"},
      {"D2 I2 D4", "00101 x:A0A1 00000010 x:A4A5A6A7", "A0 A1 89 AB A4 A5 A6 A7"},
      {"D2 I2 D2 I2", "00110 x:A0A1 00000010 x:A4A5 00000000", "A0 A1 89 AB A4 A5 01 23"},
      {"D2 I2 I2 D2", "00111 x:A0A1 00000010 00000001 x:A6A7", "A0 A1 89 AB 45 67 A6 A7"},
      {"D2 I2 I2 I2", "01000 x:A0A1 00000010 00000001 00000000", "A0 A1 89 AB 45 67 01 23"},
      {"D2 I2 I4", "01001 x:A0A1 00000010 000000000", "A0 A1 89 AB 01 23 45 67"},
      {"I2 D2 D4", "01010 00000011 x:A2A3 x:A4A5A6A7", "CD EF A2 A3 A4 A5 A6 A7"},
      {"I2 D2 D2 I2", "01011 00000011 x:A2A3 x:A4A5 00000000", "CD EF A2 A3 A4 A5 01 23"},
      {"I2 D2 I2 D2", "01100 00000011 x:A2A3 00000001 x:A6A7", "CD EF A2 A3 45 67 A6 A7"},
      {"I2 D2 I2 I2", "01101 00000011 x:A2A3 00000001 00000000", "CD EF A2 A3 45 67 01 23"},
      {"I2 D2 I4", "01110 00000011 x:A2A3 000000000", "CD EF A2 A3 01 23 45 67"},
      {"I2 I2 D4", "01111 00000011 00000010 x:A4A5A6A7", "CD EF 89 AB A4 A5 A6 A7"},
      {"I2 I2 D2 I2", "10000 00000011 00000010 x:A4A5 00000000", "CD EF 89 AB A4 A5 01 23"},
      {"I2 I2 I2 D2", "10001 00000011 00000010 00000001 x:A6A7", "CD EF 89 AB 45 67 A6 A7"},
      {"I2 I2 I2 I2", "10010 00000011 00000010 00000001 00000000", "CD EF 89 AB 45 67 01 23"},
      {"I2 I2 I4", "10011 00000011 00000010 000000000", "CD EF 89 AB 01 23 45 67"},
      {"I4 D4", "10100 000000001 x:A4A5A6A7", "89 AB CD EF A4 A5 A6 A7"},
      {"I4 D2 I2", "10101 000000001 x:A4A5 00000000", "89 AB CD EF A4 A5 01 23"},
      {"I4 I2 D2", "10110 000000001 00000001 x:A6A7", "89 AB CD EF 45 67 A6 A7"},
      {"I4 I2 I2", "10111 000000001 00000001 00000000", "89 AB CD EF 45 67 01 23"},
      {"I4 I4", "11000 000000001 000000000", "89 AB CD EF 01 23 45 67"},
      {"I8", "11001 00000000", "01 23 45 67 89 AB CD EF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.actions);
    std::vector<uint8_t> want = base_bytes + hex_bytes(c.decoded), got;
    EXPECT_EQ(decode(stream(base + " " + c.fields, want), 16, got), 0);
    EXPECT_EQ(got, want);
  }
}

TEST_F(wordpack_format_test, RepeatZerosShortDataAndTheRingsTurn) {
  const std::vector<uint8_t> zeros(8, 0), a = hex_bytes("A0A1A2A3A4A5A6A7");
  const struct {
    const char *what, *fields;
    std::vector<uint8_t> decoded;
  } cases[] = {
      {"end alone", "", {}},
      {"zeros", "11100", zeros},
      {"repeat once", "00000 x:0123456789ABCDEF 11011 000000", times(base_bytes, 2)},
      {"repeat 64 times", "00000 x:0123456789ABCDEF 11011 111111", times(base_bytes, 65)},
      {"short data", "11101 011 x:AABBCC", hex_bytes("AABBCC")},
      {"a group and seven bytes", "00000 x:0123456789ABCDEF 11101 111 x:01020304050607",
       base_bytes + hex_bytes("01020304050607")},
      // 512 zero bytes, A, then 2-byte slots 3, 4, 0 and 255 once the ring
      // has turned. Every action sees the ring as it stood at the group's
      // start: slot 4 still holds the zeros at 8, though the action before
      // it made a chunk that will take that slot.
      {"2-byte ring after a turn",
       "11100 11011 111110 00000 x:A0A1A2A3A4A5A6A7 10010 00000011 00000100 00000000 11111111",
       std::vector<uint8_t>(512, 0) + a + hex_bytes("A6A7 0000 A0A1 0000")},
      // The base group and 504 zero bytes: as the group at 512 starts, slot 0
      // of the 2-byte ring still holds the base group's first chunk, though
      // the group's own first action makes the chunk that replaces it.
      {"2-byte slot 0 just at the turn",
       "00000 x:0123456789ABCDEF 11100 11011 111101 00101 x:A0A1 00000000 x:A4A5A6A7",
       base_bytes + std::vector<uint8_t>(504, 0) + hex_bytes("A0A1 0123 A4A5A6A7")},
      // A, then 2040 zero bytes: the 8-byte slot 0 still holds A.
      {"8-byte ring at its full extent",
       "00000 x:A0A1A2A3A4A5A6A7 11100 11011 111111 11011 111111 11011 111111 11011 111101 11001 00000000",
       a + std::vector<uint8_t>(2040, 0) + a},
      // One zero group more, and slot 0 holds the zeros at 2048.
      {"8-byte ring one group past it",
       "00000 x:A0A1A2A3A4A5A6A7 11100 11011 111111 11011 111111 11011 111111 11011 111110 11001 00000000",
       a + std::vector<uint8_t>(2056, 0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> got;
    EXPECT_EQ(decode(stream(c.fields, c.decoded), c.decoded.size(), got), 0);
    EXPECT_EQ(got, c.decoded);
  }
}

TEST_F(wordpack_format_test, MalformedStreamsAreRefused) {
  const struct {
    const char *what, *fields;
    size_t capacity;
    int error;
  } cases[] = {
      {"empty stream", "", 64, -EINVAL},
      {"cut inside a group", "00000 x:01234567", 64, -EINVAL},
      {"cut before the end op", "00000 x:0123456789ABCDEF", 64, -EINVAL},
      {"cut inside the CRC", "11110 x:0000", 64, -EINVAL},
      {"wrong CRC", "11100 11110 x:DEADBEEF", 64, -EINVAL},
      {"unused op 0x1A", "11010 11110 x:00000000", 64, -EINVAL},
      {"unused op 0x1F", "11111 11110 x:00000000", 64, -EINVAL},
      {"short data of no bytes", "11101 000 11110 x:00000000", 64, -EINVAL},
      {"2-byte slot past the data made", "00000 x:0123456789ABCDEF 10010 00000100 00000000 00000000 00000000",
       64, -EINVAL},
      {"4-byte slot before any data", "10100 000000000 x:A4A5A6A7", 64, -EINVAL},
      {"8-byte slot past the data made", "00000 x:0123456789ABCDEF 11001 00000001", 64, -EINVAL},
      {"2-byte slot naming a chunk not yet made",
       "00000 x:0123456789ABCDEF 01111 00000100 00000101 x:A4A5A6A7", 64, -EINVAL},
      // Ended with the CRC of what copying the chunk just made would give.
      {"2-byte slot naming a chunk made earlier in its own group",
       "00000 x:0123456789ABCDEF 10010 00000011 00000100 00000000 00000000 11110 x:8E52C275", 64, -EINVAL},
      {"repeat without a previous group", "11011 000000", 64, -EINVAL},
      {"repeat after fewer than 8 bytes", "11101 011 x:AABBCC 11011 000000", 64, -EINVAL},
      {"repeat past the output", "00000 x:0123456789ABCDEF 11011 000011", 32, -ENOSPC},
      {"data past the output", "00000 x:0123456789ABCDEF 00000 x:0123456789ABCDEF", 12, -ENOSPC},
      {"copy past the output", "00000 x:0123456789ABCDEF 11001 00000000", 12, -ENOSPC},
      {"zeros past the output", "11100", 4, -ENOSPC},
      {"short data past the output", "11101 011 x:AABBCC", 2, -ENOSPC},
      {"data into no output", "00000 x:0123456789ABCDEF", 0, -ENOSPC},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> got;
    EXPECT_EQ(decode(pack(bit_text(c.fields)), c.capacity, got), c.error);
  }
}

// A second encoder of whole groups, kept apart from the compressor: it
// holds each ring as the chunks in its slots, brought up to date after
// every group, and writes each group with one of a few templates whose
// index actions all find their chunk in the rings, naming a slot picked at
// random among those that hold it.
class ring_encoder {
 public:
  explicit ring_encoder(uint32_t seed) : pick(seed) {}

  // Binary digits of the stream's ops, without the end op.
  std::string fields(const std::vector<uint8_t> &data) {
    std::string out;
    for (size_t group = 0; group + 8 <= data.size(); group += 8) {
      out += group_fields(&data[group]);
      for (ring &r : rings)
        for (size_t at = group; at < group + 8; at += r.size)
          r.hold((at / r.size) % r.slots.size(), chunk(&data[at], r.size));
    }
    return out;
  }

 private:
  struct ring {
    unsigned size, slot_bits;
    std::vector<uint64_t> slots = std::vector<uint64_t>(size_t(1) << slot_bits);
    std::vector<bool> held = std::vector<bool>(slots.size());
    void hold(size_t slot, uint64_t value) { slots[slot] = value, held[slot] = true; }
    std::vector<unsigned> holding(uint64_t value) const {
      std::vector<unsigned> out;
      for (unsigned s = 0; s < slots.size(); ++s)
        if (held[s] && slots[s] == value) out.push_back(s);
      return out;
    }
  };
  // A template as its op and its actions' chunk sizes, index actions
  // negative.
  struct shape {
    unsigned op;
    std::vector<int> actions;
  };
  static inline const shape shapes[] = {
      {0x00, {8}},
      {0x03, {4, -2, -2}},
      {0x05, {2, -2, 4}},
      {0x08, {2, -2, -2, -2}},
      {0x12, {-2, -2, -2, -2}},
      {0x13, {-2, -2, -4}},
      {0x16, {-4, -2, 2}},
      {0x17, {-4, -2, -2}},
      {0x18, {-4, -4}},
      {0x19, {-8}},
  };

  static uint64_t chunk(const uint8_t *p, unsigned size) {
    uint64_t v = 0;
    for (unsigned k = 0; k < size; ++k) v = v << 8 | p[k];
    return v;
  }
  ring &ring_of(unsigned size) { return rings[size == 2 ? 0 : size == 4 ? 1 : 2]; }

  // The template's fields, or nothing when one of its chunks is in no slot.
  std::string fields_with(const shape &t, const uint8_t *group) {
    std::string out = binary(t.op, 5);
    unsigned at = 0;
    for (int a : t.actions) {
      const unsigned size = unsigned(std::abs(a));
      const uint64_t value = chunk(group + at, size);
      if (a > 0) {
        out += binary(value, 8 * size);
      } else {
        const ring &r = ring_of(size);
        const std::vector<unsigned> slots = r.holding(value);
        if (slots.empty()) return "";
        out += binary(slots[pick() % slots.size()], r.slot_bits);
      }
      at += size;
    }
    return out;
  }

  std::string group_fields(const uint8_t *group) {
    std::vector<std::string> usable;
    for (const shape &t : shapes)
      if (std::string f = fields_with(t, group); !f.empty()) usable.push_back(f);
    return usable[pick() % usable.size()];
  }

  std::mt19937 pick;
  ring rings[3] = {{2, 8}, {4, 9}, {8, 8}};
};

// Whole groups in which index actions find much to name: copies of earlier
// groups, 2-byte chunks from a small pool, and noise; up to 2560 bytes, so
// that every ring turns.
std::vector<uint8_t> recurring_groups(std::mt19937 &pick) {
  const size_t length = 8 * (1 + pick() % 320);
  uint8_t pool[8][2];
  for (auto &c : pool) c[0] = uint8_t(pick()), c[1] = uint8_t(pick());
  std::vector<uint8_t> out;
  while (out.size() < length) {
    uint8_t group[8];
    switch (out.empty() ? 2 : pick() % 3) {
      case 0:  // one of the last 300 groups again
        std::copy_n(out.end() - long(8 * (1 + pick() % std::min<size_t>(out.size() / 8, 300))), 8, group);
        break;
      case 1:
        for (unsigned k = 0; k < 8; k += 2) std::copy_n(pool[pick() % 8], 2, group + k);
        break;
      default:
        for (uint8_t &b : group) b = uint8_t(pick());
    }
    out.insert(out.end(), group, group + 8);
  }
  return out;
}

// Random data through an encoder that shares no code with the compressor,
// and through the compressor: the index actions of both must name what
// the rings hold at each group's start.
TEST_F(wordpack_format_test, RecurringGroupsDecodeFromBothEncoders) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 pick(seed);
    const std::vector<uint8_t> data = recurring_groups(pick);
    const std::pair<const char *, std::vector<uint8_t>> streams[] = {
        {"second encoder", stream(ring_encoder(seed).fields(data), data)}, {"compressor", packed(data)}};
    for (const auto &[from, in] : streams) {
      SCOPED_TRACE(from);
      std::vector<uint8_t> got;
      EXPECT_EQ(decode(in, data.size(), got), 0);
      EXPECT_EQ(got, data);
    }
  }
}

std::vector<uint8_t> records() {
  std::vector<uint8_t> out;
  const char *names[] = {"eth0", "wlan", "lo00", "usb1"};
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t rec[16] = {uint8_t(names[i % 4][0]),
                             uint8_t(names[i % 4][1]),
                             uint8_t(names[i % 4][2]),
                             uint8_t(names[i % 4][3]),
                             0,
                             0,
                             uint8_t(i >> 4),
                             uint8_t(i & 0xF0),
                             0x80,
                             0,
                             0,
                             uint8_t(i % 3),
                             0,
                             0,
                             0,
                             0};
    out.insert(out.end(), rec, rec + 16);
  }
  return out;
}

std::vector<uint8_t> text() {
  std::string t;
  const char *words[] = {"the ", "ring ", "header ", "page ", "count ", "next ", "frame ", "boundary "};
  for (unsigned i = 0; t.size() < 3000; ++i) t += words[(i * 7 + i / 5) % 8];
  return std::vector<uint8_t>(t.begin(), t.end());
}

// 512 bytes of distinct 2-byte chunks, then 64 groups each of a new chunk
// and the three chunks that began 512 bytes before the group: each of
// those lies 514 bytes before where it is made, farther than the 2-byte
// ring reaches from there, yet still in the ring as the group starts.
std::vector<uint8_t> chunks_a_ring_back() {
  std::vector<uint8_t> out;
  for (unsigned k = 0; k < 256; ++k) out.insert(out.end(), {0x80, uint8_t(k)});
  for (unsigned k = 0; k < 64; ++k) {
    const std::vector<uint8_t> earlier(out.end() - 512, out.end() - 506);
    out.insert(out.end(), {0x90, uint8_t(k)});
    out.insert(out.end(), earlier.begin(), earlier.end());
  }
  return out;
}

std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t x = 0x12345678;
  for (uint8_t &b : out) b = uint8_t((x = x * 1103515245 + 12345) >> 23);
  return out;
}

TEST_F(wordpack_format_test, RoundTripsShrinkDataWithRepeats) {
  const struct {
    const char *what;
    std::vector<uint8_t> data;
    size_t at_most;  // compressed bytes
  } cases[] = {
      {"records with recurring fields", records(), records().size() / 2},
      {"text of recurring words", text(), text().size() / 2},
      {"chunks from the far end of the 2-byte ring", chunks_a_ring_back(), 960},
      {"one group 512 times", times(base_bytes, 512), 32},
      {"zeros with a tail", std::vector<uint8_t>(4099, 0), 32},
      {"noise", noise(1001), 1001 * 69 / 64 + 16},
      {"nothing", {}, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> p = packed(c.data), got;
    EXPECT_LE(p.size(), c.at_most);
    EXPECT_EQ(p.size() % 8, 0u);
    EXPECT_EQ(decode(p, c.data.size(), got), 0);
    EXPECT_EQ(got, c.data);
  }
}

// The stream goes straight to the destination, so the output is bounded
// by the destination alone, not by the work area.
TEST_F(wordpack_format_test, OutputLargerThanTheWorkAreaRoundTrips) {
  std::vector<uint8_t> data = noise(100000), got;
  std::vector<uint8_t> p = packed(data);
  EXPECT_GT(p.size(), work.size());
  EXPECT_EQ(decode(p, data.size(), got), 0);
  EXPECT_EQ(got, data);
}

TEST_F(wordpack_format_test, CompressionStopsAtTheDestinationsEnd) {
  std::vector<uint8_t> data = records();
  size_t full = packed(data).size();
  for (size_t capacity : {size_t(0), size_t(1), full / 2, full - 1}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> out(capacity + 16, 0xEE);
    unsigned int len = unsigned(capacity);
    EXPECT_EQ(compress(data.data(), unsigned(data.size()), out.data(), &len, work.data()), -ENOSPC);
    EXPECT_EQ(len, capacity);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(capacity), out.end()), std::vector<uint8_t>(16, 0xEE));
  }
}

}  // namespace
