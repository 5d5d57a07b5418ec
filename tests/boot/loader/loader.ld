/* A multiboot kernel at 1 MiB, below everything the image places. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(loader_entry)

SECTIONS
{
  . = 0x100000;
  .text : { *(.multiboot) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : {
    loader_bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    loader_bss_end = .;
  }
  loader_end = .;
  /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
