/* Firmware entries of the image, both in 32-bit protected mode with the
   firmware's stack and the UEFI IA-32 (cdecl) calling convention. */
	.text
	.globl pe_image_entry, handover_entry
	.hidden pe_image_entry, handover_entry

/* EFI_STATUS pe_image_entry(image handle, system table): the PE/COFF
   loader has zeroed the data section beyond its file part (image_bss). */
	.type pe_image_entry, @function
pe_image_entry:
	pushl $0			/* no block */
	pushl 12(%esp)			/* system table */
	pushl 12(%esp)			/* image handle */
	call efi_stub_entry
1:	hlt				/* efi_stub_entry does not return */
	jmp 1b
	.size pe_image_entry, . - pe_image_entry

/* handover_entry(image handle, system table, block): the loader loaded the
   file itself, so the zero-initialised area is cleared here. */
	.type handover_entry, @function
handover_entry:
	cld
	call 2f
2:	popl %edx
	leal image_bss - 2b(%edx), %edi
	leal image_end - 2b(%edx), %ecx
	subl %edi, %ecx
	shrl $2, %ecx
	xorl %eax, %eax
	rep stosl
	pushl 12(%esp)			/* block */
	pushl 12(%esp)			/* system table */
	pushl 12(%esp)			/* image handle */
	call efi_stub_entry
3:	hlt
	jmp 3b
	.size handover_entry, . - handover_entry
	.section .note.GNU-stack, "", @progbits
