/* Firmware entries of the image. This build has no UEFI boot stub yet:
   the PE/COFF entry tells the firmware that the image cannot be loaded,
   and the handover entry stops the machine. */
	.text
	.globl pe_image_entry, handover_entry
	.hidden pe_image_entry, handover_entry

/* EFI_STATUS pe_image_entry(image handle, system table) */
pe_image_entry:
	movl $0x80000001, %eax		/* EFI_LOAD_ERROR */
	ret

/* handover_entry(image handle, system table, block): never returns. */
handover_entry:
	cli
1:	hlt
	jmp 1b
	.section .note.GNU-stack, "", @progbits
