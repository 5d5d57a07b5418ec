// The ledger of what a failed boot gives back to the firmware.
#include "stub_rollback.h"

#include "boot_string.h"
#include "efi_memory_attribute.h"
#include "stub_exit_boot.h"
#include "stub_memory.h"
#include "stub_setup_records.h"

rollback_ledger stub_rollback;

namespace {

constexpr uint32_t page_mask = 4095;

void note(rollback_kind kind, uint32_t address, uint32_t size, const efi_guid *guid) {
  // Full only if a new kind of hand-over came without room: the boot then
  // still succeeds, only a failure would leave that piece behind.
  if (stub_rollback.count == rollback_capacity) return;
  stub_rollback.entries[stub_rollback.count++] = {kind, address, size, guid};
}

setup_data *record_at(uint32_t address) {
  return reinterpret_cast<setup_data *>(static_cast<uintptr_t>(address));
}

// Frees every record behind the mark and ends the chain there again.
void release_setup_records(boot_params *block, uint32_t tail) {
  uint32_t record;
  if (tail) {
    record = static_cast<uint32_t>(record_at(tail)->next_record);
    record_at(tail)->next_record = 0;
  } else {
    record = static_cast<uint32_t>(block->hdr.setup_data_list);
    block->hdr.setup_data_list = 0;
  }
  while (record) {
    uint32_t next = static_cast<uint32_t>(record_at(record)->next_record);
    stub_boot_services()->FreePool(record_at(record));
    record = next;
  }
}

void release(const rollback_entry &entry) {
  efi_boot_services *bs = stub_boot_services();
  void *pointer = reinterpret_cast<void *>(static_cast<uintptr_t>(entry.address));
  switch (entry.kind) {
    case rollback_kind::code_pages:
      if (stub_mem_attr_proto) {
        // Pages that may be read-only are kept rather than handed out so,
        // once the protocol may no longer give write access back.
        if (stub_exit_boot_services_called) break;
        stub_mem_attr_proto->ClearMemoryAttributes(stub_mem_attr_proto, entry.address,
                                                   (entry.size + page_mask) & ~page_mask, EFI_MEMORY_RO);
      }
      stub_free_pages(entry.size, entry.address);
      break;
    case rollback_kind::pages:
      stub_free_pages(entry.size, entry.address);
      break;
    case rollback_kind::pool:
      memset(pointer, 0, entry.size);
      bs->FreePool(pointer);
      break;
    case rollback_kind::table:
      bs->InstallConfigurationTable(entry.guid, pointer);
      break;
    case rollback_kind::setup_records:
      release_setup_records(reinterpret_cast<boot_params *>(static_cast<uintptr_t>(entry.size)),
                            entry.address);
      break;
  }
}

uint32_t address_of(const void *pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

}  // namespace

void rollback_note_pages(uint32_t address, uint32_t size) {
  note(rollback_kind::pages, address, size, nullptr);
}

void rollback_note_code_pages(uint32_t address, uint32_t size) {
  note(rollback_kind::code_pages, address, size, nullptr);
}

void rollback_note_pool(void *pool, uint32_t secret_bytes) {
  note(rollback_kind::pool, address_of(pool), secret_bytes, nullptr);
}

void rollback_note_table(const efi_guid *guid, void *previous, uint32_t held) {
  note(rollback_kind::table, address_of(previous), held, guid);
}

void rollback_note_setup_records(boot_params *block) {
  bool linkable;
  setup_data *tail = setup_chain_tail(block, &linkable);
  if (linkable) note(rollback_kind::setup_records, address_of(tail), address_of(block), nullptr);
}

void rollback_release() {
  while (stub_rollback.count) {
    const rollback_entry &entry = stub_rollback.entries[--stub_rollback.count];
    if (entry.kind == rollback_kind::table && stub_exit_boot_services_called) {
      // The table stays installed: what it points to must stay valid.
      stub_rollback.count -= entry.size < stub_rollback.count ? entry.size : stub_rollback.count;
      continue;
    }
    release(entry);
  }
}
