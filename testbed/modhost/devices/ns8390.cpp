/*
 * Emulates the controller behind port callbacks: an access takes the lock, changes register or
 * memory state, recomputes the interrupt output and runs the callbacks once the lock is released.
 * Tests act on the same state from the wire side through receive(), store_raw() and the transmit
 * controls. Received frames fill a ring of 256-byte pages from pstart_ up to pstop_, with curr_
 * the next page to fill and bnry_ the page receive() must not reach. Before receive() can store a
 * frame, the ring registers must be programmed and a start command written. The private helpers
 * expect the lock to be held already.
 */
#include "ns8390.h"

#include <cstring>

#include "modhost.h"

namespace {

// Command register fields.
constexpr uint8_t CR_STP = 0x01, CR_STA = 0x02, CR_TXP = 0x04;
constexpr uint8_t RD_READ = 1, RD_WRITE = 2, RD_IDLE = 4;

// Interrupt status bits.
constexpr uint8_t ISR_PRX = 0x01, ISR_PTX = 0x02, ISR_TXE = 0x08, ISR_OVW = 0x10, ISR_CNT = 0x20,
                  ISR_RDC = 0x40, ISR_RST = 0x80;

// Receive configuration bits.
constexpr uint8_t RCR_AB = 0x04, RCR_AM = 0x08, RCR_PRO = 0x10, RCR_MON = 0x20;
constexpr uint8_t TCR_LOOPBACK = 0x06;

constexpr uint8_t RSR_PRX = 0x01, RSR_PHY = 0x20;
constexpr uint8_t TSR_PTX = 0x01;

// The chip's own CRC generator, bit by bit, for the multicast hash.
uint32_t frame_crc(const uint8_t *p, size_t n) {
  // Starts at all ones and shifts right, taking each byte's low bit first. The result is returned
  // without a final inversion, and accepts() picks its hash bits from that raw value.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i)
    for (int bit = 0; bit < 8; ++bit) {
      bool in = ((p[i] >> bit) & 1) ^ (crc & 1);
      crc >>= 1;
      if (in) crc ^= 0xEDB88320u;
    }
  return crc;
}

}  // namespace

ns8390_model::ns8390_model(uint16_t base, const config &cfg) : base_(base), cfg_(cfg), mem_(0x10000, 0) {
  // The callbacks capture this, so the destructor has to give the ports back before the members go
  // away.
  modhost_register_ports(
      base, port_count,
      {[this](uint16_t port, int) -> uint32_t { return port_read(port - base_); },
       [this](uint16_t port, int, uint32_t value) { port_write(port - base_, uint8_t(value)); }});
}

ns8390_model::~ns8390_model() { modhost_unregister_ports(base_); }

void ns8390_model::on_interrupt(std::function<void()> raise) {
  std::lock_guard<std::mutex> hold(lock_);
  raise_ = std::move(raise);
}

void ns8390_model::observe(std::function<void(const bus_access &)> observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observer_ = std::move(observer);
}

uint8_t ns8390_model::mem_read(unsigned address) const {
  address &= 0xFFFF;
  // The station address answers at addresses 0 to 5, ahead of the check for buffer memory, so
  // remote DMA from address 0 reads it. Elsewhere, pages outside the board's memory read 0xFF;
  // with the default pages, memory spans 0x4000 to 0x7FFF.
  if (address < sizeof cfg_.station_address) return cfg_.station_address[address];
  unsigned page = address >> 8;
  if (page < cfg_.ram_first_page || page >= cfg_.ram_end_page) return 0xFF;
  return mem_[address];
}

void ns8390_model::mem_write(unsigned address, uint8_t value) {
  address &= 0xFFFF;
  unsigned page = address >> 8;
  if (page >= cfg_.ram_first_page && page < cfg_.ram_end_page) mem_[address] = value;
}

void ns8390_model::set_isr(uint8_t bits) { isr_ |= bits; }

bool ns8390_model::update_interrupt_output() {
  // The reset bit (0x80) is masked out, so it cannot raise an interrupt whatever imr_ holds. The
  // output stays high while an enabled bit is set, so a second event gives no new edge until the
  // first is acknowledged. Unmasking a bit that is already pending does give one.
  bool level = (isr_ & imr_ & 0x7F) != 0;
  bool rising = level && !output_;
  output_ = level;
  return rising;
}

void ns8390_model::after_access(std::unique_lock<std::mutex> &hold, const bus_access *access, bool edge) {
  // Both callbacks are copied while the lock is held and called after it is released. A callback
  // can therefore access the ports again, which would deadlock on this non-recursive mutex
  // otherwise.
  auto raise = raise_;
  auto observer = observer_;
  hold.unlock();
  if (edge && raise) raise();
  if (access && observer) observer(*access);
}

uint8_t ns8390_model::port_read(unsigned offset) {
  std::unique_lock<std::mutex> hold(lock_);
  uint8_t value = 0xFF;
  if (!gone_) {
    if (offset < 16) {
      value = read_register(uint8_t(offset));
    } else if (offset == data_port) {
      // Each read takes one byte and moves the address on. The read that brings the count to zero
      // flags remote DMA complete; after that, or in another mode, the port reads 0xFF.
      if (remote_mode_ == RD_READ && rbcr_) {
        value = mem_read(rsar_++);
        if (--rbcr_ == 0) set_isr(ISR_RDC);
      }
    } else if (offset == reset_port) {
      reset_chip();
      value = 0;
    }
  }
  bus_access access{false, page_, uint8_t(offset), value};
  if (offset < 16) trace_.push_back(access);
  bool edge = update_interrupt_output();
  after_access(hold, &access, edge);
  return value;
}

void ns8390_model::port_write(unsigned offset, uint8_t value) {
  std::unique_lock<std::mutex> hold(lock_);
  // Recorded before the write takes effect, so a command that switches pages is logged under the
  // page selected until then. Writes to a removed card are logged as well.
  bus_access access{true, page_, uint8_t(offset), value};
  if (offset < 16) trace_.push_back(access);
  if (!gone_) {
    if (offset < 16) {
      write_register(uint8_t(offset), value);
    } else if (offset == data_port) {
      if (remote_mode_ == RD_WRITE && rbcr_) {
        mem_write(rsar_++, value);
        if (--rbcr_ == 0) set_isr(ISR_RDC);
      }
    }  // a write to the reset port only ends the pulse its read began
  }
  bool edge = update_interrupt_output();
  after_access(hold, &access, edge);
}

uint8_t ns8390_model::read_register(uint8_t offset) {
  // The command register answers on every page. Page 0, idle DMA and stopped read as 4 << 3 | 0x01
  // = 0x21.
  if (offset == 0)
    return uint8_t(page_ << 6 | remote_mode_ << 3 | (tx_busy_ ? CR_TXP : 0) | (stopped_ ? CR_STP : CR_STA));
  if (page_ == 1) {
    if (offset <= 6) return par_[offset - 1];
    if (offset == 7) return curr_;
    return mar_[offset - 8];
  }
  if (page_ != 0) return 0xFF;
  switch (offset) {
    case 1:
      return uint8_t(clda_);
    case 2:
      return uint8_t(clda_ >> 8);
    case 3:
      return bnry_;
    case 4:
      return tsr_;
    case 5:
      return ncr_;
    case 6:
      return 0;  // FIFO
    case 7:
      return isr_;
    case 8:
      return uint8_t(rsar_);
    case 9:
      return uint8_t(rsar_ >> 8);
    case 12:
      return rsr_;
    case 13:
    case 14:
    case 15: {
      // Reading a tally clears it.
      uint8_t v = tally_[offset - 13];
      tally_[offset - 13] = 0;
      return v;
    }
    default:
      return 0xFF;
  }
}

void ns8390_model::write_register(uint8_t offset, uint8_t value) {
  if (offset == 0) return write_command(value);
  if (page_ == 1) {
    if (offset <= 6)
      par_[offset - 1] = value;
    else if (offset == 7)
      curr_ = value;
    else
      mar_[offset - 8] = value;
    return;
  }
  if (page_ != 0) return;
  switch (offset) {
    case 1:
      pstart_ = value;
      break;
    case 2:
      pstop_ = value;
      break;
    case 3:
      bnry_ = value;
      break;
    case 4:
      tpsr_ = value;
      break;
    case 5:
      // The 16-bit counts and addresses are written as two halves, and each write keeps the other
      // half, so either order works.
      tbcr_ = uint16_t((tbcr_ & 0xFF00) | value);
      break;
    case 6:
      tbcr_ = uint16_t((tbcr_ & 0x00FF) | value << 8);
      break;
    case 7:
      // Bits written as 1 are cleared unless stuck. With isr_ 0x03, stuck_ 0x01 and 0x03 written,
      // the mask is 0xFC | 0x01 = 0xFD and 0x01 remains.
      isr_ &= uint8_t(~value | stuck_);
      break;  // write 1 to clear
    case 8:
      rsar_ = uint16_t((rsar_ & 0xFF00) | value);
      break;
    case 9:
      rsar_ = uint16_t((rsar_ & 0x00FF) | value << 8);
      break;
    case 10:
      rbcr_ = uint16_t((rbcr_ & 0xFF00) | value);
      break;
    case 11:
      rbcr_ = uint16_t((rbcr_ & 0x00FF) | value << 8);
      break;
    case 12:
      rcr_ = value;
      break;
    case 13:
      tcr_ = value;
      break;
    case 14:
      dcr_ = value;
      break;
    case 15:
      imr_ = value;
      break;
  }
}

void ns8390_model::write_command(uint8_t value) {
  page_ = value >> 6;
  uint8_t rd = (value >> 3) & 7;
  // The idle bit wins over the other two, and a field of zero leaves the current mode as it was.
  if (rd & RD_IDLE)
    remote_mode_ = RD_IDLE;
  else if (rd)
    remote_mode_ = rd;
  if (value & CR_STP) {
    // A transmission in progress runs to its end first, unless the test
    // has it cut off.
    if (tx_busy_ && !stop_cuts_tx_) finish_transmit(TSR_PTX);
    tx_busy_ = false;
    stopped_ = true;
    set_isr(ISR_RST);
  } else if (value & CR_STA) {
    stopped_ = false;
    isr_ &= uint8_t(~ISR_RST);
  }
  // Tested after the stop and start bits, so one write can start the chip and transmit: 0x26
  // selects page 0, idle DMA, start and transmit. A transmit request while stopped or already
  // sending is ignored.
  if ((value & CR_TXP) && !stopped_ && !tx_busy_) start_transmit();
}

void ns8390_model::start_transmit() {
  tx_busy_ = true;
  if (!hold_tx_) finish_transmit(TSR_PTX);
}

void ns8390_model::finish_transmit(uint8_t tsr) {
  // Without a transmission in progress nothing changes, so complete_transmit() on an idle chip
  // adds no frame and no status bit.
  if (!tx_busy_) return;
  tx_busy_ = false;
  if (tsr & TSR_PTX) {
    // Length and start page are read now, not when the transmission began, so a held frame is sent
    // with the memory contents at completion. Start page 0x40 reads from 0x4000.
    std::vector<uint8_t> frame(tbcr_);
    for (unsigned i = 0; i < tbcr_; ++i) frame[i] = mem_read(tpsr_ * 256u + i);
    sent_.push_back(std::move(frame));
  }
  tsr_ = tsr;
  set_isr((tsr & TSR_PTX) ? ISR_PTX : ISR_TXE);
}

void ns8390_model::reset_chip() {
  // Only the command state, interrupt status and mask are reset; buffer memory, ring registers and
  // the address filter keep their contents.
  stopped_ = true;
  tx_busy_ = false;
  remote_mode_ = RD_IDLE;
  isr_ = ISR_RST;
  imr_ = 0;
  resets_++;
}

bool ns8390_model::accepts(const std::vector<uint8_t> &frame, bool &group) const {
  const uint8_t *dest = frame.data();
  group = dest[0] & 1;
  // Promiscuous mode widens only individual addresses here. Broadcast and multicast frames still
  // need their own receive configuration bits.
  if (!group) return std::memcmp(dest, par_, 6) == 0 || (rcr_ & RCR_PRO);
  static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(dest, broadcast, 6) == 0) return rcr_ & RCR_AB;
  if (!(rcr_ & RCR_AM)) return false;
  unsigned bit = frame_crc(dest, 6) & 0x3F;  // the low six bits, read from bit 0 as b5..b0
  unsigned b = 0;
  // Reverses the six bits to get the filter index. Low CRC bits of 000001 give b = 32, which is
  // bit 0 of mar_[4].
  for (int i = 0; i < 6; ++i) b |= ((bit >> i) & 1) << (5 - i);
  return mar_[b >> 3] & (1u << (b & 7));
}

uint8_t ns8390_model::next_ring_page(uint8_t page) const {
  // The sum is an int, so page 0xFF does not wrap to 0 before the comparison. With pstop_ 0x80,
  // page 0x7F is followed by pstart_.
  return uint8_t(page + 1 >= pstop_ ? pstart_ : page + 1);
}

void ns8390_model::ring_write(unsigned &address, uint8_t value) {
  mem_write(address, value);
  if (++address >= pstop_ * 256u) address = pstart_ * 256u;
}

bool ns8390_model::receive(const std::vector<uint8_t> &frame) {
  std::unique_lock<std::mutex> hold(lock_);
  bool group = false;
  bool stored = false;
  // The length test must come before accepts(), which reads six address bytes without checking.
  if (!gone_ && !stopped_ && !(tcr_ & TCR_LOOPBACK) && frame.size() >= 6 && accepts(frame, group) &&
      !(rcr_ & RCR_MON)) {
    // The count includes the four-byte header. A 252-byte frame makes 256 and fits one page; 253
    // bytes need two.
    size_t count = frame.size() + 4;
    unsigned pages = unsigned((count + 255) / 256);
    // The ring is full when a page to be written is the boundary page.
    uint8_t page = curr_;
    bool room = true;
    // Leaves page just past the frame, for use as the header's next-page byte and the new curr_. A
    // 300-byte frame at page 0x50 counts 304, checks 0x50 and 0x51 and ends at 0x52. If curr_
    // equals bnry_ the ring counts as full, not empty.
    for (unsigned i = 0; i < pages; ++i, page = next_ring_page(page))
      if (page == bnry_) room = false;
    if (!room) {
      set_isr(ISR_OVW);
      if (tally_[2] < 0xFF) tally_[2]++;
    } else {
      uint8_t status = uint8_t(RSR_PRX | (group ? RSR_PHY : 0));
      unsigned address = curr_ * 256u;
      const uint8_t header[4] = {status, page, uint8_t(count), uint8_t(count >> 8)};
      for (uint8_t b : header) ring_write(address, b);
      for (uint8_t b : frame) ring_write(address, b);
      clda_ = uint16_t(address);
      curr_ = page;
      rsr_ = status;
      set_isr(ISR_PRX);
      stored = true;
    }
  }
  bool edge = update_interrupt_output();
  after_access(hold, nullptr, edge);
  return stored;
}

void ns8390_model::store_raw(uint8_t status, uint8_t next, uint16_t count, const std::vector<uint8_t> &data,
                             uint8_t new_current) {
  std::unique_lock<std::mutex> hold(lock_);
  // Writes without looking at the filter, the stopped state or the boundary, so a test can build a
  // ring that receive() would not produce. Data still wraps at pstop_.
  unsigned address = curr_ * 256u;
  const uint8_t header[4] = {status, next, uint8_t(count), uint8_t(count >> 8)};
  for (uint8_t b : header) ring_write(address, b);
  for (uint8_t b : data) ring_write(address, b);
  curr_ = new_current;
  set_isr(ISR_PRX);
  bool edge = update_interrupt_output();
  after_access(hold, nullptr, edge);
}

void ns8390_model::hold_transmit(bool hold) {
  std::lock_guard<std::mutex> guard(lock_);
  hold_tx_ = hold;
}

void ns8390_model::set_stop_cuts_transmit(bool cuts) {
  std::lock_guard<std::mutex> guard(lock_);
  stop_cuts_tx_ = cuts;
}

void ns8390_model::complete_transmit(uint8_t tsr) {
  std::unique_lock<std::mutex> hold(lock_);
  finish_transmit(tsr);
  bool edge = update_interrupt_output();
  after_access(hold, nullptr, edge);
}

bool ns8390_model::transmitting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return tx_busy_;
}

std::vector<std::vector<uint8_t>> ns8390_model::take_sent() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::vector<uint8_t>> out;
  // Swapping hands over the frames and empties the list, so each call returns just those sent
  // since the last one.
  out.swap(sent_);
  return out;
}

void ns8390_model::add_tallies(uint8_t alignment, uint8_t crc, uint8_t missed) {
  std::unique_lock<std::mutex> hold(lock_);
  const uint8_t add[3] = {alignment, crc, missed};
  for (int i = 0; i < 3; ++i) {
    unsigned v = tally_[i] + add[i];
    // Tallies stop at 0xFF instead of wrapping: 0xF0 plus 0x20 is kept as 0xFF.
    tally_[i] = uint8_t(v > 0xFF ? 0xFF : v);
    if (tally_[i] & 0x80) set_isr(ISR_CNT);  // a tally past half way
  }
  bool edge = update_interrupt_output();
  after_access(hold, nullptr, edge);
}

void ns8390_model::set_card_gone(bool gone) {
  std::lock_guard<std::mutex> hold(lock_);
  gone_ = gone;
}

void ns8390_model::set_stuck_status(uint8_t bits) {
  std::unique_lock<std::mutex> hold(lock_);
  // Replaces the earlier stuck set. Bits no longer in it stay in isr_ but can be acknowledged
  // again.
  stuck_ = bits;
  set_isr(bits);
  bool edge = update_interrupt_output();
  after_access(hold, nullptr, edge);
}

void ns8390_model::set_status(uint8_t bits) {
  std::unique_lock<std::mutex> hold(lock_);
  set_isr(bits);
  bool edge = update_interrupt_output();
  after_access(hold, nullptr, edge);
}

std::vector<ns8390_model::bus_access> ns8390_model::take_trace() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<bus_access> out;
  out.swap(trace_);
  return out;
}

uint8_t ns8390_model::isr() const {
  std::lock_guard<std::mutex> hold(lock_);
  return isr_;
}
uint8_t ns8390_model::imr() const {
  std::lock_guard<std::mutex> hold(lock_);
  return imr_;
}
uint8_t ns8390_model::rcr() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rcr_;
}
uint8_t ns8390_model::boundary() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bnry_;
}
uint8_t ns8390_model::current_page() const {
  std::lock_guard<std::mutex> hold(lock_);
  return curr_;
}
bool ns8390_model::started() const {
  std::lock_guard<std::mutex> hold(lock_);
  return !stopped_;
}
const uint8_t *ns8390_model::multicast_filter() const { return mar_; }
uint8_t ns8390_model::memory(unsigned address) const {
  std::lock_guard<std::mutex> hold(lock_);
  return mem_read(address);
}
void ns8390_model::set_memory(unsigned address, uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  mem_write(address, value);
}
unsigned ns8390_model::resets() const {
  std::lock_guard<std::mutex> hold(lock_);
  return resets_;
}
