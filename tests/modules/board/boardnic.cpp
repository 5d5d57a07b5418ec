// Test-only board driver for an NS8390 board with 16 KiB of buffer memory
// at pages 0x40-0x7F, a byte-wide remote-DMA data port at +0x10 and a reset
// port at +0x1F. It builds on ringnic's exports, as board drivers do.
#include "module.h"

#include "ethernet/ringnic/ringnic.h"
#include "kernel/errno.h"
#include "kernel/io.h"
#include "kernel/string.h"

// Brings up one NS8390 board and lends ringnic the hooks that reach its hardware: reset, header
// read, and copies to and from buffer memory. Every memory access follows one path: remote_setup
// programs the transfer, the data port moves the bytes, and remote_finish waits for completion.
// Init fills in the hooks and page limits before it calls NSringnic_init and registers the device;
// board_dev then keeps the device for the exit function.
MODULE_DESCRIPTION("Test board for the NS8390 library");

static int io = 0x300;
MODULE_PARM_DESC(io, "I/O base address");
module_param(io, int, 0444);
static int irq = 5;
MODULE_PARM_DESC(irq, "Interrupt line");
module_param(irq, int, 0444);

namespace {

constexpr unsigned CMD = 0x00, ISR = 0x07, RSARLO = 0x08, RSARHI = 0x09, RCNTLO = 0x0A, RCNTHI = 0x0B,
                   DCFG = 0x0E, DATA = 0x10, RESET = 0x1F;
constexpr uint8_t CMD_NODMA_START = 0x22, CMD_READ_START = 0x0A, CMD_WRITE_START = 0x12, CMD_STOP = 0x21,
                  ISR_RDC = 0x40, ISR_RESET = 0x80;
// Pages are 256 bytes. Sending gets 0x40-0x4B, 12 pages or 3 KiB, and the receive ring 0x4C-0x7F;
// RING_END is the first page past it.
constexpr uint8_t TX_FIRST = 0x40, RING_FIRST = 0x4C, RING_END = 0x80;
constexpr int WAIT_LIMIT = 1000;

net_device *board_dev;

// The old completion bit is cleared first, or remote_finish would take it for the end of this
// transfer. The command goes last because it starts the transfer with the count and address
// already written.
void remote_setup(const net_device *dev, unsigned address, unsigned count, uint8_t command) {
  unsigned base = dev->base_addr;
  outb(CMD_NODMA_START, base + CMD);
  outb(ISR_RDC, base + ISR);
  outb(count & 0xFF, base + RCNTLO);
  outb(count >> 8, base + RCNTHI);
  outb(address & 0xFF, base + RSARLO);
  outb(address >> 8, base + RSARHI);
  outb(command, base + CMD);
}

// The wait is bounded at 1000 polls, so a completion bit that never comes cannot hang the caller.
void remote_finish(const net_device *dev) {
  unsigned base = dev->base_addr;
  for (int i = 0; i < WAIT_LIMIT && !(inb(base + ISR) & ISR_RDC); ++i) {
  }
  outb(ISR_RDC, base + ISR);
}

void remote_read(const net_device *dev, unsigned address, unsigned count, uint8_t *to) {
  remote_setup(dev, address, count, CMD_READ_START);
  for (unsigned i = 0; i < count; ++i) to[i] = inb(dev->base_addr + DATA);
  remote_finish(dev);
}

void board_reset(net_device *dev) {
  unsigned base = dev->base_addr;
  outb(inb(base + RESET), base + RESET);
  for (int i = 0; i < WAIT_LIMIT && !(inb(base + ISR) & ISR_RESET); ++i) {
  }
  outb(ISR_RESET, base + ISR);
}

// A page number becomes an address by a shift of 8: page 0x4C starts at 0x4C00. The bytes land in
// the struct as they come, so its layout must match the chip's.
void board_read_header(net_device *dev, ei_ring_header *hdr, int page) {
  remote_read(dev, unsigned(page) << 8, sizeof(*hdr), reinterpret_cast<uint8_t *>(hdr));
}

// A frame that runs past the ring's end continues at its first page.
void board_copy_from_chip(net_device *dev, int count, sk_buff *skb, int ring_offset) {
  const unsigned ring_end = unsigned(RING_END) << 8;
  unsigned first = unsigned(count);
  // With ring_offset 0x7F00 and count 600, the first read takes the 256 bytes up to 0x8000 and the
  // second the other 344 from 0x4C00.
  if (unsigned(ring_offset) + first > ring_end) first = ring_end - unsigned(ring_offset);
  remote_read(dev, unsigned(ring_offset), first, skb->data);
  if (first < unsigned(count))
    remote_read(dev, unsigned(RING_FIRST) << 8, unsigned(count) - first, skb->data + first);
}

void board_copy_to_chip(net_device *dev, int count, const unsigned char *data, int page) {
  remote_setup(dev, unsigned(page) << 8, unsigned(count), CMD_WRITE_START);
  for (int i = 0; i < count; ++i) outb(data[i], dev->base_addr + DATA);
  remote_finish(dev);
}

}  // namespace

static int __init boardnic_init() {
  net_device *dev = __alloc_ei_netdev(0);
  if (!dev) return -ENOMEM;
  dev->base_addr = unsigned(io);
  dev->irq = irq;
  ei_state *ei = ei_priv(dev);
  ei->board_name = "boardnic";
  ei->reset_board = board_reset;
  ei->read_ring_header = board_read_header;
  ei->copy_to_chip = board_copy_to_chip;
  ei->copy_from_chip = board_copy_from_chip;
  ei->tx_first_page = TX_FIRST;
  ei->ring_first_page = RING_FIRST;
  ei->ring_end_page = RING_END;

  board_reset(dev);
  outb(CMD_STOP, dev->base_addr + CMD);
  // The chip wants its data configuration set before remote DMA is used, and the address read
  // below is the first such transfer.
  outb(0x48, dev->base_addr + DCFG);
  uint8_t address[ETH_ALEN];
  remote_read(dev, 0, ETH_ALEN, address);
  memcpy(dev->dev_addr, address, ETH_ALEN);
  NSringnic_init(dev, 0);

  int err = request_irq(unsigned(irq), ei_interrupt, 0, "boardnic", dev);
  if (err) {
    free_netdev(dev);
    return err;
  }
  // Registration comes last, as the device can be opened from then on; a failure from here on must
  // also give the interrupt back.
  err = register_netdev(dev);
  if (err) {
    free_irq(unsigned(irq), dev);
    free_netdev(dev);
    return err;
  }
  board_dev = dev;
  return 0;
}

static void __exit boardnic_exit() {
  // Undoes init in reverse: the network stack lets go first, then the interrupt handler, and only
  // then is the memory freed that both use.
  unregister_netdev(board_dev);
  free_irq(unsigned(irq), board_dev);
  free_netdev(board_dev);
}

module_init(boardnic_init);
module_exit(boardnic_exit);
