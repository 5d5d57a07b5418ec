// The firmware's configuration tables, looked up by vendor GUID.
#pragma once
#include "efi.h"

// The table registered under the GUID in the system table, or null.
void *stub_get_config_table(const efi_guid &guid);
