// Trailer: detached PKCS#7 SignedData (SHA-512, RSASSA-PKCS1-v1_5, signer
// named by issuer and serial, no certificates, no attributes), the 12-byte
// descriptor with the block's length, and the marker.
#include "module_signer.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>

#include <cstring>

#include "elf_object.h"
#include "signature_trailer.h"

namespace {

using bio_ptr = std::unique_ptr<BIO, openssl_freer<BIO, BIO_free_all>>;
using cms_ptr = std::unique_ptr<CMS_ContentInfo, openssl_freer<CMS_ContentInfo, CMS_ContentInfo_free>>;

// The marker constant ends in a NUL that sizeof counts, hence the minus one. The size test must
// come first: in an image shorter than the marker, the subtraction in the address would wrap
// around.
bool is_signed(const std::vector<uint8_t> &image) {
  const size_t marker = sizeof(VOK_SIGNATURE_MARKER) - 1;
  return image.size() >= marker &&
         std::memcmp(image.data() + image.size() - marker, VOK_SIGNATURE_MARKER, marker) == 0;
}

// Empty when image is a module file: an i386 relocatable object whose
// sections include a module record and module information; else what is
// wrong. The rest is the loader's to check.
std::string module_file_problem(const std::vector<uint8_t> &image) {
  if (image.empty()) return "the file is empty";
  elf_object elf;
  std::string error;
  // A parse failure hands the reader's own message back, so the caller sees why the file is not a
  // usable ELF object.
  if (!read_elf_sections(image, elf, error)) return error;
  if (elf.find_section(".vok.linkonce.this_module") < 0 || elf.find_section(".modinfo") < 0)
    return "no module record or module information (a compiled object, not a finished module?)";
  return {};
}

}  // namespace

bool load_signing_identity(const std::string &key_path, const std::string &cert_path, signing_identity &out,
                           std::string &error) {
  // BIO_new_file gives null when the file cannot be opened. The key then stays null as well, so a
  // missing file and unreadable PEM end in the same error. On failure out may already hold a new
  // key, so callers must go by the return value.
  bio_ptr key_in(BIO_new_file(key_path.c_str(), "r"));
  out.key.reset(key_in ? PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!out.key) return error = "cannot read the private key " + key_path, false;
  if (EVP_PKEY_get_base_id(out.key.get()) != EVP_PKEY_RSA)
    return error = key_path + ": the key is of type " + EVP_PKEY_get0_type_name(out.key.get()) +
                   "; the loader verifies RSA signatures (with SHA-512) only",
           false;
  bio_ptr cert_in(BIO_new_file(cert_path.c_str(), "r"));
  out.cert.reset(cert_in ? PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!out.cert) return error = "cannot read the certificate " + cert_path, false;
  // Compares the public key in the certificate with the private key. Without this, a module could
  // name a signer whose certificate cannot verify its signature.
  if (X509_check_private_key(out.cert.get(), out.key.get()) != 1)
    return error = "the key does not match the certificate", false;
  return true;
}

bool sign_module(const std::vector<uint8_t> &image, const signing_identity &signer,
                 std::vector<uint8_t> &signed_file, std::string &error) {
  // The output is filled only after encoding succeeds, so an early return leaves it empty. It must
  // not be the same vector as image, which this would wipe.
  signed_file.clear();
  if (is_signed(image)) return error = "already signed", false;
  std::string problem = module_file_problem(image);
  if (!problem.empty()) return error = "not a module file: " + problem, false;

  // This BIO reads the image's bytes in place, so image must stay unchanged until CMS_final has
  // run.
  bio_ptr content(BIO_new_mem_buf(image.data(), int(image.size())));
  // CMS_PARTIAL keeps the structure open so that a signer with an explicit digest can be added
  // below. CMS_BINARY stops line-ending translation, which would change the bytes being signed.
  const unsigned flags = CMS_NOCERTS | CMS_PARTIAL | CMS_BINARY | CMS_DETACHED | CMS_STREAM;
  cms_ptr cms(content ? CMS_sign(nullptr, nullptr, nullptr, nullptr, flags) : nullptr);
  if (!cms) return error = "cannot start the signature", false;
  if (!CMS_add1_signer(cms.get(), signer.cert.get(), signer.key.get(), EVP_sha512(),
                       CMS_NOCERTS | CMS_BINARY | CMS_NOSMIMECAP | CMS_NOATTR))
    return error = "cannot add the signer", false;
  // Reads the content through the digest and completes the signature, so the signer has to be
  // added before this call.
  if (CMS_final(cms.get(), content.get(), nullptr, CMS_NOCERTS | CMS_BINARY) != 1)
    return error = "cannot sign", false;

  // A null pointer makes the encoder allocate the buffer itself, and OPENSSL_free releases it once
  // the trailer holds the bytes.
  unsigned char *der = nullptr;
  int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) return error = "cannot encode the signature", false;
  signed_file = image;
  append_signature_trailer(signed_file, der, size_t(length));
  OPENSSL_free(der);
  return true;
}
