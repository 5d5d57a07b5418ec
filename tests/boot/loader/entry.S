/* Multiboot entry of the test loader, and its jump into the image's
 * protected-mode entry. */

#define MB_MAGIC 0x1BADB002
#define MB_FLAGS 0x00000003	/* modules page-aligned, memory information */

	.section .multiboot, "a"
	.balign 4
	.long MB_MAGIC, MB_FLAGS, -(MB_MAGIC + MB_FLAGS)

	.text
	.globl loader_entry
loader_entry:
	cli
	cld
	movl $loader_stack_top, %esp
	movl %eax, %esi			/* multiboot magic */
	movl $loader_bss_start, %edi
	movl $loader_bss_end, %ecx
	subl %edi, %ecx
	xorl %eax, %eax
	rep stosb
	pushl %ebx			/* multiboot information */
	pushl %esi
	call loader_main
1:	hlt
	jmp 1b

/* enter_protected_mode(entry, block): flat code 0x10 and data 0x18 of our
 * own table, as a 32-bit boot loader hands over. EBX and the direction flag
 * are left dirty on purpose: the image has to clean them up. */
	.globl enter_protected_mode
enter_protected_mode:
	movl 4(%esp), %eax
	movl 8(%esp), %esi
	lgdt loader_gdt_ptr
	ljmp $0x10, $1f
1:	movl $0x18, %ecx
	movl %ecx, %ds
	movl %ecx, %es
	movl %ecx, %fs
	movl %ecx, %gs
	movl %ecx, %ss
	movl $0xB0B0B0B0, %ebx
	std
	jmp *%eax

	.data
	.balign 8
loader_gdt:
	.quad 0
	.quad 0
	.quad 0x00CF9A000000FFFF	/* 0x10: flat code */
	.quad 0x00CF92000000FFFF	/* 0x18: flat data */
loader_gdt_ptr:
	.word loader_gdt_ptr - loader_gdt - 1
	.long loader_gdt

	.bss
	.balign 16
	.skip 16384
loader_stack_top:

	.section .note.GNU-stack, "", @progbits
