// Model of an 8255 programmable peripheral interface on four ports from
// its base: ports A, B and C, and the control port. A control byte with
// bit 7 set picks the directions (bit 4 A, bit 3 C upper, bit 1 B, bit 0 C
// lower: 1 input) and clears the output latches; with bit 7 clear it sets
// or clears one bit of port C. Input ports read the pins the test drives,
// output ports their latch.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class ppi8255_model {
 public:
  static constexpr uint8_t reset_control = 0x9B;  // mode 0, every port input

  explicit ppi8255_model(uint16_t base);
  ~ppi8255_model();
  ppi8255_model(const ppi8255_model &) = delete;
  ppi8255_model &operator=(const ppi8255_model &) = delete;

  bool attached() const { return attached_; }  // the ports were free
  uint8_t control() const;
  std::vector<uint8_t> control_writes() const;  // every byte written to the control port
  uint8_t latch(int port) const;                // 0 A, 1 B, 2 C
  void drive_pins(int port, uint8_t value);

 private:
  uint32_t read(uint16_t port);
  void write(uint16_t port, uint8_t value);
  uint8_t input_mask(int port) const;

  uint16_t base_;
  bool attached_ = false;
  mutable std::mutex lock_;
  uint8_t control_ = reset_control;
  uint8_t latch_[3] = {0, 0, 0};
  uint8_t pins_[3] = {0, 0, 0};
  std::vector<uint8_t> control_writes_;
};
