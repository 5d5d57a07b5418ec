// What this run of the stub has taken from the firmware for the kernel
// body. A boot that fails gives all of it back before Exit, so that what
// the firmware tries next (another boot entry, a retry from the shell)
// finds memory and configuration tables as they were before the image ran.
// After the first ExitBootServices call only memory goes back: tables stay
// installed, with the memory they point to, and protocols are not called.
#pragma once
#include <stdint.h>

#include "boot_params.h"
#include "efi.h"

enum class rollback_kind : uint32_t { pages, code_pages, pool, table, setup_records };

struct rollback_entry {
  rollback_kind kind;
  uint32_t address;  // pages, pool, table replaced (0: none), chain's tail (0: its head)
  uint32_t size;     // bytes of pages, secret bytes of a pool, a table's held entries;
                     // setup_records: the block
  const efi_guid *guid;
};

// Room for everything the main sequence hands over: block, command line,
// kernel area, the RAM disk with its table, two more tables, setup records.
constexpr uint32_t rollback_capacity = 16;

struct rollback_ledger {
  uint32_t count;
  rollback_entry entries[rollback_capacity];
};
extern rollback_ledger stub_rollback;

void rollback_note_pages(uint32_t address, uint32_t size);
// Pages that may have been made read-only for code get write access back
// before they are freed.
void rollback_note_code_pages(uint32_t address, uint32_t size);
// Secret bytes at the pool's start are cleared before it is freed.
void rollback_note_pool(void *pool, uint32_t secret_bytes = 0);
// The stub installed a table under guid that replaced previous (null: none);
// the last held entries noted are the memory the table points to.
void rollback_note_table(const efi_guid *guid, void *previous, uint32_t held);
// Records linked into the block's chain from now on are the stub's own.
void rollback_note_setup_records(boot_params *block);
// Gives everything back, newest first, and empties the ledger.
void rollback_release();
