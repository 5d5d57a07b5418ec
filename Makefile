# The two newcomer commands: `make run` and `make check`.
BUILD ?= build
JOBS ?= $(shell nproc)
BODY ?=

.PHONY: deps configure build run check bootimage clean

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

# make bootimage BODY=<kernel body ELF>
bootimage: configure
	cmake --build $(BUILD) -j$(JOBS) --target bootimage

clean:
	rm -rf $(BUILD)
