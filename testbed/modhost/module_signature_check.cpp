#include "module_signature_check.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <memory>

trusted_keys::trusted_keys() : certs_(sk_X509_new_null()) {}

trusted_keys::~trusted_keys() { sk_X509_pop_free(certs_, X509_free); }

void trusted_keys::clear() {
  sk_X509_pop_free(certs_, X509_free);
  certs_ = sk_X509_new_null();
}

bool trusted_keys::add_certificate_file(const std::string &path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(path.c_str(), "rb"), BIO_free);
  if (!in) return false;
  int added = 0;
  while (X509 *cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
    sk_X509_push(certs_, cert);
    ++added;
  }
  if (added) return true;
  BIO_reset(in.get());
  if (X509 *cert = d2i_X509_bio(in.get(), nullptr)) {
    sk_X509_push(certs_, cert);
    return true;
  }
  return false;
}

namespace {

bool signer_is_trusted(PKCS7_SIGNER_INFO *signer, STACK_OF(X509) *certs) {
  PKCS7_ISSUER_AND_SERIAL *who = signer->issuer_and_serial;
  if (!who) return false;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509 *cert = sk_X509_value(certs, i);
    if (X509_NAME_cmp(X509_get_issuer_name(cert), who->issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(cert), who->serial) == 0)
      return true;
  }
  return false;
}

}  // namespace

int verify_module_signature(const uint8_t *file, const signature_trailer &trailer, const trusted_keys &keys) {
  if (trailer.kind == trailer_kind::unsigned_file) return -ENODATA;
  if (trailer.kind == trailer_kind::unsupported) return -ENOPKG;
  const unsigned char *p = trailer.block;
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, long(trailer.block_size)), PKCS7_free);
  if (!p7 || p != trailer.block + trailer.block_size || !PKCS7_type_is_signed(p7.get())) return -EBADMSG;
  STACK_OF(PKCS7_SIGNER_INFO) *signers = PKCS7_get_signer_info(p7.get());
  if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return -EBADMSG;
  PKCS7_SIGNER_INFO *signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  X509_ALGOR *digest = nullptr, *sig_alg = nullptr;
  PKCS7_SIGNER_INFO_get0_algs(signer, nullptr, &digest, &sig_alg);
  if (!digest || !EVP_get_digestbyobj(digest->algorithm) || !sig_alg ||
      OBJ_obj2nid(sig_alg->algorithm) != NID_rsaEncryption)
    return -ENOPKG;
  if (!signer_is_trusted(signer, keys.stack())) return -ENOKEY;
  std::unique_ptr<BIO, decltype(&BIO_free)> content(
      BIO_new_mem_buf(file, int(trailer.image_size)), BIO_free);
  int ok = PKCS7_verify(p7.get(), keys.stack(), nullptr, content.get(), nullptr,
                        PKCS7_NOVERIFY | PKCS7_NOINTERN | PKCS7_BINARY | PKCS7_NOCHAIN);
  return ok == 1 ? 0 : -EKEYREJECTED;
}
