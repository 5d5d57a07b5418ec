// Lists every PCI-to-PCI bridge with its bus-master bit, read through the
// configuration mechanism at 0xCF8/0xCFC: whether the image stopped the
// bridges' DMA before the hand-over shows here.
#include "pci_bridges.h"

#include <stdint.h>

#include "com1.h"

#pragma GCC visibility push(hidden)

namespace {

using namespace com1;

// The scan tries every bus, device and function number in turn, so it finds bridges without
// following their bus numbering. Each register read is an address write followed by a data read,
// and the two must stay paired and in that order.
constexpr uint16_t config_address = 0xCF8;
constexpr uint16_t config_data = 0xCFC;
constexpr uint32_t class_bridge = 0x0604;
constexpr uint32_t command_bus_master = 0x4;

// Bit 31 enables the access and the offset is rounded down to a dword: device 3, offset 8 on bus 0
// gives 0x80001808.
uint32_t config_read(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset) {
  const uint32_t address = 0x80000000u | bus << 16 | device << 11 | function << 8 | (offset & 0xFC);
  asm volatile("outl %0, %1" : : "a"(address), "Nd"(config_address));
  uint32_t value;
  asm volatile("inl %1, %0" : "=a"(value) : "Nd"(config_data));
  return value;
}

void put_hex2(uint32_t v) {
  putc("0123456789abcdef"[(v >> 4) & 0xF]);
  putc("0123456789abcdef"[v & 0xF]);
}

// Writes two lines under one index, such as pci.bridge.0=00:1c.0 and pci.bridge.0.bus_master=1.
// One digit is enough for the function, which stays below 8.
void report_bridge(uint32_t index, uint32_t bus, uint32_t device, uint32_t function, bool mastering) {
  puts("pci.bridge.");
  put_dec(index);
  putc('=');
  put_hex2(bus);
  putc(':');
  put_hex2(device);
  putc('.');
  putc(static_cast<char>('0' + function));
  puts("\npci.bridge.");
  put_dec(index);
  puts(mastering ? ".bus_master=1\n" : ".bus_master=0\n");
}

}  // namespace

void report_pci_bridges() {
  uint32_t count = 0;
  for (uint32_t bus = 0; bus < 256; ++bus) {
    for (uint32_t device = 0; device < 32; ++device) {
      for (uint32_t function = 0; function < 8; ++function) {
        const uint32_t id = config_read(bus, device, function, 0);
        // Vendor 0xFFFF means nothing answered. Without function 0 the whole device is skipped; a
        // gap at a higher function skips only that number.
        if ((id & 0xFFFF) == 0xFFFF) {
          if (function == 0) break;
          continue;
        }
        // The shift leaves class and subclass and drops the programming interface, so 0x06040100
        // matches too.
        if (config_read(bus, device, function, 8) >> 16 == class_bridge)
          report_bridge(count++, bus, device, function,
                        config_read(bus, device, function, 4) & command_bus_master);
        // Only a multi-function device has functions beyond 0.
        if (function == 0 && !(config_read(bus, device, 0, 0xC) >> 16 & 0x80)) break;
      }
    }
  }
  kv_dec("pci.bridge_count", count);
}

#pragma GCC visibility pop
