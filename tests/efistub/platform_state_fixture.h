// Fresh fake firmware for the measurement, randomness and platform-state
// tests, with the pool and variable services wrapped so that a test sees
// what was requested and what a freed buffer held at its release.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "efi.h"
#include "fake_uefi.h"
#include "stub_console.h"

class platform_state_test : public ::testing::Test {
 protected:
  struct pool_request {
    uint32_t type;
    uint32_t size;
  };

  // Also called again by table tests, one fresh firmware per case.
  void SetUp() override {
    fake_uefi::reset();
    stub_systab = fake_uefi::system_table();
    stub_loglevel = 5;
    current = this;
    allocations.clear();
    freed.clear();
    watch_on_free.clear();
    watch_every_free = 0;
    contents_at_free.clear();
    variables_read.clear();
    size_query_name.clear();
    efi_boot_services *bs = stub_systab->BootServices;
    real_allocate = bs->AllocatePool;
    real_free = bs->FreePool;
    bs->AllocatePool = record_allocate;
    bs->FreePool = record_free;
    efi_runtime_services *rt = stub_systab->RuntimeServices;
    real_get_variable = rt->GetVariable;
    rt->GetVariable = record_get_variable;
  }
  void TearDown() override { current = nullptr; }

  // A pool buffer of the fake firmware, as a boot loader would leave one.
  static void *firmware_pool(uint32_t size) {
    void *buffer = nullptr;
    EXPECT_EQ(real_allocate(EfiLoaderData, size, &buffer), EFI_SUCCESS);
    return buffer;
  }

  static std::string console() { return fake_uefi::console_text(); }

  std::vector<pool_request> allocations;
  std::vector<void *> freed;
  // Bytes that a buffer held when it was freed, for buffers named here.
  std::map<void *, uint32_t> watch_on_free;
  uint32_t watch_every_free = 0;  // the same for every buffer freed
  std::map<void *, std::vector<uint8_t>> contents_at_free;
  std::vector<std::u16string> variables_read;
  // When set, a size query (no data buffer) of this variable reports this
  // size, as a firmware whose variable changes between two calls would.
  std::u16string size_query_name;
  efi_uintn size_query_answer = 0;

 private:
  static efi_status EFIAPI record_allocate(uint32_t type, efi_uintn size, void **buffer) {
    current->allocations.push_back({type, size});
    return real_allocate(type, size, buffer);
  }
  static efi_status EFIAPI record_free(void *buffer) {
    current->freed.push_back(buffer);
    auto watched = current->watch_on_free.find(buffer);
    uint32_t length = watched != current->watch_on_free.end() ? watched->second : current->watch_every_free;
    auto *bytes = static_cast<uint8_t *>(buffer);
    if (length) current->contents_at_free[buffer].assign(bytes, bytes + length);
    return real_free(buffer);
  }
  static efi_status EFIAPI record_get_variable(const efi_char16 *name, const efi_guid *vendor,
                                               uint32_t *attributes, efi_uintn *size, void *data) {
    std::u16string text;
    for (const efi_char16 *c = name; *c; ++c) text += char16_t(*c);
    current->variables_read.push_back(text);
    if (!data && text == current->size_query_name) {
      *size = current->size_query_answer;
      return EFI_BUFFER_TOO_SMALL;
    }
    return real_get_variable(name, vendor, attributes, size, data);
  }

  static inline platform_state_test *current = nullptr;
  static inline efi_allocate_pool_fn real_allocate = nullptr;
  static inline efi_free_pool_fn real_free = nullptr;
  static inline efi_get_variable_fn real_get_variable = nullptr;
};
