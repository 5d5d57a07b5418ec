/*
 * Emulates the chip by registering a read and a write callback for its four ports with the module
 * host. Port accesses and the accessors used by tests share the control byte, latches and pins
 * under one mutex. The last control byte with bit 7 set decides, through input_mask, which bits a
 * read takes from the pins and which from the latch. The destructor unregisters the ports only if
 * registration succeeded.
 */
#include "ppi8255.h"

#include "modhost.h"

ppi8255_model::ppi8255_model(uint16_t base) : base_(base) {
  port_device dev;
  dev.read = [this](uint16_t port, int) { return read(port); };
  dev.write = [this](uint16_t port, int, uint32_t value) { write(port, uint8_t(value)); };
  attached_ = modhost_register_ports(base, 4, dev) == 0;
}

ppi8255_model::~ppi8255_model() {
  if (attached_) modhost_unregister_ports(base_);
}

uint8_t ppi8255_model::control() const {
  std::lock_guard<std::mutex> hold(lock_);
  return control_;
}

std::vector<uint8_t> ppi8255_model::control_writes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return control_writes_;
}

uint8_t ppi8255_model::latch(int port) const {
  std::lock_guard<std::mutex> hold(lock_);
  return latch_[port];
}

void ppi8255_model::drive_pins(int port, uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  pins_[port] = value;
}

// Returns a 1 for each bit that is an input. It takes no lock, because read already holds the
// non-recursive mutex.
uint8_t ppi8255_model::input_mask(int port) const {
  switch (port) {
    case 0: return (control_ & 0x10) ? 0xFF : 0x00;
    case 1: return (control_ & 0x02) ? 0xFF : 0x00;
    default: return uint8_t(((control_ & 0x08) ? 0xF0 : 0) | ((control_ & 0x01) ? 0x0F : 0));
  }
}

uint32_t ppi8255_model::read(uint16_t port) {
  std::lock_guard<std::mutex> hold(lock_);
  int n = port - base_;
  if (n == 3) return control_;
  uint8_t in = input_mask(n);
  return uint8_t((pins_[n] & in) | (latch_[n] & ~in));
}

void ppi8255_model::write(uint16_t port, uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  int n = port - base_;
  if (n < 3) {
    latch_[n] = value;
    return;
  }
  control_writes_.push_back(value);
  if (value & 0x80) {
    control_ = value;
    latch_[0] = latch_[1] = latch_[2] = 0;
  } else {
    // Bits 1 to 3 number the port C bit and bit 0 is its new value: 0x0D selects bit 6 and sets
    // it, 0x0C clears it.
    uint8_t bit = uint8_t(1u << ((value >> 1) & 7));
    latch_[2] = (value & 1) ? uint8_t(latch_[2] | bit) : uint8_t(latch_[2] & ~bit);
  }
}
