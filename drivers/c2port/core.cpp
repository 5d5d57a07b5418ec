// Silicon Labs C2 programming ports. The processor drives the two C2 lines
// through the board driver's hooks: clock strobes, the four C2 transactions,
// the reset pulse and the flash-programming commands, reached through the
// attribute files of one class device per port.
#include "module.h"

#include "c2port.h"
#include "kernel/device_class.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "kernel/idr.h"
#include "kernel/irqflags.h"
#include "kernel/printk.h"
#include "kernel/slab.h"
#include "kernel/spinlock.h"
#include "kernel/sprintf.h"
#include "kernel/string.h"
#include "kernel/time.h"

// Drives the two-wire C2 protocol in software and offers each port to user space as attribute
// files. The code builds up from clock strobes to bits, bytes, the four address and data
// transactions, then flash commands with their busy and ready polls, and last the file handlers. A
// port starts with both flags clear: access has to be written first, then flash_access, before
// erase and flash_data work. Handlers that use the wires hold port_lock for the whole exchange,
// because the device remembers the selected address between transactions.
#define DRIVER_VERSION "0.51.0"

MODULE_DESCRIPTION("Silicon Labs C2 port support v. " DRIVER_VERSION);

namespace {

// C2 registers.
constexpr uint8_t C2PORT_DEVICEID = 0x00;
constexpr uint8_t C2PORT_REVID = 0x01;
constexpr uint8_t C2PORT_FPCTL = 0x02;
constexpr uint8_t C2PORT_FPDAT = 0xB4;

// Flash-programming commands and the reply that accepts one.
constexpr uint8_t C2PORT_DEVICE_ERASE = 0x03;
constexpr uint8_t C2PORT_BLOCK_READ = 0x06;
constexpr uint8_t C2PORT_BLOCK_WRITE = 0x07;
constexpr uint8_t C2PORT_COMMAND_OK = 0x0D;

// Status byte of an address read.
constexpr uint8_t C2PORT_OUTREADY = 0x01;
constexpr uint8_t C2PORT_INBUSY = 0x02;

// One wait poll takes at least 3 us, a 2 us strobe and a 1 us pause, so the device gets at least
// 60 us.
constexpr int C2PORT_WAIT_POLLS = 20;
constexpr int C2PORT_INBUSY_POLLS = 20;
// A status poll is 12 strobes of at least 2 us plus a 1 us pause, about 25 us. That makes this
// limit at least 250 ms, against 500 us for the busy polls; it also has to cover the wait at the
// end of an erase.
constexpr int C2PORT_OUTREADY_POLLS = 10000;
// Small enough for the single count byte of a block command.
constexpr size_t C2PORT_BLOCK_BYTES = 128;  // per block command
constexpr size_t C2PORT_FLASH_MAX = 65536;  // offsets travel as 16 bits

device_class *c2port_class;
// Hands out port numbers. Its lock covers registration and removal of different ports, which no
// port_lock could do.
DEFINE_IDR(c2port_idr);
spinlock_t c2port_idr_lock;

// The driver data is the port pointer given to device_create at registration.
c2port_device *port_of(device *dev) { return static_cast<c2port_device *>(dev_get_drvdata(dev)); }

// The product of two u16 values, kept unsigned so it cannot overflow.
size_t flash_size(const c2port_board_ops *ops) {
  // The largest product, 65535 * 65535 = 4294836225, still fits 32 bits.
  return size_t(ops->flash_block_size) * ops->flash_blocks_num;
}

size_t flash_size(const c2port_device *port) { return flash_size(port->board_ops); }

// C2CK held low for 25 us resets the device.
void c2port_reset(c2port_device *port) {
  c2port_board_ops *ops = port->board_ops;
  // Interrupts are turned back on unconditionally afterwards, so the caller must not arrive with
  // them disabled.
  local_irq_disable();
  ops->set_clock_line(port, 0);
  const_udelay(25);
  ops->set_clock_line(port, 1);
  local_irq_enable();
  const_udelay(1);
}

// The low phase must stay short, or the device takes it for a reset.
void c2port_strobe_ck(c2port_device *port) {
  c2port_board_ops *ops = port->board_ops;
  // An interrupt in the low phase could stretch it towards the 25 us of a reset. As in
  // c2port_reset, the caller needs interrupts enabled on entry.
  local_irq_disable();
  ops->set_clock_line(port, 0);
  const_udelay(1);
  ops->set_clock_line(port, 1);
  local_irq_enable();
  const_udelay(1);
}

void c2port_send_bit(c2port_device *port, int bit) {
  // The level has to be on C2D before the clock pulse that passes it to the device.
  port->board_ops->set_data_line(port, bit);
  c2port_strobe_ck(port);
}

void c2port_send_byte(c2port_device *port, uint8_t byte) {
  // Least significant bit first: 0xB4 goes out as 0, 0, 1, 0, 1, 1, 0, 1.
  for (int i = 0; i < 8; ++i) c2port_send_bit(port, (byte >> i) & 1);
}

// The first bit on the wire is the least significant.
uint8_t c2port_receive_byte(c2port_device *port) {
  uint8_t byte = 0;
  for (int i = 0; i < 8; ++i) {
    // Each new bit enters at the top and moves down, so the first one, set as 0x80, has become
    // 0x01 after seven more shifts.
    byte >>= 1;
    c2port_strobe_ck(port);
    if (port->board_ops->get_data_line(port)) byte |= 0x80;
  }
  return byte;
}

// Selects the register that later data transactions use; the choice holds until the next address
// write. The instruction bits also go low bit first.
void c2port_write_ar(c2port_device *port, uint8_t address) {
  c2port_board_ops *ops = port->board_ops;
  c2port_strobe_ck(port);  // START
  ops->set_data_dir(port, 0);
  c2port_send_bit(port, 1);  // INS 3
  c2port_send_bit(port, 1);
  c2port_send_byte(port, address);
  // C2D is released before STOP, so the host no longer drives it when the frame ends.
  ops->set_data_dir(port, 1);
  c2port_strobe_ck(port);  // STOP
}

// Returns the status byte, not the address written before, and leaves the selected register as it
// was. That is why it can be polled between data bytes.
void c2port_read_ar(c2port_device *port, uint8_t *status) {
  c2port_board_ops *ops = port->board_ops;
  c2port_strobe_ck(port);  // START
  ops->set_data_dir(port, 0);
  c2port_send_bit(port, 0);  // INS 2
  c2port_send_bit(port, 1);
  // The host lets go of C2D before the first data strobe, or both sides would drive the line.
  ops->set_data_dir(port, 1);
  *status = c2port_receive_byte(port);
  c2port_strobe_ck(port);  // STOP
}

// The device holds C2D low until it has taken or prepared the data byte.
int c2port_wait(c2port_device *port) {
  for (int i = 0; i < C2PORT_WAIT_POLLS; ++i) {
    // The strobe comes before the test because the device moves on only with the clock.
    c2port_strobe_ck(port);
    if (port->board_ops->get_data_line(port)) return 0;
    const_udelay(1);
  }
  return -EIO;
}

int c2port_write_dr(c2port_device *port, uint8_t data) {
  c2port_board_ops *ops = port->board_ops;
  c2port_strobe_ck(port);  // START
  ops->set_data_dir(port, 0);
  c2port_send_bit(port, 1);  // INS 1
  c2port_send_bit(port, 0);
  c2port_send_bit(port, 0);  // LENGTH 0: one byte
  c2port_send_bit(port, 0);
  c2port_send_byte(port, data);
  // The line has to be an input before c2port_wait can see the device's answer on it.
  ops->set_data_dir(port, 1);
  // A device that never answers gets no STOP; the next START begins anew.
  if (c2port_wait(port) < 0) return -EIO;
  c2port_strobe_ck(port);  // STOP
  return 0;
}

int c2port_read_dr(c2port_device *port, uint8_t *data) {
  c2port_board_ops *ops = port->board_ops;
  c2port_strobe_ck(port);  // START
  ops->set_data_dir(port, 0);
  c2port_send_bit(port, 0);  // INS 0
  c2port_send_bit(port, 0);
  c2port_send_bit(port, 0);  // LENGTH 0: one byte
  c2port_send_bit(port, 0);
  ops->set_data_dir(port, 1);
  // On a timeout the caller's byte is left unwritten, so it must not be used after an error.
  if (c2port_wait(port) < 0) return -EIO;
  *data = c2port_receive_byte(port);
  c2port_strobe_ck(port);  // STOP
  return 0;
}

// Waits until the device has taken the last byte written; -EIO means it was still busy after the
// last poll.
int c2port_poll_in_busy(c2port_device *port) {
  uint8_t status;
  for (int i = 0; i < C2PORT_INBUSY_POLLS; ++i) {
    c2port_read_ar(port, &status);
    if (!(status & C2PORT_INBUSY)) return 0;
    const_udelay(1);
  }
  return -EIO;
}

// Waits until the device has a byte to be read, or has finished the work that ends in one.
int c2port_poll_out_ready(c2port_device *port) {
  uint8_t status;
  for (int i = 0; i < C2PORT_OUTREADY_POLLS; ++i) {
    c2port_read_ar(port, &status);
    if (status & C2PORT_OUTREADY) return 0;
    const_udelay(1);
  }
  return -EIO;
}

// A byte for the programming interface, taken before the next one goes.
int c2port_send_param(c2port_device *port, uint8_t byte) {
  c2port_write_dr(port, byte);
  return c2port_poll_in_busy(port);
}

int c2port_read_reply(c2port_device *port) {
  uint8_t reply;
  int ret = c2port_poll_out_ready(port);
  if (ret < 0) return ret;
  ret = c2port_read_dr(port, &reply);
  if (ret < 0) return ret;
  // A reply other than 0x0D is a refusal and gives -EBUSY, while a device that stays silent gives
  // -EIO.
  return reply == C2PORT_COMMAND_OK ? 0 : -EBUSY;
}

int c2port_command(c2port_device *port, uint8_t code) {
  // Selects the data register once; the parameters, replies and data bytes that follow depend on
  // no other address being written in between.
  c2port_write_ar(port, C2PORT_FPDAT);
  int ret = c2port_send_param(port, code);
  if (ret < 0) return ret;
  return c2port_read_reply(port);
}

// Offset high byte, low byte and count, then the device's second reply.
int c2port_block_command(c2port_device *port, uint8_t code, size_t offset, uint8_t count) {
  int ret = c2port_command(port, code);
  if (ret < 0) return ret;
  // Offset 0x1234 goes as 0x12, then 0x34. The caller has already kept it below the flash size, so
  // no higher bits are lost.
  ret = c2port_send_param(port, uint8_t(offset >> 8));
  if (ret < 0) return ret;
  ret = c2port_send_param(port, uint8_t(offset));
  if (ret < 0) return ret;
  ret = c2port_send_param(port, count);
  if (ret < 0) return ret;
  return c2port_read_reply(port);
}

int c2port_erase(c2port_device *port) {
  static const uint8_t keys[] = {0xDE, 0xAD, 0xA5};
  int ret = c2port_command(port, C2PORT_DEVICE_ERASE);
  if (ret < 0) return ret;
  // The keys go in this order once the command is accepted, and a failed one ends the erase early.
  for (uint8_t key : keys) {
    ret = c2port_send_param(port, key);
    if (ret < 0) return ret;
  }
  // The byte that then stands ready is not read.
  return c2port_poll_out_ready(port);
}

// Offsets are compared unsigned: a negative one lies beyond the flash.
ssize_t c2port_read_block(c2port_device *port, char *buf, loff_t offset, size_t count) {
  size_t size = flash_size(port);
  // An offset at or past the end reads as end of file. Testing it first also keeps the subtraction
  // below from wrapping.
  if (static_cast<unsigned long long>(offset) >= size) return 0;
  size_t n = count;
  // With 4096 bytes of flash, offset 4000 and count 200, 96 bytes remain and n becomes 96.
  if (n > size - size_t(offset)) n = size - size_t(offset);
  if (n > C2PORT_BLOCK_BYTES) n = C2PORT_BLOCK_BYTES;
  // An empty request ends here without sending a command.
  if (n == 0) return 0;

  int ret = c2port_block_command(port, C2PORT_BLOCK_READ, size_t(offset), uint8_t(n));
  if (ret < 0) return ret;
  for (size_t i = 0; i < n; ++i) {
    // Each byte needs its own ready wait. If one fails, the error replaces the count, even though
    // earlier bytes are already in buf.
    ret = c2port_poll_out_ready(port);
    if (ret < 0) return ret;
    uint8_t byte;
    ret = c2port_read_dr(port, &byte);
    if (ret < 0) return ret;
    buf[i] = char(byte);
  }
  return ssize_t(n);
}

ssize_t c2port_write_block(c2port_device *port, const char *buf, loff_t offset, size_t count) {
  size_t size = flash_size(port);
  // Unlike a read, a write past the end is an error, since returning 0 would not tell the writer
  // that nothing can follow.
  if (static_cast<unsigned long long>(offset) >= size) return -EINVAL;
  // Longer requests are cut to one block and the short count is returned: 300 bytes take three
  // calls of 128, 128 and 44.
  size_t n = count < C2PORT_BLOCK_BYTES ? count : C2PORT_BLOCK_BYTES;
  if (n > size - size_t(offset)) n = size - size_t(offset);

  int ret = c2port_block_command(port, C2PORT_BLOCK_WRITE, size_t(offset), uint8_t(n));
  if (ret < 0) return ret;
  for (size_t i = 0; i < n; ++i) {
    ret = c2port_write_dr(port, uint8_t(buf[i]));
    if (ret < 0) return ret;
    // The next byte may go only after the device has taken this one.
    ret = c2port_poll_in_busy(port);
    if (ret < 0) return ret;
  }
  // The count is reported only after the device signals that the block is finished.
  ret = c2port_poll_out_ready(port);
  if (ret < 0) return ret;
  return ssize_t(n);
}

bool c2port_ready(const c2port_device *port, bool programming) {
  return port->access && (!programming || port->flash_access);
}

// Takes port_lock for an operation that needs the lines and, when
// programming, flash access. The early test answers at once; the test
// under the lock catches an "access 0" that got the lock first.
int c2port_lock_ready(c2port_device *port, bool programming) {
  if (!c2port_ready(port, programming)) return -EBUSY;
  // On 0 the caller owns port_lock and has to release it; on -EBUSY it is not held.
  mutex_lock(&port->port_lock);
  if (c2port_ready(port, programming)) return 0;
  mutex_unlock(&port->port_lock);
  return -EBUSY;
}

int c2port_enable_flash_access(c2port_device *port, int status) {
  // Runs with port_lock held, so access cannot change during the sequence.
  if (!port->access) return -EBUSY;
  port->flash_access = status ? 1 : 0;
  // Switching off only clears the flag; nothing is sent to the device.
  if (!status) return 0;
  // One address write serves both data writes, whose order matters.
  c2port_write_ar(port, C2PORT_FPCTL);
  int ret = c2port_write_dr(port, 0x02);
  if (ret < 0) return ret;
  ret = c2port_write_dr(port, 0x01);
  if (ret < 0) return ret;
  // The device needs this long before it takes programming commands.
  mdelay(25);
  return 0;
}

// Attribute handlers. Messages go to the handler's own device, which is the
// port's class device.

ssize_t c2port_show_name(device *dev, device_attribute *, char *buf) {
  // Name and board_ops are set at registration and not changed afterwards, so these handlers read
  // them without the lock.
  return sprintf(buf, "%s\n", port_of(dev)->name);
}

ssize_t c2port_show_flash_blocks_num(device *dev, device_attribute *, char *buf) {
  return sprintf(buf, "%d\n", port_of(dev)->board_ops->flash_blocks_num);
}

ssize_t c2port_show_flash_block_size(device *dev, device_attribute *, char *buf) {
  return sprintf(buf, "%d\n", port_of(dev)->board_ops->flash_block_size);
}

ssize_t c2port_show_flash_size(device *dev, device_attribute *, char *buf) {
  // Registration limits the size to 65536, so it fits an int.
  return sprintf(buf, "%d\n", int(flash_size(port_of(dev))));
}

ssize_t access_show(device *dev, device_attribute *, char *buf) {
  return sprintf(buf, "%d\n", port_of(dev)->access);
}

ssize_t access_store(device *dev, device_attribute *, const char *buf, size_t count) {
  c2port_device *port = port_of(dev);
  c2port_board_ops *ops = port->board_ops;
  int status;
  if (sscanf(buf, "%d", &status) != 1) return -EINVAL;

  mutex_lock(&port->port_lock);
  // Reduced to 0 or 1 because the field is one bit wide: storing 2 directly would leave 0.
  port->access = status ? 1 : 0;
  if (port->access) {
    // C2CK idles high and C2D starts released.
    ops->set_clock_line(port, 1);
    ops->set_access(port, 1);
    ops->set_data_dir(port, 1);
  } else {
    ops->set_access(port, 0);
  }
  mutex_unlock(&port->port_lock);
  return ssize_t(count);
}

ssize_t c2port_store_reset(device *dev, device_attribute *, const char *, size_t count) {
  c2port_device *port = port_of(dev);
  // A reset needs only the lines, not flash access.
  int ret = c2port_lock_ready(port, false);
  if (ret < 0) return ret;
  c2port_reset(port);
  // A reset ends the programming set-up, so flash_access has to be written again before the next
  // erase or transfer.
  port->flash_access = 0;
  mutex_unlock(&port->port_lock);
  return ssize_t(count);
}

ssize_t c2port_show_register(device *dev, uint8_t address, char *buf) {
  c2port_device *port = port_of(dev);
  int ret = c2port_lock_ready(port, false);
  if (ret < 0) return ret;
  // Address write and data read stay under one lock, or another handler could select a different
  // register between them.
  c2port_write_ar(port, address);
  uint8_t data;
  ret = c2port_read_dr(port, &data);
  if (ret < 0) {
    mutex_unlock(&port->port_lock);
    dev_err(dev, "cannot read from %s\n", port->name);
    return ret;
  }
  ssize_t len = sprintf(buf, "%d\n", data);
  mutex_unlock(&port->port_lock);
  return len;
}

ssize_t c2port_show_dev_id(device *dev, device_attribute *, char *buf) {
  return c2port_show_register(dev, C2PORT_DEVICEID, buf);
}

ssize_t c2port_show_rev_id(device *dev, device_attribute *, char *buf) {
  return c2port_show_register(dev, C2PORT_REVID, buf);
}

ssize_t c2port_show_flash_access(device *dev, device_attribute *, char *buf) {
  return sprintf(buf, "%d\n", port_of(dev)->flash_access);
}

ssize_t c2port_store_flash_access(device *dev, device_attribute *, const char *buf, size_t count) {
  c2port_device *port = port_of(dev);
  int status;
  if (sscanf(buf, "%d", &status) != 1) return -EINVAL;

  mutex_lock(&port->port_lock);
  // The helper tests access itself, under the lock, so c2port_lock_ready is not used here.
  int ret = c2port_enable_flash_access(port, status);
  mutex_unlock(&port->port_lock);
  if (ret < 0) {
    dev_err(dev, "cannot enable %s flash programming\n", port->name);
    return ret;
  }
  return ssize_t(count);
}

ssize_t c2port_store_flash_erase(device *dev, device_attribute *, const char *, size_t count) {
  c2port_device *port = port_of(dev);
  // Needs both flags, and keeps the lock until the device has finished or timed out.
  int ret = c2port_lock_ready(port, true);
  if (ret < 0) return ret;
  ret = c2port_erase(port);
  mutex_unlock(&port->port_lock);
  if (ret < 0) {
    dev_err(dev, "cannot erase %s flash\n", port->name);
    return ret;
  }
  return ssize_t(count);
}

ssize_t c2port_read_flash_data(file *, device *dev, const bin_attribute *, char *buf, loff_t offset,
                               size_t count) {
  c2port_device *port = port_of(dev);
  ssize_t ret = c2port_lock_ready(port, true);
  if (ret < 0) return ret;
  // Passes on a byte count, 0 at the end of the flash, or a negative errno; only the last is
  // logged.
  ret = c2port_read_block(port, buf, offset, count);
  mutex_unlock(&port->port_lock);
  if (ret < 0) dev_err(dev, "cannot read %s flash\n", port->name);
  return ret;
}

ssize_t c2port_write_flash_data(file *, device *dev, const bin_attribute *, char *buf, loff_t offset,
                                size_t count) {
  c2port_device *port = port_of(dev);
  ssize_t ret = c2port_lock_ready(port, true);
  if (ret < 0) return ret;
  ret = c2port_write_block(port, buf, offset, count);
  mutex_unlock(&port->port_lock);
  if (ret < 0) dev_err(dev, "cannot write %s flash\n", port->name);
  return ret;
}

DEVICE_ATTR(name, 0444, c2port_show_name, nullptr);
DEVICE_ATTR(flash_blocks_num, 0444, c2port_show_flash_blocks_num, nullptr);
DEVICE_ATTR(flash_block_size, 0444, c2port_show_flash_block_size, nullptr);
DEVICE_ATTR(flash_size, 0444, c2port_show_flash_size, nullptr);
DEVICE_ATTR_RW(access);
// Mode 0200 makes this write-only; the written text is ignored, as the write itself is the
// trigger.
DEVICE_ATTR(reset, 0200, nullptr, c2port_store_reset);
DEVICE_ATTR(dev_id, 0444, c2port_show_dev_id, nullptr);
DEVICE_ATTR(rev_id, 0444, c2port_show_rev_id, nullptr);
DEVICE_ATTR(flash_access, 0644, c2port_show_flash_access, c2port_store_flash_access);
DEVICE_ATTR(flash_erase, 0200, nullptr, c2port_store_flash_erase);

attribute *c2port_attrs[] = {
    &dev_attr_name.attr,
    &dev_attr_flash_blocks_num.attr,
    &dev_attr_flash_block_size.attr,
    &dev_attr_flash_size.attr,
    &dev_attr_access.attr,
    &dev_attr_reset.attr,
    &dev_attr_dev_id.attr,
    &dev_attr_rev_id.attr,
    &dev_attr_flash_access.attr,
    &dev_attr_flash_erase.attr,
    nullptr,
};

// The size is 0 here because it differs from port to port; c2port_bin_attr_size supplies the real
// one.
BIN_ATTR(flash_data, 0644, c2port_read_flash_data, c2port_write_flash_data, 0);

const bin_attribute *const c2port_bin_attrs[] = {&bin_attr_flash_data, nullptr};

size_t c2port_bin_attr_size(device *dev, const bin_attribute *attr, int) {
  // Gives the file the length of this port's own flash; other attributes would keep their fixed
  // size.
  if (attr == &bin_attr_flash_data) return flash_size(port_of(dev));
  return attr->size;
}

const attribute_group c2port_group = {nullptr, c2port_attrs, c2port_bin_attrs, c2port_bin_attr_size};

const attribute_group *c2port_groups[] = {&c2port_group, nullptr};

}  // namespace

extern "C" c2port_device *c2port_device_register(char *name, c2port_board_ops *ops, void *) {
  // All five hooks are checked once here, so the transaction code calls them without testing for
  // null.
  if (!ops || !ops->set_access || !ops->set_data_dir || !ops->get_data_line || !ops->set_data_line ||
      !ops->set_clock_line)
    return static_cast<c2port_device *>(ERR_PTR(-EINVAL));
  // Every offset a command can reach must fit its 16 bits on the wire.
  size_t size = flash_size(ops);
  // Exactly 65536 bytes is allowed, since the last offset is then 0xFFFF.
  if (size > C2PORT_FLASH_MAX) {
    printk(KERN_ERR "c2port: %s flash of %zu bytes is larger than the %zu a port can address\n", name, size,
           C2PORT_FLASH_MAX);
    return static_cast<c2port_device *>(ERR_PTR(-EINVAL));
  }

  auto *port = static_cast<c2port_device *>(kzalloc(sizeof(c2port_device), GFP_KERNEL));
  if (!port) return static_cast<c2port_device *>(ERR_PTR(-ENOMEM));

  // Memory is set aside while sleeping is still allowed, because the allocation under the spinlock
  // must not sleep.
  idr_preload(GFP_KERNEL);
  spin_lock_irq(&c2port_idr_lock);
  // Takes the lowest free number from 0 up, with no upper limit set.
  int ret = idr_alloc(&c2port_idr, port, 0, 0, GFP_NOWAIT);
  spin_unlock_irq(&c2port_idr_lock);
  idr_preload_end();
  if (ret < 0) {
    kfree(port);
    return static_cast<c2port_device *>(ERR_PTR(ret));
  }
  port->id = ret;
  port->board_ops = ops;
  // Measured within the field first, so the copy reads nothing past it.
  size_t name_len = strnlen(name, sizeof port->name);
  // The size includes the terminator: "abc" gives 4, and a name of 32 or more characters is cut to
  // 31.
  sized_strscpy(port->name, name, name_len < sizeof port->name ? name_len + 1 : sizeof port->name);
  mutex_init_generic(&port->port_lock);
  port->access = 0;
  port->flash_access = 0;
  ops->set_access(port, 0);  // the lines stay with the board

  // The attribute files appear with the device, so the lock, flags and hooks have to be set up
  // before this call.
  device *class_dev = device_create(c2port_class, nullptr, 0, port, "c2port%d", port->id);
  if (IS_ERR(class_dev)) {
    // Undoes the registration in reverse: the number is given back before the port it refers to is
    // freed.
    spin_lock_irq(&c2port_idr_lock);
    idr_remove(&c2port_idr, unsigned(port->id));
    spin_unlock_irq(&c2port_idr_lock);
    kfree(port);
    return static_cast<c2port_device *>(static_cast<void *>(class_dev));
  }
  // Handlers may already be running by now, which is why they log through their own device and not
  // this field.
  port->class_dev = class_dev;

  dev_info(class_dev, "C2 port %s added\n", name);
  dev_info(class_dev, "%s flash has %d blocks x %d bytes (%d bytes total)\n", name, ops->flash_blocks_num,
           ops->flash_block_size, int(flash_size(port)));
  return port;
}
EXPORT_SYMBOL(c2port_device_register);

extern "C" void c2port_device_unregister(c2port_device *port) {
  if (!port) return;
  // Logged first, while the class device still exists.
  dev_info(port->class_dev, "C2 port %s removed\n", port->name);
  // The number stays taken until "c2port<id>" is gone.
  device_unregister(port->class_dev);
  spin_lock_irq(&c2port_idr_lock);
  idr_remove(&c2port_idr, unsigned(port->id));
  spin_unlock_irq(&c2port_idr_lock);
  // Freed last: device_unregister has removed the files and waited for running handlers, and the
  // IDR no longer points here.
  kfree(port);
}
EXPORT_SYMBOL(c2port_device_unregister);

static int __init c2port_init(void) {
  printk(KERN_INFO "Silicon Labs C2 port support v. " DRIVER_VERSION);
  c2port_class = class_create("c2port");
  if (IS_ERR(c2port_class)) {
    printk(KERN_ERR "c2port: failed to allocate class\n");
    return int(PTR_ERR(c2port_class));
  }
  // Set before a port can register, so that each device_create also creates the attribute files.
  c2port_class->dev_groups = c2port_groups;
  return 0;
}
module_init(c2port_init);

// Modules that use the exported functions keep this one loaded, so the class goes only after they
// have.
static void __exit c2port_exit(void) { class_destroy(c2port_class); }
module_exit(c2port_exit);
