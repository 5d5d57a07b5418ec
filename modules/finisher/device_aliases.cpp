/*
 * Turns the entries of an identifier table into module alias strings, with one text pattern per
 * bus. device_table_aliases checks the size against the bus's entry size, walks the entries and
 * hands each filled one to entry_aliases, which reads its fields at fixed byte offsets. The bus
 * names, offsets and sizes are spread over two functions, so a new bus needs a branch in both.
 */
#include "device_aliases.h"

#include <cstdio>
#include <cstring>

namespace {

// Assembles the word byte by byte, low byte first, so p needs no alignment.
uint32_t word_at(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Stops at width when the field has no NUL, so a completely filled field is still read in full.
std::string text_at(const uint8_t *p, size_t width) {
  size_t length = 0;
  while (length < width && p[length] != 0) ++length;
  return std::string(reinterpret_cast<const char *>(p), length);
}

std::string hex8(uint32_t value) {
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", value);
  return buffer;
}

std::string hex2(uint32_t value) {
  char buffer[3];
  std::snprintf(buffer, sizeof buffer, "%02X", value & 0xFF);
  return buffer;
}

std::string any_or_hex8(uint32_t value) { return value == 0xFFFFFFFFu ? "*" : hex8(value); }

// Class bytes that the mask does not cover match anything.
std::string class_byte(const char *prefix, uint32_t value, uint32_t mask, int shift) {
  // A partly covered byte also becomes "*". Class 0x020000 under mask 0xFFFF00 gives "bc02sc00i*".
  return prefix + (((mask >> shift) & 0xFF) == 0xFF ? hex2(value >> shift) : std::string("*"));
}

void entry_aliases(const std::string &bus, const uint8_t *e, std::vector<std::string> &out) {
  if (bus == "i2c") {
    out.push_back("i2c:" + text_at(e, 20));
  } else if (bus == "spi") {
    out.push_back("spi:" + text_at(e, 32));
  } else if (bus == "of") {
    std::string name = text_at(e, 32), type = text_at(e + 32, 32);
    std::string head =
        "of:N" + (name.empty() ? "*" : name) + "T" + (type.empty() ? "*" : type) + "C" + text_at(e + 64, 128);
    // The form with the trailing "C*" comes first, then the exact one.
    out.push_back(head + "C*");
    out.push_back(head);
  } else if (bus == "acpi") {
    out.push_back("acpi*:" + text_at(e, 16) + ":*");
  } else if (bus == "pci") {
    uint32_t klass = word_at(e + 16), mask = word_at(e + 20);
    out.push_back("pci:v" + hex8(word_at(e)) + "d" + hex8(word_at(e + 4)) + "sv" +
                  any_or_hex8(word_at(e + 8)) + "sd" + any_or_hex8(word_at(e + 12)) +
                  class_byte("bc", klass, mask, 16) + class_byte("sc", klass, mask, 8) +
                  class_byte("i", klass, mask, 0));
  } else if (bus == "mdio") {
    uint32_t id = word_at(e), mask = word_at(e + 4);
    std::string alias = "mdio:";
    for (int bit = 31; bit >= 0; --bit) alias += (mask >> bit & 1) ? char('0' + (id >> bit & 1)) : '?';
    out.push_back(alias);
  }
}

}  // namespace

uint32_t device_table_entry_size(const std::string &bus) {
  if (bus == "i2c") return 24;
  if (bus == "spi") return 36;
  if (bus == "of") return 196;
  if (bus == "acpi") return 28;
  if (bus == "pci") return 32;
  if (bus == "mdio") return 8;
  return 0;
}

bool device_table_aliases(const std::string &bus, const uint8_t *table, uint32_t size,
                          std::vector<std::string> &aliases, std::string &error) {
  uint32_t entry = device_table_entry_size(bus);
  if (entry == 0) return error = "unknown bus '" + bus + "'", false;
  // Both refusals come before the first append, so a failed call leaves aliases unchanged.
  if (size % entry != 0)
    return error = "table of " + std::to_string(size) + " bytes is not whole " + bus + " entries", false;
  // at is the end of the current entry. For 48 bytes of i2c entries it takes 48 and 24, reading
  // from offset 24 and then 0; an empty table yields nothing.
  for (uint32_t at = size; at >= entry; at -= entry) {
    const uint8_t *e = table + at - entry;
    bool zero = true;
    for (uint32_t i = 0; i < entry && zero; ++i) zero = e[i] == 0;
    if (!zero) entry_aliases(bus, e, aliases);
  }
  return true;
}
