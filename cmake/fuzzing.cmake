# Flags of the fuzz build: every object carries libFuzzer's coverage and the
# address and undefined-behaviour sanitizers, and undefined behaviour aborts.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "the fuzz build needs clang (libFuzzer)")
endif()
set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(${fuzz_sanitizers} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g)
# Checked container access: a write past a vector's size aborts even where
# its capacity hides it from the address sanitizer.
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_link_options(${fuzz_sanitizers})
