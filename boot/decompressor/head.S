/* Protected-mode entry of the image: moves the whole protected-mode part to
 * the top of the area the kernel body will occupy, so that the payload can
 * be inflated in place below it, then calls decompressor_main there and
 * jumps into the body.
 *
 * Entered in flat 32-bit protected mode, paging off, ESI = boot_params.
 * Every address is taken relative to the run-time position: the part
 * carries no relocations. */

#include "boot_params_offsets.h"
#include "image_constants.h"

#define FLAT_DATA_SELECTOR	0x18
#define STACK_SIZE		4096

/* Run-time address of sym, from a register holding the run-time address
 * of local label 1. */
#define RUNTIME(sym, base) sym - 1b(base)

	.section .head.text, "ax"
	.globl head_stub
	.hidden head_stub
	.type head_stub, @function
head_stub:
	cld
	cli
	/* The block's scratch word is our only stack until the copy. */
	leal BP_SCRATCH_WORD + 4(%esi), %esp
	call 1f
1:	popl %ebx
	leal -(1b - head_stub)(%ebx), %ebp	/* run-time start of the part */

	leal RUNTIME(head_gdt, %ebx), %eax
	movl %eax, 2(%eax)
	lgdt (%eax)
	movl $FLAT_DATA_SELECTOR, %eax
	movl %eax, %ds
	movl %eax, %es
	movl %eax, %fs
	movl %eax, %gs
	movl %eax, %ss

	/* Output: the start rounded up to the block's alignment, at least
	 * 16 MiB. */
	movl BP_PM_ALIGNMENT(%esi), %ecx
	leal -1(%ebp, %ecx), %eax
	negl %ecx
	andl %ecx, %eax
	cmpl $KERNEL_PHYS_LINK_BASE, %eax
	jae 2f
	movl $KERNEL_PHYS_LINK_BASE, %eax
2:
	/* The copy's image ends at output + init_area_size. */
	movl $(image_end - head_stub), %ecx	/* image size */
	movl %eax, %edx
	addl BP_INIT_AREA_SIZE(%esi), %edx
	subl %ecx, %edx				/* copy start */

	/* The copy's boot stack lies beyond the bytes copied. */
	leal RUNTIME(decompressor_stack_top, %ebx), %esp
	subl %ebp, %esp
	addl %edx, %esp
	pushl $0
	popfl
	pushl %esi
	pushl %eax

	/* Top down: the copy lies above the running part and may overlap it. */
	movl $(image_bss - head_stub), %ecx	/* copy length */
	shrl $2, %ecx
	leal -4(%ebp, %ecx, 4), %esi
	leal -4(%edx, %ecx, 4), %edi
	std
	rep movsl
	cld

	leal RUNTIME(head_gdt, %ebx), %eax
	subl %ebp, %eax
	addl %edx, %eax
	movl %eax, 2(%eax)
	lgdt (%eax)
	leal RUNTIME(head_tail, %ebx), %eax
	subl %ebp, %eax
	addl %edx, %eax
	jmp *%eax
	/* The file layout puts the payload at 0x94: the stub must not grow
	 * past it. */
	.org head_stub + 0x94, 0xCC
	.size head_stub, . - head_stub

/* In the copy: clear the zero-initialised data, run the main sequence and
 * enter the kernel body. */
	.section .text.head_tail, "ax"
	.type head_tail, @function
head_tail:
	popl %ebp				/* output */
	popl %esi				/* block */
	call 1f
1:	popl %ebx
	leal RUNTIME(image_bss, %ebx), %edi
	leal RUNTIME(image_end, %ebx), %ecx
	subl %edi, %ecx
	shrl $2, %ecx
	xorl %eax, %eax
	rep stosl

	leal RUNTIME(decompressor_stack_top, %ebx), %esp
	pushl %ebp
	pushl %esi
	call decompressor_main
	/* ESI is callee-saved and still holds the block; the argument slot
	 * belongs to the callee and may have been reused. */
	xorl %ebx, %ebx
	jmp *%eax
	.size head_tail, . - head_tail

/* Entry 0 doubles as the GDT register's operand: limit of four entries,
 * base written at run time. */
	.section .data.head_gdt, "aw"
	.balign 8
	.globl head_gdt
	.hidden head_gdt
head_gdt:
	.word 4 * 8 - 1
	.long 0
	.word 0
	.quad 0
	.quad 0x00CF9A000000FFFF		/* 0x10: flat code */
	.quad 0x00CF92000000FFFF		/* 0x18: flat data */

	.section .bss.decompressor_stack, "aw", @nobits
	.balign 16
	.globl decompressor_stack
	.hidden decompressor_stack
decompressor_stack:
	.skip STACK_SIZE
decompressor_stack_top:

	.section .note.GNU-stack, "", @progbits
