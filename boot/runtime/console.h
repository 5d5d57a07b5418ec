// Early console: a 16550 serial port chosen on the command line and the VGA
// text screen described by the block's screen_info.
#pragma once
#include <stdint.h>

// The console's globals. Columns, lines and serial port live in the
// initialised data (0 in the image, so the firmware roads print nothing);
// the CRTC port and text buffer in the zero-initialised data.
struct console_state {
  uint32_t columns;
  uint32_t lines;
  uint32_t serial_port;  // 0 = no serial console
};
extern console_state console_state;
extern uint16_t console_crtc_port;
extern uint32_t console_text_buffer;

// Ports of ttyS0 and ttyS1.
extern const uint16_t serial_port_bases[2];

void serial_putc(uint8_t ch);
// Programs the UART and makes it the serial console.
void serial_setup(uint16_t port, int32_t baud);
// Sets the serial console up from "earlyprintk", else "console".
void early_console_setup();
void console_puts(const char *text);
// The message between blank lines.
void console_warn(const char *message);
// The only failure exit of the decompressor: message, then halt for ever.
[[noreturn]] void fatal_error(const char *message);
