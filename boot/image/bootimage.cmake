# add_bootimage(NAME PM_PART BODY_FILE BODY_TARGET IMAGE): bootimage IMAGE
# carrying the kernel body BODY_FILE (made by BODY_TARGET, or a plain file),
# built by the target NAME; its protected-mode part is the target PM_PART.

function(add_bootimage name pm_part body_file body_dep image)
  set(src ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  # Not named like the image: build trees of before kept the image file there.
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/${name}_parts)
  get_filename_component(image_dir ${image} DIRECTORY)
  file(MAKE_DIRECTORY ${gen} ${image_dir})
  add_custom_command(OUTPUT ${gen}/kernel_payload.gz ${gen}/body_payload.S
    COMMAND imgasm payload ${body_file} ${gen}/kernel_payload.gz ${gen}/body_payload.S ${image}
    DEPENDS imgasm ${body_dep}
    COMMENT "Deflating the kernel body of ${name}")
  set_source_files_properties(${gen}/body_payload.S PROPERTIES
    GENERATED TRUE OBJECT_DEPENDS ${gen}/kernel_payload.gz)

  # Position-independent, static, no dynamic loader; zlib supplies inflate.
  add_executable(${pm_part} ${gen}/body_payload.S ${src}/kernel_info.S ${src}/version_text.S
    $<TARGET_OBJECTS:runtime_pm> $<TARGET_OBJECTS:decomp_pm> $<TARGET_OBJECTS:efistub_pm>)
  set_target_properties(${pm_part} PROPERTIES OUTPUT_NAME ${pm_part}.elf SUFFIX ""
    LINK_DEPENDS ${src}/pm_part.ld)
  target_include_directories(${pm_part} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${pm_part} PRIVATE freestanding_flags /usr/lib32/libz.a gcc)
  target_link_options(${pm_part} PRIVATE -nostdlib -static-pie -Wl,--no-dynamic-linker
    -Wl,-z,text -Wl,-z,noexecstack -Wl,--build-id=none -Wl,--no-warn-rwx-segments
    -Wl,-T,${src}/pm_part.ld)

  # Assembled beside the payload and copied to IMAGE (a make rule for a
  # top-level file named like its target is circular); a failed assembly
  # leaves no IMAGE either.
  add_custom_command(OUTPUT ${gen}/bootimage
    COMMAND ${CMAKE_COMMAND} -E rm -f ${image}
    COMMAND sh ${src}/check_pm_relocs.sh $<TARGET_FILE:${pm_part}>
    COMMAND imgasm image $<TARGET_FILE:setup_sectors> $<TARGET_FILE:${pm_part}> ${gen}/bootimage
    DEPENDS imgasm ${pm_part} setup_sectors ${src}/check_pm_relocs.sh
    COMMENT "Assembling ${image}")
  add_custom_target(${name} ALL DEPENDS ${gen}/bootimage
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${gen}/bootimage ${image})
endfunction()
