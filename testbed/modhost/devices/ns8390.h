// Register-level model of an NS8390 Ethernet controller on an ISA-style
// board: sixteen paged registers, 64 KiB of buffer memory in 256-byte
// pages, remote DMA through a data port, a receive engine that applies the
// address filter, a transmit engine and the tallies. Module code reaches it
// through port I/O; tests drive the wire side and inspect the state.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class ns8390_model {
 public:
  // Ports from the base: chip registers 0-15, then the board's data port
  // (remote DMA) and reset port (a read resets the chip).
  static constexpr unsigned data_port = 0x10;
  static constexpr unsigned reset_port = 0x1F;
  static constexpr unsigned port_count = 0x20;

  struct config {
    uint8_t ram_first_page = 0x40;  // buffer memory present on the board
    uint8_t ram_end_page = 0x80;
    uint8_t station_address[6] = {0x00, 0x00, 0xC0, 0x12, 0x34, 0x56};  // the board's PROM
  };

  struct bus_access {
    bool write;
    uint8_t page;    // register page selected at the time (chip registers only)
    uint8_t offset;  // from the base
    uint8_t value;
  };

  // Takes the ports from base on until destroyed.
  ns8390_model(uint16_t base, const config &cfg);
  ~ns8390_model();
  ns8390_model(const ns8390_model &) = delete;
  ns8390_model &operator=(const ns8390_model &) = delete;

  // Called on every rising edge of the interrupt output.
  void on_interrupt(std::function<void()> raise);
  // Called after every port access, outside the model's lock.
  void observe(std::function<void(const bus_access &)> observer);

  uint8_t port_read(unsigned offset);
  void port_write(unsigned offset, uint8_t value);

  // Wire side. Returns false when the chip did not store the frame
  // (stopped, loopback, filtered out or ring full).
  bool receive(const std::vector<uint8_t> &frame);
  // Stores a header of the test's choosing and data at the current page,
  // then moves the current page to new_current and flags a reception.
  void store_raw(uint8_t status, uint8_t next, uint16_t count, const std::vector<uint8_t> &data,
                 uint8_t new_current);

  // Transmit engine: when held, a started transmission stays busy until
  // complete_transmit; its status bits then say how it ended.
  void hold_transmit(bool hold);
  void complete_transmit(uint8_t tsr = 0x01);
  // A stop command lets a transmission in progress finish, or cuts it off.
  void set_stop_cuts_transmit(bool cuts);
  bool transmitting() const;
  std::vector<std::vector<uint8_t>> take_sent();

  void add_tallies(uint8_t alignment, uint8_t crc, uint8_t missed);
  // A removed card reads all ones and ignores writes.
  void set_card_gone(bool gone);
  // Status bits that acknowledging cannot clear (a stuck source).
  void set_stuck_status(uint8_t bits);
  void set_status(uint8_t bits);

  // Inspection.
  std::vector<bus_access> take_trace();
  uint8_t isr() const;
  uint8_t imr() const;
  uint8_t rcr() const;
  uint8_t boundary() const;
  uint8_t current_page() const;
  bool started() const;
  const uint8_t *multicast_filter() const;  // 8 bytes
  uint8_t memory(unsigned address) const;
  void set_memory(unsigned address, uint8_t value);
  unsigned resets() const;

 private:
  uint8_t read_register(uint8_t offset);
  void write_register(uint8_t offset, uint8_t value);
  void write_command(uint8_t value);
  void start_transmit();
  void finish_transmit(uint8_t tsr);
  void reset_chip();
  uint8_t mem_read(unsigned address) const;
  void mem_write(unsigned address, uint8_t value);
  bool accepts(const std::vector<uint8_t> &frame, bool &group) const;
  uint8_t next_ring_page(uint8_t page) const;
  void ring_write(unsigned &address, uint8_t value);
  void set_isr(uint8_t bits);
  bool update_interrupt_output();  // true on a rising edge
  void after_access(std::unique_lock<std::mutex> &hold, const bus_access *access, bool edge);

  uint16_t base_;
  config cfg_;
  mutable std::mutex lock_;
  std::function<void()> raise_;
  std::function<void(const bus_access &)> observer_;
  std::vector<bus_access> trace_;

  // Command register state.
  uint8_t page_ = 0;
  uint8_t remote_mode_ = 4;  // 1 read, 2 write, 4 idle
  bool stopped_ = true;
  bool tx_busy_ = false;
  bool hold_tx_ = false;
  bool stop_cuts_tx_ = false;

  // Page 0 written registers.
  uint8_t pstart_ = 0, pstop_ = 0, bnry_ = 0, tpsr_ = 0;
  uint16_t tbcr_ = 0, rsar_ = 0, rbcr_ = 0;
  uint8_t isr_ = 0x80, imr_ = 0, rcr_ = 0, tcr_ = 0, dcr_ = 0;
  // Page 0 read-only registers.
  uint8_t tsr_ = 0, rsr_ = 0, ncr_ = 0;
  uint8_t tally_[3] = {0, 0, 0};
  // Page 1.
  uint8_t par_[6] = {};
  uint8_t curr_ = 0;
  uint8_t mar_[8] = {};

  uint16_t clda_ = 0;  // where the receive engine writes
  uint8_t stuck_ = 0;
  bool gone_ = false;
  bool output_ = false;
  unsigned resets_ = 0;
  std::vector<uint8_t> mem_;
  std::vector<std::vector<uint8_t>> sent_;
};
