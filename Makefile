# The two newcomer commands: `make run` and `make check`.
BUILD ?= build
JOBS ?= $(shell nproc)
BODY ?=
SANITIZED_BUILD ?= build-asan

.PHONY: deps configure build run check check-sanitized bootimage clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DKERNEL_BODY="$(if $(BODY),$(abspath $(BODY)))"

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# Builds quietly, boots the image with the probe body on GRUB for BIOS and on
# OVMF IA-32, and prints a verdict per road.
run:
	@bash scripts/run $(BUILD) $(JOBS)

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The host code and its tests again, built in $(SANITIZED_BUILD) under
# AddressSanitizer and UndefinedBehaviorSanitizer; the first fault fails
# the test.
check-sanitized: deps
	cmake -S . -B $(SANITIZED_BUILD) -DHOST_SANITIZERS=ON
	cmake --build $(SANITIZED_BUILD) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZED_BUILD) --output-on-failure -j$(JOBS)

# make bootimage BODY=<kernel body ELF>
bootimage: configure
	cmake --build $(BUILD) -j$(JOBS) --target bootimage

clean:
	rm -rf $(BUILD)
