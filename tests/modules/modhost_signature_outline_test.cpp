// A signature block is checked for the outline the build writes, not only
// for the cryptography: its unsigned fields and its digest are fixed.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <memory>

#include "module_records.h"
#include "modhost_test_support.h"
#include "signature_trailer.h"

namespace {

using namespace std::string_literals;

// Offset, inside the file, of a DER pattern's first occurrence within the
// signature block.
size_t block_offset(const std::vector<uint8_t> &file, const std::string &pattern) {
  signature_trailer trailer;
  EXPECT_EQ(split_signature_trailer(file.data(), file.size(), trailer), 0);
  const std::vector<uint8_t> bytes(pattern.begin(), pattern.end());
  const uint8_t *end = trailer.block + trailer.block_size;
  const uint8_t *at = std::search(trailer.block, end, bytes.begin(), bytes.end());
  EXPECT_NE(at, end) << "pattern not in the block";
  return size_t(at - file.data());
}

// The image signed by the build's key over the given digest.
std::vector<uint8_t> signed_with(std::vector<uint8_t> image, const EVP_MD *digest) {
  std::unique_ptr<BIO, decltype(&BIO_free)> key_in(BIO_new_file(SIGNING_KEY, "r"), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_in(BIO_new_file(SIGNING_CERT, "r"), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr), X509_free);
  EXPECT_TRUE(key && cert);
  const int flags = PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOCERTS | PKCS7_NOATTR | PKCS7_PARTIAL;
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags),
                                                   PKCS7_free);
  EXPECT_TRUE(PKCS7_sign_add_signer(p7.get(), cert.get(), key.get(), digest, flags));
  std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf(image.data(), int(image.size())),
                                                    BIO_free);
  EXPECT_EQ(PKCS7_final(p7.get(), content.get(), flags), 1);
  unsigned char *der = nullptr;
  int length = i2d_PKCS7(p7.get(), &der);
  EXPECT_GT(length, 0);
  append_signature_trailer(image, der, size_t(length));
  OPENSSL_free(der);
  return image;
}

TEST_F(modhost_test, SignatureOutsideTheOutlineIsRefused) {
  struct bit_change {
    const char *what;
    std::string pattern;  // DER around the field
    size_t at;            // the changed byte inside the pattern
    uint8_t bit;
  };
  const bit_change changes[] = {
      {"SignedData version 3", "\x02\x01\x01\x31"s, 2, 0x02},
      {"content type enveloped data", "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01\x31"s, 10, 0x02},
      {"SignerInfo version 3", "\x02\x01\x01\x30"s, 2, 0x02},
      {"empty OCTET STRING for the NULL parameter", "\x05\x00\x04\x82"s, 0, 0x01},
  };
  const std::vector<uint8_t> good = module_file("fixture_exporter");
  for (const bit_change &c : changes) {
    std::vector<uint8_t> file = good;
    file[block_offset(file, c.pattern) + c.at] ^= c.bit;
    EXPECT_EQ(modhost_load(file), -74) << c.what;
    EXPECT_FALSE(modhost_module_loaded("fixture_exporter")) << c.what;
    modhost_unload_all();
  }
}

TEST_F(modhost_test, OnlySha512SignaturesVerify) {
  const std::vector<uint8_t> image = stripped(module_file("fixture_exporter"));
  ASSERT_EQ(modhost_load(signed_with(image, EVP_sha512())), 0);
  EXPECT_TRUE(modhost_module_verified("fixture_exporter"));
  modhost_unload_all();

  // A correct signature over another digest is of an unsupported kind.
  ASSERT_EQ(modhost_load(signed_with(image, EVP_sha256())), 0);
  EXPECT_FALSE(modhost_module_verified("fixture_exporter"));
  EXPECT_TRUE(
      modhost_log_contains("fixture_exporter: module verification failed: signature and/or required key "
                           "missing - tainting kernel"));
  modhost_unload_all();
  modhost_set_enforce_signatures(true);
  EXPECT_EQ(modhost_load(signed_with(image, EVP_sha256())), -129);
  EXPECT_TRUE(modhost_log_contains("Loading of module with unsupported crypto is rejected"));
}

}  // namespace
