/* A minimal kernel body for the assembler's tests: one absolute address in
   its text, two in its data, one absolute constant, zero-initialised data. */
	.text
	.globl tiny_entry
tiny_entry:
	movl $tiny_data, %eax
	jmp tiny_entry

	.data
	.globl tiny_data
tiny_data:
	.long tiny_entry
	.long tiny_bss
	.long tiny_constant		/* absolute: not relocated */

	.bss
tiny_bss:
	.skip 8192

	.set tiny_constant, 0x12345678
	.section .note.GNU-stack, "", @progbits
