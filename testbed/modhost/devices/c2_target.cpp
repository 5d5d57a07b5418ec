// C2 device model: see c2_target.h. The device acts on the rising edge of
// C2CK: it takes the bit the host drives, or puts its next bit on C2D for
// the host to sample after the strobe.
#include "c2_target.h"

#include <algorithm>
#include <utility>

#include "modhost.h"

namespace {

// Turns port accesses into line levels, and clock edges into resets or bit strobes. Strobes step a
// framing state machine that assembles transactions; their address and data bytes feed a second
// state machine for flash commands. Both run inside write_port with lock_ held, so the private
// steps must not take it again. Accesses, pulses and finished transactions are logged for the
// tests to collect, and the setters override replies or hold the device waiting or busy.
constexpr uint8_t reg_device_id = 0x00, reg_revision_id = 0x01, reg_fpctl = 0x02, reg_fpdat = 0xB4;
constexpr uint8_t cmd_erase = 0x03, cmd_block_read = 0x06, cmd_block_write = 0x07;
constexpr uint8_t reply_ok = 0x0D, reply_bad_range = 0x0C, reply_unknown = 0x00;
constexpr uint8_t status_out_ready = 0x01, status_in_busy = 0x02;
constexpr uint8_t erase_key[3] = {0xDE, 0xAD, 0xA5};

}  // namespace

c2_target::c2_target(uint16_t base, const config &cfg)
    : base_(base), cfg_(cfg), flash_(cfg.flash_size, 0xFF) {
  // Minus one means no forced reply, so the command gets its normal one.
  std::fill(std::begin(command_reply_), std::end(command_reply_), -1);
  port_device dev;
  dev.read = [this](uint16_t port, int) { return uint32_t(read_port(port - base_)); };
  dev.write = [this](uint16_t port, int, uint32_t value) { write_port(port - base_, uint8_t(value)); };
  // The callbacks capture this, so the object must stay at one address until its destructor
  // unregisters the ports.
  modhost_register_ports(base, port_count, dev);
}

c2_target::~c2_target() { modhost_unregister_ports(base_); }

void c2_target::observe(std::function<void(const line_event &)> observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observer_ = std::move(observer);
}

uint8_t c2_target::read_port(unsigned offset) {
  line_event event;
  std::function<void(const line_event &)> observer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    uint8_t value = 0xFF;
    // The line shows the level of whichever side drives it; other ports read as 0xFF.
    if (offset == line_port) value = (host_drives_ ? host_level_ : device_level_) ? 1 : 0;
    event = {modhost_clock_ns(), offset, value, modhost_irqs_enabled()};
    events_.push_back(event);
    observer = observer_;
  }
  // Called on a copy after the lock is released, so an observer may itself call the target's
  // locking methods.
  if (observer) observer(event);
  return event.value;
}

void c2_target::write_port(unsigned offset, uint8_t value) {
  line_event event;
  std::function<void(const line_event &)> observer;
  {
    std::lock_guard<std::mutex> hold(lock_);
    event = {modhost_clock_ns(), offset, value, modhost_irqs_enabled()};
    events_.push_back(event);
    observer = observer_;
    bool level = value & 1;
    switch (offset) {
      case clock_port:
        // Only a change of level counts; writing the same level again is logged but moves nothing.
        if (clock_ && !level) {
          fell_at_ = event.ns;
          irqs_at_fall_ = event.irqs_enabled;
        } else if (!clock_ && level) {
          rising_edge(event.ns, event.irqs_enabled);
        }
        clock_ = level;
        break;
      case data_port:
        host_level_ = level;
        break;
      case dir_port:
        // The direction bit is inverted: 0 lets the host drive the line, 1 releases it to the
        // device.
        host_drives_ = !level;
        break;
      case access_port:
        access_ = level;
        break;
      default:
        break;
    }
  }
  if (observer) observer(event);
}

void c2_target::rising_edge(uint64_t now, bool irqs) {
  uint64_t low = now - fell_at_;
  // rose_at_ still holds the previous rising edge here. Edges up at 1000, down at 1500 and up at
  // 1600 give 100 ns low after 500 ns high.
  pulse p{low, fell_at_ - rose_at_, irqs_at_fall_, irqs, low >= reset_low_ns};
  rose_at_ = now;
  // With access off the edge time is still kept, but the pulse is neither recorded nor acted on.
  if (!access_) return;
  pulses_.push_back(p);
  if (p.reset)
    device_reset();
  else
    strobe();
}

// One bit slot of the C2 framing.
void c2_target::strobe() {
  std::thread::id self = std::this_thread::get_id();
  // The thread that sent the start slot owns the transaction. A strobe from another is counted and
  // still processed.
  if (state_ != idle && self != owner_) ++interleaved_;
  bool bit = host_level_;
  switch (state_) {
    case idle:
      if (host_drives_) {
        ++protocol_errors_;
        return;
      }
      owner_ = self;
      state_ = ins;
      bit_ = ins_ = 0;
      return;
    case ins:
      if (!host_drives_) break;
      // The low bit comes first: 0 then 1 makes 2, an address read. 3 is an address write, 1 a
      // data write and 0 a data read.
      ins_ |= unsigned(bit) << bit_;
      if (++bit_ < 2) return;
      bit_ = 0;
      shift_ = 0;
      polls_ = 0;
      if (ins_ == 3) {
        current_ = {address_write, 0, 0, false};
        state_ = address_bits;
      } else if (ins_ == 2) {
        // An address read returns the status byte, not the stored address, and uses up one step of
        // the busy or ready countdown.
        current_ = {address_read, status_read(), 0, false};
        state_ = read_bits;
      } else {
        current_ = {ins_ == 1 ? data_write : data_read, 0, 0, false};
        state_ = length;
      }
      return;
    case length:
      if (!host_drives_) break;
      if (bit) ++protocol_errors_;  // only one-byte transfers exist here
      if (++bit_ < 2) return;
      bit_ = 0;
      state_ = current_.what == data_write ? data_bits : wait;
      return;
    case address_bits:
    case data_bits:
      if (!host_drives_) break;
      shift_ |= uint8_t(bit) << bit_;
      if (++bit_ < 8) return;
      current_.value = shift_;
      if (state_ == address_bits) {
        address_ = shift_;
        state_ = stop;
      } else {
        state_ = wait;
      }
      return;
    case wait:
      if (host_drives_) break;
      ++current_.wait_polls;
      // With wait_low at 2, the first two polls read low and the third high.
      if ((wait_never_ && (!reads_only_ || current_.what == data_read)) || polls_++ < cfg_.wait_low) {
        device_level_ = false;
        return;
      }
      device_level_ = true;
      if (current_.what == data_write) {
        // A written byte takes effect when the wait ends, before the stop slot.
        data_written(current_.value);
        state_ = stop;
      } else {
        current_.value = data_read_value();
        bit_ = 0;
        state_ = read_bits;
      }
      return;
    case read_bits:
      if (host_drives_) break;
      // Low bit first: 0x0D goes out as 1, 0, 1, 1, 0, 0, 0, 0.
      device_level_ = (current_.value >> bit_) & 1;
      if (++bit_ == 8) state_ = stop;
      return;
    case stop:
      if (host_drives_) break;
      current_.stopped = true;
      // Only a stop slot leads here, so a transaction cut off by a reset is not listed.
      finish_transaction();
      return;
  }
  // Reached by break when the wrong side drives the line. The state is unchanged, so the next
  // strobe tries the same slot again.
  ++protocol_errors_;
}

void c2_target::finish_transaction() {
  transactions_.push_back(current_);
  state_ = idle;
}

uint8_t c2_target::status_read() {
  bool busy = always_busy_ || busy_left_ > 0;
  // Busy is judged before the count drops, and the ready countdown starts only after it. Two busy
  // reads and one ready delay give 0x02, 0x02, 0x00, then 0x01.
  if (busy_left_) --busy_left_;
  bool ready = false;
  if (has_output_ && !busy) {
    if (ready_left_)
      --ready_left_;
    else
      ready = true;
  }
  return uint8_t((ready ? status_out_ready : 0) | (busy ? status_in_busy : 0));
}

void c2_target::data_written(uint8_t byte) {
  if (address_ == reg_fpctl) {
    // Programming needs 0x02 and then 0x01 in consecutive writes to this register; another value
    // starts the sequence over.
    if (byte == 0x02) {
      fpctl_step_ = 1;
    } else if (byte == 0x01 && fpctl_step_ == 1) {
      fp_enabled_ = true;
      enabled_at_ = modhost_clock_ns();
      fpctl_step_ = 0;
    } else {
      fpctl_step_ = 0;
    }
  } else if (address_ == reg_fpdat) {
    if (!fp_enabled_) return;
    // A byte sent before the interface has settled is counted and dropped, without making the
    // device busy.
    if (modhost_clock_ns() - enabled_at_ < settle_ns) {
      ++early_commands_;
      return;
    }
    busy_left_ = cfg_.busy_reads;
    programming_byte(byte);
  }
}

uint8_t c2_target::data_read_value() {
  switch (address_) {
    case reg_device_id:
      return cfg_.device_id;
    case reg_revision_id:
      return cfg_.revision_id;
    case reg_fpdat: {
      uint8_t byte = has_output_ ? output_ : 0;
      // Cleared before output_taken, which may offer the next byte; the other order would discard
      // it.
      has_output_ = false;
      output_taken();
      return byte;
    }
    default:
      return 0;
  }
}

void c2_target::set_output(uint8_t byte) {
  output_ = byte;
  has_output_ = true;
  ready_left_ = cfg_.ready_reads;
}

// The programming interface's command sequences.
void c2_target::programming_byte(uint8_t byte) {
  has_output_ = false;  // a new byte discards one not read
  switch (prog_) {
    case prog_idle: {
      command_ = byte;
      bool known = byte == cmd_erase || byte == cmd_block_read || byte == cmd_block_write;
      uint8_t reply = command_reply_[byte] >= 0 ? uint8_t(command_reply_[byte])
                      : known                   ? reply_ok
                                                : reply_unknown;
      set_output(reply);
      // A forced reply other than ok ends the command here, and an unknown command stays idle even
      // if its forced reply is ok.
      if (known && reply == reply_ok) prog_ = byte == cmd_erase ? erase_keys : block_params;
      index_ = 0;
      return;
    }
    case erase_keys:
      // A wrong key byte ends the erase without a reply and is not taken as a new command.
      if (byte != erase_key[index_]) {
        prog_ = prog_idle;
        return;
      }
      if (++index_ < 3) return;
      std::fill(flash_.begin(), flash_.end(), 0xFF);
      set_output(reply_ok);
      prog_ = prog_idle;
      return;
    case block_params: {
      params_[index_] = byte;
      if (++index_ < 3) return;
      // The offset is high byte first: 0x1E, 0x00, 0x10 asks for 16 bytes at 0x1E00, which needs a
      // flash of at least 0x1E10 bytes.
      size_t offset = size_t(params_[0]) << 8 | params_[1];
      bool in_range = offset + params_[2] <= flash_.size();
      uint8_t reply = param_reply_ >= 0 ? uint8_t(param_reply_) : in_range ? reply_ok : reply_bad_range;
      set_output(reply);
      index_ = 0;
      prog_ = reply == reply_ok ? (command_ == cmd_block_read ? read_out : write_in) : prog_idle;
      return;
    }
    case write_in: {
      size_t at = (size_t(params_[0]) << 8 | params_[1]) + index_;
      // Writing 0x3C over 0xF0 leaves 0x30, so a block needs an erase before bits can be set
      // again.
      flash_[at] &= byte;  // programming only clears bits
      if (++index_ == params_[2]) {
        set_output(reply_ok);
        prog_ = prog_idle;
      }
      return;
    }
    // A byte written during a block read aborts it and is itself dropped.
    case read_out:
      prog_ = prog_idle;
      return;
  }
}

// The host took the output byte: a block read offers the next flash byte; a
// block write of no bytes is complete at once.
void c2_target::output_taken() {
  size_t offset = size_t(params_[0]) << 8 | params_[1];
  if (prog_ == read_out) {
    // Taking the parameter reply offers the first byte. For a length of 2, taking the second byte
    // ends the command.
    if (index_ < params_[2])
      set_output(flash_[offset + index_++]);
    else
      prog_ = prog_idle;
  } else if (prog_ == write_in && params_[2] == 0) {
    set_output(reply_ok);
    prog_ = prog_idle;
  }
}

// Flash contents, the access switch, the forced replies and the counters survive a reset.
void c2_target::device_reset() {
  state_ = idle;
  address_ = 0;
  fp_enabled_ = false;
  fpctl_step_ = 0;
  has_output_ = false;
  busy_left_ = ready_left_ = 0;
  prog_ = prog_idle;
  device_level_ = true;
}

void c2_target::set_wait_never(bool on, bool reads_only) {
  std::lock_guard<std::mutex> hold(lock_);
  wait_never_ = on;
  reads_only_ = reads_only;
}

void c2_target::set_always_busy(bool on) {
  std::lock_guard<std::mutex> hold(lock_);
  always_busy_ = on;
}

void c2_target::set_command_reply(uint8_t command, uint8_t reply) {
  std::lock_guard<std::mutex> hold(lock_);
  command_reply_[command] = reply;
}

void c2_target::set_param_reply(uint8_t reply) {
  std::lock_guard<std::mutex> hold(lock_);
  param_reply_ = reply;
}

std::vector<c2_target::line_event> c2_target::take_events() {
  std::lock_guard<std::mutex> hold(lock_);
  // Hands over the log and empties it in one locked step, so no event is lost or returned twice.
  return std::exchange(events_, {});
}

std::vector<c2_target::pulse> c2_target::take_pulses() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(pulses_, {});
}

std::vector<c2_target::transaction> c2_target::take_transactions() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(transactions_, {});
}

unsigned c2_target::protocol_errors() const {
  std::lock_guard<std::mutex> hold(lock_);
  return protocol_errors_;
}

unsigned c2_target::interleaved() const {
  std::lock_guard<std::mutex> hold(lock_);
  return interleaved_;
}

unsigned c2_target::early_commands() const {
  std::lock_guard<std::mutex> hold(lock_);
  return early_commands_;
}

bool c2_target::access() const {
  std::lock_guard<std::mutex> hold(lock_);
  return access_;
}

bool c2_target::programming_enabled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return fp_enabled_;
}

std::vector<uint8_t> c2_target::flash() const {
  std::lock_guard<std::mutex> hold(lock_);
  return flash_;
}

void c2_target::set_flash(const std::vector<uint8_t> &contents) {
  std::lock_guard<std::mutex> hold(lock_);
  flash_ = contents;
  // Short contents are padded with the erased value and long ones cut, keeping the size that the
  // block range check relies on.
  flash_.resize(cfg_.flash_size, 0xFF);
}
