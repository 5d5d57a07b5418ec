// The three network module files carry the records their sources declare.
#include <algorithm>
#include <set>

#include "module_file_reader.h"
#include "release.h"

namespace {

// Keeps the records in file order, so the comparisons below check order too. The srcversion line
// is left out because it is a checksum that changes with the source.
std::vector<std::string> source_modinfo(const module_file &m) {
  std::vector<std::string> info = m.strings(".modinfo");
  info.erase(std::remove_if(info.begin(), info.end(),
                            [](const std::string &l) { return l.rfind("srcversion=", 0) == 0; }),
             info.end());
  return info;
}

// Lines that follow the source's own records, in this order for all three modules.
const std::vector<std::string> generated_tail(const char *name) {
  return {"depends=", "intree=Y", std::string("name=") + name, "retpoline=Y", "vermagic=" VOK_VERMAGIC};
}

std::vector<std::string> with_tail(std::vector<std::string> head, const char *name) {
  for (const std::string &line : generated_tail(name)) head.push_back(line);
  return head;
}

// Finds a parameter's record through its __param_ symbol and reads the 16-bit permission at offset
// 12, low byte first: bytes 0x24 0x01 give 0x124. A missing symbol fails the test and gives
// 0xFFFF.
uint16_t param_perm(const module_file &m, const char *param) {
  const elf_symbol *s = m.symbol(std::string("__param_") + param);
  EXPECT_TRUE(s) << param;
  // EXPECT_TRUE does not leave the function, and ASSERT_TRUE can't be used in one that returns a
  // value.
  if (!s) return 0xFFFF;
  const std::vector<uint8_t> &data = m.section("__param")->data;
  return uint16_t(data[s->sym.st_value + 12] | data[s->sym.st_value + 13] << 8);
}

TEST(NetModuleFiles, RingnicExportsItsElevenSymbolsAndDebugPrints) {
  module_file m = load_module_file(module_path("ringnic"));
  EXPECT_EQ(source_modinfo(m),
            with_tail({"description=National Semiconductor 8390 core driver",
                       "parm=msg_enable:Debug message level (see varnu/netdevice.h for bitmap)",
                       "parmtype=msg_enable:int"},
                      "ringnic"));
  // 0x124 is octal 0444: everyone may read the parameter, nobody may write it.
  EXPECT_EQ(param_perm(m, "msg_enable"), 0x124);
  EXPECT_EQ(m.section("__param")->data.size(), 20u);

  const std::vector<std::string> source_order = {
      "ei_open",       "ei_close",     "ei_start_xmit", "ei_get_stats",  "ei_set_multicast_list",
      "ei_tx_timeout", "ei_interrupt", "ei_poll",       "ei_netdev_ops", "__alloc_ei_netdev",
      "NSringnic_init"};
  std::string strings;
  // Two NULs follow each name, so ei_open takes 9 bytes.
  for (const std::string &name : source_order) strings += name + '\0' + '\0';
  const std::vector<uint8_t> &data = m.section("__ksymtab_strings")->data;
  EXPECT_EQ(std::string(data.begin(), data.end()), strings);
  std::vector<std::string> sorted;
  // Entries are 12 bytes with more than one relocated word; offsets 0, 12, 24 and so on pick the
  // first of each, which refers to the exported symbol itself.
  for (const elf_reloc &r : m.relocs("__ksymtab"))
    if (r.offset % 12 == 0) sorted.push_back(m.elf.symbols[r.symbol].name);
  std::vector<std::string> want = source_order;
  // The table is in byte order, not source order: NSringnic_init sorts first, then
  // __alloc_ei_netdev, then the ei_ names.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
  EXPECT_EQ(m.section("__kcrctab")->data.size(), 11u * 4);

  // No init or exit function: no record relocations, no init sections.
  EXPECT_EQ(m.section(".init.text"), nullptr);
  EXPECT_EQ(m.section(".rel.vok.linkonce.this_module"), nullptr);
  EXPECT_EQ(m.section(".rel.data"), nullptr);

  // Seven dynamic-debug prints, each with its patchable branch.
  EXPECT_EQ(m.section("__dyndbg")->data.size(), 7u * 32);
  EXPECT_EQ(m.section("__jump_table")->data.size(), 7u * 12);
  // A set, because the order of the prints does not matter; a repeated format would leave fewer
  // than seven.
  std::set<std::string> formats;
  const elf_section *rodata = m.section(".rodata");
  int rodata_index = m.elf.find_section(".rodata");
  for (const elf_reloc &r : m.relocs("__dyndbg")) {
    if (r.offset % 32 != 12) continue;  // the format word
    const elf_symbol &s = m.elf.symbols[r.symbol];
    // The offset worked out next is used on .rodata, so the symbol has to lie there.
    ASSERT_EQ(s.sym.st_shndx, rodata_index);
    // The relocations carry no addend of their own: it is stored in the word they patch and added
    // to the symbol's value.
    uint32_t at = load_u32(m.section("__dyndbg")->data, r.offset) + s.sym.st_value;
    formats.insert(reinterpret_cast<const char *>(rodata->data.data()) + at);
  }
  EXPECT_EQ(formats, (std::set<std::string>{
                         "bogus packet size: %d, status=%#2x nxpg=%#2x\n",
                         "Tx timed out, %s TSR=%#2x, ISR=%#2x, t=%d\n",
                         "idle transmitter tx2=%d, lasttx=%d, txing=%d\n",
                         "idle transmitter, tx1=%d, lasttx=%d, txing=%d\n",
                         "No Tx buffers free! tx1=%d tx2=%d last=%d\n",
                         "interrupt(isr=%#2.2x)\n",
                         "Receiver overrun\n",
                     }));
}

TEST(NetModuleFiles, DummyRecords) {
  module_file m = load_module_file(module_path("dummy"));
  EXPECT_EQ(source_modinfo(m),
            with_tail({"alias=rtnl-link-dummy",
                       "description=Dummy netdevice driver which discards all packets sent to it",
                       "parm=numdummies:Number of dummy pseudo devices", "parmtype=numdummies:int"},
                      "dummy"));
  // Permission 0 keeps the parameter out of sysfs.
  EXPECT_EQ(param_perm(m, "numdummies"), 0);
  EXPECT_LT(m.elf.find_section(".exit.text"), m.elf.find_section(".init.text"));
  const elf_symbol *ops = m.symbol("dummy_link_ops");
  ASSERT_TRUE(ops);
  EXPECT_EQ(ops->sym.st_shndx, m.elf.find_section(".data..read_mostly"));
  EXPECT_EQ(m.section(".data..read_mostly")->header.sh_addralign, 32u);
  EXPECT_EQ(m.section(".rel.data"), nullptr);
  EXPECT_EQ(m.section("__ksymtab"), nullptr);
}

TEST(NetModuleFiles, T1sportRecords) {
  module_file m = load_module_file(module_path("t1sport"));
  // The alias writes a 32-bit id as binary digits, here 0x0283BE00. No digit is a wildcard, so the
  // whole id has to match.
  EXPECT_EQ(source_modinfo(m), with_tail({"description=Analog Devices, Inc. ADIN1140 10BASE-T1S PHY",
                                          "alias=mdio:00000010100000111011111000000000"},
                                         "t1sport"));
  const elf_symbol *mark = m.symbol("__mod_device_table__kmod_t1sport__mdio__adin1140_tbl");
  ASSERT_TRUE(mark);
  // Two 8-byte entries, id with mask: one device and the zero entry that ends the table.
  EXPECT_EQ(mark->sym.st_size, 16u);
  EXPECT_EQ(m.section(".rodata")->header.sh_addralign, 4u);
  // Nothing in .rodata holds an address, so it needs no relocation.
  EXPECT_EQ(m.section(".rel.rodata"), nullptr);
  EXPECT_NE(m.section(".rel.data"), nullptr) << "the driver record points at functions";
  EXPECT_EQ(m.section("__param"), nullptr);
}

}  // namespace
