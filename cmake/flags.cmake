# Flag sets shared by the tree. Targets opt in with target_link_libraries.

# Code that runs on the bare machine (image, stub).
add_library(freestanding_flags INTERFACE)
target_compile_options(freestanding_flags INTERFACE
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-threadsafe-statics -nostdlib -mno-sse -mno-mmx -mno-80387
  -fno-builtin -fno-tree-loop-distribute-patterns -fno-stack-protector
  -fPIE -fvisibility=hidden -Os -Wall -Wextra)

# Loadable modules, compiled as the kernel body's modules are.
add_library(module_flags INTERFACE)
target_compile_options(module_flags INTERFACE
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-threadsafe-statics -nostdlib -mno-sse -mno-mmx -mno-80387
  -fno-pic -fno-pie -O2 -Wall -Wextra
  -pg -mfentry -mrecord-mcount
  -mindirect-branch=thunk-extern -mfunction-return=thunk-extern
  -mstack-protector-guard=tls -mstack-protector-guard-reg=fs
  -mstack-protector-guard-symbol=__ref_stack_chk_guard -fstack-protector-strong)

# Host code and tests.
add_library(host_flags INTERFACE)
target_compile_options(host_flags INTERFACE -Wall -Wextra -Werror)
# The sanitizer build: host code stops at the first fault that AddressSanitizer
# or UndefinedBehaviorSanitizer sees; the freestanding flag sets stay as they
# are, since that code runs on the bare machine.
if(HOST_SANITIZERS)
  set(host_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
  target_compile_options(host_flags INTERFACE ${host_sanitizers} -fno-omit-frame-pointer)
  target_link_options(host_flags INTERFACE ${host_sanitizers})
endif()
