/* Kernel-information record for boot loaders; nothing in the image reads it. */
	.section .rodata.kernel_info, "a"
	.balign 4
	.globl kernel_info_record
	.hidden kernel_info_record
kernel_info_record:
	.ascii "KiHd"
	.long 16		/* header length */
	.long 16		/* total length: no variable part */
	.long 0x8000000A
	.section .note.GNU-stack, "", @progbits
