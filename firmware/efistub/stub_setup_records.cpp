// Setup records built from the firmware's view of the machine: PCI option
// ROMs (the body cannot read them once the firmware is gone) and, on Apple
// firmware, the device properties.
#include "stub_setup_records.h"

#include "boot_string.h"
#include "efi_pci_io.h"
#include "physical_memory.h"
#include "setup_chain.h"
#include "stub_console.h"

namespace {

// Firmware data is copied into pool records that are appended to the singly linked list headed by
// the block's setup_data_list. Both gathering functions fill a record completely, find the chain's
// end with setup_chain_tail and attach the record with setup_chain_link, so a failure on the way
// leaves the chain as it was. Linked records stay allocated for the body; those that cannot be
// used are freed here.
constexpr uint64_t max_rom_size = 0x1000000;
constexpr uint32_t properties_version = 0x10000;
// A protocol whose size keeps growing between the calls must not hold the
// boot forever.
constexpr uint32_t properties_attempts = 8;

setup_data *record_at(uint32_t address) {
  return reinterpret_cast<setup_data *>(static_cast<uintptr_t>(address));
}

// One record for the function's ROM, or null when it has none to give.
setup_data *read_option_rom(efi_pci_io *pci) {
  efi_boot_services *bs = stub_boot_services();
  uint64_t rom_size = pci->RomSize;
  // The upper bound of 16 MiB also keeps the 32-bit payload sum below from wrapping.
  if (rom_size < 1 || rom_size > max_rom_size || !pci->RomImage) return nullptr;
  void *memory = nullptr;
  uint32_t payload = uint32_t(sizeof(pci_rom_record) + rom_size);
  if (efi_failed(bs->AllocatePool(EfiLoaderData, sizeof(setup_data) + payload, &memory))) {
    stub_printk("\0013ERROR: Failed to allocate memory for 'rom'\n");
    return nullptr;
  }
  auto *record = static_cast<setup_data *>(memory);
  auto *rom = reinterpret_cast<pci_rom_record *>(record->payload);
  // Only the headers are cleared, as the image overwrites the rest. This also zeroes next_record,
  // which lets the record serve as the chain's new end.
  memset(record, 0, sizeof(setup_data) + sizeof(pci_rom_record));
  record->record_type = setup_data_pci_rom;
  record->payload_len = payload;
  rom->rom_size = rom_size;
  uint16_t id = 0;
  if (efi_failed(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0, 1, &id))) {
    stub_printk("\0013ERROR: Failed to read rom->vendor\n");
    bs->FreePool(record);
    return nullptr;
  }
  rom->vendor = id;
  if (efi_failed(pci->Pci.Read(pci, EfiPciIoWidthUint16, 2, 1, &id))) {
    stub_printk("\0013ERROR: Failed to read rom->devid\n");
    bs->FreePool(record);
    return nullptr;
  }
  rom->devid = id;
  efi_uintn segment, bus, device, function;
  if (efi_failed(pci->GetLocation(pci, &segment, &bus, &device, &function))) {
    bs->FreePool(record);
    return nullptr;
  }
  rom->segment = segment;
  rom->bus = bus;
  rom->device = device;
  rom->function = function;
  memcpy(rom->rom, pci->RomImage, size_t(rom_size));
  return record;
}

}  // namespace

// Null has two meanings: with linkable true the chain is empty and the head is to be set; with
// linkable false the walk found no end. Callers must check linkable first, because linking with a
// null tail overwrites the head and would lose the existing records.
setup_data *setup_chain_tail(const boot_params *block, bool *linkable) {
  setup_chain_walk walk = setup_chain_begin(block);
  *linkable = true;
  if (block->hdr.setup_data_list == 0) return nullptr;
  for (; walk.record; setup_chain_next(&walk))
    if (phys_read64(walk.record) == 0) return record_at(walk.record);
  *linkable = false;
  return nullptr;
}

// The record's own next_record must already be 0, since it becomes the end of the chain and
// nothing here sets it.
void setup_chain_link(boot_params *block, setup_data *tail, setup_data *record) {
  uint32_t address = uint32_t(uintptr_t(record));
  if (tail)
    tail->next_record = address;
  else
    block->hdr.setup_data_list = address;
}

void gather_pci_option_roms(boot_params *block) {
  efi_boot_services *bs = stub_boot_services();
  efi_uintn count = 0;
  efi_handle *handles = nullptr;
  efi_status status =
      bs->LocateHandleBuffer(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &count, &handles);
  if (efi_failed(status)) {
    if (handles) bs->FreePool(handles);
    return;
  }
  bool linkable;
  setup_data *tail = setup_chain_tail(block, &linkable);
  // With an unusable chain the loop never starts, so no ROM is copied in vain.
  for (efi_uintn i = 0; linkable && i < count; ++i) {
    void *interface = nullptr;
    if (efi_failed(bs->HandleProtocol(handles[i], &EFI_PCI_IO_PROTOCOL_GUID, &interface)) || !interface)
      continue;
    setup_data *record = read_option_rom(static_cast<efi_pci_io *>(interface));
    if (!record) continue;
    setup_chain_link(block, tail, record);
    // Advancing the tail by hand saves walking the chain again for each ROM.
    tail = record;
  }
  bs->FreePool(handles);
}

void add_device_properties(boot_params *block) {
  efi_boot_services *bs = stub_boot_services();
  void *interface = nullptr;
  if (efi_failed(bs->LocateProtocol(&APPLE_PROPERTIES_PROTOCOL_GUID, nullptr, &interface)) || !interface)
    return;
  auto *properties = static_cast<device_properties_protocol *>(interface);
  if (properties->version != properties_version) {
    stub_printk("\0013ERROR: Unsupported properties proto version\n");
    return;
  }
  uint32_t size = 0;
  // This call with no buffer only asks for the size; a size still 0 afterwards means there is
  // nothing to pass on.
  properties->get_all(properties, nullptr, &size);
  if (size == 0) return;
  for (uint32_t attempt = 0; attempt < properties_attempts; ++attempt) {
    void *memory = nullptr;
    // A size that wraps with the header would get a buffer far too small.
    if (size > ~uint32_t{0} - sizeof(setup_data) ||
        efi_failed(bs->AllocatePool(EfiLoaderData, sizeof(setup_data) + size, &memory))) {
      stub_printk("\0013ERROR: Failed to allocate memory for 'properties'\n");
      return;
    }
    auto *record = static_cast<setup_data *>(memory);
    // The next call overwrites size, so the room really allocated is kept for the check after it.
    uint32_t allocated = size;
    efi_status status = properties->get_all(properties, record->payload, &size);
    // The next attempt uses the size just reported: if 100 bytes were offered and 120 are needed,
    // the 100-byte buffer is freed and 120 are allocated. When the attempts run out, no record is
    // added.
    if (status == EFI_BUFFER_TOO_SMALL) {
      bs->FreePool(record);
      continue;
    }
    // A failing call may still report more than it was given: such a
    // record would send the body reading past its end.
    if (size > allocated) {
      bs->FreePool(record);
      return;
    }
    record->record_type = setup_data_device_properties;
    record->payload_len = size;
    // The pool memory was not cleared, so the end mark has to be written explicitly.
    record->next_record = 0;
    bool linkable;
    setup_data *tail = setup_chain_tail(block, &linkable);
    if (linkable)
      setup_chain_link(block, tail, record);
    else
      bs->FreePool(record);
    return;
  }
}
