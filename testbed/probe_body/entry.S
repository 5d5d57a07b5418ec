/* Entry of the probe kernel body.
 *
 * The image enters here with paging off, at the physical address where it
 * placed the body. Every absolute address below is a relocated word: its link
 * value (virtual) plus the load displacement, so minus the virtual base it is
 * where the thing is now. Nothing here needs the stack the loader left. */

#include "image_constants.h"

/* Offsets in probe_entry_state; the C++ side pins them too. */
#define ES_ESI    0
#define ES_EBX    4
#define ES_EFLAGS 8
#define ES_CR0    12
#define ES_CS     16
#define ES_DS     20
#define ES_ES     24
#define ES_FS     28
#define ES_GS     32
#define ES_SS     36
#define ES_GDTR   40	/* limit (u16), base (u32), 2 bytes padding */
#define ES_GDT    48	/* the table's first 32 bytes */
#define ES_SIZE   80

#define AT(sym) (sym - KERNEL_PHYS_TO_VIRT)

	.section .text.entry, "ax"
	.globl probe_entry
	.hidden probe_entry
	.type probe_entry, @function
probe_entry:
	/* Record the hand-over before anything changes it. */
	movl %esi, AT(probe_entry_state + ES_ESI)
	movl %ebx, AT(probe_entry_state + ES_EBX)
	movw %cs, AT(probe_entry_state + ES_CS)
	movw %ds, AT(probe_entry_state + ES_DS)
	movw %es, AT(probe_entry_state + ES_ES)
	movw %fs, AT(probe_entry_state + ES_FS)
	movw %gs, AT(probe_entry_state + ES_GS)
	movw %ss, AT(probe_entry_state + ES_SS)
	movl %cr0, %eax
	movl %eax, AT(probe_entry_state + ES_CR0)
	sgdt AT(probe_entry_state + ES_GDTR)
	/* Before the zero-initialised data is cleared, which may cover the
	 * image's moved copy and so the table. */
	movl AT(probe_entry_state + ES_GDTR + 2), %eax
	.irp offset, 0, 4, 8, 12, 16, 20, 24, 28
	movl \offset(%eax), %ecx
	movl %ecx, AT(probe_entry_state + ES_GDT + \offset)
	.endr

	/* The report checks this instruction's immediate as a relocated code word. */
	.globl probe_stack_load
	.hidden probe_stack_load
probe_stack_load:
	movl $AT(probe_stack_top), %esp
	pushfl
	popl AT(probe_entry_state + ES_EFLAGS)

	/* The image leaves zero-initialised data as it found it (the relocation
	 * list may still lie there). */
	cld
	movl $AT(probe_bss_start), %edi
	movl $AT(probe_bss_end), %ecx
	subl %edi, %ecx
	shrl $2, %ecx
	xorl %eax, %eax
	rep stosl

	call probe_main
1:	cli
	hlt
	jmp 1b
	.size probe_entry, . - probe_entry

	/* In initialised data: the zero-initialised area is cleared after the
	 * record is written. */
	.data
	.balign 4
	.globl probe_entry_state
	.hidden probe_entry_state
	.type probe_entry_state, @object
probe_entry_state:
	.fill ES_SIZE, 1, 0
	.size probe_entry_state, ES_SIZE

	.bss
	.balign 16
	.skip 16384
	.globl probe_stack_top
	.hidden probe_stack_top
probe_stack_top:

	.section .note.GNU-stack, "", @progbits
