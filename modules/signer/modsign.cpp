// Module signer: appends the signature trailer to a finished module file.
//
// modsign KEY.pem CERT.pem INPUT.ko OUTPUT.ko
//
// The loader verifies RSA signatures over SHA-512 only, so any other kind
// of key is refused here rather than giving a module that loads unverified.
//
// Trailer: detached PKCS#7 SignedData (SHA-512, RSASSA-PKCS1-v1_5, signer
// named by issuer and serial, no certificates, no attributes), the 12-byte
// descriptor with the block's length, and the marker.

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "elf_object.h"
#include "module_records.h"
#include "signature_trailer.h"

namespace {

template <typename T, void (*Free)(T *)>
struct freer {
  void operator()(T *p) const { Free(p); }
};
using bio_ptr = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;
using key_ptr = std::unique_ptr<EVP_PKEY, freer<EVP_PKEY, EVP_PKEY_free>>;
using cert_ptr = std::unique_ptr<X509, freer<X509, X509_free>>;
using cms_ptr = std::unique_ptr<CMS_ContentInfo, freer<CMS_ContentInfo, CMS_ContentInfo_free>>;

int failed(const std::string &what) {
  std::fprintf(stderr, "modsign: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  return 1;
}

bool is_signed(const std::vector<uint8_t> &image) {
  const size_t marker = sizeof(VOK_SIGNATURE_MARKER) - 1;
  return image.size() >= marker &&
         std::memcmp(image.data() + image.size() - marker, VOK_SIGNATURE_MARKER, marker) == 0;
}

const char usage[] =
    "usage: modsign KEY.pem CERT.pem INPUT.ko OUTPUT.ko\n"
    "Appends the module signature to INPUT.ko and writes OUTPUT.ko: a detached\n"
    "PKCS#7 block (RSA, SHA-512, no certificate), its descriptor and the marker.\n"
    "KEY.pem is an RSA private key, CERT.pem its certificate, both in PEM;\n"
    "the module host takes the certificate with --trust.\n";

}  // namespace

int main(int argc, char **argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc != 5) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<uint8_t> image;
  if (!read_file(argv[3], image)) return failed(std::string("cannot read ") + argv[3]);
  if (is_signed(image)) return failed(std::string(argv[3]) + " is already signed");

  bio_ptr key_in(BIO_new_file(argv[1], "r"));
  key_ptr key(key_in ? PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return failed(std::string("cannot read the private key ") + argv[1]);
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
    return failed(std::string(argv[1]) + ": the key is of type " + EVP_PKEY_get0_type_name(key.get()) +
                  "; the loader verifies RSA signatures (with SHA-512) only");
  bio_ptr cert_in(BIO_new_file(argv[2], "r"));
  cert_ptr cert(cert_in ? PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) return failed(std::string("cannot read the certificate ") + argv[2]);
  if (X509_check_private_key(cert.get(), key.get()) != 1)
    return failed("the key does not match the certificate");

  bio_ptr content(BIO_new_mem_buf(image.data(), int(image.size())));
  const unsigned flags = CMS_NOCERTS | CMS_PARTIAL | CMS_BINARY | CMS_DETACHED | CMS_STREAM;
  cms_ptr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  if (!cms) return failed("cannot start the signature");
  if (!CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha512(),
                       CMS_NOCERTS | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOATTR))
    return failed("cannot add the signer");
  if (CMS_final(cms.get(), content.get(), nullptr, CMS_NOCERTS | CMS_BINARY) != 1)
    return failed("cannot sign");

  unsigned char *der = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) return failed("cannot encode the signature");
  std::vector<uint8_t> out = image;
  append_signature_trailer(out, der, size_t(length));
  OPENSSL_free(der);
  if (!write_file(argv[4], out)) return failed(std::string("cannot write ") + argv[4]);
  return 0;
}
