/*
 * Walks the system table's entries in order, so the first match wins; stub_systab must already be
 * set.
 */
#include "stub_config_table.h"

void *stub_get_config_table(const efi_guid &guid) {
  const efi_system_table *st = stub_systab;
  for (efi_uintn i = 0; i < st->NumberOfTableEntries; ++i)
    if (efi_guid_equal(st->ConfigurationTable[i].VendorGuid, guid))
      return st->ConfigurationTable[i].VendorTable;
  return nullptr;
}
