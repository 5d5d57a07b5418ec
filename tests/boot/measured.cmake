# Boots under 32-bit OVMF with a TPM 2.0 (swtpm) and virtio-rng-pci
# (measured-boot): the digests that reach PCR 9 are those of the load
# options and of the initial RAM disk, nothing is measured without load
# options, and the firmware without enrolled keys has Secure Boot disabled.
function(measured_test name)
  boot_runner_test(measured-boot ${boot_test_seconds} ${name} ${ARGN})
endfunction()

set(measured_quiet "!text:EFI stub: WARNING" "!text:EFI stub: ERROR")

set(measured_cmdline "probe.word=measured console=ttyS0")
measured_test(uefi_measured_load_options ROAD chainload CMDLINE "${measured_cmdline}"
  EXTEND "utf16:${measured_cmdline}"
  EXPECT ${uefi_probe_passed} block.secure_boot=0x2 "block.cmdline=${measured_cmdline}"
  ${measured_quiet})

# The load options first (while the command line is built), then the disk.
string(REPEAT "measured initrd " 300 measured_initrd)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/measured-initrd.img "${measured_initrd}")
set(measured_initrd_cmdline "initrd=measured.img probe.word=initrd")
measured_test(uefi_measured_initrd ROAD chainload CMDLINE "${measured_initrd_cmdline}"
  ADD ${CMAKE_CURRENT_BINARY_DIR}/measured-initrd.img:/measured.img
  EXTEND "utf16:${measured_initrd_cmdline}" file:${CMAKE_CURRENT_BINARY_DIR}/measured-initrd.img
  EXPECT ${uefi_probe_passed} block.initrd_size=0x12c0 block.secure_boot=0x2 ${measured_quiet})

# The firmware's own boot passes no load options: PCR 9 stays untouched.
measured_test(uefi_measured_application ROAD app
  EXPECT ${uefi_probe_passed} block.secure_boot=0x2 ${measured_quiet})
