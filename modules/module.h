// Skeleton of a loadable module source. The build defines VOK_MODNAME (the
// module name as a bare word) and the finisher turns what these macros leave
// in the object into the module file's records.
#pragma once

#include "module_records.h"

#ifndef VOK_MODNAME
#error "VOK_MODNAME must name the module"
#endif

#define VOK_STR_(x) #x
#define VOK_STR(x) VOK_STR_(x)
#define VOK_CAT_(a, b) a##b
#define VOK_CAT(a, b) VOK_CAT_(a, b)
// The number orders records of one kind as they stand in the source.
#define VOK_UNIQUE(prefix) VOK_CAT(prefix, __COUNTER__)
#define KBUILD_MODNAME VOK_STR(VOK_MODNAME)

extern "C" module __this_module;
#define THIS_MODULE (&__this_module)

// The exit function is the one function without an entry trace call. The
// number in the section name is the function's place in the source: the
// compiler emits functions in an order of its own, and the finisher puts the
// init and exit text in the order of their definitions. Mark definitions
// only; a marked declaration would name a second section.
#define __init __attribute__((section(".init.text." VOK_STR(__COUNTER__))))
#define __exit __attribute__((section(".exit.text." VOK_STR(__COUNTER__)), no_instrument_function))

// The finisher names the targets of these words init_module and
// cleanup_module and points the module record at them.
#define VOK_ADDRESSABLE(section_name, kind, fn)                   \
  static auto VOK_UNIQUE(VOK_CAT(__UNIQUE_ID_addressable_, kind)) \
      __attribute__((section(section_name), used)) = fn
#define module_init(fn) VOK_ADDRESSABLE(".init.data", init_module, static_cast<int (*)(void)>(fn))
#define module_exit(fn) VOK_ADDRESSABLE(".exit.data", cleanup_module, static_cast<void (*)(void)>(fn))

// ".modinfo" lines written by the source, kept in source order.
#define VOK_MODINFO(key, value)                        \
  static const char VOK_UNIQUE(__UNIQUE_ID_modinfo_)[] \
      __attribute__((section(".modinfo"), used, aligned(1))) = key "=" value
#define MODULE_DESCRIPTION(text) VOK_MODINFO("description", text)
#define MODULE_AUTHOR(text) VOK_MODINFO("author", text)
#define MODULE_ALIAS(text) VOK_MODINFO("alias", text)
#define MODULE_IMPORT_NS(ns) VOK_MODINFO("import_ns", ns)
#define MODULE_PARM_DESC(name, text) VOK_MODINFO("parm", #name ":" text)

// Integer parameters only: the body's int operations parse them.
extern "C" const kernel_param_ops param_ops_int;
#define module_param(name, type, perm)                                                               \
  static_assert(sizeof(name) == 4, "int parameters only");                                           \
  static_assert(VOK_CAT(vok_param_is_, type), "int parameters only");                                \
  static const char __param_str_##name[] = #name;                                                    \
  static const kernel_param __param_##name __attribute__((section("__param"), used, aligned(4))) = { \
      __param_str_##name, THIS_MODULE, &VOK_CAT(param_ops_, type), perm, -1, 0, &name};              \
  VOK_MODINFO("parmtype", #name ":" #type)
inline constexpr bool vok_param_is_int = true;

// Exports: the finisher sorts them into "__ksymtab" and gives them their
// checksums; the symbol must be an extern "C" definition of this source.
#define VOK_EXPORT(sym, ns)                           \
  static const char VOK_UNIQUE(__UNIQUE_ID_export_)[] \
      __attribute__((section(".vok.exports"), used, aligned(1))) = #sym "\0" ns
#define EXPORT_SYMBOL(sym) VOK_EXPORT(sym, "")
#define EXPORT_SYMBOL_GPL(sym) VOK_EXPORT(sym, "")
#define EXPORT_SYMBOL_NS(sym, ns) VOK_EXPORT(sym, ns)
#define EXPORT_SYMBOL_NS_GPL(sym, ns) VOK_EXPORT(sym, ns)

// Marks an identifier table for alias generation; bus is one of i2c, spi,
// of, acpi, pci, mdio. The finisher reads the mark, names the table
// __mod_device_table__kmod_<module>__<bus>__<table> and drops the mark.
#define MODULE_DEVICE_TABLE(bus, table)                                    \
  static const vok_device_table_mark VOK_UNIQUE(__UNIQUE_ID_device_table_) \
      __attribute__((section(".vok.device_tables"), used)) = {&table, sizeof(table), #bus "__" #table}

// Dynamic-debug prints: a "__dyndbg" record and a "__jump_table" entry whose
// 5-byte no-op the body patches into a jump when the record is switched on.
extern "C" void __dynamic_pr_debug(_ddebug *descriptor, const char *fmt, ...);

__attribute__((always_inline)) static inline bool vok_dyndbg_enabled(static_key *key) {
  asm goto(
      "1: .byte 0x0f, 0x1f, 0x44, 0x00, 0x00\n\t"
      ".pushsection __jump_table, \"aw\"\n\t"
      ".balign 4\n\t"
      ".long 1b - ., %l[on] - ., %c0 - .\n\t"
      ".popsection"
      :
      : "i"(key)
      :
      : on);
  return false;
on:
  return true;
}

#define VOK_DYNDBG_CALL(record, fmt, call)                                            \
  do {                                                                                \
    static _ddebug record __attribute__((section("__dyndbg"), used)) = {              \
        KBUILD_MODNAME,                                                               \
        __func__,                                                                     \
        __FILE__,                                                                     \
        fmt,                                                                          \
        (__LINE__ & ddebug_line_mask) | (ddebug_default_class << ddebug_class_shift), \
        {0, 0},                                                                       \
        0};                                                                           \
    if (vok_dyndbg_enabled(&record.key)) call;                                        \
  } while (0)

// printer(descriptor, first, fmt, ...), e.g. the body's device printers.
#define dynamic_dev_call(printer, first, fmt, ...) \
  VOK_DYNDBG_CALL_(VOK_UNIQUE(__UNIQUE_ID_ddebug_), printer, first, fmt, ##__VA_ARGS__)
#define VOK_DYNDBG_CALL_(record, printer, first, fmt, ...) \
  VOK_DYNDBG_CALL(record, fmt, printer(&record, first, fmt, ##__VA_ARGS__))
#define dynamic_pr_debug(fmt, ...) VOK_DYNDBG_PR_(VOK_UNIQUE(__UNIQUE_ID_ddebug_), fmt, ##__VA_ARGS__)
#define VOK_DYNDBG_PR_(record, fmt, ...) \
  VOK_DYNDBG_CALL(record, fmt, __dynamic_pr_debug(&record, fmt, ##__VA_ARGS__))
