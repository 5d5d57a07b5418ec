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

bool signer_is_trusted(PKCS7_SIGNER_INFO *signer, STACK_OF(X509) * certs) {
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

// Digests take absent or NULL parameters (as SHA-2 users must accept), the
// RSA signature NULL ones.
enum class parameters { absent_or_null, null };

// 0 for the algorithm with the parameters the outline gives it; another
// algorithm is unsupported, other parameters are malformed.
int check_algorithm(const X509_ALGOR *alg, int nid, parameters rule) {
  const ASN1_OBJECT *object;
  int type;
  const void *value;
  X509_ALGOR_get0(&object, &type, &value, alg);
  if (OBJ_obj2nid(object) != nid) return -ENOPKG;
  bool allowed = type == V_ASN1_NULL || (rule == parameters::absent_or_null && type == V_ASN1_UNDEF);
  return allowed ? 0 : -EBADMSG;
}

bool is_version_1(const ASN1_INTEGER *version) { return ASN1_INTEGER_get(version) == 1; }

bool has_attributes(const STACK_OF(X509_ATTRIBUTE) * attributes) {
  return sk_X509_ATTRIBUTE_num(attributes) > 0;
}

// The fields around the signature are not signed: a block is this system's
// signature only in the outline the build writes: SignedData version 1 over
// detached data, the one digest SHA-512, one signer of version 1 without
// attributes, RSA with NULL parameters.
int check_outline(PKCS7 *p7, PKCS7_SIGNER_INFO *signer) {
  const PKCS7_SIGNED *content = p7->d.sign;
  if (!is_version_1(content->version) || !content->contents ||
      OBJ_obj2nid(content->contents->type) != NID_pkcs7_data || !PKCS7_get_detached(p7) ||
      sk_X509_ALGOR_num(content->md_algs) != 1 || !is_version_1(signer->version) ||
      has_attributes(signer->auth_attr) || has_attributes(signer->unauth_attr))
    return -EBADMSG;
  int err = check_algorithm(sk_X509_ALGOR_value(content->md_algs, 0), NID_sha512, parameters::absent_or_null);
  if (!err) err = check_algorithm(signer->digest_alg, NID_sha512, parameters::absent_or_null);
  if (!err) err = check_algorithm(signer->digest_enc_alg, NID_rsaEncryption, parameters::null);
  return err;
}

}  // namespace

int verify_module_signature(const uint8_t *file, const signature_trailer &trailer, const trusted_keys &keys) {
  if (trailer.kind == trailer_kind::unsigned_file) return -ENODATA;
  if (trailer.kind == trailer_kind::unsupported) return -ENOPKG;
  const unsigned char *p = trailer.block;
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, long(trailer.block_size)),
                                                   PKCS7_free);
  if (!p7 || p != trailer.block + trailer.block_size || !PKCS7_type_is_signed(p7.get())) return -EBADMSG;
  STACK_OF(PKCS7_SIGNER_INFO) *signers = PKCS7_get_signer_info(p7.get());
  if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return -EBADMSG;
  PKCS7_SIGNER_INFO *signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
  if (int err = check_outline(p7.get(), signer)) return err;
  if (!signer_is_trusted(signer, keys.stack())) return -ENOKEY;
  std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf(file, int(trailer.image_size)), BIO_free);
  int ok = PKCS7_verify(p7.get(), keys.stack(), nullptr, content.get(), nullptr,
                        PKCS7_NOVERIFY | PKCS7_NOINTERN | PKCS7_BINARY | PKCS7_NOCHAIN);
  return ok == 1 ? 0 : -EKEYREJECTED;
}
