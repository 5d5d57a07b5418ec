// Test-only board driver: lends the C2 lines of a line register at an I/O
// base to the C2 port core, one port per call, as board drivers do. The
// register has one port per line: C2CK, the driven C2D level, the C2D
// direction, the sampled C2D level and the hand-over of the lines.
#include "module.h"

#include "c2port.h"
#include "kernel/io.h"

MODULE_DESCRIPTION("Test board for the C2 port core");

namespace {

constexpr unsigned CLOCK = 0, DATA = 1, DIR = 2, LINE = 3, ACCESS = 4;
constexpr int max_ports = 4;

struct board_port {
  c2port_board_ops ops;  // first: the port's record leads back here
  unsigned io;
  bool used;
};
board_port ports[max_ports];

unsigned io_of(c2port_device *dev) { return reinterpret_cast<board_port *>(dev->board_ops)->io; }

void board_set_access(c2port_device *dev, int on) { outb(on ? 1 : 0, io_of(dev) + ACCESS); }
void board_set_data_dir(c2port_device *dev, int dir) { outb(dir ? 1 : 0, io_of(dev) + DIR); }
int board_get_data_line(c2port_device *dev) { return inb(io_of(dev) + LINE) & 1; }
void board_set_data_line(c2port_device *dev, int level) { outb(level ? 1 : 0, io_of(dev) + DATA); }
void board_set_clock_line(c2port_device *dev, int level) { outb(level ? 1 : 0, io_of(dev) + CLOCK); }

// The full record, then one without each hook in record order.
const c2port_board_ops board_records[] = {
    {0, 0, board_set_access, board_set_data_dir, board_get_data_line, board_set_data_line,
     board_set_clock_line},
    {0, 0, nullptr, board_set_data_dir, board_get_data_line, board_set_data_line, board_set_clock_line},
    {0, 0, board_set_access, nullptr, board_get_data_line, board_set_data_line, board_set_clock_line},
    {0, 0, board_set_access, board_set_data_dir, nullptr, board_set_data_line, board_set_clock_line},
    {0, 0, board_set_access, board_set_data_dir, board_get_data_line, nullptr, board_set_clock_line},
    {0, 0, board_set_access, board_set_data_dir, board_get_data_line, board_set_data_line, nullptr},
};
constexpr unsigned no_record = 6;

}  // namespace

// missing: 1-5 leaves out that hook (in record order), 6 passes no record.
extern "C" c2port_device *c2board_register(const char *name, unsigned io, unsigned block_size,
                                           unsigned blocks, unsigned missing) {
  board_port *slot = nullptr;
  for (board_port &p : ports)
    if (!p.used) {
      slot = &p;
      break;
    }
  if (!slot) return nullptr;
  slot->io = io;
  slot->ops = board_records[missing < no_record ? missing : 0];
  slot->ops.flash_block_size = uint16_t(block_size);
  slot->ops.flash_blocks_num = uint16_t(blocks);
  c2port_device *dev =
      c2port_device_register(const_cast<char *>(name), missing == no_record ? nullptr : &slot->ops, slot);
  if (dev && reinterpret_cast<uintptr_t>(dev) < uintptr_t(-4095)) slot->used = true;
  return dev;
}
EXPORT_SYMBOL(c2board_register);

// The slot's record stays in use until the port is gone.
extern "C" void c2board_unregister(c2port_device *dev) {
  board_port *slot = dev ? reinterpret_cast<board_port *>(dev->board_ops) : nullptr;
  c2port_device_unregister(dev);
  if (slot) slot->used = false;
}
EXPORT_SYMBOL(c2board_unregister);
