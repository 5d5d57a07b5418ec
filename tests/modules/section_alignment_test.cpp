// A section keeps the alignment its pieces ask for where the format gives
// less: in the module file and where the module host places it.

#include <gtest/gtest.h>

#include <cstdint>

#include "modhost.h"
#include "module_file_reader.h"

namespace {

TEST(SectionAlignment, PiecesThatAskForMoreThanTheFormatGetIt) {
  module_file m = load_module_file(module_path("fixture_aligned"));
  ASSERT_EQ(modhost_load_file(m.path), 0);
  const struct {
    const char *section, *symbol;
    uint32_t align;
  } cases[] = {
      {".rodata", "fixture_aligned_table", 128},
      {".init.text", "init_module", 64},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.section);
    ASSERT_NE(m.section(c.section), nullptr);
    EXPECT_EQ(m.section(c.section)->header.sh_addralign, c.align);
    uintptr_t at = reinterpret_cast<uintptr_t>(modhost_module_symbol("fixture_aligned", c.symbol));
    ASSERT_NE(at, 0u);
    EXPECT_EQ(at % c.align, 0u) << std::hex << at;
  }
  EXPECT_EQ(modhost_unload("fixture_aligned"), 0);
}

}  // namespace
