/*
 * Walks a DER block from the outer ContentInfo down to its SignedData and collects the version,
 * the digest algorithms and each signer's version. One cursor moves forward through each level,
 * and every element is bounded by the end of the one that holds it. The order of reads therefore
 * follows the order of the fields, and the first mismatch ends the walk with false. Output may
 * then be partly filled, so it counts only after true.
 */
#include "signed_data_fields.h"

namespace {

constexpr uint8_t der_integer = 0x02, der_object = 0x06, der_sequence = 0x30, der_set = 0x31,
                  der_context_0 = 0xA0, der_context_1 = 0xA1;

struct der_element {
  uint8_t tag = 0;
  const uint8_t *start = nullptr, *content = nullptr;
  size_t length = 0;
  const uint8_t *end() const { return content + length; }
};

// Reads the element at `at` that ends by `end` and moves past it.
bool read_element(const uint8_t *&at, const uint8_t *end, der_element &out) {
  // The shortest element is a tag byte and a length byte. Low tag bits that are all ones announce
  // a tag of several bytes, which is refused.
  if (end - at < 2 || (at[0] & 0x1F) == 0x1F) return false;
  out.start = at;
  out.tag = at[0];
  const uint8_t *p = at + 2;
  size_t length = at[1];
  // In the long form the low seven bits count the length bytes that follow: 0x82 0x01 0x0A means
  // 266.
  if (length & 0x80) {
    size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || size_t(end - p) < bytes) return false;  // 0: indefinite
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = length << 8 | *p++;
  }
  // Comparing with the bytes left, rather than adding to the pointer, cannot overflow.
  if (length > size_t(end - p)) return false;
  out.content = p;
  out.length = length;
  at = p + length;
  return true;
}

// The cursor has already moved when the tag turns out wrong, so a caller cannot retry with another
// tag.
bool read_tagged(const uint8_t *&at, const uint8_t *end, uint8_t tag, der_element &out) {
  return read_element(at, end, out) && out.tag == tag;
}

// A version number: a small non-negative INTEGER.
bool read_version(const uint8_t *&at, const uint8_t *end, long &out) {
  der_element e;
  // A set top bit would make the number negative. At most two bytes are taken, so 0x01 0x00 reads
  // as 256.
  if (!read_tagged(at, end, der_integer, e) || e.length == 0 || e.length > 2 || (e.content[0] & 0x80))
    return false;
  out = 0;
  for (size_t i = 0; i < e.length; ++i) out = out << 8 | e.content[i];
  return true;
}

}  // namespace

bool read_signed_data_fields(const uint8_t *block, size_t size, signed_data_fields &out) {
  out = signed_data_fields{};
  const uint8_t *at = block;
  der_element info, type, wrapper, signed_data;
  if (!read_tagged(at, block + size, der_sequence, info)) return false;
  at = info.content;
  if (!read_tagged(at, info.end(), der_object, type) || !read_tagged(at, info.end(), der_context_0, wrapper))
    return false;
  at = wrapper.content;
  if (!read_tagged(at, wrapper.end(), der_sequence, signed_data)) return false;

  at = signed_data.content;
  const uint8_t *end = signed_data.end();
  der_element digests, content, next;
  if (!read_version(at, end, out.version) || !read_tagged(at, end, der_set, digests)) return false;
  for (const uint8_t *d = digests.content; d < digests.end();) {
    der_element algorithm;
    if (!read_tagged(d, digests.end(), der_sequence, algorithm)) return false;
    // The span includes the tag and length bytes and points into the caller's block, which must
    // outlive the result.
    out.digest_algorithms.push_back({algorithm.start, size_t(algorithm.end() - algorithm.start)});
  }
  if (!read_tagged(at, end, der_sequence, content) || !read_element(at, end, next)) return false;
  // Certificates and revocation lists come before the signers when present.
  if (next.tag == der_context_0 && !read_element(at, end, next)) return false;
  if (next.tag == der_context_1 && !read_element(at, end, next)) return false;
  if (next.tag != der_set) return false;
  for (const uint8_t *s = next.content; s < next.end();) {
    der_element signer;
    long version;
    if (!read_tagged(s, next.end(), der_sequence, signer)) return false;
    const uint8_t *inside = signer.content;
    if (!read_version(inside, signer.end(), version)) return false;
    out.signer_versions.push_back(version);
  }
  return true;
}
