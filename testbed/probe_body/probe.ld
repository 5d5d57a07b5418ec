/* Linked like a kernel body: physical 16 MiB, virtual = physical + 0xC0000000,
 * text and data in two loadable segments, zero-initialised data last. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(probe_entry_phys)

PROBE_VIRT_BASE = 0xC0000000;
/* The entry is given as a physical address, where the image jumps. */
probe_entry_phys = probe_entry - PROBE_VIRT_BASE;

PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS
{
  /* Other shapes link elsewhere (probe_link_address) or put their data on
   * a larger boundary (probe_data_align), given with --defsym. */
  . = DEFINED(probe_link_address) ? probe_link_address : 0xC1000000;
  probe_image_start = .;
  .text : AT(ADDR(.text) - PROBE_VIRT_BASE) {
    *(.text.lead)
    *(.text.entry)
    *(.text .text.*)
  } :text
  .rodata : AT(ADDR(.rodata) - PROBE_VIRT_BASE) {
    *(.rodata .rodata.*)
    *(.data.rel.ro .data.rel.ro.*)
    *(.got .got.plt)
  } :text

  /* The data segment starts on a new page at a different file offset, so
   * that its placement is checked apart from the text segment's. */
  . = ALIGN(DEFINED(probe_data_align) ? probe_data_align : 0x1000);
  .data : AT(ADDR(.data) - PROBE_VIRT_BASE) {
    *(.data .data.*)
  } :data
  .bss : AT(ADDR(.bss) - PROBE_VIRT_BASE) {
    probe_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    probe_bss_end = .;
  } :data

  /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) }
}
