// The assembler's body reader and payload step over any file, as
// `make bootimage BODY=` runs them on a user's: the file is either refused
// with a reason, or its payload unpacks through unpack_kernel, at the link
// address and displaced, to exactly the body's segments, each word the
// reader listed grown by the displacement, nothing written outside the
// area. The areas are mapped at their physical addresses; a body that needs
// more room than they have is only read.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "body_elf.h"
#include "image_format.h"
#include "console.h"
#include "heap.h"
#include "image_facts_fake.h"
#include "machine_fake.h"
#include "payload.h"
#include "port_io.h"
#include "unpack.h"

#include "fuzz_support.h"
#include "placed_body.h"

namespace {

constexpr uint32_t mib = 1 << 20;
constexpr uint32_t phys_base = image::kernel_phys_link_base;
constexpr uint32_t virt_base = image::kernel_virt_link_base;
// Room for a body linked at 32 MiB with more than 16 MiB of text.
constexpr uint32_t area_cap = 48 * mib;
constexpr uint32_t outputs[] = {phys_base, phys_base + 64 * mib};
constexpr uint8_t canary = 0xA5;

void map_areas() {
  for (uint32_t output : outputs) {
    void *want = reinterpret_cast<void *>(uintptr_t(output - fuzz_page));
    void *got = mmap(want, area_cap + 2 * fuzz_page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != want || mprotect(want, fuzz_page, PROT_NONE)) std::abort();
  }
}

const char *reported;
void record_error(const char *message) { reported = message; }

// Unpacks the installed payload at output and checks the area against the
// body's segments and the reader's list.
void check_unpacking(const image::body_facts &facts, const std::vector<uint8_t> &inflated, uint32_t output) {
  uint32_t area = std::max<uint32_t>(inflated.size(), facts.footprint);
  uint32_t mapped_end = (area + fuzz_page - 1) & ~(fuzz_page - 1);
  uint8_t *base = reinterpret_cast<uint8_t *>(uintptr_t(output));
  if (mprotect(base + mapped_end, area_cap + fuzz_page - mapped_end, PROT_NONE)) std::abort();
  std::fill(base + area, base + mapped_end, canary);

  heap_setup();
  heap_bump = 0;
  heap_live_blocks = 0;
  reported = nullptr;
  uint32_t result = unpack_failed;
  bool halted = machine_fake::runs_to_halt([&] { result = unpack_kernel(output, 0, record_error); });

  FUZZ_CHECK(!halted && reported == nullptr);
  FUZZ_CHECK(std::all_of(base + area, base + mapped_end, [](uint8_t b) { return b == canary; }));
  if (mprotect(base + mapped_end, area_cap + fuzz_page - mapped_end, PROT_READ | PROT_WRITE)) std::abort();
  FUZZ_CHECK(heap_live_blocks == 0);
  Elf32_Ehdr eh;
  std::memcpy(&eh, facts.elf.data(), sizeof eh);
  FUZZ_CHECK(result == eh.e_entry - phys_base);

  // The list is walked from its end: the same order for words that overlap.
  uint32_t displacement = output - phys_base;
  expected_area e = placed_segments(inflated, area, phys_base, false);
  for (auto r = facts.relocs.rbegin(); r != facts.relocs.rend(); ++r)
    FUZZ_CHECK(e.add(*r - virt_base, displacement));
  FUZZ_CHECK(e.first_difference(base) < 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  map_areas();
  install_port_io_hooks();
  console_state = {};
  console_text_buffer = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  image::bytes elf(data, data + size);
  image::body_facts facts;
  std::string why;
  if (!image::read_body(elf, facts, why)) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  uint64_t list_end = std::max<uint64_t>(elf.size(), facts.placed_end) + 4 * (facts.relocs.size() + 2);
  if (std::max<uint64_t>(list_end, facts.footprint) > area_cap) return 0;
  std::vector<uint8_t> inflated = image::inflated_payload(facts.elf, facts.relocs, facts.placed_end);
  std::vector<uint8_t> member = image::gzip_member(inflated);
  FUZZ_CHECK(!member.empty());
  if (member.size() > image_facts_fake::payload_capacity) return 0;
  image_facts_fake::set_payload(member);
  image_facts_fake::set_body_sizes(facts.footprint, inflated.size(), facts.init_length);
  for (uint32_t output : outputs) check_unpacking(facts, inflated, output);
  return 0;
}
