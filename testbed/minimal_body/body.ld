/* Link like a kernel body: physical 16 MiB and up, virtual = physical +
 * 0xC0000000; the ELF entry is a physical address. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(body_entry_phys)
body_entry_phys = body_entry - 0xC0000000;

PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = 0xC1000000;
  .text : AT(ADDR(.text) - 0xC0000000) { *(.text*) } :text
  .rodata : AT(ADDR(.rodata) - 0xC0000000) { *(.rodata*) } :text
  . = ALIGN(0x1000);
  .data : AT(ADDR(.data) - 0xC0000000) { *(.data*) } :data
  .bss : AT(ADDR(.bss) - 0xC0000000) {
    bss_start = .;
    *(.bss*) *(COMMON)
    bss_end = .;
  } :data
  /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
