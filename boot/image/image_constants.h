/* Facts of the image that its C++ and its assembly both read, and that a
 * kernel body links against; plain macros so that .S files can include
 * them. */
#pragma once

/* The body's link addresses: physical 16 MiB, virtual = physical + 3 GiB. */
#define KERNEL_PHYS_LINK_BASE 0x1000000
#define KERNEL_PHYS_TO_VIRT 0xC0000000
#define KERNEL_VIRT_LINK_BASE (KERNEL_PHYS_LINK_BASE + KERNEL_PHYS_TO_VIRT)

/* Boot header load_flags bits. */
#define LOAD_FLAG_LOADED_HIGH 0x01 /* protected-mode part at 1 MiB */
#define LOAD_FLAG_RANDOMISED 0x02  /* load address was randomised */

/* Boot header extended_load_flags bits. */
#define XLOAD_FLAG_HANDOVER_32 0x0004 /* the 32-bit handover entry exists */
#define XLOAD_FLAG_MEM_ENCRYPT 0x0080 /* memory encryption requested */
