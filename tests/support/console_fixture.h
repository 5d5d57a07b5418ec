// Shared set-up for tests that print: a silent console on the fake port
// space, a cleared block in use, and the text that reaches a serial port.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "boot_params.h"
#include "console.h"
#include "machine_fake.h"
#include "port_io.h"

class console_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    port_fake::reset();
    install_port_io_hooks();
    console_state = {};
    console_crtc_port = 0x3D4;
    console_text_buffer = 0;
    block = {};
    boot_parameter_ptr = &block;
  }

  // Bytes written to the data register of a serial port.
  static std::string serial_text(uint16_t port = 0x3F8) {
    std::string text;
    for (const port_fake::access &a : port_fake::log())
      if (a.kind == port_fake::out8 && a.port == port) text += static_cast<char>(a.value);
    return text;
  }

  boot_params block;
};
