// Model of a Silicon Labs device behind its two C2 lines, as a board's
// line register sees it: one port per line hook. The model decodes clock
// strobes into C2 transactions (address write and read, data write and
// read with their WAIT), keeps the device and revision identifiers and the
// status byte, and runs the flash-programming interface (enable sequence,
// settling time, device erase, block read and write) over a flash memory.
// A clock low for 20 us or more resets the device.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class c2_target {
 public:
  // Ports from the base.
  static constexpr unsigned clock_port = 0;   // write: C2CK level
  static constexpr unsigned data_port = 1;    // write: the level the host drives on C2D
  static constexpr unsigned dir_port = 2;     // write: 0 the host drives C2D, 1 released
  static constexpr unsigned line_port = 3;    // read: C2D, bit 0
  static constexpr unsigned access_port = 4;  // write: 1 the lines are handed to the port
  static constexpr unsigned port_count = 8;

  static constexpr uint64_t reset_low_ns = 20000;
  static constexpr uint64_t settle_ns = 20000000;  // after enabling programming

  struct config {
    uint8_t device_id = 0x16;
    uint8_t revision_id = 0x02;
    size_t flash_size = 1024;
    unsigned wait_low = 0;     // WAIT polls that see C2D low before it goes high
    unsigned busy_reads = 1;   // status reads showing input busy after each programming byte
    unsigned ready_reads = 1;  // status reads showing output not ready before each byte
  };

  // Every access to the ports.
  struct line_event {
    uint64_t ns;
    unsigned port;
    uint8_t value;
    bool irqs_enabled;
  };

  // A clock pulse: low phase and the high phase before it, in ns.
  struct pulse {
    uint64_t low_ns, high_before_ns;
    bool irqs_at_fall, irqs_at_rise;
    bool reset;  // long enough to reset the device
  };

  enum kind { address_write, address_read, data_write, data_read };
  struct transaction {
    kind what;
    uint8_t value;
    unsigned wait_polls;  // data transactions
    bool stopped;         // ended by a STOP strobe
  };

  c2_target(uint16_t base, const config &cfg);
  ~c2_target();
  c2_target(const c2_target &) = delete;
  c2_target &operator=(const c2_target &) = delete;

  // Called after each port access, outside the model's lock.
  void observe(std::function<void(const line_event &)> observer);

  // Faults: WAIT that never ends (for data reads only, or for both), input
  // that stays busy, the reply to a command or to a block command's
  // parameters.
  void set_wait_never(bool on, bool reads_only = false);
  void set_always_busy(bool on);
  void set_command_reply(uint8_t command, uint8_t reply);
  void set_param_reply(uint8_t reply);

  // Inspection.
  std::vector<line_event> take_events();
  std::vector<pulse> take_pulses();
  std::vector<transaction> take_transactions();
  unsigned protocol_errors() const;  // strobes that break the C2 framing
  unsigned interleaved() const;      // accesses by another thread inside a transaction
  unsigned early_commands() const;   // programming bytes before the settling time
  bool access() const;
  bool programming_enabled() const;
  std::vector<uint8_t> flash() const;
  void set_flash(const std::vector<uint8_t> &contents);

 private:
  enum bus_state { idle, ins, length, address_bits, data_bits, wait, read_bits, stop };
  enum prog_state { prog_idle, erase_keys, block_params, read_out, write_in };

  uint8_t read_port(unsigned offset);
  void write_port(unsigned offset, uint8_t value);
  void rising_edge(uint64_t now, bool irqs);
  void strobe();
  void finish_transaction();
  uint8_t status_read();
  void data_written(uint8_t byte);
  uint8_t data_read_value();
  void programming_byte(uint8_t byte);
  void output_taken();
  void set_output(uint8_t byte);
  void device_reset();

  uint16_t base_;
  config cfg_;
  mutable std::mutex lock_;
  std::function<void(const line_event &)> observer_;

  // Lines.
  bool access_ = false, clock_ = true, host_drives_ = false, host_level_ = true, device_level_ = true;
  uint64_t fell_at_ = 0, rose_at_ = 0;
  bool irqs_at_fall_ = true;

  // Bus decoding.
  bus_state state_ = idle;
  unsigned bit_ = 0, ins_ = 0, polls_ = 0;
  uint8_t shift_ = 0;
  transaction current_{};
  std::thread::id owner_;

  // Device.
  uint8_t address_ = 0;
  bool fp_enabled_ = false;
  uint64_t enabled_at_ = 0;
  unsigned fpctl_step_ = 0;
  bool has_output_ = false;
  uint8_t output_ = 0;
  unsigned busy_left_ = 0, ready_left_ = 0;
  prog_state prog_ = prog_idle;
  uint8_t command_ = 0, params_[3] = {};
  unsigned index_ = 0;
  std::vector<uint8_t> flash_;

  // Faults.
  bool wait_never_ = false, reads_only_ = false, always_busy_ = false;
  int command_reply_[256];
  int param_reply_ = -1;

  // Records.
  std::vector<line_event> events_;
  std::vector<pulse> pulses_;
  std::vector<transaction> transactions_;
  unsigned protocol_errors_ = 0, interleaved_ = 0, early_commands_ = 0;
};
