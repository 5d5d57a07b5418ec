// A fresh fake firmware for every test, wired into the stub's globals.
#pragma once
#include <gtest/gtest.h>

#include "fake_uefi.h"
#include "stub_console.h"
#include "stub_rollback.h"

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_uefi::reset();
    stub_systab = fake_uefi::system_table();
    stub_loglevel = 5;
    stub_rollback = {};  // a run that entered the body keeps its ledger
  }
};
