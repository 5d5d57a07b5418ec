// Test memory at fixed physical addresses: the code under test reaches
// firmware tables and records by address, as on the bare machine.
#pragma once
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

class physical_map {
 public:
  // Zero-filled pages covering [address, address + length); never replaces
  // an existing mapping. Page 0 needs CAP_SYS_RAWIO.
  physical_map(uint32_t address, uint32_t length) {
    base_ = address & ~page_mask;
    length_ = ((address + length + page_mask) & ~page_mask) - base_;
    void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(base_));
    void *got =
        mmap(want, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == want)
      mapped_ = true;
    else if (got != MAP_FAILED)
      munmap(got, length_);
  }
  ~physical_map() {
    if (mapped_) munmap(reinterpret_cast<void *>(static_cast<uintptr_t>(base_)), length_);
  }
  physical_map(const physical_map &) = delete;
  physical_map &operator=(const physical_map &) = delete;

  bool mapped() const { return mapped_; }

  template <typename T = uint8_t>
  static T *at(uint32_t address) {
    T *p = reinterpret_cast<T *>(static_cast<uintptr_t>(address));
    asm("" : "+r"(p));  // a fixed low address is no null-pointer arithmetic
    return p;
  }
  static void put(uint32_t address, const void *bytes, size_t length) {
    std::memcpy(at(address), bytes, length);
  }

 private:
  static constexpr uint32_t page_mask = 4095;
  uint32_t base_ = 0, length_ = 0;
  bool mapped_ = false;
};
