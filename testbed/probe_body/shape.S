/* The body's shape: filler, zero-initialised room and extra relocated words
 * whose sizes the build chooses (all 0 for the default body), so that bodies
 * of other shapes come from the same code. The report checks them. */

#ifndef PROBE_TEXT_LEAD
#define PROBE_TEXT_LEAD 0	/* bytes of text before the entry */
#endif
#ifndef PROBE_TEXT_FILL
#define PROBE_TEXT_FILL 0	/* bytes of read-only filler */
#endif
#ifndef PROBE_DATA_FILL
#define PROBE_DATA_FILL 0	/* bytes of writable filler */
#endif
#ifndef PROBE_BSS_EXTRA
#define PROBE_BSS_EXTRA 0	/* bytes of zero-initialised data */
#endif
#ifndef PROBE_EXTRA_RELOCS
#define PROBE_EXTRA_RELOCS 0	/* absolute words, each relocated */
#endif

#define TEXT_FILL_WORD 0x3C5AA5C3
#define DATA_FILL_WORD 0xC3A55A3C

	.macro object name
	.globl \name
	.hidden \name
\name:
	.endm

	.section .text.lead, "ax"
	.fill PROBE_TEXT_LEAD, 1, 0xF4	/* hlt: never run */

	/* name .. name_end: bytes of the word, then name_word: the word. */
	.macro filler name, bytes, word
	.balign 4
	object \name
	.fill \bytes / 4, 4, \word
	object \name\()_end
	object \name\()_word
	.long \word
	.endm

	.section .rodata.shape, "a"
	filler probe_text_fill, PROBE_TEXT_FILL, TEXT_FILL_WORD

	.section .data.shape, "aw"
	filler probe_data_fill, PROBE_DATA_FILL, DATA_FILL_WORD

	/* Word i holds probe_image_start + 4 * (i mod 4096). */
	object probe_extra_relocs
	.set word, 0
	.rept PROBE_EXTRA_RELOCS
	.long probe_image_start + ((word & 0xFFF) << 2)
	.set word, word + 1
	.endr
	object probe_extra_relocs_end

	.section .bss.shape, "aw", @nobits
	.balign 4
	object probe_bss_extra
	.if PROBE_BSS_EXTRA	/* the assembler warns about an empty .skip */
	.skip PROBE_BSS_EXTRA
	.endif
	object probe_bss_extra_end

	.section .note.GNU-stack, "", @progbits
