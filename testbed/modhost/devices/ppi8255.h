// Model of an 8255 programmable peripheral interface on four ports from
// its base (ports A, B, C and the control port), as far as the library
// that sets it up drives it: it keeps the bytes written to the control
// port (mode words, bit 7 set, and port C bit set/reset commands).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class ppi8255_model {
 public:
  static constexpr uint8_t mode0_all_inputs = 0x9B;

  explicit ppi8255_model(uint16_t base);
  ~ppi8255_model();
  ppi8255_model(const ppi8255_model &) = delete;
  ppi8255_model &operator=(const ppi8255_model &) = delete;

  bool attached() const { return attached_; }   // the ports were free
  std::vector<uint8_t> control_writes() const;  // every byte written to the control port

 private:
  void write(uint16_t port, uint8_t value);

  uint16_t base_;
  bool attached_ = false;
  mutable std::mutex lock_;
  std::vector<uint8_t> control_writes_;
};
