// Library for Ethernet boards built around the NS8390 controller: chip
// programming, the receive ring, the two transmit buffers, interrupt
// service and statistics. Board drivers find the chip and move bytes.
#include "module.h"

#include "ringnic.h"

#include "kernel/io.h"
#include "kernel/printk.h"
#include "kernel/string.h"
#include "kernel/time.h"
#include "net/crc32.h"
#include "net/etherdevice.h"

// Drives the chip through I/O ports, with ei_reg_lock guarding the registers and the transmit
// state. ei_open programs and starts the chip; __ei_start_xmit copies a frame into a free transmit
// buffer and starts it if the transmitter is idle. __ei_interrupt then does the rest: ei_receive
// empties the ring, and ei_tx_intr retires the sent frame and starts the one waiting in the other
// buffer. The board's callbacks read ring headers, copy frames and reset the card. A transmit
// timeout resets the board and programs the chip again from the start.
MODULE_DESCRIPTION("National Semiconductor 8390 core driver");

static int msg_enable;
MODULE_PARM_DESC(msg_enable, "Debug message level (see varnu/netdevice.h for bitmap)");
module_param(msg_enable, int, 0444);

namespace {

// Registers, as offsets from the I/O base.
constexpr unsigned E8390_CMD = 0x00;
// An offset means different registers depending on the selected page and the direction: 0x04 on
// page 0 is EN0_TPSR when written and EN0_TSR when read.
constexpr unsigned EN0_STARTPG = 0x01;  // page 0 write
constexpr unsigned EN0_STOPPG = 0x02;   // page 0 write
constexpr unsigned EN0_BOUNDARY = 0x03;
constexpr unsigned EN0_TPSR = 0x04;  // page 0 write
constexpr unsigned EN0_TSR = 0x04;   // page 0 read
constexpr unsigned EN0_TCNTLO = 0x05;
constexpr unsigned EN0_TCNTHI = 0x06;
constexpr unsigned EN0_ISR = 0x07;
constexpr unsigned EN0_RCNTLO = 0x0A;
constexpr unsigned EN0_RCNTHI = 0x0B;
constexpr unsigned EN0_RXCR = 0x0C;      // page 0 write
constexpr unsigned EN0_TXCR = 0x0D;      // page 0 write
constexpr unsigned EN0_COUNTER0 = 0x0D;  // page 0 read: frame-alignment tally
constexpr unsigned EN0_DCFG = 0x0E;      // page 0 write
constexpr unsigned EN0_COUNTER1 = 0x0E;  // page 0 read: CRC tally
constexpr unsigned EN0_IMR = 0x0F;       // page 0 write
constexpr unsigned EN0_COUNTER2 = 0x0F;  // page 0 read: missed-packet tally
constexpr unsigned EN1_PHYS = 0x01;      // page 1, 6 bytes
// The same offset as EN0_ISR on page 0, so code that selects page 1 must go back to page 0 before
// interrupts are acknowledged.
constexpr unsigned EN1_CURPAG = 0x07;    // page 1
constexpr unsigned EN1_MULT = 0x08;      // page 1, 8 bytes

// Command values.
constexpr uint8_t CMD_STOP = 0x21;
constexpr uint8_t CMD_START = 0x22;
// CMD_START with the transmit bit added: 0x22 | 0x04 = 0x26. The bit reads back as set while a
// frame is being sent, which is what CMD_TX_BUSY tests.
constexpr uint8_t CMD_TRANSMIT = 0x26;
// CMD_PAGE0 and CMD_PAGE1 carry neither the start nor the stop bit, so switching pages leaves a
// running chip running.
constexpr uint8_t CMD_PAGE0 = 0x20;
constexpr uint8_t CMD_PAGE1 = 0x60;
constexpr uint8_t CMD_PAGE1_STOP = 0x61;
constexpr uint8_t CMD_TX_BUSY = 0x04;

// Interrupt status and mask bits.
constexpr uint8_t ENISR_RX = 0x01;
constexpr uint8_t ENISR_TX = 0x02;
constexpr uint8_t ENISR_RX_ERR = 0x04;
constexpr uint8_t ENISR_TX_ERR = 0x08;
constexpr uint8_t ENISR_OVER = 0x10;
constexpr uint8_t ENISR_COUNTERS = 0x20;
constexpr uint8_t ENISR_RDC = 0x40;
// The six sources from 0x01 to 0x20; ENISR_RDC (0x40) is left out, so it raises no interrupt of
// its own.
constexpr uint8_t ENISR_ALL = 0x3F;

// Transmit status bits.
constexpr uint8_t ENTSR_PTX = 0x01;
constexpr uint8_t ENTSR_COL = 0x04;
constexpr uint8_t ENTSR_ABT = 0x08;
constexpr uint8_t ENTSR_CRS = 0x10;
constexpr uint8_t ENTSR_FU = 0x20;
constexpr uint8_t ENTSR_CDH = 0x40;
constexpr uint8_t ENTSR_OWC = 0x80;

// Receive status bits.
constexpr uint8_t ENRSR_RXOK = 0x01;
constexpr uint8_t ENRSR_FO = 0x08;
constexpr uint8_t ENRSR_PHY = 0x20;

// Receive and transmit configurations.
constexpr uint8_t RXCONFIG_MONITOR = 0x20;
constexpr uint8_t RXCONFIG_BROADCAST = 0x04;
constexpr uint8_t RXCONFIG_MULTICAST = 0x0C;
constexpr uint8_t RXCONFIG_PROMISC = 0x1C;
constexpr uint8_t TXCONFIG_LOOPBACK = 0x02;
constexpr uint8_t TXCONFIG_NORMAL = 0x00;

constexpr int MAX_SERVICE_PASSES = 11;
constexpr int MAX_RX_FRAMES = 9;
constexpr int MIN_RING_COUNT = 64;    // header and the shortest frame
constexpr int MAX_RING_COUNT = 1522;  // header and the longest frame
constexpr int TX_BUFFER_BYTES = EI_TX_PAGES * 256;

constexpr uint32_t DEFAULT_MSG_BITS = NETIF_MSG_DRV | NETIF_MSG_PROBE | NETIF_MSG_RX_ERR | NETIF_MSG_TX_ERR;

// Counts set-ups so that the banner prints once per load.
int banner_count;

inline void ei_outb(const net_device *dev, uint8_t value, unsigned reg) { outb(value, dev->base_addr + reg); }
inline uint8_t ei_inb(const net_device *dev, unsigned reg) { return inb(dev->base_addr + reg); }

inline bool msg_on(const ei_state *ei, uint32_t bit) { return ei->msg_enable & bit; }

// A debug print gated by a message bit: the bit first, then the record.
#define ei_dbg(ei, bit, dev, fmt, ...)                                                    \
  do {                                                                                    \
    if (msg_on(ei, bit)) dynamic_dev_call(__dynamic_netdev_dbg, dev, fmt, ##__VA_ARGS__); \
  } while (0)

// Renewing the transmit time stamp gives the watchdog a full period before it can call the stopped
// queue hung.
void stop_tx_queue(net_device *dev) {
  netif_trans_update(dev);
  netif_stop_queue(dev);
}

// The top six bits of the CRC choose one of 64 filter bits: three for the byte, three for the bit.
// A crc of 0xB4000000 gives byte 5, bit 5, so bits[5] gains 0x20. Bits are only ever added, so the
// caller clears the array first.
void make_mc_bits(uint8_t *bits, const net_device *dev) {
  for (const netdev_hw_addr *ha = dev->mc.list; ha; ha = ha->next) {
    uint32_t crc = bitrev32(crc32_le(0xFFFFFFFFu, ha->addr, ETH_ALEN));
    bits[crc >> 29] |= uint8_t(1u << ((crc >> 26) & 7));
  }
}

// Loads the filter and the receive configuration; register lock held.
void do_set_multicast_list(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  if (dev->flags & (IFF_PROMISC | IFF_ALLMULTI)) {
    memset(ei->mc_filter, 0xFF, sizeof(ei->mc_filter));
  } else {
    memset(ei->mc_filter, 0, sizeof(ei->mc_filter));
    make_mc_bits(ei->mc_filter, dev);
  }
  // Multicast reception goes off while the filter bytes change, so no frame is matched against a
  // half-written filter.
  if (netif_running(dev)) ei_outb(dev, RXCONFIG_BROADCAST, EN0_RXCR);
  ei_outb(dev, CMD_PAGE1, E8390_CMD);
  for (unsigned i = 0; i < sizeof(ei->mc_filter); ++i) ei_outb(dev, ei->mc_filter[i], EN1_MULT + i);
  // Page 0 must be back before the receive configuration is written: on page 1, offset 0x0C is the
  // fifth filter byte.
  ei_outb(dev, CMD_PAGE0, E8390_CMD);
  if (dev->flags & IFF_PROMISC)
    ei_outb(dev, RXCONFIG_PROMISC, EN0_RXCR);
  else if ((dev->flags & IFF_ALLMULTI) || dev->mc.count)
    ei_outb(dev, RXCONFIG_MULTICAST, EN0_RXCR);
  else
    ei_outb(dev, RXCONFIG_BROADCAST, EN0_RXCR);
}

// Puts the chip and the driver's ring and transmit state back to empty. It takes no lock itself;
// the callers in this library hold ei_reg_lock. With start_chip 0 the chip stays stopped and
// masked, which is how ei_close shuts it down.
void __NSringnic_init(net_device *dev, int start_chip) {
  ei_state *ei = ei_priv(dev);
  uint8_t data_config = 0x48;
  if (ei->ei_flags & EI_WIDE_BUS) data_config = (ei->ei_flags & EI_BIG_ENDIAN_BUS) ? 0x4B : 0x49;

  ei_outb(dev, CMD_STOP, E8390_CMD);
  ei_outb(dev, data_config, EN0_DCFG);
  ei_outb(dev, 0x00, EN0_RCNTLO);
  ei_outb(dev, 0x00, EN0_RCNTHI);
  // Monitor mode and loopback keep the chip from storing or sending frames while it is being set
  // up.
  ei_outb(dev, RXCONFIG_MONITOR, EN0_RXCR);
  ei_outb(dev, TXCONFIG_LOOPBACK, EN0_TXCR);
  ei_outb(dev, ei->tx_first_page, EN0_TPSR);
  ei->tx1 = ei->tx2 = 0;
  ei_outb(dev, ei->ring_first_page, EN0_STARTPG);
  // BOUNDARY stays one page behind the next page to read. For a ring from 0x4C up to 0x80 it
  // starts as 0x7F; ei_receive adds one, reaches the end and wraps to 0x4C.
  ei_outb(dev, uint8_t(ei->ring_end_page - 1), EN0_BOUNDARY);
  ei->expected_page = ei->ring_first_page;
  ei_outb(dev, ei->ring_end_page, EN0_STOPPG);
  ei_outb(dev, 0xFF, EN0_ISR);
  ei_outb(dev, 0x00, EN0_IMR);

  ei_outb(dev, CMD_PAGE1_STOP, E8390_CMD);
  for (unsigned i = 0; i < ETH_ALEN; ++i) {
    ei_outb(dev, dev->dev_addr[i], EN1_PHYS + i);
    if (msg_on(ei, NETIF_MSG_PROBE) && ei_inb(dev, EN1_PHYS + i) != dev->dev_addr[i])
      netdev_err(dev, "Hw. address read/write mismap %d\n", i);
  }
  // The chip's write page now equals the page ei_receive will compute, which is how an empty ring
  // looks.
  ei_outb(dev, ei->ring_first_page, EN1_CURPAG);
  ei_outb(dev, CMD_STOP, E8390_CMD);

  ei->ei_flags &= ~EI_TXING;
  ei->tx1 = ei->tx2 = 0;
  if (start_chip) {
    // Old status is cleared before the mask opens, so a stale event can't interrupt at once.
    ei_outb(dev, 0xFF, EN0_ISR);
    ei_outb(dev, ENISR_ALL, EN0_IMR);
    ei_outb(dev, CMD_START, E8390_CMD);
    ei_outb(dev, TXCONFIG_NORMAL, EN0_TXCR);
    ei_outb(dev, RXCONFIG_BROADCAST, EN0_RXCR);
    do_set_multicast_list(dev);
  }
}

void ethdev_setup(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  ether_setup(dev);
  spin_lock_init(&ei->ei_reg_lock);
  // netif_msg_init takes a level rather than a mask: 3 gives bits 0x7, 0 gives none, and a value
  // outside 0 to 31 gives DEFAULT_MSG_BITS.
  ei->msg_enable = netif_msg_init(msg_enable, DEFAULT_MSG_BITS);
  if ((ei->msg_enable & NETIF_MSG_DRV) && banner_count++ == 0)
    _printk(KERN_INFO "ringnic: NS8390 core driver\n");
}

// Hands the frame in a transmit buffer to the chip.
void trigger_send(net_device *dev, unsigned int length, int start_page) {
  ei_outb(dev, CMD_PAGE0, E8390_CMD);
  if (ei_inb(dev, E8390_CMD) & CMD_TX_BUSY) {
    netdev_warn(dev, "trigger_send() called with the transmitter busy\n");
    return;
  }
  // The length goes out in two bytes: 1514 is 0x5EA, so 0xEA and then 0x05.
  ei_outb(dev, length & 0xFF, EN0_TCNTLO);
  ei_outb(dev, length >> 8, EN0_TCNTHI);
  ei_outb(dev, start_page, EN0_TPSR);
  ei_outb(dev, CMD_TRANSMIT, E8390_CMD);
}

// Frames waiting in the receive ring, at most MAX_RX_FRAMES per call.
void ei_receive(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  const uint8_t ring_pages = ei->ring_end_page - ei->ring_first_page;

  for (int frames = 0; frames < MAX_RX_FRAMES; ++frames) {
    // The chip's write page is read again on each pass, because frames can arrive while the ring
    // is being emptied.
    ei_outb(dev, CMD_PAGE1, E8390_CMD);
    const uint8_t current = ei_inb(dev, EN1_CURPAG);
    ei_outb(dev, CMD_PAGE0, E8390_CMD);

    uint8_t page = ei_inb(dev, EN0_BOUNDARY) + 1;
    if (page >= ei->ring_end_page) page = ei->ring_first_page;
    // The exempted pair is what a card that reads as all ones gives: BOUNDARY 0xFF plus one wraps
    // to 0x00, and current is 0xFF.
    if (msg_on(ei, NETIF_MSG_RX_STATUS) && page != ei->expected_page && (page != 0x00 || current != 0xFF))
      netdev_err(dev, "mismatched read page pointers %2x vs %2x\n", page, ei->expected_page);
    if (page == current) break;

    ei_ring_header hdr;
    ei->read_ring_header(dev, &hdr, page);
    const int count = hdr.count;
    // A 300-byte count at page 0x50 covers two pages, so the next header is due at 0x52; one page
    // more is accepted too. Near the end of a 0x4C to 0x80 ring, page 0x7F gives 0x81, and taking
    // off the 0x34 ring pages gives 0x4D.
    const uint8_t expected_next = page + 1 + (count >> 8);
    // The page arithmetic wraps at 256: a count too large for the ring can
    // point a header back at its own page, and the ring-size correction
    // can point one below the ring. Neither is a frame.
    const bool sane = count < ring_pages * 256 && hdr.next != page && hdr.next >= ei->ring_first_page &&
                      (hdr.next == expected_next || hdr.next == uint8_t(expected_next + 1) ||
                       hdr.next == uint8_t(expected_next - ring_pages) ||
                       hdr.next == uint8_t(expected_next + 1 - ring_pages));
    if (!sane) {
      // With a bad header the start of the next frame is unknown, so everything waiting is given
      // up and reading resumes at the chip's write page.
      ei->expected_page = current;
      ei_outb(dev, uint8_t(current - 1), EN0_BOUNDARY);
      dev->stats.rx_errors++;
      continue;
    }

    if (count < MIN_RING_COUNT || count > MAX_RING_COUNT) {
      ei_dbg(ei, NETIF_MSG_RX_STATUS, dev, "bogus packet size: %d, status=%#2x nxpg=%#2x\n", count,
             hdr.status, hdr.next);
      dev->stats.rx_errors++;
      dev->stats.rx_length_errors++;
    } else if ((hdr.status & 0x0F) == ENRSR_RXOK) {
      const int length = count - int(sizeof(hdr));
      // The size is the frame plus two spare bytes: a count of 64 gives 62 for a 60-byte frame.
      // The two reserved bytes put the IP header, 14 bytes in, on a four-byte boundary.
      sk_buff *skb = __netdev_alloc_skb(dev, count - 2, GFP_ATOMIC);
      if (!skb) {
        if (msg_on(ei, NETIF_MSG_RX_ERR)) netdev_err(dev, "Couldn't allocate a sk_buff of size %d\n", length);
        dev->stats.rx_dropped++;
        // Leaving before BOUNDARY moves keeps the frame in the ring, and the next call starts with
        // it again.
        break;
      }
      skb_reserve(skb, 2);
      skb_put(skb, length);
      // The offset is a flat chip address just past the header. A frame that runs off the last
      // ring page continues at the first one, and copy_from_chip has to follow it there.
      ei->copy_from_chip(dev, length, skb, page * 256 + int(sizeof(hdr)));
      skb->protocol = eth_type_trans(skb, dev);
      // A true result means the timestamping code has taken the buffer. Either way it is no longer
      // ours, so the counters below use length and not the skb.
      if (!skb_defer_rx_timestamp(skb)) netif_rx(skb);
      dev->stats.rx_packets++;
      dev->stats.rx_bytes += length;
      if (hdr.status & ENRSR_PHY) dev->stats.multicast++;
    } else {
      if (msg_on(ei, NETIF_MSG_RX_ERR))
        netdev_err(dev, "bogus packet: status=%#2x nxpg=%#2x size=%d\n", hdr.status, hdr.next, count);
      dev->stats.rx_errors++;
      if (hdr.status & ENRSR_FO) dev->stats.rx_fifo_errors++;
    }

    uint8_t next = hdr.next;
    // The checks above also accept an unwrapped successor, such as 0x80 in a ring ending at 0x80;
    // it is brought back to the first page here.
    if (next >= ei->ring_end_page) {
      netdev_notice(dev, "next frame inconsistency, %#2x\n", next);
      next = ei->ring_first_page;
    }
    ei->expected_page = next;
    ei_outb(dev, uint8_t(next - 1), EN0_BOUNDARY);
  }
  ei_outb(dev, ENISR_RX | ENISR_RX_ERR, EN0_ISR);
}

void ei_tx_intr(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  // The status is taken before trigger_send can start the next frame and replace it.
  const uint8_t status = ei_inb(dev, EN0_TSR);
  ei_outb(dev, ENISR_TX, EN0_ISR);
  ei->queued_count--;

  // tx1 and tx2 hold 0 for a free buffer, the length for a loaded frame that waits, and -1 for the
  // one being sent. The negative one has just finished, so it becomes free and a waiting frame in
  // the other buffer is started.
  if (ei->tx1 < 0) {
    if (ei->lasttx != 1 && ei->lasttx != -1)
      _printk(KERN_ERR "%s: bogus last_tx_buffer %d, tx1=%d\n", ei->board_name, ei->lasttx, ei->tx1);
    ei->tx1 = 0;
    if (ei->tx2 > 0) {
      ei->ei_flags |= EI_TXING;
      trigger_send(dev, ei->tx2, ei->tx_first_page + EI_TX_PAGES);
      netif_trans_update(dev);
      ei->tx2 = -1;
      ei->lasttx = 2;
    } else {
      ei->ei_flags &= ~EI_TXING;
      // lasttx serves the consistency messages: 1 or 2 for a buffer started here, -1 or -2 for one
      // started by __ei_start_xmit, and 10 or 20 when nothing was left to send.
      ei->lasttx = 20;
    }
  } else if (ei->tx2 < 0) {
    if (ei->lasttx != 2 && ei->lasttx != -2)
      _printk(KERN_ERR "%s: bogus last_tx_buffer %d, tx2=%d\n", ei->board_name, ei->lasttx, ei->tx2);
    ei->tx2 = 0;
    if (ei->tx1 > 0) {
      ei->ei_flags |= EI_TXING;
      trigger_send(dev, ei->tx1, ei->tx_first_page);
      netif_trans_update(dev);
      ei->tx1 = -1;
      ei->lasttx = 1;
    } else {
      ei->ei_flags &= ~EI_TXING;
      ei->lasttx = 10;
    }
  }

  if (status & ENTSR_COL) dev->stats.collisions++;
  if (status & ENTSR_PTX) {
    dev->stats.tx_packets++;
  } else {
    dev->stats.tx_errors++;
    if (status & ENTSR_ABT) {
      dev->stats.tx_aborted_errors++;
      // Ethernet gives a frame up after 16 collided attempts, so an abort stands for that many.
      dev->stats.collisions += 16;
    }
    if (status & ENTSR_CRS) dev->stats.tx_carrier_errors++;
    if (status & ENTSR_FU) dev->stats.tx_fifo_errors++;
    if (status & ENTSR_CDH) dev->stats.tx_heartbeat_errors++;
    if (status & ENTSR_OWC) dev->stats.tx_window_errors++;
  }
  netif_wake_queue(dev);
}

void ei_tx_err(net_device *dev) {
  const uint8_t status = ei_inb(dev, EN0_TSR);
  ei_outb(dev, ENISR_TX_ERR, EN0_ISR);
  // After an abort or a FIFO underrun the frame is finished, so ei_tx_intr has to free its buffer,
  // start the next frame and do the counting. The other errors are only counted here and leave the
  // buffers alone.
  if (status & (ENTSR_ABT | ENTSR_FU)) {
    ei_tx_intr(dev);
    return;
  }
  dev->stats.tx_errors++;
  if (status & ENTSR_CRS) dev->stats.tx_carrier_errors++;
  if (status & ENTSR_CDH) dev->stats.tx_heartbeat_errors++;
  if (status & ENTSR_OWC) dev->stats.tx_window_errors++;
}

// The receive ring ran full: stop, drain it, start again, and resend a
// frame the stop cut off.
void ei_rx_overrun(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  // Read before the stop command, which overwrites the register holding the transmit bit.
  const bool was_transmitting = ei_inb(dev, E8390_CMD) & CMD_TX_BUSY;
  ei_outb(dev, CMD_STOP, E8390_CMD);
  ei_dbg(ei, NETIF_MSG_RX_ERR, dev, "Receiver overrun\n");
  dev->stats.rx_over_errors++;
  // Ten milliseconds, in steps short enough for udelay, let a frame in progress come to its end.
  for (int i = 0; i < 10; ++i) udelay(1000);
  ei_outb(dev, 0x00, EN0_RCNTLO);
  ei_outb(dev, 0x00, EN0_RCNTHI);
  // If either transmit bit is set, the frame had ended by itself and the normal service will
  // retire it; sending it again would duplicate it.
  const bool must_resend = was_transmitting && !(ei_inb(dev, EN0_ISR) & (ENISR_TX | ENISR_TX_ERR));
  // Loopback keeps the restarted chip off the wire until the ring has been drained.
  ei_outb(dev, TXCONFIG_LOOPBACK, EN0_TXCR);
  ei_outb(dev, CMD_START, E8390_CMD);
  ei_receive(dev);
  ei_outb(dev, ENISR_OVER, EN0_ISR);
  ei_outb(dev, TXCONFIG_NORMAL, EN0_TXCR);
  // The page and length registers still hold the interrupted frame, so the command alone is
  // enough.
  if (must_resend) ei_outb(dev, CMD_TRANSMIT, E8390_CMD);
}

irqreturn_t __ei_interrupt(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  spin_lock(&ei->ei_reg_lock);
  // __ei_start_xmit sets and clears this flag within one hold of the lock, so a handler that was
  // waiting for the lock finds it clear again.
  if (ei->ei_flags & EI_IRQ_MASKED) {
    // Read in the message's order: register 15 is a clearing tally on page 0.
    const uint8_t isr = ei_inb(dev, EN0_ISR);
    const uint8_t imr = ei_inb(dev, EN0_IMR);
    netdev_err(dev, "Interrupted while interrupts are masked! isr=%#2x imr=%#2x\n", isr, imr);
    spin_unlock(&ei->ei_reg_lock);
    return IRQ_NONE;
  }
  ei_outb(dev, CMD_PAGE0, E8390_CMD);
  ei_dbg(ei, NETIF_MSG_INTR, dev, "interrupt(isr=%#2.2x)\n", ei_inb(dev, EN0_ISR));
  uint8_t status = ei_inb(dev, EN0_ISR);
  // The line may be shared; with no status bit set, the interrupt belongs to another device.
  if (status == 0) {
    spin_unlock(&ei->ei_reg_lock);
    return IRQ_NONE;
  }

  // The limit keeps a status bit that never clears from holding the CPU here.
  for (int pass = 0; pass < MAX_SERVICE_PASSES && status != 0; ++pass) {
    if (!netif_running(dev)) {
      netdev_warn(dev, "interrupt from stopped card\n");
      ei_outb(dev, status, EN0_ISR);
      status = 0;
      break;
    }
    // The overrun path drains the ring itself, so a plain receive in the same pass is not needed.
    if (status & ENISR_OVER)
      ei_rx_overrun(dev);
    else if (status & (ENISR_RX | ENISR_RX_ERR))
      ei_receive(dev);
    if (status & ENISR_TX)
      ei_tx_intr(dev);
    else if (status & ENISR_TX_ERR)
      ei_tx_err(dev);
    if (status & ENISR_COUNTERS) {
      // The tallies clear when read, so each value is new and is added to the total.
      dev->stats.rx_frame_errors += ei_inb(dev, EN0_COUNTER0);
      dev->stats.rx_crc_errors += ei_inb(dev, EN0_COUNTER1);
      dev->stats.rx_missed_errors += ei_inb(dev, EN0_COUNTER2);
      ei_outb(dev, ENISR_COUNTERS, EN0_ISR);
    }
    if (status & ENISR_RDC) ei_outb(dev, ENISR_RDC, EN0_ISR);
    ei_outb(dev, CMD_START, E8390_CMD);
    status = ei_inb(dev, EN0_ISR);
  }

  if (status != 0 && msg_on(ei, NETIF_MSG_INTR)) {
    ei_outb(dev, CMD_START, E8390_CMD);
    if (status != 0xFF) netdev_warn(dev, "Too much work at interrupt, status %#2.2x\n", status);
    ei_outb(dev, ENISR_ALL, EN0_ISR);
  }
  spin_unlock(&ei->ei_reg_lock);
  return IRQ_HANDLED;
}

int __ei_start_xmit(sk_buff *skb, net_device *dev) {
  ei_state *ei = ei_priv(dev);
  unsigned int send_length = skb->len;
  const unsigned char *data = skb->data;
  unsigned char padded[ETH_ZLEN];
  unsigned long flags;

  // A longer frame would run into the other buffer or the receive ring.
  if (send_length > unsigned(TX_BUFFER_BYTES)) {
    dev->stats.tx_dropped++;
    dev_kfree_skb_any_reason(skb, SKB_DROP_REASON_NOT_SPECIFIED);
    return NETDEV_TX_OK;
  }
  // Short frames are padded with zeros in a local copy: a 42-byte frame gains 18. Reading ETH_ZLEN
  // bytes straight from the skb could send whatever lies behind its data.
  if (send_length < unsigned(ETH_ZLEN)) {
    memset(padded, 0, sizeof(padded));
    memcpy(padded, data, send_length);
    data = padded;
    send_length = ETH_ZLEN;
  }

  // The chip is masked first and its interrupt line is disabled next. The lock can then be held
  // through the slow copy with other interrupts enabled, because this device's handler can't break
  // in on this CPU and spin on the same lock.
  spin_lock_irqsave(&ei->ei_reg_lock, flags);
  ei_outb(dev, 0x00, EN0_IMR);
  spin_unlock_irqrestore(&ei->ei_reg_lock, flags);

  disable_irq_nosync(dev->irq);
  spin_lock(&ei->ei_reg_lock);
  ei->ei_flags |= EI_IRQ_MASKED;

  int output_page;
  // Storing the length claims the buffer; 0 is the only value that means free.
  if (ei->tx1 == 0) {
    output_page = ei->tx_first_page;
    ei->tx1 = send_length;
    if (ei->tx2 > 0)
      ei_dbg(ei, NETIF_MSG_TX_QUEUED, dev, "idle transmitter tx2=%d, lasttx=%d, txing=%d\n", ei->tx2,
             ei->lasttx, (ei->ei_flags & EI_TXING) ? 1 : 0);
  } else if (ei->tx2 == 0) {
    output_page = ei->tx_first_page + EI_TX_PAGES;
    ei->tx2 = send_length;
    if (ei->tx1 > 0)
      ei_dbg(ei, NETIF_MSG_TX_QUEUED, dev, "idle transmitter, tx1=%d, lasttx=%d, txing=%d\n", ei->tx1,
             ei->lasttx, (ei->ei_flags & EI_TXING) ? 1 : 0);
  } else {
    // Both buffers are taken. The skb is not freed, because NETDEV_TX_BUSY leaves it with the
    // caller for another try.
    ei_dbg(ei, NETIF_MSG_TX_ERR, dev, "No Tx buffers free! tx1=%d tx2=%d last=%d\n", ei->tx1, ei->tx2,
           ei->lasttx);
    ei->ei_flags &= ~EI_IRQ_MASKED;
    stop_tx_queue(dev);
    ei_outb(dev, ENISR_ALL, EN0_IMR);
    spin_unlock(&ei->ei_reg_lock);
    enable_irq(dev->irq);
    dev->stats.tx_errors++;
    return NETDEV_TX_BUSY;
  }

  ei->copy_to_chip(dev, send_length, data, output_page);

  // While a frame is being sent, the new one just stays loaded, and ei_tx_intr starts it when the
  // first one ends. Otherwise it starts now, and its length is replaced by -1.
  if (ei->ei_flags & EI_TXING) {
    ei->queued_count++;
  } else {
    ei->ei_flags |= EI_TXING;
    trigger_send(dev, send_length, output_page);
    if (output_page == ei->tx_first_page) {
      ei->tx1 = -1;
      ei->lasttx = -1;
    } else {
      ei->tx2 = -1;
      ei->lasttx = -2;
    }
  }

  // With both buffers in use the queue stops until ei_tx_intr frees one and wakes it.
  if (ei->tx1 && ei->tx2)
    stop_tx_queue(dev);
  else
    netif_start_queue(dev);

  ei->ei_flags &= ~EI_IRQ_MASKED;
  ei_outb(dev, ENISR_ALL, EN0_IMR);
  spin_unlock(&ei->ei_reg_lock);
  enable_irq(dev->irq);

  skb_tx_timestamp(skb);
  dev_kfree_skb_any_reason(skb, SKB_CONSUMED);
  // Counts the padded length, taken from the local variable because the skb is already gone.
  dev->stats.tx_bytes += send_length;
  return NETDEV_TX_OK;
}

void __ei_tx_timeout(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  const int ticks = int(jiffies - dev_trans_start(dev));
  unsigned long flags;
  dev->stats.tx_errors++;

  spin_lock_irqsave(&ei->ei_reg_lock, flags);
  const uint8_t tsr = ei_inb(dev, EN0_TSR);
  const uint8_t isr = ei_inb(dev, EN0_ISR);
  spin_unlock_irqrestore(&ei->ei_reg_lock, flags);

  dynamic_dev_call(__dynamic_netdev_dbg, dev, "Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%d\n",
                   (tsr & ENTSR_ABT) ? "excess collisions."
                   : isr             ? "lost interrupt?"
                                     : "cable problem?",
                   tsr, isr, ticks);
  // No pending interrupt and no frame ever sent suggest the wrong transceiver, so the choice flips
  // between 0 and 1 before the board reset.
  if (!isr && !dev->stats.tx_packets) ei->xcvr_select ^= 1;

  disable_irq_nosync(dev->irq);
  spin_lock(&ei->ei_reg_lock);
  ei->reset_board(dev);
  // Both transmit buffers are marked free, so frames loaded before the timeout are lost and the
  // queue can be woken.
  __NSringnic_init(dev, 1);
  spin_unlock(&ei->ei_reg_lock);
  enable_irq(dev->irq);
  netif_wake_queue(dev);
}

}  // namespace

extern "C" {

int ei_open(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  unsigned long flags;
  if (dev->watchdog_timeo <= 0) dev->watchdog_timeo = 50;
  spin_lock_irqsave(&ei->ei_reg_lock, flags);
  __NSringnic_init(dev, 1);
  netif_start_queue(dev);
  spin_unlock_irqrestore(&ei->ei_reg_lock, flags);
  ei->ei_flags &= ~EI_IRQ_MASKED;
  return 0;
}
EXPORT_SYMBOL(ei_open);

int ei_close(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  unsigned long flags;
  spin_lock_irqsave(&ei->ei_reg_lock, flags);
  // Stopping and masking the chip under the lock keeps the handler from seeing it half shut down.
  __NSringnic_init(dev, 0);
  spin_unlock_irqrestore(&ei->ei_reg_lock, flags);
  stop_tx_queue(dev);
  return 0;
}
EXPORT_SYMBOL(ei_close);

int ei_start_xmit(sk_buff *skb, net_device *dev) { return __ei_start_xmit(skb, dev); }
EXPORT_SYMBOL(ei_start_xmit);

netdev_stats *ei_get_stats(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  unsigned long flags;
  if (!netif_running(dev)) return &dev->stats;
  // The lock keeps the interrupt handler from reading the same clearing tallies in between, and
  // keeps page 0 selected for these offsets.
  spin_lock_irqsave(&ei->ei_reg_lock, flags);
  dev->stats.rx_frame_errors += ei_inb(dev, EN0_COUNTER0);
  dev->stats.rx_crc_errors += ei_inb(dev, EN0_COUNTER1);
  dev->stats.rx_missed_errors += ei_inb(dev, EN0_COUNTER2);
  spin_unlock_irqrestore(&ei->ei_reg_lock, flags);
  return &dev->stats;
}
EXPORT_SYMBOL(ei_get_stats);

void ei_set_multicast_list(net_device *dev) {
  ei_state *ei = ei_priv(dev);
  unsigned long flags;
  spin_lock_irqsave(&ei->ei_reg_lock, flags);
  do_set_multicast_list(dev);
  spin_unlock_irqrestore(&ei->ei_reg_lock, flags);
}
EXPORT_SYMBOL(ei_set_multicast_list);

void ei_tx_timeout(net_device *dev, unsigned int) { __ei_tx_timeout(dev); }
EXPORT_SYMBOL(ei_tx_timeout);

irqreturn_t ei_interrupt(int, void *dev_id) { return __ei_interrupt(static_cast<net_device *>(dev_id)); }
EXPORT_SYMBOL(ei_interrupt);

void ei_poll(net_device *dev) {
  // disable_irq waits for a running handler to finish, so the direct call below does not overlap
  // with it.
  disable_irq(dev->irq);
  __ei_interrupt(dev);
  enable_irq(dev->irq);
}
EXPORT_SYMBOL(ei_poll);

const netdev_ops ei_netdev_ops = {
    .ndo_open = ei_open,
    .ndo_stop = ei_close,
    .ndo_start_xmit = ei_start_xmit,
    .ndo_set_rx_mode = ei_set_multicast_list,
    .ndo_set_mac_address = eth_mac_addr,
    .ndo_validate_addr = eth_validate_addr,
    .ndo_tx_timeout = ei_tx_timeout,
    .ndo_get_stats = ei_get_stats,
    .ndo_poll_controller = ei_poll,
};
EXPORT_SYMBOL(ei_netdev_ops);

net_device *__alloc_ei_netdev(int size) {
  // size is the board's own private space, which is added to the ei_state that ei_priv returns.
  net_device *dev =
      alloc_netdev_mqs(int(sizeof(ei_state)) + size, "eth%d", NET_NAME_UNKNOWN, ethdev_setup, 1, 1);
  if (dev) dev->netdev_ops = &ei_netdev_ops;
  return dev;
}
EXPORT_SYMBOL(__alloc_ei_netdev);

// Takes no lock, so a board driver calling this on a live device must hold ei_reg_lock, as ei_open
// does.
void NSringnic_init(net_device *dev, int start_chip) { __NSringnic_init(dev, start_chip); }
EXPORT_SYMBOL(NSringnic_init);

}  // extern "C"
