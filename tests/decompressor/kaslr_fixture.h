// Shared set-up for tests of the load-address choice: fresh tables, a
// heap, a processor without RDRAND or time-stamp counter, and a serial
// console whose text the tests read.
#pragma once
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console_fixture.h"
#include "cpu_probe.h"
#include "heap.h"
#include "kaslr_state.h"

class kaslr_fixture : public console_fixture {
 protected:
  static constexpr uint64_t mib = 1 << 20;

  void SetUp() override {
    console_fixture::SetUp();
    console_state.serial_port = 0x3F8;
    port_fake::set_input(0x3FD, 0x20);  // transmitter always empty
    heap_setup();
    heap_bump = 0;
    heap_live_blocks = 0;
    cpu_fake::reset();
    cpu_probe = {};
    reset_load_address_choice();
  }

  void set_cmdline(const std::string &text) {
    cmdline_ = text;
    block.hdr.cmdline_address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cmdline_.c_str()));
  }

  void add_e820(uint64_t start, uint64_t size, uint32_t type = e820_usable) {
    block.e820_table[block.e820_count++] = {start, size, type};
  }

  // The slot table as {start, count} pairs.
  static std::vector<std::pair<uint64_t, uint32_t>> slots() {
    std::vector<std::pair<uint64_t, uint32_t>> runs;
    for (uint32_t i = 0; i < slot_range_count; ++i)
      runs.emplace_back(slot_range[i].start, slot_range[i].count);
    return runs;
  }

  // Serial output without the carriage returns.
  static std::string console_text() {
    std::string text = serial_text();
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }

  static unsigned occurrences(const std::string &text, const std::string &part) {
    unsigned n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

 private:
  std::string cmdline_;
};
