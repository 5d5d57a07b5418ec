// The sizing of crypto-agile TPM events: a log of the input's bytes that
// ends at an inaccessible page, its first event taken for the Spec ID
// event, and the events walked from an offset the input picks, as the
// final-events walk does. No read may leave the log (one past its end
// faults), every size must keep the event inside it and agree with the
// rule as written here over the log's bytes.
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "tcg_event_size.h"

#include "fuzz_support.h"

namespace {

constexpr uint32_t buffer_size = 64 * 1024;
constexpr char signature[16] = "Spec ID Event03";

uint8_t *guarded_buffer() {
  static uint8_t *area = area_before_guard_page(buffer_size);
  return area;
}

// The rule over the log's bytes, with sizes wide enough not to wrap.
struct reference_log {
  const std::vector<uint8_t> &bytes;

  uint64_t read(uint64_t at, unsigned width) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t(bytes[at + i]) << (8 * i);
    return v;
  }

  // Digest size by algorithm, first table entry winning; none when the
  // first event is no valid Spec ID event.
  std::optional<std::map<uint16_t, uint16_t>> algorithms(uint32_t *count) const {
    if (bytes.size() < 32) return std::nullopt;
    uint64_t limit = std::min<uint64_t>(bytes.size(), 32 + read(28, 4));
    if (limit < 60 || read(0, 4) != 0 || read(4, 4) != 3) return std::nullopt;
    for (int i = 8; i < 28; ++i)
      if (bytes[i]) return std::nullopt;
    if (std::memcmp(&bytes[32], signature, sizeof signature) != 0) return std::nullopt;
    *count = uint32_t(read(56, 4));
    if (*count == 0 || 60 + 4 * uint64_t(*count) > limit) return std::nullopt;
    std::map<uint16_t, uint16_t> sizes;
    for (uint64_t i = 0; i < *count; ++i)
      sizes.emplace(uint16_t(read(60 + 4 * i, 2)), uint16_t(read(62 + 4 * i, 2)));
    if (sizes.size() > spec_id_algorithms_max) return std::nullopt;
    return sizes;
  }

  uint32_t event_size(uint64_t event, const std::map<uint16_t, uint16_t> &sizes, uint32_t count) const {
    uint64_t n = bytes.size();
    if (event + 12 > n || read(event + 8, 4) != count) return 0;
    uint64_t at = event + 12;
    for (uint32_t i = 0; i < count; ++i) {
      if (at + 2 > n) return 0;
      auto found = sizes.find(uint16_t(read(at, 2)));
      if (found == sizes.end()) return 0;
      at += 2 + found->second;
    }
    if (at + 4 > n) return 0;
    uint64_t data = read(at, 4);
    if (read(event + 4, 4) == 0 && data == 0) return 0;
    if (at + 4 + data > n) return 0;
    return uint32_t(at + 4 + data - event);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz_input in{data, size};
  bool stamp_header = in.chance(192);
  uint32_t start_pick = uint32_t(in.take(2));
  std::vector<uint8_t> bytes = in.rest(buffer_size);
  // Most inputs get a valid head, so that the fuzzer works on the sizes,
  // the table and the events.
  if (stamp_header && bytes.size() >= 48) {
    std::memset(bytes.data(), 0, 28);
    bytes[4] = 3;
    std::memcpy(&bytes[32], signature, sizeof signature);
  }
  uint8_t *log = guarded_buffer() + buffer_size - bytes.size();
  if (!bytes.empty()) std::memcpy(log, bytes.data(), bytes.size());
  uint32_t first = uint32_t(reinterpret_cast<uintptr_t>(log));
  uint64_t end = uint64_t(first) + bytes.size();

  spec_id_event spec_id = read_spec_id_event(first, end);
  reference_log reference{bytes};
  uint32_t count = 0;
  std::optional<std::map<uint16_t, uint16_t>> sizes = reference.algorithms(&count);
  FUZZ_CHECK(sizes.has_value() == (spec_id.algorithm_count != 0));
  if (sizes) FUZZ_CHECK(spec_id.algorithm_count == count && spec_id.listed == sizes->size());

  uint64_t offset = bytes.empty() ? 0 : start_pick % (bytes.size() + 1);
  for (;;) {
    uint32_t got = tcg2_event_size(uint32_t(first + offset), spec_id, end);
    uint32_t want = sizes ? reference.event_size(offset, *sizes, count) : 0;
    FUZZ_CHECK(got == want);
    FUZZ_CHECK(offset + got <= bytes.size());
    if (!got) break;
    offset += got;
  }
  return 0;
}
