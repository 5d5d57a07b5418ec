// The sequence behind both firmware entries.
#include "boot_random.h"
#include "boot_string.h"
#include "char_class.h"
#include "efi_dxe.h"
#include "efi_memory_attribute.h"
#include "image_facts.h"
#include "machine.h"
#include "port_io.h"
#include "stub_cmdline.h"
#include "stub_config_table.h"
#include "stub_console.h"
#include "stub_entry.h"
#include "stub_exit_boot.h"
#include "stub_gop.h"
#include "stub_initrd.h"
#include "stub_memory.h"
#include "stub_mor.h"
#include "stub_options.h"
#include "stub_random.h"
#include "stub_rollback.h"
#include "stub_secure_boot.h"
#include "stub_setup_records.h"
#include "stub_tpm_log.h"
#include "unpack.h"

const kaslr_blocking_option kaslr_blocking_options[3] = {{"mem="}, {"memmap="}, {"hugepages="}};
const kaslr_blocking_option *kaslr_blocked_by;
efi_loaded_image *stub_loaded_image;

namespace {

constexpr uint32_t kernel_area_alignment = image::pm_alignment;
constexpr uint32_t kernel_area_low = kernel_phys_link_base;
// The last byte below 512 MiB; together with kernel_area_low it bounds where random_alloc is asked
// to place the kernel.
constexpr uint32_t kernel_area_high = 0x1FFFFFFF;
constexpr uint32_t kernel_virtual_offset = kernel_phys_link_base;
constexpr uint8_t loader_type_efi = 0x21;
constexpr uint32_t ami_last_affected_revision = 0x00020000;

// The firmware vendor text equals the expected one, terminator included.
bool firmware_vendor_is(const efi_char16 *expected) {
  const efi_char16 *vendor = stub_systab->FirmwareVendor;
  if (!vendor) return false;
  for (;; ++vendor, ++expected) {
    // Comparing before testing for the terminator makes a vendor text that is shorter or longer
    // than the expected one fail at the first differing unit, so neither string is read past its
    // end.
    if (*vendor != *expected) return false;
    if (*expected == 0) return true;
  }
}

[[noreturn]] void fail(efi_handle image, efi_status status) {
  stub_printk("\0013ERROR: efi_stub_entry() failed!\n");
  efi_exit_image(image, status);
}

// The area must hold the larger of the running footprint and the inflated body, rounded up to 8
// KiB: 0x1234001 becomes 0x1236000.
uint32_t kernel_area_size() {
  uint32_t size = kernel_body_sizes[body_footprint];
  if (kernel_body_sizes[body_inflated_length] > size) size = kernel_body_sizes[body_inflated_length];
  return (size + 0x1FFF) & ~0x1FFFu;
}

// Gives the random value that random_alloc uses to choose the kernel's place; 0 stands for no
// physical randomisation. The command line must have been searched first, because kaslr_blocked_by
// is read here.
uint32_t placement_value(boot_params *block) {
  uint64_t seed = 0;
  // The seed starts at zero, so when the firmware delivers no bytes the value rests on
  // boot_random_long alone. Only the low 32 bits of the seed are used.
  rng_get_bytes(sizeof(seed), reinterpret_cast<uint8_t *>(&seed));
  uint32_t r = uint32_t(seed) ^ boot_random_long("EFI");
  if (stub_systab->Hdr.Revision <= ami_last_affected_revision && firmware_vendor_is(u"American Megatrends")) {
    stub_printk("\0017DEBUG: AMI firmware v2.0 or older detected - disabling physical KASLR\n");
    r = 0;
  } else if (kaslr_blocked_by) {
    stub_printk("\0016%s detected on the kernel command line - disabling physical KASLR\n",
                kaslr_blocked_by->text);
    r = 0;
  }
  // Set on every path through here, also when r was forced to 0; only "nokaslr", which skips this
  // call, leaves the flag as it was.
  block->hdr.load_flags |= image::load_flag_randomised;
  return r;
}

// The PE/COFF road's block: a zeroed page with the loader's fields and the
// command line from the load options. Leaves at once on failure.
boot_params *build_block(efi_handle image) {
  efi_status status = stub_boot_services()->HandleProtocol(image, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                                           reinterpret_cast<void **>(&stub_loaded_image));
  if (efi_failed(status)) {
    stub_printk("\0013ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
    efi_exit_image(image, status);
  }
  uint32_t page = 0;
  // Any page that a 32-bit address can reach will do, since the block is handled through 32-bit
  // addresses.
  status = alloc_pages_below(sizeof(boot_params), &page, 0xFFFFFFFF);
  if (efi_failed(status)) efi_exit_image(image, status);
  // Noted at once, so that the exits further down, such as the one for a missing command line,
  // give the page back through rollback_release.
  rollback_note_pages(page, sizeof(boot_params));
  auto *block = reinterpret_cast<boot_params *>(uintptr_t(page));
  // Fields not set below must read as zero: the later steps test some of them, for example
  // secure_boot_state.
  memset(block, 0, sizeof(boot_params));
  block->hdr.root_readonly = 1;
  block->hdr.video_mode = 0xFFFF;
  block->hdr.loader_type = loader_type_efi;
  block->hdr.initrd_address_max = 0x7FFFFFFF;
  char *line = build_cmdline_from_load_options(stub_loaded_image);
  if (!line) efi_exit_image(image, EFI_OUT_OF_RESOURCES);
  rollback_note_pool(line);
  block->hdr.cmdline_address = uint32_t(uintptr_t(line));
  block->cmdline_address_high = 0;
  return block;
}

}  // namespace

const kaslr_blocking_option *find_kaslr_blocking_option(const char *line) {
  if (!line) return nullptr;
  for (const kaslr_blocking_option &option : kaslr_blocking_options) {
    const char *found = strstr(line, option.text);
    // The option must begin a word, so "mem=" inside "xmem=64M" does not count. Testing for the
    // start of the line first keeps found[-1] from reading before the string.
    if (found && (found == line || is_space_char(found[-1]))) return &option;
  }
  return nullptr;
}

// The noted resources are released before Exit, while the boot services that free them can still
// be called.
void efi_exit_image(efi_handle image, efi_status status) {
  rollback_release();
  stub_boot_services()->Exit(image, status, 0, nullptr);
  machine_halt();  // Exit does not come back
}

void decompress_error_cb(const char *message) {
  stub_printk("\0014WARNING: Decompression failed: %s\n", message);
}

// A null block means the PE/COFF road, where build_block supplies one; otherwise the caller's
// block is used. The steps depend on their order: options are parsed before placement, the kernel
// is unpacked before its ranges are made executable, and whatever needs boot services comes before
// exit_boot.
void efi_stub_entry(efi_handle image, efi_system_table *systab, boot_params *block) {
  stub_systab = systab;
  if (systab->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) efi_exit_image(image, EFI_INVALID_PARAMETER);
  if (!block) block = build_block(image);

  stub_dxe_services = static_cast<efi_dxe_services_table *>(stub_get_config_table(DXE_SERVICES_TABLE_GUID));
  if (stub_dxe_services && stub_dxe_services->Hdr.Signature != DXE_SERVICES_SIGNATURE) {
    stub_printk("\0014WARNING: Ignoring DXE services table: invalid signature\n");
    stub_dxe_services = nullptr;
  }
  stub_boot_services()->LocateProtocol(&EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, nullptr,
                                       reinterpret_cast<void **>(&stub_mem_attr_proto));

  const char *line = reinterpret_cast<const char *>(uintptr_t(block->hdr.cmdline_address));
  // Searched in the raw line ahead of the option parser; placement_value reads the result later,
  // and its message names the option that was found.
  kaslr_blocked_by = find_kaslr_blocking_option(line);
  efi_status status = stub_parse_cmdline(line);
  if (status != EFI_SUCCESS) {
    stub_printk("\0013ERROR: Failed to parse options\n");
    fail(image, status);
  }
  if (opt_mem_encrypt > 0) block->hdr.extended_load_flags |= image::xload_flag_mem_encrypt;

  boot_parameter_ptr = block;
  install_port_io_hooks();

  uint32_t size = kernel_area_size();
  // With "nokaslr" the random value is 0 and placement_value is not called at all, so no random
  // bytes are drawn.
  uint32_t random = opt_nokaslr ? 0 : placement_value(block);
  uint32_t area = 0;
  status = random_alloc(size, kernel_area_alignment, &area, random, EfiLoaderCode, kernel_area_low,
                        kernel_area_high);
  if (efi_failed(status)) {
    stub_printk("\0013ERROR: Failed to decompress kernel\n");
    fail(image, status);
  }
  // Noted before unpacking, so that a failed decompression or permission change still hands the
  // area back.
  rollback_note_code_pages(area, size);
  // The result is an offset into the area, not an address; the final jump adds area to it.
  uint32_t entry = unpack_kernel(area, kernel_virtual_offset, decompress_error_cb);
  if (entry == unpack_failed) {
    stub_printk("\0013ERROR: Failed to decompress kernel\n");
    fail(image, EFI_LOAD_ERROR);
  }
  // The main text and the init code are separate ranges of the body. The second is attempted only
  // when the first succeeded, and a failure of either ends the boot.
  status = make_range_executable(area, kernel_body_sizes[body_text_length]);
  if (status == EFI_SUCCESS)
    status = make_range_executable(area + kernel_body_sizes[body_init_code_offset],
                                   kernel_body_sizes[body_init_code_length]);
  if (status != EFI_SUCCESS) {
    stub_printk("\0013ERROR: Failed to decompress kernel\n");
    fail(image, status);
  }

  initrd_table *initrd = nullptr;
  // When the caller brought its own block, build_block has not run and stub_loaded_image is still
  // null; load_initrd then tries only the media device path and skips the "initrd=" files.
  status = load_initrd(stub_loaded_image, block->hdr.initrd_address_max, 0xFFFFFFFF, &initrd);
  if (status != EFI_SUCCESS) fail(image, status);
  // Without a disk, or with an empty one, the header fields keep what the block already held, so a
  // disk supplied by the loader is not lost.
  if (initrd && initrd->size != 0) {
    block->hdr.initrd_address = initrd->base;
    block->hdr.initrd_size = initrd->size;
    block->initrd_address_high = 0;
    block->initrd_size_high = 0;
  }

  // A non-zero state was already filled in by whoever made the block and is kept; the firmware is
  // asked only when it is 0.
  if (block->secure_boot_state == 0) block->secure_boot_state = secure_boot_mode();
  enable_memory_overwrite();
  install_random_seed_table();
  install_tpm_event_log();

  // Cleared first because the status of stub_setup_gop is ignored: when no output is usable, the
  // body finds zeros instead of stale loader data.
  memset(&block->screen_info, 0, sizeof(block->screen_info));
  memset(block->edid_block, 0, sizeof(block->edid_block));
  stub_setup_gop(&block->screen_info, block->edid_block);

  rollback_note_setup_records(block);
  gather_pci_option_roms(block);
  if (firmware_vendor_is(u"Apple")) add_device_properties(block);

  status = exit_boot(block, image);
  // Failing is possible only while boot services remain, since fail() ends in their Exit call.
  // Once they are gone, the code goes on to the jump whatever the status.
  if (status != EFI_SUCCESS && !stub_boot_services_left) {
    stub_printk("\0013ERROR: exit_boot() failed!\n");
    fail(image, status);
  }
  // An overflow of the memory-map conversion leaves the table with what
  // fitted; with no firmware left to report to, the body starts with it.
  stub_enter_kernel(area + entry, block);
}
