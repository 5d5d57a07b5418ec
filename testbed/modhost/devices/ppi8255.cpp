/*
 * Claims four ports and records, in order, the bytes written to the last one; the lock lets
 * control_writes() copy the list while writes arrive.
 */
#include "ppi8255.h"

#include "modhost.h"

namespace {
constexpr unsigned control_port = 3;
}  // namespace

ppi8255_model::ppi8255_model(uint16_t base) : base_(base) {
  port_device dev;
  dev.write = [this](uint16_t port, int, uint32_t value) { write(port, uint8_t(value)); };
  // Remembered so that the destructor does not release ports this model failed to get.
  attached_ = modhost_register_ports(base, 4, dev) == 0;
}

ppi8255_model::~ppi8255_model() {
  if (attached_) modhost_unregister_ports(base_);
}

std::vector<uint8_t> ppi8255_model::control_writes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return control_writes_;
}

void ppi8255_model::write(uint16_t port, uint8_t value) {
  if (port - base_ != control_port) return;
  std::lock_guard<std::mutex> hold(lock_);
  control_writes_.push_back(value);
}
