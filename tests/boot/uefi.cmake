# Boots through the UEFI stub under 32-bit OVMF (uefi-boot): the firmware
# starting the image as an application, GRUB's chainloader handing it load
# options, and GRUB's handover command with a block of its own. What the
# probe body checks on every road; the legacy hand-over checks do not apply,
# since the stub keeps the firmware's selectors, descriptor tables and EBX.
set(uefi_probe_passed probe.ok=1 check.block_at_esi=pass check.relocations=pass
  check.unrelocated_words=pass check.pattern_text=pass check.pattern_data=pass
  check.paging_off=pass probe.road=firmware probe.entry_checked=block_at_esi probe.entry_ok=1)
# The block's EFI information and memory-map table as the stub leaves them.
set(uefi_block_filled block.efi.signature=EL32 block.efi.systab_high=0x0
  block.efi.map_high=0x0 block.efi.map_desc_version=0x1 "block.efi.systab~0x[1-9a-f][0-9a-f]*"
  "block.efi.map_bytes~0x[1-9a-f][0-9a-f]*" block.alt_mem_kib=0x8000
  "block.e820_count~[1-9][0-9]*" "block.e820.0~0x0,0x[0-9a-f]+,1"
  "block.screen.type=0x70")
# A 16 MiB-aligned slot from 16 MiB up to 496 MiB.
set(uefi_slot "probe.address~0x(1[0-9a-f]|[1-9a-f])000000")

function(uefi_test name)
  boot_runner_test(uefi-boot ${boot_test_seconds} ${name} ${ARGN})
endfunction()

# The firmware's own boot of the removable-media path: no load options, so
# an empty command line; the block is the stub's own zeroed page. 1 GiB:
# the slot still ends below 512 MiB.
uefi_test(uefi_application ROAD app MEMORY 1024 EXPECT
  ${uefi_probe_passed} ${uefi_block_filled} ${uefi_slot}
  block.built_by=stub block.loader_type=0x21 block.root_readonly=0x1 block.video_mode=0xffff
  "block.header_magic=\\x00\\x00\\x00\\x00" "block.load_flags&0x2=0x2" "block.cmdline="
  "!text:EFI stub: ERROR")

# Load options become the command line; "nokaslr" takes the first slot in
# map order, the first one clear of the firmware's storage at 16 MiB. The
# root port above a network controller keeps its bus mastering.
uefi_test(uefi_chainload_options ROAD chainload CMDLINE "nokaslr probe.word=a-b_c/d:e quiet"
  OPTIONS root-port-nic
  EXPECT ${uefi_probe_passed} ${uefi_block_filled} pci.bridge_count=1 pci.bridge.0=00:1c.0
  pci.bridge.0.bus_master=1
  "block.cmdline=nokaslr probe.word=a-b_c/d:e quiet" block.built_by=stub block.loader_type=0x21
  "block.load_flags&0x2=0x0" probe.address=0x2000000)

# "mem=" after a blank stops the random placement and, at the debug
# threshold, says so; the flag that placement was considered stays set.
uefi_test(uefi_chainload_mem_blocks_kaslr ROAD chainload CMDLINE "efi=debug mem=512M"
  EXPECT ${uefi_probe_passed} "block.load_flags&0x2=0x2" probe.address=0x2000000
  "text:EFI stub: mem= detected on the kernel command line - disabling physical KASLR\\n")

# GRUB's handover command: its block (with "HdrS" and its command line)
# completed by the stub, which still places and unpacks the body itself.
uefi_test(uefi_handover ROAD handover CMDLINE "probe.word=handover"
  EXPECT ${uefi_probe_passed} ${uefi_block_filled} ${uefi_slot} block.built_by=loader block.header_magic=HdrS
  "block.cmdline=BOOT_IMAGE=/bootimage probe.word=handover" "block.load_flags&0x2=0x2")

# GRUB's EFI `linux` enters the decompressor, not the stub: the block
# carries the firmware's facts, the hand-over is the decompressor's.
uefi_test(uefi_grub_linux ROAD linux CMDLINE "${serial_console}" EXPECT
  ${probe_passed} ${handover_passed} block.efi.signature=EL32
  "block.cmdline=BOOT_IMAGE=/bootimage ${serial_console}")

# A payload that cannot be inflated: the callback's warning, the step's
# error and the framing, then the image leaves through Exit.
uefi_test(uefi_fatal_corrupt_payload ROAD app PATCH corrupt EXPECT
  "text:EFI stub: WARNING: Decompression failed: "
  "text:EFI stub: ERROR: Failed to decompress kernel\\nEFI stub: ERROR: efi_stub_entry() failed!\\n"
  "!text:probe.begin")

# Changed bytes inside a stored block inflate; the trailer check refuses them.
uefi_test(uefi_fatal_stored_bytes_changed ROAD app PATCH stored EXPECT
  "text:EFI stub: WARNING: Decompression failed: uncompression error\\n"
  "text:EFI stub: ERROR: Failed to decompress kernel\\nEFI stub: ERROR: efi_stub_entry() failed!\\n"
  "!text:probe.begin")

# Two "initrd=" files on the image's own volume, one named with '/', joined
# into one disk of 5000 + 3000 bytes on whole pages below initrd_address_max;
# the weighted sum shows both files in order.
string(REPEAT "a" 5000 initrd_first)
string(REPEAT "b" 3000 initrd_second)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/initrd-first.img "${initrd_first}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/initrd-second.img "${initrd_second}")
uefi_test(uefi_chainload_initrd_files ROAD chainload
  CMDLINE "initrd=initrd-first.img initrd=/boot/second.img"
  ADD ${CMAKE_CURRENT_BINARY_DIR}/initrd-first.img:/initrd-first.img
      ${CMAKE_CURRENT_BINARY_DIR}/initrd-second.img:/boot/second.img
  EXPECT ${uefi_probe_passed} block.initrd_size=0x1f40 block.initrd_sum=0xba26e264
  "block.initrd_address~0x([1-7][0-9a-f]{4}|[1-9a-f][0-9a-f]{3})000"
  "block.cmdline=initrd=initrd-first.img initrd=/boot/second.img" "!text:EFI stub: ERROR")

# "video=efifb:": the later option wins, and the block describes the mode
# set (OVMF's outputs are blue-green-red, 32 bits, no padding per line).
uefi_test(uefi_chainload_video_mode ROAD chainload
  CMDLINE "video=efifb:mode=0x3 video=efifb:1024x768-bgr"
  EXPECT ${uefi_probe_passed} block.screen.type=0x70 block.screen.fb_width=1024
  block.screen.fb_height=768 block.screen.fb_depth=32 block.screen.fb_line_length=4096
  block.screen.fb_size=0x300000 block.screen.fb_colors=8,16,8,8,8,0,8,24
  block.screen.fb_caps=0x1 "!text:EFI stub: ERROR")

# The mode list, then the 10-second wait without a key; the mode stays.
uefi_test(uefi_chainload_video_list ROAD chainload CMDLINE "video=efifb:list"
  EXPECT ${uefi_probe_passed} "text:Available graphics modes are 0-"
  "text:\\n  * = current mode\\n  - = unusable mode\\nMode   0 * : Resolution "
  "text:Mode   7   : Resolution 1024x768-bgr\\n"
  "text:\\nPress any key to continue (or wait 10 seconds)\\n"
  block.screen.fb_width=1280 "!text:EFI stub: ERROR")

# Stopping PCI DMA before the exit leaves the firmware able to finish it;
# the root port above the network controller arrives with bus mastering off.
uefi_test(uefi_disable_early_pci_dma ROAD chainload CMDLINE "efi=disable_early_pci_dma"
  OPTIONS root-port-nic
  EXPECT ${uefi_probe_passed} ${uefi_block_filled} pci.bridge_count=1 pci.bridge.0=00:1c.0
  pci.bridge.0.bus_master=0
  "!text:EFI stub: ERROR")
