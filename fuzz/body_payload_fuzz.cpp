// The assembler's body reader and payload step over any file, as
// `make bootimage BODY=` runs them on a user's: the file is either refused
// with a reason, or its payload unpacks through unpack_kernel, at the link
// address and displaced, to exactly the body's segments, each word the
// reader listed grown by the displacement, nothing written outside the
// area. The areas are mapped at their physical addresses; a body that needs
// more room than they have is only read.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "body_elf.h"
#include "fuzz_support.h"
#include "image_facts_fake.h"
#include "image_format.h"
#include "payload.h"
#include "unpack_harness.h"

namespace {

constexpr uint32_t mib = 1 << 20;
constexpr uint32_t phys_base = image::kernel_phys_link_base;
constexpr uint32_t virt_base = image::kernel_virt_link_base;
// Room for a body linked at 32 MiB with more than 16 MiB of text.
constexpr uint32_t area_cap = 48 * mib;
constexpr uint32_t outputs[] = {phys_base, phys_base + 64 * mib};

// Unpacks the installed payload at output and checks the area against the
// body's segments and the reader's list.
void check_unpacking(const image::body_facts &facts, const std::vector<uint8_t> &inflated, uint32_t output) {
  uint32_t area = std::max<uint32_t>(inflated.size(), facts.footprint);
  unpack_outcome out = unpack_in_guarded_area(output, area, area_cap);
  FUZZ_CHECK(!out.halted && out.reported == nullptr);
  Elf32_Ehdr eh;
  std::memcpy(&eh, facts.elf.data(), sizeof eh);
  FUZZ_CHECK(out.result == eh.e_entry - phys_base);

  // The list is walked from its end: the same order for words that overlap.
  uint32_t displacement = output - phys_base;
  expected_area e = placed_segments(inflated, area, phys_base, false);
  for (auto r = facts.relocs.rbegin(); r != facts.relocs.rend(); ++r)
    FUZZ_CHECK(e.add(*r - virt_base, displacement));
  FUZZ_CHECK(e.first_difference(reinterpret_cast<const uint8_t *>(uintptr_t(output))) < 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  set_up_unpacking(outputs, area_cap);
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
