// A hash of what differs between boots and machines, plus whatever entropy
// the processor or the timer offers.
#include "boot_random.h"

#include "boot_params.h"
#include "cpu_probe.h"
#include "image_facts.h"
#include "machine.h"
#include "port_io.h"

namespace {

typedef uint32_t __attribute__((may_alias, aligned(1))) unaligned_word;

constexpr unsigned rdrand_attempts = 10;
constexpr uint16_t pit_command_port = 0x43;
constexpr uint16_t pit_counter0_port = 0x40;
constexpr uint8_t pit_readback_counter0 = 0xC2;  // latch count and status
constexpr uint8_t pit_status_null_count = 0x40;
// The null-count bit clears within one timer clock (under a microsecond) of
// a count being loaded; a timer that never clears it must not hang the boot.
constexpr unsigned pit_readback_attempts = 1000;

uint32_t mix_words(uint32_t h, const void *data, uint32_t words) {
  const unaligned_word *w = static_cast<const unaligned_word *>(data);
  for (uint32_t i = 0; i < words; ++i) h = (h >> 7 | h << 25) ^ w[i];
  return h;
}

uint32_t pit_counter0() {
  uint8_t status, low, high;
  unsigned attempts = 0;
  do {
    port_io_hooks.port_out8(pit_readback_counter0, pit_command_port);
    status = port_io_hooks.port_in8(pit_counter0_port);
    low = port_io_hooks.port_in8(pit_counter0_port);
    high = port_io_hooks.port_in8(pit_counter0_port);
  } while ((status & pit_status_null_count) && ++attempts < pit_readback_attempts);
  return high * 256u + low;
}

}  // namespace

uint32_t boot_random_long(const char *) {
  uint32_t h = mix_words(0, image_version_text, image_version_text_words);
  h = mix_words(h, boot_parameter_ptr, sizeof(boot_params) / 4);

  if (cpu_has_feature(cpu_feature_rdrand)) {
    for (unsigned i = 0; i < rdrand_attempts; ++i) {
      uint32_t value;
      if (rdrand32(&value)) {
        h ^= value;
        break;
      }
    }
  }

  if (cpu_has_feature(cpu_feature_tsc))
    h ^= static_cast<uint32_t>(read_tsc());
  else
    h ^= pit_counter0();

  uint64_t p = static_cast<uint64_t>(h) * 0x3F39E593;
  return static_cast<uint32_t>(p) + static_cast<uint32_t>(p >> 32);
}
