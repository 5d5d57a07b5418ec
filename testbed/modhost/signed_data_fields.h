// The fields of a DER SignedData block that OpenSSL's CMS interface does
// not give: the version numbers and the digest algorithm set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct der_span {
  const uint8_t *bytes;
  size_t size;
};

struct signed_data_fields {
  long version = -1;
  std::vector<der_span> digest_algorithms;  // each a whole AlgorithmIdentifier
  std::vector<long> signer_versions;        // one per SignerInfo, in order
};

// False when the block is not a definite-length ContentInfo holding
// SignedData in the order the syntax gives.
bool read_signed_data_fields(const uint8_t *block, size_t size, signed_data_fields &out);
