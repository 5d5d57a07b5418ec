# The firmware around the stub: a failed boot leaves it as it found it, a
# disk asked for from a device without a file system fails the boot, and
# Secure Boot with real keys.

# One power-on: the Shell starts two boots that fail (a missing "initrd="
# file; one larger than the memory, for which the firmware has no pages),
# each after unpacking the body into the first slot, and then a good one,
# which lands where a fresh boot lands (uefi_chainload_options): the
# failures left nothing allocated.
uefi_test(uefi_shell_retry_after_failures ROAD shell
  FIRST "nokaslr initrd=missing.img" "nokaslr initrd=huge.img" ADD zeros-256MiB:/huge.img
  CMDLINE "nokaslr"
  EXPECT ${uefi_probe_passed} ${uefi_block_filled} probe.address=0x2000000
  "block.cmdline=bootimage.efi nokaslr"
  "text:EFI stub: ERROR: Failed to open file: missing.img\\n"
  "text:EFI stub: ERROR: Failed to load initrd: 0x8000000e\\n"
  "text:EFI stub: ERROR: Failed to allocate memory for files\\nEFI stub: ERROR: Failed to load initrd: 0x80000009\\n")

# GRUB chainloading the image from an ext2 partition: the image's device
# has no UEFI file system, so a named disk cannot be read and the boot
# fails instead of starting the body without it; with no "initrd=" word
# the same road boots.
uefi_test(uefi_ext2_chainload_initrd_refused ROAD ext2 CMDLINE "initrd=initrd-first.img"
  ADD ${CMAKE_CURRENT_BINARY_DIR}/initrd-first.img:/initrd-first.img
  EXPECT "text:EFI stub: ERROR: Failed to handle fs_proto\\n"
  "text:EFI stub: ERROR: Failed to load initrd: 0x80000003\\nEFI stub: ERROR: efi_stub_entry() failed!\\n"
  "!text:probe.begin")
uefi_test(uefi_ext2_chainload ROAD ext2 CMDLINE "probe.word=ext2"
  EXPECT ${uefi_probe_passed} ${uefi_block_filled} "block.cmdline=probe.word=ext2"
  "!text:EFI stub: ERROR")

# Secure Boot on and enforcing with throw-away keys: the signed image boots
# (here with 3 GiB and four processors) and the block says "enabled"; the
# unsigned image and a signed one changed after signing are refused by the
# firmware before the stub runs.
function(secure_boot_test name)
  boot_runner_test(secure-boot ${boot_test_seconds} ${name} ROAD app ${ARGN})
endfunction()
secure_boot_test(uefi_secure_boot_signed OPTIONS "signed smp=4" MEMORY 3072 EXPECT
  ${uefi_probe_passed} ${uefi_block_filled} ${uefi_slot} block.secure_boot=0x3
  block.loader_type=0x21 block.root_readonly=0x1 block.video_mode=0xffff
  "block.load_flags&0x2=0x2" "block.cmdline=" "!text:EFI stub: ERROR")
# The firmware takes much longer to start with 3 GiB and four processors
# under emulation, which keep four host processors busy.
math(EXPR large_boot_seconds "${boot_seconds} * 2")
math(EXPR large_test_seconds "${boot_test_seconds} + ${boot_seconds}")
set_tests_properties(boot.uefi_secure_boot_signed PROPERTIES ENVIRONMENT BOOT_TIMEOUT=${large_boot_seconds}
  TIMEOUT ${large_test_seconds} PROCESSORS 4)
foreach(kind unsigned tampered)
  secure_boot_test(uefi_secure_boot_${kind} OPTIONS ${kind} EXPECT
    "text:: Access Denied" "!text:EFI stub:" "!text:probe.begin")
endforeach()
