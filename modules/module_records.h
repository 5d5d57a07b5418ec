// Fixed-layout records of a module file, shared by module sources, the
// finisher, the signer and the module host (all i386: pointers are 4 bytes).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "release.h"

struct module;
struct kernel_param_ops;

// Every module file ends with this marker after its signature; the
// version magic comes from release.h.
#define VOK_SIGNATURE_MARKER "~Module signature appended~\n"

// The module record, section ".vok.linkonce.this_module". The file fills
// only the name and the two function words; the rest belongs to the loader.
struct alignas(64) module {
  uint8_t loader_head[12];
  char name[60];
  uint8_t loader_before_init[0xC4 - 72];
  int (*init)(void);
  uint8_t loader_before_exit[0x2B8 - 0xC8];
  void (*exit)(void);
  uint8_t loader_tail[768 - 0x2BC];
};
static_assert(sizeof(module) == 768);
static_assert(offsetof(module, name) == 12);
static_assert(offsetof(module, init) == 0xC4);
static_assert(offsetof(module, exit) == 0x2B8);

// One record of "__param".
struct kernel_param {
  const char *name;
  module *mod;
  const kernel_param_ops *ops;
  uint16_t perm;
  int8_t level;
  uint8_t flags;
  void *arg;
};
static_assert(sizeof(kernel_param) == 20);
static_assert(offsetof(kernel_param, perm) == 12);
static_assert(offsetof(kernel_param, arg) == 16);

// The enable key of a dynamic-debug record.
struct static_key {
  int32_t enabled;
  uint32_t entries;
};

// One record of "__dyndbg". bits: 0-17 line, 18-23 class, 24-31 flags.
struct alignas(8) _ddebug {
  const char *modname;
  const char *function;
  const char *filename;
  const char *format;
  uint32_t bits;
  static_key key;
  uint32_t reserved;
};
static_assert(sizeof(_ddebug) == 32);
static_assert(offsetof(_ddebug, key) == 20);
inline constexpr uint32_t ddebug_default_class = 63;
inline constexpr uint32_t ddebug_class_shift = 18;
inline constexpr uint32_t ddebug_line_mask = 0x3FFFF;

// One record of "__jump_table": place-relative words.
struct jump_entry {
  int32_t code;
  int32_t target;
  int32_t key;
};
static_assert(sizeof(jump_entry) == 12);

// One record of "__ksymtab": place-relative words.
struct ksymtab_entry {
  int32_t value_offset;
  int32_t name_offset;
  int32_t namespace_offset;
};
static_assert(sizeof(ksymtab_entry) == 12);

// One record of "__versions".
struct symbol_version {
  uint32_t crc;
  char name[60];
};
static_assert(sizeof(symbol_version) == 64);

// Descriptor between the PKCS#7 block and the marker; sig_len is big-endian.
struct module_signature {
  uint8_t algo;
  uint8_t hash;
  uint8_t id_type;
  uint8_t signer_len;
  uint8_t key_id_len;
  uint8_t pad[3];
  uint8_t sig_len_be[4];
};
static_assert(sizeof(module_signature) == 12);
inline constexpr uint8_t module_signature_pkcs7 = 2;

// What MODULE_DEVICE_TABLE leaves for the finisher: the table, its size and
// "<bus>__<table name>". The finisher drops the marks.
struct vok_device_table_mark {
  const void *table;
  uint32_t size;
  char label[56];
};
static_assert(sizeof(vok_device_table_mark) == 64);
