// The signature trailer that follows a module's ELF image: the PKCS#7
// block, the descriptor with its big-endian length, and the marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module_records.h"

inline void append_signature_trailer(std::vector<uint8_t> &image, const uint8_t *der, size_t length) {
  image.insert(image.end(), der, der + length);
  module_signature descriptor{};
  descriptor.id_type = module_signature_pkcs7;
  for (int i = 0; i < 4; ++i) descriptor.sig_len_be[i] = uint8_t(uint32_t(length) >> (24 - 8 * i));
  const uint8_t *d = reinterpret_cast<const uint8_t *>(&descriptor);
  image.insert(image.end(), d, d + sizeof descriptor);
  const char *marker = VOK_SIGNATURE_MARKER;
  image.insert(image.end(), marker, marker + sizeof(VOK_SIGNATURE_MARKER) - 1);
}
