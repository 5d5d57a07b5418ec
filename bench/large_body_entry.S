/* The large benchmark body's entry (never run), and the few symbols that
 * the libraries' start-up code expects of a program and that a linked
 * program would get from its start files. */
	.section .text.large_body_entry, "ax"
	.globl large_body_entry
large_body_entry:
	hlt
	jmp large_body_entry

	.globl __stack_chk_fail_local, _start, _init, _fini
__stack_chk_fail_local:
_start:
_init:
_fini:
	hlt

	.data
	.globl __dso_handle, _DYNAMIC
__dso_handle:
_DYNAMIC:
	.long 0

	.section .note.GNU-stack, "", @progbits
