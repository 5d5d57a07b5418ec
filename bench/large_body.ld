/* A large kernel body for the benchmarks: real i386 code and data from
 * Debian's static libraries, linked like a body (physical 16 MiB, virtual
 * 0xC1000000, text and read-only data, then data and zero-initialised data).
 * It is never run; the symbols that start-up code defines are provided. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(large_body_entry_phys)
large_body_entry_phys = large_body_entry - 0xC0000000;
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS
{
  . = 0xC1000000;
  PROVIDE_HIDDEN(__ehdr_start = .);
  .text : AT(ADDR(.text) - 0xC0000000) { *(.text.large_body_entry) *(.text .text.* .init .fini) } :text
  .rodata : AT(ADDR(.rodata) - 0xC0000000) { *(.rodata .rodata.* .eh_frame .eh_frame_hdr .gcc_except_table*) } :text
  . = ALIGN(0x1000);
  .data : AT(ADDR(.data) - 0xC0000000) {
    *(.data .data.* .tdata .tdata.* .got .got.plt .data.rel.ro*)
    PROVIDE_HIDDEN(__preinit_array_start = .); *(.preinit_array) PROVIDE_HIDDEN(__preinit_array_end = .);
    PROVIDE_HIDDEN(__init_array_start = .); *(.init_array*) PROVIDE_HIDDEN(__init_array_end = .);
    PROVIDE_HIDDEN(__fini_array_start = .); *(.fini_array*) PROVIDE_HIDDEN(__fini_array_end = .);
  } :data
  .bss : AT(ADDR(.bss) - 0xC0000000) { *(.bss .bss.* .tbss .tbss.* COMMON) PROVIDE_HIDDEN(_end = .); } :data
  /DISCARD/ : { *(.note*) *(.comment) *(.interp) *(.dynamic) *(.gnu.warning*) }
}
