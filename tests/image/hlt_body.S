/* A first kernel body: a hlt loop, no absolute address anywhere. */
	.text
	.globl tiny_entry
tiny_entry:
	hlt
	jmp tiny_entry
	.section .note.GNU-stack, "", @progbits
