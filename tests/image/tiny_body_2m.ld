/* As tiny_body.ld, with the data on a 2 MiB boundary: its move lands beyond
   the end of the ELF file. */
ENTRY(tiny_entry_phys)
tiny_entry_phys = tiny_entry - 0xC0000000;
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS
{
	. = 0xC1000000;
	.text : AT(ADDR(.text) - 0xC0000000) { *(.text .text.*) } :text
	. = ALIGN(0x200000);
	.data : AT(ADDR(.data) - 0xC0000000) { *(.data .data.*) } :data
	.bss : AT(ADDR(.bss) - 0xC0000000) { *(.bss .bss.*) } :data
	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
