// The processor probe: an x87 test, then CPUID when EFLAGS.ID toggles.
#include "cpu_probe.h"

#include "machine.h"

// Holds the result of a probe that runs once: cpu_has_feature starts it on demand, so callers need
// no prior call. The x87 test comes first because it works without CPUID; the CPUID leaves then
// fill further flag words, and words whose leaf is out of range are left untouched.
cpu_probe_record cpu_probe;

namespace {

constexpr uint32_t cr0_em = 1u << 2;
constexpr uint32_t cr0_ts = 1u << 3;
constexpr uint32_t eflags_id = 0x200000;

// Word numbers in cpu_probe.flags.
enum : unsigned {
  word_leaf1_edx = 0,
  word_ext1_edx = 1,
  word_leaf1_ecx = 4,
  word_ext1_ecx = 6,
  word_leaf7_ecx = 16,
};

void probe_x87() {
  // An emulated or task-switched coprocessor would trap on FNINIT.
  uint32_t cr0 = read_cr0();
  if (cr0 & (cr0_em | cr0_ts)) write_cr0(cr0 & ~(cr0_em | cr0_ts));
  // Without a coprocessor the stores leave the presets.
  uint16_t status = 0xFFFF, control = 0xFFFF;
  x87_init();
  x87_store_status(&status);
  x87_store_control(&control);
  // FNINIT leaves status 0 and control 0x037F, which masks to 0x003F; the 0xFFFF presets fail both
  // tests.
  if (status == 0 && (control & 0x103F) == 0x003F) cpu_probe.flags[word_leaf1_edx] |= 1;
}

void store_vendor(const cpuid_result &leaf0) {
  // The vendor text runs EBX, EDX, ECX, low byte first: "Genu", "ineI", "ntel". No terminator is
  // written here.
  const uint32_t words[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
  for (unsigned i = 0; i < 12; ++i) cpu_probe.vendor[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
}

}  // namespace

void cpu_probe_features() {
  if (cpu_probe.probed) return;
  cpu_probe.probed = 1;

  probe_x87();
  if (!cpu_has_eflag(eflags_id)) return;

  cpuid_result leaf0 = cpuid(0, 0);
  uint32_t max_leaf = leaf0.eax;
  store_vendor(leaf0);

  if (max_leaf >= 1 && max_leaf <= 0xFFFF) {
    cpuid_result leaf1 = cpuid(1, 0);
    cpu_probe.flags[word_leaf1_ecx] = leaf1.ecx;
    // Overwrites the whole word, so the processor's own x87 bit replaces the one probe_x87 set.
    cpu_probe.flags[word_leaf1_edx] = leaf1.edx;
    cpu_probe.family = (leaf1.eax >> 8) & 0xF;
    cpu_probe.level = cpu_probe.family;
    cpu_probe.model = (leaf1.eax >> 4) & 0xF;
    // Signature 0x906EA has family 6 and model 0xE, extended by 9 << 4 to 0x9E.
    if (cpu_probe.family > 5) cpu_probe.model += ((leaf1.eax >> 16) & 0xF) << 4;
  }
  if (max_leaf > 6) cpu_probe.flags[word_leaf7_ecx] = cpuid(7, 0).ecx;

  uint32_t max_ext = cpuid(0x80000000, 0).eax;
  if (max_ext >= 0x80000001 && max_ext <= 0x8000FFFF) {
    cpuid_result ext1 = cpuid(0x80000001, 0);
    cpu_probe.flags[word_ext1_ecx] = ext1.ecx;
    cpu_probe.flags[word_ext1_edx] = ext1.edx;
  }
}

bool cpu_has_feature(int32_t n) {
  cpu_probe_features();
  // Feature 158 is word 4, bit 30.
  return cpu_probe.flags[n / 32] >> (n % 32) & 1;
}

// A bit counts as present only if flipping it sticks; the saved flags are restored before
// returning.
bool cpu_has_eflag(uint32_t mask) {
  uint32_t saved = read_eflags();
  write_eflags(saved ^ mask);
  uint32_t toggled = read_eflags();
  write_eflags(saved);
  return (saved ^ toggled) & mask;
}
