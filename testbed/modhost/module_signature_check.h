// Appended-signature verification with OpenSSL against the certificates the
// host is told to trust.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "module_image.h"

struct x509_st;

class trusted_keys {
 public:
  trusted_keys();
  ~trusted_keys();
  trusted_keys(const trusted_keys &) = delete;
  trusted_keys &operator=(const trusted_keys &) = delete;

  // Adds the certificates of a PEM or DER file; false if none could be read.
  bool add_certificate_file(const std::string &path);
  void clear();
  struct stack_st_X509 *stack() const {
    return certs_;
  }

 private:
  struct stack_st_X509 *certs_;
};

// The outcome of checking a signature trailer: 0 verified. Unverified but
// loadable: −ENODATA (unsigned), −ENOPKG (unsupported kind or algorithm),
// −ENOKEY (signer not trusted). Refused: −EBADMSG (malformed), −EKEYREJECTED
// (does not verify). reason says what was found, for every error.
struct signature_verdict {
  int error = 0;
  std::string reason;
};

// A PKCS#7 SignedData block over detached data with one signer, named by
// issuer and serial number or by subject key identifier, with or without
// signed attributes: RSA over SHA-512 is verified against the trusted keys
// only (certificates inside the block are not trusted).
signature_verdict verify_module_signature(const uint8_t *file, const signature_trailer &trailer,
                                          const trusted_keys &keys);
