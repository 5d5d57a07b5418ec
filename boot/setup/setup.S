/* The setup sectors. This image carries no real-mode setup program: a
   legacy loader that jumps here gets a message on the screen and a halt. */
	.code16
	.section .setup, "ax"
	.globl setup_entry, setup_version_text

	/* Second half of the boot header (file 0x200 to 0x26B); the image
	   assembler fills its fields. */
header_start:
	.byte 0xEB, setup_entry - (header_start + 2)
	.ascii "HdrS"
	.fill 0x6C - (. - header_start), 1, 0

setup_entry:
	cli
	cld
	movw %cs, %ax
	movw %ax, %ds
	movw $message, %si	/* CS:0 is file offset 0x200 */
1:	lodsb
	testb %al, %al
	jz 2f
	movb $0x0E, %ah		/* BIOS teletype */
	movw $0x0007, %bx
	int $0x10
	jmp 1b
2:	hlt
	jmp 2b

message:
	.asciz "This kernel image needs a 32-bit or UEFI boot loader.\r\n"

setup_version_text:
#include "version_text.inc"
	.section .note.GNU-stack, "", @progbits
