// The 16550 serial console and its set-up from the command line.
#include "boot_string.h"
#include "cmdline.h"
#include "console.h"
#include "machine.h"
#include "parse_number.h"
#include "port_io.h"

const uint16_t serial_port_bases[2] = {0x3F8, 0x2F8};

namespace {

enum uart_register : uint16_t {
  uart_data = 0,              // divisor low byte while the latch is open
  uart_interrupt_enable = 1,  // divisor high byte while the latch is open
  uart_fifo_control = 2,
  uart_line_control = 3,
  uart_modem_control = 4,
  uart_line_status = 5,
};

constexpr uint8_t line_8n1 = 0x03;
constexpr uint8_t divisor_latch = 0x80;
constexpr uint8_t modem_dtr_rts = 0x03;
constexpr uint8_t transmitter_empty = 0x20;
constexpr uint32_t uart_clock_rate = 115200;
constexpr int32_t default_baud = 9600;
constexpr uint32_t transmit_polls = 65535;

uint8_t uart_in(uint16_t port, uart_register reg) { return port_io_hooks.port_in8(port + reg); }

void uart_out(uint16_t port, uart_register reg, uint8_t value) { port_io_hooks.port_out8(value, port + reg); }

// A rate read from the command line; zero, also after narrowing to the
// signed width serial_setup divides by, or no digit gives the default.
int32_t parse_baud(const char *text) {
  char *end;
  int32_t baud = static_cast<int32_t>(parse_ull(text, &end, 0));
  return end == text || !baud ? default_baud : baud;
}

// A port number read with parse_ull; 0 for none or one beyond the 16-bit
// port space, which no port instruction can reach.
uint16_t port_number(uint64_t value) { return value > 0xFFFF ? 0 : static_cast<uint16_t>(value); }

// The rate the UART is programmed for, from its divisor latch.
int32_t current_baud(uint16_t port) {
  uint8_t lcr = uart_in(port, uart_line_control);
  uart_out(port, uart_line_control, lcr | divisor_latch);
  uint32_t low = uart_in(port, uart_data);
  uint32_t high = uart_in(port, uart_interrupt_enable);
  uart_out(port, uart_line_control, lcr);
  uint32_t divisor = high * 256 + low;
  // A zero divisor names no rate; take the default one.
  return divisor ? static_cast<int32_t>(uart_clock_rate / divisor) : default_baud;
}

// "earlyprintk": serial[,0xPORT|,ttySn][,baud], or [,]ttySn[,baud].
void setup_from_earlyprintk() {
  char arg[32];
  if (cmdline_get_option("earlyprintk", arg, sizeof(arg)) <= 0) return;
  uint16_t port = 0;
  const char *pos = arg;
  bool port_given = false;
  if (!strncmp(arg, "serial", 6)) {
    port = serial_port_bases[0];
    pos = arg + 6;
    if (*pos == ',') {
      ++pos;
      if (!strncmp(pos, "0x", 2)) {
        char *end;
        uint64_t value = parse_ull(pos, &end, 16);
        if (value > 0xFFFF) return;
        if (value && end != pos + 2) {
          port = static_cast<uint16_t>(value);
          pos = end;
        }
        port_given = true;
      }
    }
  } else if (*arg == ',') {
    pos = arg + 1;
  }
  if (!port_given && !strncmp(pos, "ttyS", 4)) {
    port = serial_port_bases[pos[4] == '1' ? 1 : 0];
    // Step over the unit digit, but never over the value's NUL.
    pos += pos[4] ? 5 : 4;
  }
  if (*pos == ',') ++pos;
  int32_t baud = parse_baud(pos);
  if (port) serial_setup(port, baud);
}

// "console": uart8250,io,PORT[,baud] or uart,io,PORT[,baud].
void setup_from_console() {
  char arg[64];
  if (cmdline_get_option("console", arg, sizeof(arg)) <= 0) return;
  const char *number;
  if (!strncmp(arg, "uart8250,io,", 12))
    number = arg + 12;
  else if (!strncmp(arg, "uart,io,", 8))
    number = arg + 8;
  else
    return;
  char *end;
  uint16_t port = port_number(parse_ull(number, &end, 0));
  if (!port) return;
  int32_t baud = *end == ',' ? parse_baud(end + 1) : current_baud(port);
  serial_setup(port, baud);
}

}  // namespace

void serial_putc(uint8_t ch) {
  uint16_t port = static_cast<uint16_t>(console_state.serial_port);
  for (uint32_t polls = 1; !(uart_in(port, uart_line_status) & transmitter_empty); ++polls) {
    if (polls == transmit_polls) break;
    cpu_pause();
  }
  uart_out(port, uart_data, ch);
}

void serial_setup(uint16_t port, int32_t baud) {
  uart_out(port, uart_line_control, line_8n1);
  uart_out(port, uart_interrupt_enable, 0);
  uart_out(port, uart_fifo_control, 0);
  uart_out(port, uart_modem_control, modem_dtr_rts);
  int32_t divisor = static_cast<int32_t>(uart_clock_rate) / baud;
  uint8_t lcr = uart_in(port, uart_line_control);
  uart_out(port, uart_line_control, lcr | divisor_latch);
  uart_out(port, uart_data, static_cast<uint8_t>(divisor));
  uart_out(port, uart_interrupt_enable, static_cast<uint8_t>(divisor >> 8));
  uart_out(port, uart_line_control, lcr & ~divisor_latch);
  console_state.serial_port = port;
}

void early_console_setup() {
  setup_from_earlyprintk();
  if (console_state.serial_port) return;
  setup_from_console();
}
