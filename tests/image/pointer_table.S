/* A position-independent part that keeps an address in its data: the link
   has to leave a load-time relocation, which the relocation check refuses. */
	.text
	.globl head_stub
head_stub:
	ret
	.data
	.long head_stub
	.section .note.GNU-stack, "", @progbits
