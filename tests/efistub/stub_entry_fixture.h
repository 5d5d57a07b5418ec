// The main sequence run against the fake firmware with a small body: the
// image either leaves through Exit or enters the body.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "efi_memory_attribute.h"
#include "firmware_fixture.h"
#include "heap.h"
#include "image_facts.h"
#include "image_facts_fake.h"
#include "kernel_entry_fake.h"
#include "port_io.h"
#include "stub_entry.h"
#include "stub_exit_boot.h"
#include "stub_options.h"
#include "test_payload.h"

inline constexpr uint32_t phys_base = 0x1000000;
inline constexpr uint32_t entry_offset = 0x40;
inline constexpr uint32_t text_size = 0x1000;
inline const std::string framing = "EFI stub: ERROR: efi_stub_entry() failed!\r\n";

// A one-segment body at 16 MiB with an empty relocation list.
inline void install_body() {
  std::vector<uint8_t> file(0x1000 + text_size, 0x90);
  Elf32_Ehdr eh = i386_exec_header(phys_base + entry_offset, 1);
  Elf32_Phdr ph = {PT_LOAD, 0x1000, 0xC1000000, phys_base, text_size, text_size, PF_R | PF_X, 0x1000};
  memcpy(file.data(), &eh, sizeof eh);
  memcpy(file.data() + sizeof eh, &ph, sizeof ph);
  file.resize(file.size() + 4, 0);  // the zero word; no relocations follow
  image_facts_fake::set_payload(gzip(file));
  image_facts_fake::set_body_sizes(text_size, uint32_t(file.size()), text_size);
  auto *sizes = const_cast<uint32_t *>(kernel_body_sizes);  // writable in the fake
  sizes[body_text_length] = text_size;
  sizes[body_init_code_offset] = 0;
  sizes[body_init_code_length] = 0;
}

struct outcome {
  bool exited = false;
  efi_status status = 0;
  bool entered = false;
  uint32_t entry = 0;
  boot_params *block = nullptr;
};

class StubEntry : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    stub_loaded_image = nullptr;
    kaslr_blocked_by = nullptr;
    stub_dxe_services = nullptr;
    stub_mem_attr_proto = nullptr;
    stub_boot_services_left = stub_exit_boot_services_called = false;
    opt_nokaslr = opt_noinitrd = opt_nochunk = opt_disable_pci_dma = 0;
    opt_mem_encrypt = 0;
    boot_parameter_ptr = nullptr;
    heap_start = heap_end = heap_bump = 0;
    heap_live_blocks = 0;
    install_body();
  }

  outcome run(boot_params *block = nullptr) {
    outcome o;
    try {
      efi_stub_entry(fake_uefi::image_handle(), fake_uefi::system_table(), block);
    } catch (const fake_uefi::image_exited &e) {
      o.exited = true;
      o.status = e.status;
      EXPECT_EQ(e.image, fake_uefi::image_handle());
    } catch (const kernel_entered &k) {
      o.entered = true;
      o.entry = k.entry;
      o.block = k.block;
    }
    return o;
  }

  // The kernel area's pages (the only allocation above one page), if still
  // allocated.
  bool kernel_area_allocated() {
    for (auto [start, pages] : fake_uefi::allocated_pages())
      if (pages > 1) return true;
    return false;
  }
};
