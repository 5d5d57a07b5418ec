// Load options that some firmware passes as a whole boot-option record:
// only a well-formed record is replaced by its optional data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "stub_cmdline.h"

namespace {

using bytes = std::vector<uint8_t>;

// Low byte first, as UEFI stores its integers: 0x1234 goes out as 34 12. The shift by hand keeps
// the result independent of the host's byte order.
void put16(bytes &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put_text(bytes &out, const std::u16string &text) {
  for (char16_t u : text) put16(out, u);
}

// The length field counts the 4-byte header as well as the data. For file_node that is 4 + 18 =
// 22, stored as 16 00.
bytes node(uint8_t type, uint8_t subtype, const bytes &data) {
  bytes out{type, subtype};
  put16(out, uint16_t(4 + data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

bytes file_node() {
  bytes name;
  // The count of 9 covers eight visible units and the NUL. Without it the string would end before
  // the NUL, and the node would hold an unterminated name.
  put_text(name, std::u16string(u"\\vmlinuz\0", 9));
  return node(4, 4, name);
}

const bytes end_node{0x7F, 0xFF, 4, 0};

// The defaults make a well-formed record without optional data, so a test changes just the part it
// is about. The path is the 22-byte file node followed by the 4-byte end node, 26 bytes in all.
struct record_parts {
  uint32_t attributes = 1;
  std::u16string description = std::u16string(u"Linux\0", 6);
  bytes path = [] {
    bytes p = file_node();
    p.insert(p.end(), end_node.begin(), end_node.end());
    return p;
  }();
  // Added to the stored length only; the path bytes stay as they are, so any value but 0 makes the
  // two disagree.
  int path_length_error = 0;
  bytes optional;
};

// Packs the parts without padding. With the defaults that is 4 bytes of attributes, 2 of path
// length, 12 of description and 26 of path, so optional data would start at offset 44.
bytes record(const record_parts &r) {
  bytes out;
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(r.attributes >> (8 * i)));
  put16(out, uint16_t(r.path.size() + r.path_length_error));
  put_text(out, r.description);
  out.insert(out.end(), r.path.begin(), r.path.end());
  out.insert(out.end(), r.optional.begin(), r.optional.end());
  return out;
}

bytes utf16(const std::u16string &text) {
  bytes out;
  put_text(out, text);
  return out;
}

class LoadOptionRecord : public FirmwareTest {};

TEST_F(LoadOptionRecord, WellFormedRecordGivesItsOptionalData) {
  struct good_case {
    const char *name;
    record_parts parts;
  };
  record_parts all_attributes;
  // Bits 0, 3 and 8 to 12 together, which must all be accepted. Bit 1 is the one the malformed
  // cases use.
  all_attributes.attributes = 0x1F09;
  record_parts end_with_bit7;
  end_with_bit7.path = file_node();
  end_with_bit7.path.insert(end_with_bit7.path.end(), {0xFF, 0xFF, 4, 0});
  // The smallest accepted record: a description of just its NUL and a path of just the end node,
  // which puts the optional data at offset 12.
  record_parts bare;
  bare.path = end_node;
  bare.description = std::u16string(u"\0", 1);
  for (const good_case &c : {good_case{"plain", {}}, good_case{"attributes", all_attributes},
                             good_case{"end type 0xFF", end_with_bit7}, good_case{"bare", bare}}) {
    record_parts parts = c.parts;
    parts.optional = utf16(u"quiet");
    bytes buffer = record(parts);
    const void *options = buffer.data();
    uint32_t size = uint32_t(buffer.size());
    load_option_fixup(&options, &size);
    // The five units of "quiet" take the last 10 bytes. The pointer must lead into the caller's
    // own buffer, so that buffer has to outlive its use.
    EXPECT_EQ(options, buffer.data() + buffer.size() - 10) << c.name;
    EXPECT_EQ(size, 10u) << c.name;
  }
  // Without optional data the result is a null pointer and size 0, not a pointer to the buffer's
  // end.
  bytes empty = record({});
  const void *options = empty.data();
  uint32_t size = uint32_t(empty.size());
  load_option_fixup(&options, &size);
  EXPECT_EQ(options, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(LoadOptionRecord, AnythingMalformedStaysAsItIs) {
  struct bad_case {
    const char *name;
    bytes buffer;
  };
  std::vector<bad_case> cases;
  record_parts p;
  p.optional = utf16(u"quiet");
  p.attributes = 0x2;
  cases.push_back({"unknown attribute", record(p)});
  // From here on the records carry no optional data. A path length of 28 instead of 26 therefore
  // runs 2 bytes past the buffer.
  p = {};
  p.path_length_error = 2;
  cases.push_back({"path length too long", record(p)});
  // 24 instead of 26 leaves only half of the end node inside the stated path.
  p.path_length_error = -2;
  cases.push_back({"path length too short", record(p)});
  p = {};
  p.path = file_node();
  cases.push_back({"no end node", record(p)});
  // A length of 2 is less than the 4-byte header. The end node behind it is intact, so the bad
  // length is the only flaw.
  p.path = {4, 4, 2, 0, 0x7F, 0xFF, 4, 0};
  cases.push_back({"node shorter than its header", record(p)});
  // The node claims 64 bytes where the whole path has 8.
  p.path = {4, 4, 0x40, 0, 0x7F, 0xFF, 4, 0};
  cases.push_back({"node past the buffer", record(p)});
  p.path = {0x7F, 0xFF, 4};
  cases.push_back({"end node cut off", record(p)});
  bytes unterminated = record({});
  // Keeps the 6 bytes of fixed fields and three units of the description, "Lin".
  unterminated.resize(6 + 6);  // inside the description
  cases.push_back({"description without NUL", unterminated});
  unterminated.resize(7);  // an odd byte where a unit would be
  cases.push_back({"description cut to a byte", unterminated});
  // One byte less than the attributes and the path length need, so not even the fixed fields can
  // be read.
  cases.push_back({"too short", {0, 0, 0, 0, 0}});
  for (const bad_case &c : cases) {
    const void *options = c.buffer.data();
    uint32_t size = uint32_t(c.buffer.size());
    load_option_fixup(&options, &size);
    EXPECT_EQ(options, c.buffer.data()) << c.name;
    EXPECT_EQ(size, c.buffer.size()) << c.name;
  }
  // A null pointer must be left alone whatever the size says; the size is not reset to 0 either.
  const void *none = nullptr;
  uint32_t size = 40;
  load_option_fixup(&none, &size);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(size, 40u);
}

TEST_F(LoadOptionRecord, CommandLineComesFromTheOptionalData) {
  record_parts parts;
  parts.optional = utf16(u"quiet nokaslr");
  bytes buffer = record(parts);
  fake_uefi::loaded_image()->LoadOptions = buffer.data();
  fake_uefi::loaded_image()->LoadOptionsSize = uint32_t(buffer.size());
  EXPECT_STREQ(build_cmdline_from_load_options(fake_uefi::loaded_image()), "quiet nokaslr");

  bytes empty = record({});
  fake_uefi::loaded_image()->LoadOptions = empty.data();
  fake_uefi::loaded_image()->LoadOptionsSize = uint32_t(empty.size());
  EXPECT_STREQ(build_cmdline_from_load_options(fake_uefi::loaded_image()), "");

  // Not a record: the buffer is text, and its second unit is a NUL.
  parts.attributes = 0x2;
  // The optional data is still "quiet nokaslr", so a record taken by mistake would show up as that
  // text instead of the single character 2.
  bytes text = record(parts);
  fake_uefi::loaded_image()->LoadOptions = text.data();
  fake_uefi::loaded_image()->LoadOptionsSize = uint32_t(text.size());
  EXPECT_STREQ(build_cmdline_from_load_options(fake_uefi::loaded_image()), "\x02");
}

// A node of odd length leaves the optional data at an odd address; its
// units are still read whole.
TEST_F(LoadOptionRecord, OptionalDataAtAnOddAddress) {
  record_parts parts;
  // The node length of 5 is the header plus one byte. The optional data then starts at offset 4 +
  // 2 + 12 + 5 + 4 = 27.
  parts.path = {4, 4, 5, 0, 0xAA};
  parts.path.insert(parts.path.end(), end_node.begin(), end_node.end());
  parts.optional = utf16(u"quiet \u00e9\U0001F600");
  bytes buffer = record(parts);
  fake_uefi::loaded_image()->LoadOptions = buffer.data();
  fake_uefi::loaded_image()->LoadOptionsSize = uint32_t(buffer.size());
  EXPECT_STREQ(build_cmdline_from_load_options(fake_uefi::loaded_image()), "quiet \xc3\xa9\xf0\x9f\x98\x80");
}

// Fresh globals in a re-run child: the warnings come once per boot.
TEST_F(LoadOptionRecord, FirmwareBugWarningsComeOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto twice = [] {
    record_parts parts;
    parts.optional = utf16(u"quiet");
    bytes buffer = record(parts);
    for (int i = 0; i < 2; ++i) {
      // Set again on each pass because the call overwrites both. The second pass thus sees a whole
      // record again and would warn again if nothing remembered the first.
      const void *options = buffer.data();
      uint32_t size = uint32_t(buffer.size());
      load_option_fixup(&options, &size);
    }
    // The child compares its own console text and reports through the exit code, because its
    // memory is not visible to the parent test.
    bool ok = fake_uefi::console_text() ==
              "EFI stub: WARNING: [Firmware Bug]: LoadOptions is an EFI_LOAD_OPTION "
              "descriptor\r\n"
              "EFI stub: WARNING: [Firmware Bug]: Using OptionalData as a workaround\r\n";
    std::exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(twice(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
