/* The protected-mode part's copy of the version text, padded with zeros to
   whole 32-bit words (the boot-time random value hashes it word by word). */
	.section .rodata.version_text, "a"
	.balign 4
	.globl image_version_text, image_version_text_words
	.hidden image_version_text, image_version_text_words
image_version_text:
#include "version_text.inc"
	.balign 4, 0
version_text_end:
	.balign 4
image_version_text_words:
	.long (version_text_end - image_version_text) / 4
	.section .note.GNU-stack, "", @progbits
