/* The setup sectors, linked at 0 = file offset 0x200. Thirty-nine sectors
   of 512 bytes: the space after code and data is zero fill. */
SECTIONS
{
	. = 0;
	.setup : {
		KEEP(*(.setup))
		. = 39 * 512;
	}
	/DISCARD/ : { *(.note*) *(.comment) }
}
