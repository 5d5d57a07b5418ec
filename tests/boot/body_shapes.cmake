# Bodies of other shapes, each carried by its own image and booted through
# GRUB's `linux` with and without randomisation (four also by the firmware).
# Linked 64 KiB above 16 MiB, or at 32 MiB with more than 16 MiB of text,
# the text's move lands on the data's file bytes: the data must move first.
# Cases:
# name|shape sizes (shape.S)|link symbols (probe.ld)|expectations at nokaslr
set(body_shapes
  "data_2mib_aligned|PROBE_TEXT_FILL=0x100000 PROBE_DATA_FILL=0x100000|probe_data_align=0x200000|probe.address=0x1000000"
  "data_40mib|PROBE_DATA_FILL=0x2800000||shape.fill_bytes=41943040"
  "bss_64mib|PROBE_BSS_EXTRA=0x4000000||shape.bss_extra_bytes=67108864"
  "relocations_60000|PROBE_EXTRA_RELOCS=60000||relocations.extra=60000"
  "entry_not_first|PROBE_TEXT_LEAD=0x1234||probe.address=0x1000000"
  "linked_at_32mib||probe_link_address=0xC2000000|probe.address=0x2000000"
  "linked_16mib_up_64kib||probe_link_address=0xC1010000|probe.address=0x1010000"
  "text_over_16mib_at_32mib|PROBE_TEXT_FILL=0x1000000|probe_link_address=0xC2000000|probe.address=0x2000000")

foreach(case IN LISTS body_shapes)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 sizes)
  list(GET fields 2 symbols)
  list(GET fields 3 fixed_expect)
  separate_arguments(sizes)
  separate_arguments(symbols)
  # Placed at random, the body's first byte keeps its link offset in the slot.
  set(slot_offset 000000)
  if(symbols MATCHES "probe_link_address=0x[0-9A-Fa-f]*([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])")
    string(TOLOWER ${CMAKE_MATCH_1} slot_offset)
  endif()
  add_probe_body(probe_body_${name} SHAPE ${sizes} DEFSYM ${symbols})
  set_property(GLOBAL APPEND PROPERTY BODY_SHAPE_TARGETS probe_body_${name})
  set(image ${CMAKE_BINARY_DIR}/shapes/bootimage_${name})
  add_bootimage(bootimage_${name} pm_part_${name} $<TARGET_FILE:probe_body_${name}>
    probe_body_${name} ${image})
  boot_test(shape_${name}_fixed ROAD grub IMAGE ${image} CMDLINE "nokaslr ${serial_console}"
    EXPECT ${probe_passed} ${handover_passed} check.shape_fill=pass check.shape_bss_zero=pass
    ${fixed_expect})
  boot_test(shape_${name}_randomised ROAD grub IMAGE ${image} CMDLINE "${serial_console}"
    EXPECT ${probe_passed} ${handover_passed} check.shape_fill=pass check.shape_bss_zero=pass
    "block.load_flags&0x2=0x2" "probe.displacement~0x[1-9a-f][0-9a-f]*${slot_offset}" "!text:KASLR disabled"
    "!text:Physical KASLR disabled")
  # The firmware road unpacks into an area of its own choosing: the shapes
  # whose layout the image itself must get right.
  if(name MATCHES "^(data_2mib_aligned|linked_at_32mib|linked_16mib_up_64kib|text_over_16mib_at_32mib)$")
    boot_runner_test(uefi-boot ${boot_test_seconds} shape_${name}_firmware ROAD app IMAGE ${image} EXPECT
      ${probe_passed} check.shape_fill=pass check.shape_bss_zero=pass "block.load_flags&0x2=0x2"
      "!text:EFI stub: ERROR")
  endif()
endforeach()
