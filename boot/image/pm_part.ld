/* The protected-mode part, linked at 0 and run wherever it is loaded: head
   stub first, the payload right after it, then code, read-only data,
   initialised data on its own page, and the zero-initialised area. */
ENTRY(head_stub)

SECTIONS
{
	. = 0;
	.head.text : { KEEP(*(.head.text)) }
	.payload : { KEEP(*(.payload)) }
	.text : {
		KEEP(*(.text.head_tail))
		*(.text .text.*)
	}
	.rodata : {
		*(.rodata .rodata.*)
		*(.got .got.plt)
		*(.dynamic .dynsym .dynstr .hash .gnu.hash .rel.dyn .rel.plt)
	}
	. = ALIGN(4096);
	image_data_start = .;
	.data : {
		KEEP(*(.data.head_gdt))
		*(.data .data.*)
		/* the file part ends on a PE/COFF file-alignment boundary */
		. = ALIGN(512);
	}
	image_bss = .;
	.bss (NOLOAD) : {
		KEEP(*(.bss.decompressor_stack))
		*(.bss .bss.*)
		*(COMMON)
		. = ALIGN(4096);
	}
	image_end = .;

	/DISCARD/ : {
		*(.interp) *(.eh_frame*) *(.note*) *(.comment)
	}
}
