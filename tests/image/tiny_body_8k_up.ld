/* As tiny_body.ld, linked 8 KiB higher: the text moves up from its file
   offset onto the data's file bytes, so the data must move first. */
ENTRY(tiny_entry_phys)
tiny_entry_phys = tiny_entry - 0xC0000000;
PHDRS { text PT_LOAD FLAGS(5); data PT_LOAD FLAGS(6); }
SECTIONS
{
	. = 0xC1002000;
	.text : AT(ADDR(.text) - 0xC0000000) { *(.text .text.*) } :text
	. = ALIGN(0x1000);
	.data : AT(ADDR(.data) - 0xC0000000) { *(.data .data.*) } :data
	.bss : AT(ADDR(.bss) - 0xC0000000) { *(.bss .bss.*) } :data
	/DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
