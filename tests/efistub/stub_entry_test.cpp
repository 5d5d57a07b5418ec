// The main sequence against the fake firmware: every fatal path's messages
// and status, the two roads' blocks, placement and the hand-over.
#include <cstring>
#include <string>
#include <vector>

#include "efi_dxe.h"
#include "fake_memory_protection.h"
#include "fake_pci.h"
#include "stub_entry_fixture.h"
#include "stub_setup_records.h"

namespace {

TEST_F(StubEntry, WrongSystemTableSignatureLeavesAtOnce) {
  // Flipping one bit spoils the signature and leaves the rest of the table usable, so only the
  // signature check itself can end the run.
  fake_uefi::system_table()->Hdr.Signature ^= 1;
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_INVALID_PARAMETER);
  // Nothing may be printed and no protocol looked up, because both would go through pointers of a
  // table that has just failed its check.
  EXPECT_EQ(fake_uefi::console_text(), "");
  EXPECT_EQ(fake_uefi::calls(fake_uefi::service::handle_protocol), 0u);
}

TEST_F(StubEntry, MissingLoadedImageLeavesWithTheFirmwaresStatus) {
  // With no skip count the fault hits the first HandleProtocol call, which is the one for the
  // loaded image.
  fake_uefi::inject_fault(fake_uefi::service::handle_protocol, EFI_ACCESS_DENIED);
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_ACCESS_DENIED);
  // This early failure prints its own message without the framing line that later failures add.
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n");
}

TEST_F(StubEntry, BlockPageFailureLeavesSilently) {
  // The first page allocation of a run is the one for the boot_params block. The kernel area is
  // asked for later, so it cannot be what fails here.
  fake_uefi::inject_fault(fake_uefi::service::allocate_pages, EFI_DEVICE_ERROR);
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_uefi::console_text(), "");
}

TEST_F(StubEntry, NoCommandLineFreesTheBlockPage) {
  // The block page is already allocated when this first pool request, for the command line, fails.
  // The exit path therefore has to free that page, which the empty page list below confirms.
  fake_uefi::inject_fault(fake_uefi::service::allocate_pool, EFI_OUT_OF_RESOURCES);
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fake_uefi::console_text(), "");
  EXPECT_TRUE(fake_uefi::allocated_pages().empty());
}

TEST_F(StubEntry, OptionParserFailureIsFramed) {
  // The skip count of 1 lets the command line's pool allocation succeed and fails the next one,
  // which the option parser makes.
  fake_uefi::inject_fault(fake_uefi::service::allocate_pool, EFI_DEVICE_ERROR, 1);
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to parse options\r\n" + framing);
}

TEST_F(StubEntry, NoSlotForTheKernelArea) {
  // The only free region ends at 0x100000 + 0xE00 * 0x1000 = 0xF00000, or 15 MiB. The block page
  // still fits there, but the kernel area does not, because its first slot is at 16 MiB.
  fake_uefi::set_memory_map({{EfiConventionalMemory, 0x100000, 0xE00}});
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: Failed to decompress kernel\r\n" + framing);
}

TEST_F(StubEntry, UnpackingFailureFreesTheArea) {
  // A gzip stream starts with 1F 8B, so a run of 0x5A is refused at its header. The kernel area is
  // allocated by then and has to be given back.
  std::vector<uint8_t> broken(64, 0x5A);
  image_facts_fake::set_payload(broken);
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_LOAD_ERROR);
  std::string text = fake_uefi::console_text();
  // rfind with position 0 can match only at the start, so this is a prefix test. The
  // decompressor's own reason after the colon is left open.
  EXPECT_EQ(text.rfind("EFI stub: WARNING: Decompression failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nEFI stub: ERROR: Failed to decompress kernel\r\n" + framing), std::string::npos)
      << text;
  EXPECT_FALSE(kernel_area_allocated());
}

// Inflates to the right length, but the gzip trailer's CRC-32 differs.
TEST_F(StubEntry, PayloadFailingItsTrailerCheckFreesTheAreaAndFails) {
  auto *payload = const_cast<uint8_t *>(kernel_payload);  // writable in the fake
  // A gzip stream ends in a four-byte CRC-32 and a four-byte length, so length - 8 is the first
  // byte of the CRC. The compressed data and the stored length stay intact, and only the checksum
  // comparison can fail.
  payload[kernel_body_sizes[body_payload_length] - 8] ^= 0x01;
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_FALSE(o.entered);
  EXPECT_EQ(o.status, EFI_LOAD_ERROR);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: WARNING: Decompression failed: uncompression error\r\n"
            "EFI stub: ERROR: Failed to decompress kernel\r\n" +
                framing);
  EXPECT_FALSE(kernel_area_allocated());
}

// Read-only is granted, dropping no-execute refused; both changes noted.
std::vector<fake_uefi::attribute_change> attribute_calls;
// Stands in for the protocol's set call; the leading true in the noted change marks it as a set.
efi_status EFIAPI grant_read_only(efi_memory_attribute_protocol *, efi_physical_addr base, uint64_t length,
                                  uint64_t attributes) {
  attribute_calls.push_back({true, base, length, attributes});
  return EFI_SUCCESS;
}
// Stands in for the clear call. It refuses only a request for exactly EFI_MEMORY_XP, so the later
// clearing of EFI_MEMORY_RO succeeds and the clean-up can finish.
efi_status EFIAPI refuse_executable(efi_memory_attribute_protocol *, efi_physical_addr base, uint64_t length,
                                    uint64_t attributes) {
  attribute_calls.push_back({false, base, length, attributes});
  return attributes == EFI_MEMORY_XP ? EFI_ACCESS_DENIED : EFI_SUCCESS;
}

TEST_F(StubEntry, CodeRangeFailureGivesTheAreaBackWritable) {
  // The members are in the protocol's order of get, set and clear. The get entry is null, so this
  // test holds only while the stub does not query attributes.
  static efi_memory_attribute_protocol attributes{nullptr, grant_read_only, refuse_executable};
  // The list is at namespace scope and SetUp does not touch it, so it is emptied here before the
  // calls are counted.
  attribute_calls.clear();
  fake_uefi::install_protocol(fake_uefi::new_handle(), EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &attributes);
  // Without random placement the area starts at phys_base, which lets the base address below be
  // compared exactly.
  fake_uefi::set_load_options(u"nokaslr");
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_ACCESS_DENIED);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n"
            "EFI stub: ERROR: Failed to decompress kernel\r\n" +
                framing);
  EXPECT_FALSE(kernel_area_allocated());
  // Pages made read-only go back to the firmware writable.
  ASSERT_EQ(attribute_calls.size(), 3u);
  // The three calls are read-only set and granted, no-execute cleared and refused, then read-only
  // cleared again. The last one must come before the pages are freed, or the firmware would get
  // back memory it cannot write.
  const fake_uefi::attribute_change &last = attribute_calls.back();
  EXPECT_FALSE(last.set);
  EXPECT_EQ(last.attributes, EFI_MEMORY_RO);
  EXPECT_EQ(last.base, phys_base);
  EXPECT_GE(last.length, uint64_t{text_size});
}

TEST_F(StubEntry, ExitBootFailureBeforeTheExitIsFramed) {
  // A device error is not the stale-key status, so there is no second attempt and the boot
  // services are still there to print the messages and to call Exit.
  fake_uefi::inject_fault(fake_uefi::service::exit_boot_services, EFI_DEVICE_ERROR);
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(fake_uefi::console_text(), "EFI stub: ERROR: exit_boot() failed!\r\n" + framing);
  EXPECT_FALSE(fake_uefi::boot_services_exited());
}

TEST_F(StubEntry, InitrdFailureKeepsItsOwnMessage) {
  fake_uefi::set_load_options(u"initrd=\\missing.img");
  // The second HandleProtocol asks for the image's file system.
  fake_uefi::inject_fault(fake_uefi::service::handle_protocol, EFI_DEVICE_ERROR, 1);
  outcome o = run();
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, EFI_DEVICE_ERROR);
  std::string text = fake_uefi::console_text();
  // 0x80000007 is EFI_DEVICE_ERROR on 32-bit firmware: the top bit marks an error and 7 is its
  // code.
  const std::string tail = "EFI stub: ERROR: Failed to load initrd: 0x80000007\r\n" + framing;
  // Guards the subtraction in the next check, which would wrap around if the text were shorter
  // than the tail.
  ASSERT_GE(text.size(), tail.size()) << text;
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST_F(StubEntry, UefiRoadBuildsTheBlockAndHandsOver) {
  fake_uefi::set_load_options(u"nokaslr console=ttyS0 quiet");
  outcome o = run();
  ASSERT_TRUE(o.entered);
  boot_params *b = o.block;
  // The body receives the same block that boot_parameter_ptr names, not a copy of it.
  EXPECT_EQ(b, boot_parameter_ptr);
  EXPECT_EQ(o.entry, phys_base + entry_offset);  // first slot, 16 MiB
  EXPECT_EQ(b->hdr.root_readonly, 1);
  EXPECT_EQ(b->hdr.video_mode, 0xFFFF);
  EXPECT_EQ(b->hdr.loader_type, 0x21);
  EXPECT_EQ(b->hdr.initrd_address_max, 0x7FFFFFFFu);
  // Bit 1 of the load flags reports randomisation to the body. Here nokaslr leaves it clear; the
  // placement test below finds it set when that option is absent.
  EXPECT_EQ(b->hdr.load_flags & 2, 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(uintptr_t(b->hdr.cmdline_address)),
               "nokaslr console=ttyS0 quiet");
  EXPECT_EQ(b->cmdline_address_high, 0u);
  EXPECT_EQ(memcmp(b->hdr.header_magic, "\0\0\0\0", 4), 0);
  EXPECT_EQ(b->efi_info_block.env_signature, efi_signature_32);
  // 0x8000 KiB is 32 MiB.
  EXPECT_EQ(b->alt_mem_kib, 0x8000u);
  EXPECT_GT(b->e820_count, 0);
  EXPECT_NE(b->secure_boot_state, 0);
  EXPECT_TRUE(fake_uefi::boot_services_exited());
  // Once ExitBootServices has succeeded, no boot service may be called again, so the hand-over has
  // to manage without them.
  EXPECT_EQ(fake_uefi::calls_after_exit(), 0u);
  EXPECT_EQ(fake_uefi::console_text(), "");
  EXPECT_NE(port_io_hooks.port_in8, nullptr);
  // The body's bytes are where the entry points.
  EXPECT_EQ(*reinterpret_cast<const uint8_t *>(uintptr_t(o.entry)), 0x90);
}

TEST_F(StubEntry, HandoverRoadKeepsTheLoadersBlock) {
  static boot_params block;
  memset(&block, 0, sizeof block);
  // These four values differ from what the UEFI road writes (1, 0xFFFF, 0x21 and 0x7FFFFFFF), so a
  // stub that overwrote the loader's fields would be caught below.
  block.hdr.root_readonly = 0;
  block.hdr.video_mode = 3;
  block.hdr.loader_type = 0x72;
  block.hdr.initrd_address_max = 0x37FFFFFF;
  static char line[] = "nokaslr mem_encrypt=on";
  block.hdr.cmdline_address = uint32_t(uintptr_t(line));
  // The fill patterns stand for leftovers in the loader's block. The stub has to clear both areas,
  // while secure_boot_state is kept as the loader set it.
  memset(&block.screen_info, 0xAB, sizeof block.screen_info);
  memset(block.edid_block, 0xCD, sizeof block.edid_block);
  block.secure_boot_state = 3;
  // A record with a next pointer of 0 ends the list, so the stub has to append behind it without
  // replacing the list head.
  static setup_data loader_record{0, 42, 0};
  block.hdr.setup_data_list = uint32_t(uintptr_t(&loader_record));
  fake_uefi::fake_pci_function *nic = fake_uefi::add_pci_function(0x8086, 0x100E, 0x0200, 0);
  // 0x55 0xAA is the signature that opens a PCI option ROM.
  static uint8_t rom[16] = {0x55, 0xAA};
  nic->protocol.RomSize = sizeof rom;
  nic->protocol.RomImage = rom;

  outcome o = run(&block);
  ASSERT_TRUE(o.entered);
  EXPECT_EQ(o.block, &block);
  // On this road the loader has supplied the command line in the block, and the loaded-image
  // protocol is not looked up.
  EXPECT_EQ(stub_loaded_image, nullptr);
  EXPECT_EQ(block.hdr.root_readonly, 0);
  EXPECT_EQ(block.hdr.video_mode, 3);
  EXPECT_EQ(block.hdr.loader_type, 0x72);
  EXPECT_EQ(block.hdr.initrd_address_max, 0x37FFFFFFu);
  EXPECT_EQ(block.hdr.cmdline_address, uint32_t(uintptr_t(line)));
  // Bit 7 is set by mem_encrypt=on in the loader's command line, which shows that the line is
  // parsed on this road as well.
  EXPECT_EQ(block.hdr.extended_load_flags & 0x80, 0x80);
  EXPECT_EQ(block.secure_boot_state, 3);
  EXPECT_EQ(std::vector<uint8_t>(block.edid_block, block.edid_block + 128), std::vector<uint8_t>(128, 0));
  EXPECT_EQ(block.screen_info.fb_base, 0u);
  // The ROM record follows the loader's record.
  ASSERT_NE(loader_record.next_record, 0u);
  auto *added = reinterpret_cast<setup_data *>(uintptr_t(loader_record.next_record));
  EXPECT_EQ(added->record_type, 3u);
  // The payload is 28 bytes of PCI details followed by the image, here 28 + 16 = 44.
  EXPECT_EQ(added->payload_len, 28u + sizeof rom);
}

TEST_F(StubEntry, AppleFirmwareHandsOverItsDeviceProperties) {
  struct apple_properties {
    device_properties_protocol protocol;
  };
  static apple_properties props{
      {0x10000, nullptr, nullptr, nullptr, [](void *, void *buffer, uint32_t *size) -> efi_status {
         // The properties are fetched in two calls. The first, without a sufficient buffer, only
         // learns the size; the second gets the data.
         if (!buffer || *size < 4) {
           *size = 4;
           return EFI_BUFFER_TOO_SMALL;
         }
         memcpy(buffer, "prop", 4);
         return EFI_SUCCESS;
       }}};
  // "Apple Inc." comes first to show that the whole vendor string must match and a prefix is not
  // enough.
  for (const char16_t *vendor : {u"Apple Inc.", u"Apple"}) {
    // Each pass needs fresh firmware, because the previous one has left the boot services and
    // changed the stub's globals.
    SetUp();
    fake_uefi::install_protocol(fake_uefi::new_handle(), APPLE_PROPERTIES_PROTOCOL_GUID, &props.protocol);
    fake_uefi::set_firmware_vendor(vendor);
    outcome o = run();
    ASSERT_TRUE(o.entered);
    bool apple = std::u16string(vendor) == u"Apple";
    auto *record = reinterpret_cast<setup_data *>(uintptr_t(o.block->hdr.setup_data_list));
    if (!apple) {
      EXPECT_EQ(record, nullptr);
      continue;
    }
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->record_type, 5u);
    EXPECT_EQ(memcmp(record->payload, "prop", 4), 0);
  }
}

struct placement_case {
  const char16_t *options;
  const char16_t *vendor;
  uint32_t revision;
  const char *message;  // printed at the debug threshold, "" for none
};

TEST_F(StubEntry, PlacementIsRandomUnlessSomethingStopsIt) {
  // The first four cases cover a blocking option, the same for memmap=, and AMI firmware at and
  // above revision 2.0. In the last, the first "mem=" lies inside "xmem=", and the later one at a
  // word start is not considered. Every line has efi=debug because the AMI message appears only at
  // that level.
  const placement_case cases[] = {
      {u"efi=debug mem=512M", u"Fake", 0x20046,
       "EFI stub: mem= detected on the kernel command line - disabling physical KASLR\r\n"},
      {u"memmap=64M$0x1000000 efi=debug", u"Fake", 0x20046,
       "EFI stub: memmap= detected on the kernel command line - disabling physical KASLR\r\n"},
      {u"efi=debug", u"American Megatrends", 0x20000,
       "EFI stub: DEBUG: AMI firmware v2.0 or older detected - disabling physical KASLR\r\n"},
      {u"efi=debug", u"American Megatrends", 0x20010, ""},
      {u"efi=debug xmem=1 mem=2", u"Fake", 0x20046, ""},
  };
  for (const placement_case &c : cases) {
    SetUp();
    fake_uefi::set_load_options(c.options);
    fake_uefi::set_firmware_vendor(c.vendor);
    fake_uefi::set_revision(c.revision);
    outcome o = run();
    ASSERT_TRUE(o.entered) << fake_uefi::console_text();
    // The flag stays set even when a case stops the physical randomisation; only nokaslr clears
    // it.
    EXPECT_EQ(o.block->hdr.load_flags & 2, 2);
    std::string text = fake_uefi::console_text();
    if (*c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << text;
      EXPECT_EQ(o.entry, phys_base + entry_offset);
    } else {
      // The entry is not compared here, since a random choice may land on any slot, the first
      // included.
      EXPECT_EQ(text.find("disabling physical KASLR"), std::string::npos) << text;
    }
  }
}

TEST_F(StubEntry, DxeServicesTableWithABadSignatureIsIgnored) {
  static efi_dxe_services_table dxe{};
  // The last letter differs from the real signature, DXE_SERV, so a comparison of only the leading
  // bytes would miss it.
  dxe.Hdr.Signature = efi_signature64("DXE_SERX");
  fake_uefi::add_config_table(DXE_SERVICES_TABLE_GUID, &dxe);
  outcome o = run();
  // A bad table costs only a warning, and the boot goes on without the DXE services.
  ASSERT_TRUE(o.entered);
  EXPECT_EQ(stub_dxe_services, nullptr);
  EXPECT_EQ(fake_uefi::console_text(),
            "EFI stub: WARNING: Ignoring DXE services table: invalid signature\r\n");
}

struct blocking_case {
  const char *line;
  const char *blocked_by;  // null: none
};

TEST(KaslrBlockingOptions, OnlyTheFirstOccurrenceAtAWordStartBlocks) {
  // With "a=b hugepages=4 mem=1" the answer is mem= although hugepages= comes first in the line,
  // so the order of the options decides and not their position. A tab separates words as a space
  // does, and a null line blocks nothing.
  const blocking_case cases[] = {
      {"quiet mem=512M", "mem="},
      {"memmap=64M$0x1000000", "memmap="},
      {"xmem=1 mem=2", nullptr},
      {"\thugepages=4", "hugepages="},
      {"a=b hugepages=4 mem=1", "mem="},
      {"nokaslr", nullptr},
      {nullptr, nullptr},
  };
  for (const blocking_case &c : cases) {
    const kaslr_blocking_option *found = find_kaslr_blocking_option(c.line);
    if (c.blocked_by) {
      ASSERT_NE(found, nullptr) << c.line;
      EXPECT_STREQ(found->text, c.blocked_by) << c.line;
    } else {
      EXPECT_EQ(found, nullptr) << (c.line ? c.line : "(null)");
    }
  }
}

}  // namespace
