# The release text, the one source of the image's version text and of the
# version magic that every module carries and the module host compares.
set(IMAGE_RELEASE "7.3.7-vok.nonpae")
set(MODULE_VERMAGIC "${IMAGE_RELEASE} SMP preempt mod_unload modversions 686 ")
configure_file(${CMAKE_CURRENT_LIST_DIR}/release.h.in ${CMAKE_BINARY_DIR}/generated/release.h @ONLY)
add_library(release_facts INTERFACE)
target_include_directories(release_facts INTERFACE ${CMAKE_BINARY_DIR}/generated)
