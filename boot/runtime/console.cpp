// Text output on the serial console and the VGA text screen, the warning
// frame and the fatal stop.
#include "console.h"

#include "boot_params.h"
#include "boot_string.h"
#include "machine.h"
#include "port_io.h"

#if BOOT_TARGET
// Zero in the image file, but initialised data: the firmware roads find it
// zero without any clearing.
__attribute__((section(".data")))
#endif
struct console_state console_state;
uint16_t console_crtc_port;
uint32_t console_text_buffer;

namespace {

uint8_t *text_cell(uint32_t x, uint32_t y) {
  return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(console_text_buffer)) +
         2 * (y * console_state.columns + x);
}

void screen_scroll() {
  uint32_t columns = console_state.columns;
  uint32_t lines = console_state.lines;
  uint8_t *screen = text_cell(0, 0);
  memmove(screen, screen + 2 * columns, (lines - 1) * columns * 2);
  for (uint32_t x = 0; x < columns; ++x) *text_cell(x, lines - 1) = ' ';
}

void next_row(uint32_t &x, uint32_t &y) {
  x = 0;
  if (y + 1 < console_state.lines)
    ++y;
  else
    screen_scroll();
}

void move_hardware_cursor(uint32_t x, uint32_t y) {
  uint32_t p = y * console_state.columns + x;
  port_io_hooks.port_out8(14, console_crtc_port);
  port_io_hooks.port_out8(static_cast<uint8_t>(p >> 8), console_crtc_port + 1);
  port_io_hooks.port_out8(15, console_crtc_port);
  port_io_hooks.port_out8(static_cast<uint8_t>(p), console_crtc_port + 1);
}

}  // namespace

void console_puts(const char *text) {
  if (console_state.serial_port) {
    for (const char *c = text; *c; ++c) {
      if (*c == '\n') serial_putc('\r');
      serial_putc(*c);
    }
  }
  if (!console_state.lines || !console_state.columns) return;
  struct screen_info &screen = boot_parameter_ptr->screen_info;
  uint32_t x = screen.cursor_col;
  uint32_t y = screen.cursor_row;
  // A cursor handed over outside the screen would address memory beyond
  // the text buffer: bring it back to the start of a row on the screen.
  if (y >= console_state.lines) y = console_state.lines - 1;
  if (x >= console_state.columns) next_row(x, y);
  for (; *text; ++text) {
    if (*text != '\n') {
      *text_cell(x, y) = *text;
      if (++x < console_state.columns) continue;
    }
    next_row(x, y);
  }
  screen.cursor_col = static_cast<uint8_t>(x);
  screen.cursor_row = static_cast<uint8_t>(y);
  move_hardware_cursor(x, y);
}

void console_warn(const char *message) {
  console_puts("\n\n");
  console_puts(message);
  console_puts("\n\n");
}

void fatal_error(const char *message) {
  console_warn(message);
  console_puts(" -- System halted");
  machine_halt();
}
