// A signature block is checked for the outline the build writes, not only
// for the cryptography: its unsigned fields and its digest are fixed.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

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
  // Keeps the search inside the signature block, since the same bytes may also occur in the image,
  // where a change would spoil the digest instead of the field meant. The result counts from the
  // start of the file, so callers can index their own vector with it.
  signature_trailer trailer;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function has
  // to return one.
  EXPECT_EQ(split_signature_trailer(file.data(), file.size(), trailer), 0);
  const std::vector<uint8_t> bytes(pattern.begin(), pattern.end());
  const uint8_t *end = trailer.block + trailer.block_size;
  const uint8_t *at = std::search(trailer.block, end, bytes.begin(), bytes.end());
  EXPECT_NE(at, end) << "pattern not in the block";
  return size_t(at - file.data());
}

struct signing_pair {
  // Each pointer carries the matching OpenSSL free function, so key and certificate are released
  // with the pair.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

// The build's key and certificate.
signing_pair build_key() {
  std::unique_ptr<BIO, decltype(&BIO_free)> key_in(BIO_new_file(SIGNING_KEY, "r"), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_in(BIO_new_file(SIGNING_CERT, "r"), BIO_free);
  signing_pair pair;
  // The null arguments ask for a new object and supply no password callback.
  pair.key.reset(PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr));
  pair.cert.reset(PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(pair.key && pair.cert);
  return pair;
}

// The image signed by the build's key through CMS with the given flags.
// An unsigned attribute, when asked for, is an arbitrary one.
std::vector<uint8_t> cms_signed(std::vector<uint8_t> image, unsigned flags,
                                const EVP_MD *digest = EVP_sha512(), bool unsigned_attribute = false) {
  // Follows OpenSSL's partial signing: an empty structure, then the signer, then the optional
  // attribute, and the signature last. The image came in by value, so the trailer is added to this
  // function's own copy.
  signing_pair pair = build_key();
  // CMS_DETACHED keeps the image out of the block, CMS_BINARY stops the line-end conversion that
  // would alter the hashed bytes, and CMS_NOCERTS leaves the certificate out. CMS_PARTIAL puts off
  // the signing until CMS_final, so a signer with a chosen digest can be added first.
  flags |= CMS_DETACHED | CMS_BINARY | CMS_NOCERTS | CMS_PARTIAL;
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_sign(nullptr, nullptr, nullptr, nullptr, flags), CMS_ContentInfo_free);
  // The signer belongs to cms and must not be freed separately.
  CMS_SignerInfo *signer = CMS_add1_signer(cms.get(), pair.cert.get(), pair.key.get(), digest, flags);
  EXPECT_TRUE(signer);
  if (unsigned_attribute) {
    // An unsigned attribute lies outside the signature, so the signature stays correct and just
    // the form of the block changes.
    EXPECT_EQ(CMS_unsigned_add1_attr_by_txt(signer, "1.3.6.1.4.1.99999.1", V_ASN1_OCTET_STRING, "note", 4),
              1);
  }
  // The BIO reads the image in place without copying it, so the vector must not grow until
  // CMS_final has hashed it.
  std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf(image.data(), int(image.size())),
                                                    BIO_free);
  EXPECT_EQ(CMS_final(cms.get(), content.get(), nullptr, flags), 1);
  // Starting from null makes i2d_CMS_ContentInfo allocate the buffer, which OPENSSL_free releases
  // below.
  unsigned char *der = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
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
  // The s suffix keeps NUL bytes inside the patterns. Each bit is XORed into one byte: 0x02 turns
  // version 1 into 3, and 0x01 turns the tag 05 (NULL) into 04 (OCTET STRING). The signature does
  // not cover these fields, so the cryptography alone would still accept the file.
  const bit_change changes[] = {
      {"SignedData version 3", "\x02\x01\x01\x31"s, 2, 0x02},
      {"content type enveloped data", "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01\x31"s, 10, 0x02},
      {"SignerInfo version 3", "\x02\x01\x01\x30"s, 2, 0x02},
      {"empty OCTET STRING for the NULL parameter", "\x05\x00\x04\x82"s, 0, 0x01},
  };
  const std::vector<uint8_t> good = module_file("fixture_exporter");
  for (const bit_change &c : changes) {
    // Each change starts from the good file, so exactly one bit differs per load.
    std::vector<uint8_t> file = good;
    file[block_offset(file, c.pattern) + c.at] ^= c.bit;
    EXPECT_EQ(modhost_load(file), -74) << c.what;
    EXPECT_FALSE(modhost_module_loaded("fixture_exporter")) << c.what;
    // Keeps a change that loads against expectation from disturbing the next one.
    modhost_unload_all();
  }
}

TEST_F(modhost_test, Sha512SignatureWithoutAttributesVerifies) {
  const std::vector<uint8_t> image = stripped(module_file("fixture_exporter"));
  // CMS_NOATTR signs the digest of the image itself, with no signed attributes in between.
  ASSERT_EQ(modhost_load(cms_signed(image, CMS_NOATTR)), 0);
  EXPECT_TRUE(modhost_module_verified("fixture_exporter"));
}

// Correct signatures of a kind the loader does not verify load unverified,
// or are rejected when signatures are enforced.
TEST_F(modhost_test, UnsupportedKindsLoadUnverified) {
  const std::vector<uint8_t> image = stripped(module_file("fixture_exporter"));
  // Both files are signed with the key the host trusts, so the form of the signature is what makes
  // the difference, not the key.
  const struct {
    const char *what;
    std::vector<uint8_t> file;
    const char *reason;
  } kinds[] = {
      {"another digest", cms_signed(image, CMS_NOATTR, EVP_sha256()),
       "digest algorithm sha256 is not SHA512"},
      {"unsigned attributes", cms_signed(image, 0, EVP_sha512(), true),
       "unsigned attributes, which the loader does not read"},
  };
  for (const auto &kind : kinds) {
    SCOPED_TRACE(kind.what);
    // The previous round ended with enforcement on, so it has to be switched off again.
    modhost_set_enforce_signatures(false);
    ASSERT_EQ(modhost_load(kind.file), 0);
    EXPECT_FALSE(modhost_module_verified("fixture_exporter"));
    EXPECT_TRUE(
        modhost_log_contains("fixture_exporter: module verification failed: signature and/or required key "
                             "missing - tainting kernel"));
    modhost_unload_all();
    // Cleared so that the reason found below comes from the enforcing load and not from the one
    // that succeeded.
    modhost_log_clear();
    modhost_set_enforce_signatures(true);
    EXPECT_EQ(modhost_load(kind.file), -129);
    EXPECT_TRUE(modhost_log_contains(std::string("module: ") + kind.reason));
    EXPECT_TRUE(modhost_log_contains("Loading of module with unsupported crypto is rejected"));
  }
}

TEST_F(modhost_test, KeyIdentifierAndSignedAttributeFormsVerify) {
  const std::vector<uint8_t> image = stripped(module_file("fixture_exporter"));
  modhost_set_enforce_signatures(true);
  // With the CMS_NOATTR test above, these three cover each pairing of signer name (issuer and
  // serial number, or key identifier) and signed attributes (present or absent). The 0 stands for
  // the default, issuer and serial number with attributes.
  for (unsigned flags : {unsigned(CMS_NOATTR | CMS_USE_KEYID), 0u, unsigned(CMS_USE_KEYID)}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(modhost_load(cms_signed(image, flags)), 0);
    EXPECT_TRUE(modhost_module_verified("fixture_exporter"));
    modhost_unload_all();
  }
}

TEST_F(modhost_test, MalformedKeyIdentifierOrAttributeFormsAreRefusedWithTheirFault) {
  const std::vector<uint8_t> image = stripped(module_file("fixture_exporter"));
  // A signer named by key identifier makes OpenSSL write version 3 in both places, so these
  // patterns hold 03 and a flip with 0x02 gives 1.
  const std::vector<uint8_t> by_key_id = cms_signed(image, CMS_NOATTR | CMS_USE_KEYID);
  // Flags of 0 keep the signed attributes. In the content type row, byte 23 is the last one of the
  // inner identifier, and 01 ^ 02 = 03 turns data into enveloped data.
  const std::vector<uint8_t> with_attributes = cms_signed(image, 0);
  const std::string pkcs9 = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09"s;
  const struct {
    const char *what;
    const std::vector<uint8_t> &file;
    std::string pattern;  // DER around the field
    size_t at;            // the changed byte inside the pattern
    uint8_t bit;
    const char *message;
  } changes[] = {
      {"SignedData version 1 around a key identifier", by_key_id, "\x02\x01\x03\x31"s, 2, 0x02,
       "SignedData version 1 with a signer named by subject key identifier"},
      {"SignerInfo version 1 with a key identifier", by_key_id, "\x02\x01\x03\x80"s, 2, 0x02,
       "SignerInfo version 1 with a signer named by subject key identifier"},
      {"message digest attribute turned into a second signing time", with_attributes, pkcs9 + "\x04\x31"s, 9,
       0x01, "signed attributes without one message digest"},
      {"content type attribute naming enveloped data", with_attributes,
       pkcs9 + "\x03\x31\x0B\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01"s, 23, 0x02,
       "signed attributes without the content type data"},
  };
  for (const auto &c : changes) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = c.file;
    file[block_offset(file, c.pattern) + c.at] ^= c.bit;
    modhost_log_clear();
    // The rows share the code -74, so the message is what tells whether the loader met the fault
    // that was meant.
    EXPECT_EQ(modhost_load(file), -74);
    EXPECT_TRUE(modhost_log_contains(std::string("module: malformed signature: ") + c.message));
  }
}

}  // namespace
