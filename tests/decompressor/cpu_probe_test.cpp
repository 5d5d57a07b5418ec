// The processor probe on scripted CPUID tables.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "cpu_probe.h"
#include "machine_fake.h"

namespace {

// Scripts a fake processor's EFLAGS, CR0, x87 unit and CPUID leaves, runs the probe on it and
// checks the vendor, family, level, model and flag words left in cpu_probe. The fake and cpu_probe
// are both global and a finished probe is not repeated, so a test that moves on to another
// processor calls SetUp again before scripting it. The probe is started either directly through
// cpu_probe_features or by the first cpu_has_feature query.
constexpr uint32_t eflags_id = 0x200000;
constexpr uint32_t eflags_ac = 0x40000;

// "GenuineIntel" as EBX, EDX, ECX.
constexpr uint32_t genu = 0x756E6547, inei = 0x49656E69, ntel = 0x6C65746E;

class cpu_probe_test : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_fake::reset();
    cpu_probe = {};
  }
  // A processor with CPUID and the given highest basic and extended leaves.
  static void with_cpuid(uint32_t max_leaf, uint32_t max_ext) {
    cpu_fake::eflags_toggleable = eflags_id | eflags_ac;
    // The registers go in as EAX, EBX, ECX, EDX, so the vendor's last four letters stand before
    // its middle four.
    cpu_fake::set_leaf(0, 0, max_leaf, genu, ntel, inei);
    cpu_fake::set_leaf(0x80000000, 0, max_ext, 0, 0, 0);
  }
};

TEST_F(cpu_probe_test, fills_each_word_from_its_leaf_once) {
  with_cpuid(0xD, 0x80000008);
  // EAX 0x306A9 holds family 6, base model 0xA and extended model 3, giving model 3 * 16 + 0xA =
  // 0x3A. ECX ends up in flags[4] and EDX in flags[0].
  cpu_fake::set_leaf(1, 0, 0x000306A9, 0, 0x40000000 | 0x1, 0x10 | 0x1);
  cpu_fake::set_leaf(7, 0, 0, 0, 0x00400004, 0);
  cpu_fake::set_leaf(0x80000001, 0, 0, 0, 0x21, 0x28100800);

  EXPECT_TRUE(cpu_has_feature(cpu_feature_rdrand));
  unsigned calls = cpu_fake::cpuid_calls;
  EXPECT_TRUE(cpu_has_feature(cpu_feature_tsc));
  EXPECT_EQ(cpu_fake::cpuid_calls, calls) << "probed twice";

  EXPECT_EQ(std::string(cpu_probe.vendor, 12), "GenuineIntel");
  EXPECT_EQ(cpu_probe.family, 6);
  EXPECT_EQ(cpu_probe.level, 6);
  EXPECT_EQ(cpu_probe.model, 0x3A);
  EXPECT_EQ(cpu_probe.flags[0], 0x11u);
  EXPECT_EQ(cpu_probe.flags[1], 0x28100800u);
  EXPECT_EQ(cpu_probe.flags[4], 0x40000001u);
  EXPECT_EQ(cpu_probe.flags[6], 0x21u);
  EXPECT_EQ(cpu_probe.flags[16], 0x00400004u);
  for (unsigned w : {2, 3, 5, 7, 8, 15, 17, 21}) EXPECT_EQ(cpu_probe.flags[w], 0u) << "word " << w;
  // Feature 5 is bit 5 of word 0, and 0x11 has only bits 0 and 4 set.
  EXPECT_FALSE(cpu_has_feature(5));
}

TEST_F(cpu_probe_test, model_adds_extended_model_only_above_family_5) {
  struct {
    uint32_t eax;
    int family, model;
  } cases[] = {
      {0x000306A0, 6, 0x3A},   // family 6, model 0xA, extended model 3
      {0x000305A0, 5, 0xA},    // family 5 keeps the base model
      {0x00F30FA0, 15, 0x3A},  // family 15: extended model, not extended family
  };
  for (const auto &c : cases) {
    SetUp();
    with_cpuid(1, 0);
    cpu_fake::set_leaf(1, 0, c.eax, 0, 0, 0);
    cpu_probe_features();
    EXPECT_EQ(cpu_probe.family, c.family) << std::hex << c.eax;
    EXPECT_EQ(cpu_probe.model, c.model) << std::hex << c.eax;
  }
}

TEST_F(cpu_probe_test, reads_only_the_leaves_the_maximum_allows) {
  with_cpuid(6, 0x80000000);
  cpu_fake::set_leaf(1, 0, 0x600, 0, 0x2, 0x10);
  // This leaf and 0x80000001 hold non-zero words although the maxima exclude them, so reading
  // either would show in flags[16] or flags[1].
  cpu_fake::set_leaf(7, 0, 0, 0, 0x4, 0);
  cpu_fake::set_leaf(0x80000001, 0, 0, 0, 0x1, 0x800);
  cpu_probe_features();
  EXPECT_EQ(cpu_probe.flags[0], 0x10u);
  EXPECT_EQ(cpu_probe.flags[4], 0x2u);
  EXPECT_EQ(cpu_probe.flags[16], 0u) << "leaf 7 read with maximum leaf 6";
  EXPECT_EQ(cpu_probe.flags[1], 0u) << "extended leaf read with maximum 0x80000000";

  // A maximum basic leaf of 0 gives the vendor only; a maximum above
  // 0xFFFF is no valid answer either.
  for (uint32_t max_leaf : {0u, 0x10000u}) {
    SetUp();
    // The extended maximum 0x90000000 is above 0x80000001, yet must not lead to that leaf being
    // read.
    with_cpuid(max_leaf, 0x90000000);
    cpu_fake::set_leaf(1, 0, 0x600, 0, 0x2, 0x10);
    cpu_fake::set_leaf(0x80000001, 0, 0, 0, 0x1, 0x800);
    // A preset of 4 tells an untouched level from one taken from leaf 1, whose 0x600 would make it
    // 6.
    cpu_probe.level = 4;
    cpu_probe_features();
    EXPECT_EQ(std::string(cpu_probe.vendor, 12), "GenuineIntel");
    EXPECT_EQ(cpu_probe.level, 4) << "preset level overwritten without leaf 1";
    for (uint32_t word : cpu_probe.flags) EXPECT_EQ(word, 0u) << "max leaf " << max_leaf;
  }
}

TEST_F(cpu_probe_test, x87_test_sets_fpu_bit_until_leaf_1_replaces_it) {
  cpu_fake::x87_present = true;
  cpu_fake::cr0 = 0x8000001F;  // EM and TS set
  cpu_probe_features();
  // EM is bit 2 and TS bit 3, so clearing 0xC turns 0x1F into 0x13 and keeps the other bits.
  EXPECT_EQ(cpu_fake::cr0_writes, std::vector<uint32_t>{0x80000013});
  EXPECT_TRUE(cpu_has_feature(cpu_feature_fpu));
  EXPECT_EQ(cpu_fake::cpuid_calls, 0u) << "CPUID used while EFLAGS.ID is fixed";
  cpu_probe_features();
  EXPECT_EQ(cpu_fake::x87_inits, 1u) << "a processor without CPUID probed twice";

  // Leaf 1's EDX is the processor's own word: its FPU bit decides.
  SetUp();
  cpu_fake::x87_present = true;
  with_cpuid(1, 0);
  // EDX 0x10 has bit 0, the FPU bit, clear; merging it into the x87 result instead of replacing
  // that word would still report an FPU.
  cpu_fake::set_leaf(1, 0, 0x400, 0, 0, 0x10);
  EXPECT_FALSE(cpu_has_feature(cpu_feature_fpu));
  EXPECT_TRUE(cpu_fake::cr0_writes.empty()) << "CR0 rewritten without EM or TS";

  SetUp();
  EXPECT_FALSE(cpu_has_feature(cpu_feature_fpu)) << "no coprocessor";
}

TEST_F(cpu_probe_test, eflag_test_toggles_and_restores) {
  cpu_fake::eflags = 0x46;
  cpu_fake::eflags_toggleable = eflags_ac;
  EXPECT_TRUE(cpu_has_eflag(eflags_ac));
  EXPECT_FALSE(cpu_has_eflag(eflags_id));
  // Only AC can toggle here, so one changing bit of the mask is enough.
  EXPECT_TRUE(cpu_has_eflag(eflags_id | eflags_ac));
  EXPECT_EQ(cpu_fake::eflags, 0x46u);
  cpu_fake::eflags = 0x46 | eflags_ac;
  EXPECT_TRUE(cpu_has_eflag(eflags_ac)) << "a set bit that clears counts as well";
  EXPECT_EQ(cpu_fake::eflags, 0x46u | eflags_ac);
}

}  // namespace
