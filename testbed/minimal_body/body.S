/* A minimal kernel body for bootimage: prints a greeting and the kernel
 * command line on COM1, then stops. Copy it to start a body of your own.
 *
 * The image enters at the physical address of body_entry, with paging off,
 * ESI = the boot-parameter block, interrupts off. It has added the load
 * displacement to every absolute word, so a link address minus VIRT is
 * where that thing is now. */
#define VIRT 0xC0000000
#define COM1 0x3F8

	.text
	.globl body_entry
body_entry:
	cld
	movl $(stack_top - VIRT), %esp
	/* Zero-initialised data is the body's to clear; the image leaves it. */
	movl $(bss_start - VIRT), %edi
	movl $(bss_end - VIRT), %ecx
	subl %edi, %ecx
	xorl %eax, %eax
	rep stosb
	movl %esi, (boot_params - VIRT)

	movl $(greeting - VIRT), %ebx
	call print
	movl (boot_params - VIRT), %eax
	movl 0x228(%eax), %ebx		/* the block's cmdline_address */
	testl %ebx, %ebx
	jz 1f
	call print
1:	movl $(newline - VIRT), %ebx
	call print
	/* QEMU's isa-debug-exit device at 0xF4, where there is one, ends the
	 * machine; elsewhere the body halts. */
	movb $0, %al
	outb %al, $0xF4
2:	hlt
	jmp 2b

/* Prints the NUL-terminated text at EBX, polling the line status. */
print:
	movb (%ebx), %al
	testb %al, %al
	jz 2f
	movw $(COM1 + 5), %dx
1:	inb %dx, %al
	testb $0x20, %al
	jz 1b
	movb (%ebx), %al
	movw $COM1, %dx
	outb %al, %dx
	incl %ebx
	jmp print
2:	ret

	.section .rodata
greeting:
	.asciz "minimal body: started, command line: "
newline:
	.asciz "\n"

	.bss
	.balign 4
boot_params:
	.skip 4
	.skip 4096
stack_top:

	.section .note.GNU-stack, "", @progbits
