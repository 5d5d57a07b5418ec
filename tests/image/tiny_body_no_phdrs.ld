/* As tiny_body.ld without PHDRS: linked as a position-independent
   executable, the linker adds a segment of its own for the headers. */
ENTRY(tiny_entry_phys)
tiny_entry_phys = tiny_entry - 0xC0000000;
SECTIONS
{
	. = 0xC1000000;
	.text : AT(ADDR(.text) - 0xC0000000) { *(.text .text.*) }
	. = ALIGN(0x1000);
	.data : AT(ADDR(.data) - 0xC0000000) { *(.data .data.*) }
	.bss : AT(ADDR(.bss) - 0xC0000000) { *(.bss .bss.*) }
	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
