// Signing a finished module file: the signing key, the checks that the
// input is a module file, and the signature trailer appended to it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

template <typename T, void (*Free)(T *)>
struct openssl_freer {
  void operator()(T *p) const { Free(p); }
};

struct signing_identity {
  std::unique_ptr<EVP_PKEY, openssl_freer<EVP_PKEY, EVP_PKEY_free>> key;
  std::unique_ptr<X509, openssl_freer<X509, X509_free>> cert;
};

// Reads a PEM private key and its PEM certificate. The loader verifies RSA
// signatures over SHA-512 only, so any other kind of key is refused rather
// than giving modules that load unverified.
bool load_signing_identity(const std::string &key_path, const std::string &cert_path, signing_identity &out,
                           std::string &error);

// Appends the trailer to image, which must be an unsigned module file as
// the finisher writes it; otherwise (or when signing fails) returns false,
// leaves signed_file empty and says why in error.
bool sign_module(const std::vector<uint8_t> &image, const signing_identity &signer,
                 std::vector<uint8_t> &signed_file, std::string &error);
