// Graphics output: which output is described, the mode that "video=efifb:"
// asks for, the mode list and key wait, screen_info and the EDID.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "fake_gop.h"
#include "firmware_fixture.h"
#include "stub_gop.h"
#include "stub_video_option.h"

namespace {

using fake_uefi::fake_gop;
using fake_uefi::gop_mode_spec;
using fake_uefi::service;

// The third field is the UEFI pixel format number. Formats 0 and 1 are 32-bit colour, 2 takes its
// layout from the masks, and 3 has no linear frame buffer, so blt modes serve as the unusable ones
// below.
constexpr gop_mode_spec rgb(uint32_t w, uint32_t h) { return {w, h, 0}; }
constexpr gop_mode_spec bgr(uint32_t w, uint32_t h) { return {w, h, 1}; }
constexpr gop_mode_spec blt(uint32_t w, uint32_t h) { return {w, h, 3}; }
constexpr gop_mode_spec bitmask(uint32_t w, uint32_t h, efi_pixel_bitmask m) { return {w, h, 2, m}; }
// Red takes bits 11 to 15, green 5 to 10 and blue 0 to 4, so the masks together span 16 bits.
constexpr efi_pixel_bitmask rgb565 = {0xF800, 0x07E0, 0x001F, 0};

class Gop : public FirmwareTest {
 protected:
  // The parsed request is global and would carry over from one test to the next, so it is cleared
  // along with the two output areas.
  void SetUp() override {
    FirmwareTest::SetUp();
    video_request = {};
    memset(&screen, 0, sizeof(screen));
    memset(edid, 0, sizeof(edid));
  }

  fake_gop &add(std::vector<gop_mode_spec> modes, uint32_t current, bool console = false,
                uint64_t base = 0x80000000) {
    // Each fake lives on the heap, so the reference returned stays valid when a later add() makes
    // the vector grow.
    outputs.push_back(std::make_unique<fake_gop>(std::move(modes), current, base));
    outputs.back()->install(console);
    return *outputs.back();
  }

  // Parses the request first, since stub_setup_gop() takes no request argument of its own. The
  // pool check makes each run a leak test too, on the failing paths as well.
  efi_status run(const char *request = "") {
    parse_video_efifb(request);
    efi_status status = stub_setup_gop(&screen, edid);
    EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
    return status;
  }

  bool screen_is_zero() const {
    static const screen_info zero = {};
    return memcmp(&screen, &zero, sizeof(screen)) == 0;
  }

  std::vector<std::unique_ptr<fake_gop>> outputs;
  screen_info screen;
  uint8_t edid[edid_block_size];
};

TEST_F(Gop, NoUsableOutputLeavesBothAreasZero) {
  EXPECT_EQ(run(), EFI_NOT_FOUND);  // no handle at all: LocateHandleBuffer's status
  EXPECT_TRUE(screen_is_zero());
  // The current mode is the unusable one. Although mode 1 would do and an EDID is present, the
  // output is passed over before the request is looked at, so no mode is set and no EDID copied.
  add({blt(800, 600), rgb(640, 480)}, 0).add_active_edid(std::vector<uint8_t>(128, 0xAA));
  EXPECT_EQ(run("mode=1"), EFI_NOT_FOUND);
  EXPECT_TRUE(screen_is_zero());
  EXPECT_EQ(edid[0], 0);
  EXPECT_TRUE(outputs[0]->set_modes.empty());
}

TEST_F(Gop, PrefersTheUsableConsoleOutputElseTheFirstUsable) {
  // Being the console is not enough: this output's mode is unusable, so the choice falls to the
  // first usable one, at 0x20000000.
  add({blt(1, 1)}, 0, true, 0x10000000);
  add({rgb(640, 480)}, 0, false, 0x20000000);
  add({rgb(800, 600)}, 0, false, 0x30000000);
  EXPECT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(screen.fb_base, 0x20000000u);
  // Installed last, yet it wins over the two usable outputs before it because it is a console
  // output that can be used.
  add({rgb(1024, 768)}, 0, true, 0x40000000);
  EXPECT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(screen.fb_base, 0x40000000u);
  EXPECT_EQ(screen.fb_width, 1024);
}

// The message is compared with the whole console text, so an empty one demands that nothing was
// printed.
struct mode_case {
  const char *request;
  std::vector<gop_mode_spec> modes;
  uint32_t current;
  std::vector<uint32_t> set_modes;  // SetMode calls expected
  const char *message;
};

class GopModeRequest : public Gop, public ::testing::WithParamInterface<mode_case> {};

TEST_P(GopModeRequest, SetsOnlyTheModeAsked) {
  const mode_case &c = GetParam();
  fake_gop &gop = add(c.modes, c.current);
  EXPECT_EQ(run(c.request), EFI_SUCCESS);
  EXPECT_EQ(gop.set_modes, c.set_modes);
  EXPECT_EQ(fake_uefi::console_text(), c.message);
  // The mode that screen_info must describe is the last one set, or the current one if none was.
  // For "mode=2" with mode 1 current that is mode 2, 1024 wide.
  uint32_t in_force = c.set_modes.empty() ? c.current : c.set_modes.back();
  EXPECT_EQ(screen.fb_width, c.modes[in_force].width);
}

const std::vector<gop_mode_spec> four = {rgb(640, 480), rgb(800, 600), bgr(1024, 768), rgb(1280, 1024)};
// Modes 2 and 5 share a resolution and differ in pixel order, which shows how a request that fits
// both is settled.
const std::vector<gop_mode_spec> twin = {rgb(640, 480),   rgb(800, 600),   rgb(1024, 768),
                                         rgb(1280, 1024), rgb(1920, 1080), bgr(1024, 768)};

// A request that cannot be met still returns success and keeps the current mode: "mode=4" is one
// past the last of four modes, and "-24" matches no 32-bit mode. In the first "auto" case modes 1,
// 2 and 4 tie on area, mode 2 drops out with 16 bits, and 1 is lower than 4.
INSTANTIATE_TEST_SUITE_P(
    Requests, GopModeRequest,
    ::testing::Values(
        mode_case{"", four, 1, {}, ""}, mode_case{"mode=2", four, 1, {2}, ""},
        mode_case{"mode=0x3", four, 1, {3}, ""}, mode_case{"mode=1", four, 1, {}, ""},
        mode_case{"mode=4", four, 1, {}, "EFI stub: ERROR: Requested mode is invalid\r\n"},
        mode_case{
            "mode=1", {rgb(640, 480), blt(800, 600)}, 0, {}, "EFI stub: ERROR: Invalid PixelFormat\r\n"},
        mode_case{"mode=1",
                  {rgb(640, 480), {800, 600, 0, {}, 0, true}},
                  0,
                  {},
                  "EFI stub: ERROR: Couldn't get mode information\r\n"},
        // The current mode is tested first, then the lowest match.
        mode_case{"1024x768", twin, 5, {}, ""}, mode_case{"1024x768", twin, 0, {2}, ""},
        mode_case{"1024x768-bgr", twin, 0, {5}, ""}, mode_case{"1024x768-rgb", twin, 5, {2}, ""},
        mode_case{"1024x768-24", twin, 0, {}, ""}, mode_case{"1024x768-32", twin, 0, {2}, ""},
        mode_case{"1600x1200", twin, 3, {}, ""},
        mode_case{"640x480-16", {rgb(800, 600), bitmask(640, 480, rgb565)}, 0, {1}, ""},
        // Largest area, then greater depth; among equals the lowest number.
        mode_case{
            "auto",
            {rgb(640, 480), rgb(1920, 1080), bitmask(1920, 1080, rgb565), rgb(1280, 1024), bgr(1920, 1080)},
            0,
            {1},
            ""},
        mode_case{"auto", {bitmask(1920, 1080, rgb565), rgb(1920, 1080), blt(4096, 4096)}, 0, {1}, ""},
        mode_case{"auto", {rgb(1920, 1080), rgb(640, 480)}, 0, {}, ""}));

// No mode answers its query: mode 0 is not forced on the output.
TEST_F(Gop, AutoWithNoUsableModeToQueryKeepsTheCurrentMode) {
  std::vector<gop_mode_spec> modes = {rgb(640, 480), rgb(1920, 1080)};
  // The current mode fails its query as well, yet its width is still reported, so describing the
  // mode in force does not depend on a query.
  modes[0].query_fails = modes[1].query_fails = true;
  fake_gop &gop = add(modes, 1);
  EXPECT_EQ(run("auto"), EFI_SUCCESS);
  EXPECT_TRUE(gop.set_modes.empty());
  EXPECT_EQ(screen.fb_width, 1920);
}

TEST_F(Gop, FailedSetModeDescribesTheModeInForce) {
  fake_gop &gop = add(four, 1);
  // Mode 3 exists and is usable, so the request passes the checks and fails at SetMode itself.
  // Mode 1 stays in force, hence the width of 800.
  gop.set_mode_status = EFI_DEVICE_ERROR;
  EXPECT_EQ(run("mode=3"), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to set requested mode\r\n");
  EXPECT_EQ(screen.fb_width, 800);
}

TEST_F(Gop, ListsEveryQueryableModeAndWaitsTenSeconds) {
  std::vector<gop_mode_spec> modes = {rgb(640, 480),   bgr(800, 600),   bitmask(1024, 768, rgb565),
                                      blt(1280, 1024), {1600, 1200, 7}, rgb(1, 1)};
  // Mode 5 still counts in the printed range 0-5 but gets no line of its own.
  modes[5].query_fails = true;
  fake_gop &gop = add(modes, 1);
  // The resolution asked for is that of the current mode, so the list is printed without any
  // SetMode call.
  EXPECT_EQ(run("800x600-bgr,list"), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::console_text(),
            "Available graphics modes are 0-5\r\n"
            "  * = current mode\r\n"
            "  - = unusable mode\r\n"
            "Mode   0   : Resolution 640x480-rgb\r\n"
            "Mode   1 * : Resolution 800x600-bgr\r\n"
            "Mode   2   : Resolution 1024x768-16\r\n"
            "Mode   3  -: Resolution 1280x1024-blt\r\n"
            "Mode   4  -: Resolution 1600x1200-xxx\r\n"
            "\r\n"
            "Press any key to continue (or wait 10 seconds)\r\n");
  // The fake clock counts microseconds, so this is the full ten seconds.
  EXPECT_EQ(fake_uefi::elapsed_us(), 10000000u);
  EXPECT_TRUE(gop.set_modes.empty());
  EXPECT_EQ(fake_uefi::calls(service::close_event), fake_uefi::calls(service::create_event));
}

// With a count of zero, a last mode number of count minus one would wrap around, so the range line
// has to be left out. The legend is then the first thing printed.
TEST_F(Gop, ListOfAnOutputWithoutModesNamesNoRange) {
  add({}, 0);
  EXPECT_EQ(run("list"), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::console_text().find("Available"), std::string::npos);
  EXPECT_EQ(fake_uefi::console_text().rfind("  * = current mode", 0), 0u);
}

TEST_F(Gop, KeyEndsTheWaitAndIsRead) {
  add({rgb(640, 480)}, 0);
  // The key is queued before the run, so the wait ends at once and the clock does not move.
  // Reading it takes it out of the queue.
  fake_uefi::push_key({0, u'x'});
  run("list");
  EXPECT_EQ(fake_uefi::elapsed_us(), 0u);
  EXPECT_EQ(fake_uefi::calls(service::read_key_stroke), 1u);
  EXPECT_EQ(fake_uefi::console_text().find("ERROR"), std::string::npos);
}

TEST_F(Gop, UnreadableKeyStallsTenSeconds) {
  const char *error = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";
  add({rgb(640, 480)}, 0);
  // Without a console input there is nothing to wait on. No event is created, and the ten seconds
  // come from a stall instead.
  fake_uefi::system_table()->ConIn = nullptr;
  run("list");
  EXPECT_NE(fake_uefi::console_text().find(error), std::string::npos);
  EXPECT_EQ(fake_uefi::elapsed_us(), 10000000u);
  EXPECT_EQ(fake_uefi::calls(service::create_event), 0u);
}

TEST_F(Gop, FailedTimerIsClosedAndStalls) {
  add({rgb(640, 480)}, 0);
  // The event already exists when its timer fails. It must be closed, and must not be waited on,
  // as no timer would end that wait.
  fake_uefi::inject_fault(service::set_timer, EFI_DEVICE_ERROR);
  run("list");
  EXPECT_EQ(fake_uefi::calls(service::close_event), 1u);
  EXPECT_EQ(fake_uefi::calls(service::wait_for_event), 0u);
  EXPECT_NE(fake_uefi::console_text().find("Unable to read key"), std::string::npos);
  EXPECT_EQ(fake_uefi::elapsed_us(), 10000000u);
}

// Each fault is used up by one call, so the third call runs undisturbed into its timeout of 5
// microseconds.
TEST_F(Gop, KeyWaitPassesFailuresThrough) {
  efi_input_key key;
  fake_uefi::inject_fault(service::create_event, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(wait_for_key_timeout(5, &key), EFI_OUT_OF_RESOURCES);
  fake_uefi::inject_fault(service::wait_for_event, EFI_DEVICE_ERROR);
  EXPECT_EQ(wait_for_key_timeout(5, &key), EFI_DEVICE_ERROR);
  EXPECT_EQ(wait_for_key_timeout(5, &key), EFI_TIMEOUT);
  EXPECT_EQ(fake_uefi::elapsed_us(), 5u);
  fake_uefi::push_key({0, u'q'});
  fake_uefi::inject_fault(service::read_key_stroke, EFI_DEVICE_ERROR);
  EXPECT_EQ(wait_for_key_timeout(5, &key), EFI_DEVICE_ERROR);
  // Three closes for four calls: the first call never got an event, while the failed wait, the
  // timeout and the failed key read each had one to close.
  EXPECT_EQ(fake_uefi::calls(service::close_event), 3u);
}

TEST_F(Gop, BitMaskModeGivesFieldsFromItsMasks) {
  gop_mode_spec mode = bitmask(800, 600, rgb565);
  // The stride is wider than the visible 800 pixels, so a line length computed from the width
  // would show: 832 pixels of 2 bytes make 1664, not 1600.
  mode.stride = 832;
  add({mode}, 0);
  run();
  EXPECT_EQ(screen.display_type, 0x70);
  EXPECT_EQ(screen.red_bits, 5);
  EXPECT_EQ(screen.red_shift, 11);
  EXPECT_EQ(screen.green_bits, 6);
  EXPECT_EQ(screen.green_shift, 5);
  EXPECT_EQ(screen.blue_bits, 5);
  EXPECT_EQ(screen.blue_shift, 0);
  EXPECT_EQ(screen.spare_bits, 0);
  EXPECT_EQ(screen.spare_shift, 0);
  EXPECT_EQ(screen.fb_depth, 16);
  EXPECT_EQ(screen.fb_line_length, 2 * 832);
  EXPECT_EQ(screen.fb_size, 2u * 832 * 600);
}

// Masks that are all zero have no lowest or highest bit. The depth comes out as 0, and line length
// and size follow from it.
TEST_F(Gop, BitMaskModeWithoutMasksDescribesAnEmptyBuffer) {
  add({bitmask(800, 600, {0, 0, 0, 0})}, 0);
  run();
  EXPECT_EQ(screen.display_type, 0x70);
  EXPECT_EQ(screen.fb_depth, 0);
  EXPECT_EQ(screen.fb_line_length, 0);
  EXPECT_EQ(screen.fb_size, 0u);
  EXPECT_EQ(screen.red_bits | screen.red_shift | screen.blue_bits | screen.blue_shift, 0);
  EXPECT_EQ(gop_pixel_bits(PixelBitMask, {0, 0, 0, 0}), 0);
}

TEST_F(Gop, DirectColourModesAndTheFrameBufferAddress) {
  gop_mode_spec mode = rgb(1024, 768);
  mode.stride = 1056;
  add({mode}, 0, false, 0x80000000);
  run();
  // 1056 pixels of 4 bytes make 4224 bytes a line, and 768 such lines make the 3244032 below.
  EXPECT_EQ(screen.fb_line_length, 4224);
  EXPECT_EQ(screen.fb_size, 3244032u);  // not the firmware's FrameBufferSize
  EXPECT_EQ(screen.fb_depth, 32);
  EXPECT_EQ(screen.fb_caps, 1u);
  EXPECT_EQ(screen.fb_base_high, 0u);
  EXPECT_EQ(screen.fb_pages, 1);
  EXPECT_EQ((std::vector<int>{screen.red_shift, screen.green_shift, screen.blue_shift, screen.spare_shift,
                              screen.red_bits, screen.spare_bits}),
            (std::vector<int>{0, 8, 16, 24, 8, 8}));

  // Starts over with a new firmware, as the first output would otherwise be found first and
  // described again. The stub's table pointer has to be set anew after the reset, as in
  // FirmwareTest::SetUp().
  outputs.clear();
  fake_uefi::reset();
  stub_systab = fake_uefi::system_table();
  add({bgr(640, 480)}, 0, false, 0x123456780000ull);
  run();
  // The base needs more than 32 bits, so it is split into 0x56780000 and 0x1234, and fb_caps gains
  // the bit that was clear for the low address.
  EXPECT_EQ(screen.fb_caps, 3u);
  EXPECT_EQ(screen.fb_base, 0x56780000u);
  EXPECT_EQ(screen.fb_base_high, 0x1234u);
  EXPECT_EQ((std::vector<int>{screen.red_shift, screen.green_shift, screen.blue_shift, screen.spare_shift}),
            (std::vector<int>{16, 8, 0, 24}));
}

TEST(GopPixelBits, SpanOfAllMasksWithGaps) {
  EXPECT_EQ(gop_pixel_bits(PixelRedGreenBlueReserved8BitPerColor, {}), 32);
  EXPECT_EQ(gop_pixel_bits(PixelBltOnly, {}), 32);
  // The empty green mask leaves a gap, but the span still runs from bit 0 to bit 23.
  EXPECT_EQ(gop_pixel_bits(PixelBitMask, {0xFF0000, 0, 0xFF, 0}), 24);
  // The span starts at the lowest set bit, not at bit 0, so a lone top bit counts as 1.
  EXPECT_EQ(gop_pixel_bits(PixelBitMask, {0, 0, 0, 0x80000000}), 1);
  uint8_t position, size;
  mask_to_pos_size(0x3FF00000, &position, &size);
  EXPECT_EQ(position, 20);
  EXPECT_EQ(size, 10);
  // Bits between the lowest and the highest set bit count even when clear, so two set bits give a
  // size of 32.
  mask_to_pos_size(0x80000001, &position, &size);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(size, 32);
}

// Neighbouring bytes differ and the first is 1, so a shifted copy or a block left at zero is
// noticed. Values wrap after 255.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i + 1);
  return bytes;
}

TEST_F(Gop, EdidFromTheActiveProtocolFirst) {
  fake_gop &gop = add({rgb(640, 480)}, 0);
  // Twice the length of an EDID block: a longer EDID is accepted and its first 128 bytes are
  // taken.
  gop.add_active_edid(counting(256));
  gop.add_discovered_edid(std::vector<uint8_t>(128, 0xEE));
  run();
  EXPECT_EQ(std::vector<uint8_t>(edid, edid + 128), counting(128));
}

TEST_F(Gop, EdidFromTheDiscoveredProtocolWhenNoActiveOne) {
  add({rgb(640, 480)}, 0).add_discovered_edid(counting(128));
  run();
  EXPECT_EQ(std::vector<uint8_t>(edid, edid + 128), counting(128));
}

struct bad_edid {
  size_t size;
  bool null_pointer;
};

class GopBadEdid : public Gop, public ::testing::WithParamInterface<bad_edid> {};

// The active protocol decides by being present, even if its data is unusable. The discovered one
// holds a good block, so a fallback would show up as nonzero bytes.
TEST_P(GopBadEdid, ZeroesTheBlockWithoutFallingBack) {
  fake_gop &gop = add({rgb(640, 480)}, 0);
  gop.add_active_edid(counting(GetParam().size), GetParam().null_pointer);
  gop.add_discovered_edid(counting(128));
  // Filled with a nonzero pattern, so that zeroes afterwards prove the block was written.
  memset(edid, 0xCC, sizeof(edid));
  run();
  EXPECT_EQ(std::vector<uint8_t>(edid, edid + 128), std::vector<uint8_t>(128, 0));
}

// No data, one byte short of a block, and a sufficient size with a null pointer.
INSTANTIATE_TEST_SUITE_P(Edid, GopBadEdid,
                         ::testing::Values(bad_edid{0, false}, bad_edid{127, false}, bad_edid{128, true}));

TEST_F(Gop, NoEdidProtocolZeroesAndNullAreasAreSkipped) {
  add({rgb(640, 480)}, 0);
  memset(edid, 0xCC, sizeof(edid));
  run();
  EXPECT_EQ(std::vector<uint8_t>(edid, edid + 128), std::vector<uint8_t>(128, 0));
  // Called directly because run() passes both areas, so the pool check is repeated here.
  EXPECT_EQ(stub_setup_gop(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::pool_outstanding(), 0u);
}

}  // namespace
