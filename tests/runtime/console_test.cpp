// The early console: serial set-up from the command line, text output on
// the serial port and the text screen, warnings and the fatal stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console_fixture.h"

namespace {

using port_fake::access;

// The port accesses serial_setup makes, with the line control register
// reading back as 0x03 (what it was just set to).
std::vector<access> setup_accesses(uint16_t port, uint16_t divisor) {
  // 0x03 in line control means eight data bits, no parity and one stop bit. Interrupts and FIFOs
  // are then turned off and DTR and RTS raised. Setting bit 0x80 turns ports +0 and +1 into the
  // divisor latch, and the last write clears it, without which characters sent to +0 would change
  // the rate. Divisor 2304 is 0x900, so 0x00 goes to +0 and 0x09 to +1.
  return {
      {port_fake::out8, static_cast<uint16_t>(port + 3), 0x03},
      {port_fake::out8, static_cast<uint16_t>(port + 1), 0x00},
      {port_fake::out8, static_cast<uint16_t>(port + 2), 0x00},
      {port_fake::out8, static_cast<uint16_t>(port + 4), 0x03},
      {port_fake::in8, static_cast<uint16_t>(port + 3), 0x03},
      {port_fake::out8, static_cast<uint16_t>(port + 3), 0x83},
      {port_fake::out8, port, static_cast<uint16_t>(divisor & 0xFF)},
      {port_fake::out8, static_cast<uint16_t>(port + 1), static_cast<uint16_t>(divisor >> 8)},
      {port_fake::out8, static_cast<uint16_t>(port + 3), 0x03},
  };
}

std::vector<access> tail(size_t n) {
  const std::vector<access> &log = port_fake::log();
  // A log shorter than n is returned whole; stepping back before its beginning would be undefined.
  return {log.end() - std::min(n, log.size()), log.end()};
}

class serial_test : public console_fixture {};

TEST_F(serial_test, installed_hooks_reach_the_port_instructions) {
  // Cleared first, so the calls below work only if the install fills in the hooks.
  port_io_hooks = {};
  install_port_io_hooks();
  port_fake::set_input(0x61, 0x20);
  EXPECT_EQ(port_io_hooks.port_in8(0x61), 0x20);
  // The hooks take the value before the port, as the instructions do, while a log entry lists the
  // port first.
  port_io_hooks.port_out8(0xAB, 0x80);
  port_io_hooks.port_out16(0x1234, 0x3C4);
  EXPECT_EQ(port_fake::log(), (std::vector<access>{{port_fake::in8, 0x61, 0x20},
                                                   {port_fake::out8, 0x80, 0xAB},
                                                   {port_fake::out16, 0x3C4, 0x1234}}));
}

TEST_F(serial_test, setup_programs_8n1_and_the_divisor) {
  port_fake::set_input(0x2F8 + 3, 0x03);
  serial_setup(0x2F8, 38400);
  // The divisor is 115200 / rate, here 115200 / 38400 = 3.
  EXPECT_EQ(port_fake::log(), setup_accesses(0x2F8, 3));
  EXPECT_EQ(console_state.serial_port, 0x2F8u);
  port_fake::reset();
  port_fake::set_input(0x3F8 + 3, 0x03);
  // 115200 / 50 = 2304 does not fit in one byte, so this case needs the latch's high byte.
  serial_setup(0x3F8, 50);
  EXPECT_EQ(port_fake::log(), setup_accesses(0x3F8, 2304));
}

TEST_F(serial_test, putc_waits_for_an_empty_transmitter_but_not_for_ever) {
  console_state.serial_port = 0x3F8;
  // Bit 0x20 of the line status means the transmitter can take a character. 0x00 and 0x01 lack it
  // and cost a pause each; 0x60 has it and ends the wait on the third read.
  port_fake::set_inputs(0x3F8 + 5, {0x00, 0x01, 0x60});
  serial_putc('A');
  EXPECT_EQ(port_fake::reads_of(0x3F8 + 5), 3u);
  EXPECT_EQ(machine_fake::cpu_pause_count, 2u);
  EXPECT_EQ(port_fake::log().back(), (access{port_fake::out8, 0x3F8, 'A'}));

  port_fake::reset();
  port_fake::set_input(0x3F8 + 5, 0x00);
  serial_putc('B');
  // The wait gives up after 65535 reads and sends the character anyway, so a dead port slows
  // output but cannot hang the boot.
  EXPECT_EQ(port_fake::reads_of(0x3F8 + 5), 65535u);
  EXPECT_EQ(port_fake::log().back(), (access{port_fake::out8, 0x3F8, 'B'}));
}

struct setup_case {
  const char *cmdline;
  uint16_t port;     // 0: no serial console
  uint16_t divisor;  // written by the set-up
};

class early_console_test : public console_fixture, public ::testing::WithParamInterface<setup_case> {};

TEST_P(early_console_test, picks_the_port_and_rate) {
  const setup_case &c = GetParam();
  // The field is 32 bits wide, so the tests depend on the string lying below 4 GiB.
  block.hdr.cmdline_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.cmdline));
  // All four ports answer alike, so the choice can only come from the command line.
  for (uint16_t port : {0x3F8, 0x2F8, 0x2E8, 0x3E8}) port_fake::set_input(port + 3, 0x03);
  early_console_setup();
  EXPECT_EQ(console_state.serial_port, c.port);
  // The set-up makes nine accesses; reads of the running divisor may come before them and are left
  // out here.
  if (c.port)
    EXPECT_EQ(tail(9), setup_accesses(c.port, c.divisor));
  else
    EXPECT_EQ(port_fake::log(), std::vector<access>{});
}

// The divisor is 115200 / rate: 57600 gives 2, and 0x4b00 is 19200 and gives 6. A missing or zero
// rate falls back to 12, which is 9600. 230400 is above the base rate and divides to 0. An unknown
// ttyS number or an empty port number gives 0x3F8. A usable earlyprintk wins over console=, which
// is consulted when the former yields no port.
INSTANTIATE_TEST_SUITE_P(
    command_lines, early_console_test,
    ::testing::Values(
        setup_case{"earlyprintk=serial", 0x3F8, 12}, setup_case{"earlyprintk=serial,ttyS1,115200", 0x2F8, 1},
        setup_case{"earlyprintk=ttyS1", 0x2F8, 12}, setup_case{"earlyprintk=,ttyS0,38400", 0x3F8, 3},
        setup_case{"earlyprintk=serial,0x2e8,57600", 0x2E8, 2},
        setup_case{"earlyprintk=serial,0x0,115200", 0x3F8, 12},
        setup_case{"earlyprintk=serial,0x,115200", 0x3F8, 12}, setup_case{"earlyprintk=ttyS7", 0x3F8, 12},
        setup_case{"earlyprintk=ttyS1,0x4b00", 0x2F8, 6},
        setup_case{"earlyprintk=serial,ttyS0,230400", 0x3F8, 0},
        setup_case{"earlyprintk=vga console=uart8250,io,0x3f8,115200", 0x3F8, 1},
        setup_case{"console=uart,io,0x2e8,19200", 0x2E8, 6}, setup_case{"console=uart,io,0x2f8,0", 0x2F8, 12},
        setup_case{"earlyprintk=ttyS1 console=uart,io,0x3f8,115200", 0x2F8, 12},
        setup_case{"console=uart8250,mmio,0xfe000000", 0, 0}, setup_case{"console=uart,io,0", 0, 0},
        setup_case{"console=ttyS0,115200", 0, 0}, setup_case{"earlyprintk=vga", 0, 0},
        setup_case{"quiet", 0, 0},
        // A rate that narrows to 0 in the set-up's signed width would
        // divide by zero: it counts as no rate.
        setup_case{"earlyprintk=serial,ttyS0,4294967296", 0x3F8, 12},
        setup_case{"console=uart,io,0x3f8,0x100000000", 0x3F8, 12},
        // "ttyS" at the value's end: the rate is not read from behind the
        // NUL, where the first occurrence's "38400" still lies.
        setup_case{"earlyprintk=xxxxx38400 earlyprintk=ttyS", 0x3F8, 12},
        setup_case{"earlyprintk=ttyS,38400", 0x3F8, 3},
        // Ports beyond 0xFFFF name no port: nothing is set up from them.
        setup_case{"earlyprintk=serial,0x102f8,9600", 0, 0}, setup_case{"console=uart,io,0x103f8,9600", 0, 0},
        setup_case{"earlyprintk=serial,0x102f8 console=uart,io,0x2e8,9600", 0x2E8, 12}));

TEST_F(serial_test, console_without_a_rate_keeps_what_the_uart_runs_at) {
  const char *line = "console=uart,io,0x2f8";
  block.hdr.cmdline_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line));
  port_fake::set_input(0x2F8 + 3, 0x03);
  // The latch reads 0x000C = 12, so the running rate is 115200 / 12 = 9600, and the set-up arrives
  // at divisor 12 again.
  port_fake::set_input(0x2F8 + 0, 12);
  port_fake::set_input(0x2F8 + 1, 0);
  early_console_setup();
  // Reading the rate saves line control, opens the latch with 0x83, reads its low and high bytes
  // and puts line control back before the set-up starts.
  std::vector<access> expected = {
      {port_fake::in8, 0x2FB, 0x03}, {port_fake::out8, 0x2FB, 0x83}, {port_fake::in8, 0x2F8, 12},
      {port_fake::in8, 0x2F9, 0},    {port_fake::out8, 0x2FB, 0x03},
  };
  for (const access &a : setup_accesses(0x2F8, 12)) expected.push_back(a);
  EXPECT_EQ(port_fake::log(), expected);
}

TEST_F(serial_test, a_uart_reading_back_divisor_zero_gets_the_default_rate) {
  const char *line = "console=uart8250,io,0x3f8";
  block.hdr.cmdline_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(line));
  port_fake::set_input(0x3F8 + 3, 0x03);
  // A latch of 0 gives no rate to compute, as 115200 / 0 would fault; the default divisor 12 is
  // used.
  port_fake::set_input(0x3F8 + 0, 0);
  port_fake::set_input(0x3F8 + 1, 0);
  early_console_setup();
  EXPECT_EQ(tail(9), setup_accesses(0x3F8, 12));
}

// An 80x25 screen whose attribute bytes start as 0x07, with a guard area
// behind it that no output may touch.
class screen_test : public console_fixture {
 protected:
  static constexpr uint32_t columns = 80, lines = 25;
  void SetUp() override {
    console_fixture::SetUp();
    // A cell is a character byte followed by its attribute. The dots mark cells that no output has
    // reached.
    for (size_t i = 0; i < sizeof(cells); i += 2) cells[i] = '.', cells[i + 1] = 0x07;
    std::memset(guard, 0x5A, sizeof(guard));
    console_state.columns = columns;
    console_state.lines = lines;
    // The buffer's address is kept in 32 bits, so the fixture object too must lie below 4 GiB.
    console_text_buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cells));
  }
  void TearDown() override {
    for (uint8_t b : guard) ASSERT_EQ(b, 0x5A) << "wrote past the text buffer";
    // Scrolling moves and blanks whole rows, so this also checks that blanked cells keep their
    // colour.
    for (size_t i = 1; i < sizeof(cells); i += 2) ASSERT_EQ(cells[i], 0x07) << "attribute changed";
  }
  char at(uint32_t x, uint32_t y) const { return cells[2 * (y * columns + x)]; }
  std::string row(uint32_t y, uint32_t n = columns) const {
    std::string text;
    for (uint32_t x = 0; x < n; ++x) text += at(x, y);
    return text;
  }
  // Output takes its start position from these fields and stores the new one there, so tests both
  // set and read them.
  void place_cursor(uint8_t x, uint8_t y) {
    block.screen_info.cursor_col = x;
    block.screen_info.cursor_row = y;
  }
  // The CRT controller takes a register index at 0x3D4 and its value at 0x3D5; 14 and 15 are the
  // cursor's high and low bytes. p counts cells, not bytes: row 5, column 1 is 401 = 0x191, sent
  // as 0x01 and 0x91.
  std::vector<access> cursor_writes(uint32_t p) const {
    return {{port_fake::out8, 0x3D4, 14},
            {port_fake::out8, 0x3D5, static_cast<uint16_t>(p >> 8)},
            {port_fake::out8, 0x3D4, 15},
            {port_fake::out8, 0x3D5, static_cast<uint16_t>(p & 0xFF)}};
  }

  alignas(4) uint8_t cells[2 * columns * lines];
  // Two rows long and declared right after cells, which places it behind them in memory; output
  // one row too low lands here.
  uint8_t guard[2 * columns * 2];
};

TEST_F(screen_test, text_goes_to_the_cursor_and_moves_it) {
  // Two columns are left: 'a' and 'b' fill them, 'c' wraps to row 4, and the line feed puts 'd' at
  // the start of row 5.
  place_cursor(78, 3);
  console_puts("abc\nd");
  EXPECT_EQ(at(78, 3), 'a');
  EXPECT_EQ(at(79, 3), 'b');
  EXPECT_EQ(at(0, 4), 'c');
  EXPECT_EQ(at(0, 5), 'd');
  EXPECT_EQ(row(4, 3), "c..");
  EXPECT_EQ(block.screen_info.cursor_col, 1);
  EXPECT_EQ(block.screen_info.cursor_row, 5);
  // The whole log is four writes, so the hardware cursor is moved once per call, not once per
  // character.
  EXPECT_EQ(port_fake::log(), cursor_writes(5 * 80 + 1));
}

TEST_F(screen_test, empty_text_still_stores_and_shows_the_cursor) {
  place_cursor(10, 20);
  console_puts("");
  EXPECT_EQ(block.screen_info.cursor_col, 10);
  EXPECT_EQ(block.screen_info.cursor_row, 20);
  EXPECT_EQ(port_fake::log(), cursor_writes(20 * 80 + 10));  // 0x64A: both bytes matter
}

TEST_F(screen_test, the_last_row_scrolls_once_per_line_feed_and_on_overflow) {
  // Each row starts with its own letter, so the letter at the top tells how often the screen has
  // scrolled.
  for (uint32_t y = 0; y < lines; ++y) cells[2 * (y * columns)] = static_cast<uint8_t>('A' + y);
  place_cursor(0, lines - 1);
  console_puts("x\n\n");
  // Two line feeds scroll twice: row 0 now shows what was row 2, and 'x' has moved from row 24 to
  // row 22.
  EXPECT_EQ(at(0, 0), 'C');
  EXPECT_EQ(at(0, lines - 3), 'x');
  EXPECT_EQ(row(lines - 2), std::string(columns, ' '));
  EXPECT_EQ(row(lines - 1), std::string(columns, ' '));
  EXPECT_EQ(block.screen_info.cursor_row, lines - 1);

  // "01234" fills columns 75 to 79; '5' no longer fits and causes one scroll, which brings 'D' to
  // the top and leaves the cursor behind '9' in column 5.
  place_cursor(75, lines - 1);
  console_puts("0123456789");
  EXPECT_EQ(row(lines - 2).substr(75), "01234");
  EXPECT_EQ(row(lines - 1, 6), "56789 ");
  EXPECT_EQ(at(0, 0), 'D');
  EXPECT_EQ(block.screen_info.cursor_col, 5);
  EXPECT_EQ(block.screen_info.cursor_row, lines - 1);
}

TEST_F(screen_test, no_geometry_means_serial_output_only) {
  console_state.serial_port = 0x3F8;
  // Either dimension being 0 turns the screen off, so lines and columns are cleared in turn.
  console_state.lines = 0;
  place_cursor(1, 1);
  console_puts("a\nb");
  // On the serial line a line feed is preceded by a carriage return.
  EXPECT_EQ(serial_text(), "a\r\nb");
  EXPECT_EQ(row(1, 3), "...");
  EXPECT_EQ(port_fake::writes_to(0x3D4), std::vector<uint16_t>{});
  console_state.lines = lines;
  console_state.columns = 0;
  console_puts("c");
  EXPECT_EQ(port_fake::writes_to(0x3D4), std::vector<uint16_t>{});
  EXPECT_EQ(block.screen_info.cursor_col, 1);
}

TEST_F(screen_test, a_cursor_outside_the_screen_is_brought_back_onto_it) {
  struct {
    uint8_t col, row;
    uint32_t x, y;  // where the text lands
  } cases[] = {
      {80, 3, 0, 4},     // column past the end: the next row
      {200, 24, 0, 24},  // ... which scrolls on the last row
      {5, 25, 5, 24},    // row past the end: the last row
      {255, 255, 0, 24},
  };
  for (const auto &c : cases) {
    // Each case needs a fresh screen, since the text and scrolling of the one before would remain.
    SetUp();
    place_cursor(c.col, c.row);
    console_puts("Z");
    EXPECT_EQ(at(c.x, c.y), 'Z') << int(c.col) << "," << int(c.row);
    EXPECT_EQ(block.screen_info.cursor_col, c.x + 1);
    EXPECT_EQ(block.screen_info.cursor_row, c.y);
  }
}

class stop_test : public console_fixture {
 protected:
  void SetUp() override {
    console_fixture::SetUp();
    console_state.serial_port = 0x3F8;
  }
};

TEST_F(stop_test, warn_frames_the_message_in_blank_lines) {
  // The text is wrapped in two line feeds on either side, each sent as "\r\n".
  console_warn("careful");
  EXPECT_EQ(serial_text(), "\r\n\r\ncareful\r\n\r\n");
}

TEST_F(stop_test, fatal_error_prints_and_halts) {
  // fatal_error does not come back to its caller, so it runs inside a helper that reports whether
  // the halt was reached.
  bool halted = machine_fake::runs_to_halt([] { fatal_error("out of memory"); });
  EXPECT_TRUE(halted);
  // The message goes out framed like a warning, and the closing words follow with no line end of
  // their own.
  EXPECT_EQ(serial_text(), "\r\n\r\nout of memory\r\n\r\n -- System halted");
}

TEST_F(stop_test, a_silent_console_halts_without_any_port_access) {
  // Zeroed state means no serial port and no screen size, so both outputs are skipped and the
  // message is dropped, yet the halt must still come.
  console_state = {};
  EXPECT_TRUE(machine_fake::runs_to_halt([] { fatal_error("gone"); }));
  EXPECT_EQ(port_fake::log(), std::vector<access>{});
}

}  // namespace
