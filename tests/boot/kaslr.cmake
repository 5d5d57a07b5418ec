# Where the randomised load address lands on GRUB boots (kaslr-case), and the
# RSDP that SeaBIOS provides. The expected slots assume the probe body: with
# it the moved copy at 16 MiB blocks the first slot, so slots run from 32 MiB
# up to 240 MiB in the 256 MiB guest. GRUB's configuration language expands
# "$", so the command lines escape it.
set(kaslr_console "earlyprintk=serial,ttyS0,115200")

# The boots run one after another, each within the boot limit.
function(kaslr_test name)
  cmake_parse_arguments(T "" "--boots" "" ${ARGN})
  if(NOT T_--boots)
    set(T_--boots 1)
  endif()
  add_test(NAME boot.${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/kaslr-case
    --image ${boot_image} --log ${CMAKE_CURRENT_BINARY_DIR}/${name} ${ARGN})
  math(EXPR timeout "${boot_test_seconds} * ${T_--boots}")
  set_tests_properties(boot.${name} PROPERTIES LABELS boot TIMEOUT ${timeout}
    PROCESSORS ${boot_processors})
endfunction()

# Clear of the block, the command line, setup records and the moved image.
kaslr_test(kaslr_slot --cmdline "${kaslr_console}")
# Over several boots more than one slot comes up (14 slots: six boots all at
# one of them happen once in 2.6 million runs).
kaslr_test(kaslr_slots_vary --cmdline "${kaslr_console} quiet" --boots 6 --distinct)
# mem=48M leaves only 32 MiB for the body.
kaslr_test(kaslr_one_slot --cmdline "${kaslr_console} mem=48M" --slot 0x2000000)
# Reserved [64 MiB, 192 MiB): 32, 48 MiB and 192 to 240 MiB stay.
kaslr_test(kaslr_memmap_reserved --cmdline "${kaslr_console} memmap=128M\\$64M" --boots 3
  --avoid 0x4000000,0x8000000)
# Reserved [32 MiB, 64 MiB) and a limit of 80 MiB: 64 MiB is the one slot.
kaslr_test(kaslr_memmap_one_slot --cmdline "${kaslr_console} memmap=32M\\$32M mem=80M"
  --slot 0x4000000 --avoid 0x2000000,0x2000000)

# The RSDP in SeaBIOS's BIOS area, 16-byte aligned, arrives in the block.
boot_test(kaslr_rsdp_from_bios ROAD grub CMDLINE "${kaslr_console}" EXPECT
  ${probe_passed} "block.acpi_rsdp~0x[ef][0-9a-f]{3}0")

# GRUB's `initrd` with a 20 MiB disk: the body receives it whole, and
# neither the body nor the moved copy lands on it.
kaslr_test(kaslr_initrd_20mib --cmdline "${kaslr_console}" --initrd-bytes 20971520)
