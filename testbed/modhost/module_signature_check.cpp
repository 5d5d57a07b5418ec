#include "module_signature_check.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "signed_data_fields.h"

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

using cms_ptr = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

signature_verdict malformed(std::string reason) {
  return {-EBADMSG, "malformed signature: " + std::move(reason)};
}

// Digests take absent or NULL parameters (as SHA-2 users must accept), the
// RSA signature NULL ones.
enum class parameters { absent_or_null, null };

// Another algorithm is unsupported; other parameters are malformed.
signature_verdict check_algorithm(const X509_ALGOR *alg, int nid, parameters rule, const char *role) {
  const ASN1_OBJECT *object;
  int type;
  const void *value;
  X509_ALGOR_get0(&object, &type, &value, alg);
  if (OBJ_obj2nid(object) != nid) {
    char name[80];
    OBJ_obj2txt(name, sizeof name, object, 0);
    return {-ENOPKG, std::string(role) + " " + name + " is not " + OBJ_nid2sn(nid)};
  }
  if (type == V_ASN1_NULL || (rule == parameters::absent_or_null && type == V_ASN1_UNDEF)) return {};
  return malformed(std::string(role) + " has parameters other than NULL");
}

// The one algorithm of the SignedData's digest set.
signature_verdict check_digest_set(const signed_data_fields &fields) {
  if (fields.digest_algorithms.size() != 1)
    return malformed(std::to_string(fields.digest_algorithms.size()) + " digest algorithms, not one");
  const unsigned char *p = fields.digest_algorithms[0].bytes;
  std::unique_ptr<X509_ALGOR, decltype(&X509_ALGOR_free)> alg(
      d2i_X509_ALGOR(nullptr, &p, long(fields.digest_algorithms[0].size)), X509_ALGOR_free);
  if (!alg) return malformed("unreadable digest algorithm");
  return check_algorithm(alg.get(), NID_sha512, parameters::absent_or_null, "digest algorithm");
}

// The versions follow from the signer's identifier: 1 with issuer and
// serial number, 3 with a subject key identifier, in the SignerInfo and in
// the SignedData around it.
signature_verdict check_versions(const signed_data_fields &fields, CMS_SignerInfo *signer) {
  ASN1_OCTET_STRING *key_id = nullptr;
  X509_NAME *issuer = nullptr;
  ASN1_INTEGER *serial = nullptr;
  if (CMS_SignerInfo_get0_signer_id(signer, &key_id, &issuer, &serial) != 1)
    return malformed("the signer has no identifier");
  const long expected = key_id ? 3 : 1;
  const char *named_by = key_id ? "subject key identifier" : "issuer and serial number";
  if (fields.signer_versions.size() != 1) return malformed("signers that the syntax does not hold");
  if (fields.signer_versions[0] != expected)
    return malformed("SignerInfo version " + std::to_string(fields.signer_versions[0]) +
                     " with a signer named by " + named_by);
  if (fields.version != expected)
    return malformed("SignedData version " + std::to_string(fields.version) + " with a signer named by " +
                     named_by);
  return {};
}

// Signed attributes, when there are any, say that the signed content is
// data and carry its one message digest. Unsigned ones are well formed but
// of a kind the loader does not read.
signature_verdict check_attributes(CMS_SignerInfo *signer) {
  if (CMS_unsigned_get_attr_count(signer) > 0)
    return {-ENOPKG, "unsigned attributes, which the loader does not read"};
  if (CMS_signed_get_attr_count(signer) <= 0) return {};
  const auto *type = static_cast<const ASN1_OBJECT *>(
      CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
  if (!type || OBJ_obj2nid(type) != NID_pkcs7_data)
    return malformed("signed attributes without the content type data");
  if (!CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING))
    return malformed("signed attributes without one message digest");
  return {};
}

// The fields around the signature are not all signed: a block is a module
// signature only as SignedData version 1 or 3 over detached data, with
// SHA-512 the one digest and one signer using RSA with NULL parameters.
signature_verdict check_outline(const signature_trailer &trailer, CMS_ContentInfo *cms,
                                CMS_SignerInfo *&signer) {
  if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) return malformed("not SignedData");
  signed_data_fields fields;
  if (!read_signed_data_fields(trailer.block, trailer.block_size, fields))
    return malformed("SignedData not in DER");
  if (OBJ_obj2nid(CMS_get0_eContentType(cms)) != NID_pkcs7_data || CMS_is_detached(cms) != 1)
    return malformed("the signed content is not detached data");
  STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms);
  if (sk_CMS_SignerInfo_num(signers) != 1)
    return malformed(std::to_string(sk_CMS_SignerInfo_num(signers)) + " signers, not one");
  signer = sk_CMS_SignerInfo_value(signers, 0);
  signature_verdict verdict = check_versions(fields, signer);
  if (!verdict.error) verdict = check_attributes(signer);
  if (!verdict.error) verdict = check_digest_set(fields);
  X509_ALGOR *digest, *signature;
  CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digest, &signature);
  if (!verdict.error)
    verdict = check_algorithm(digest, NID_sha512, parameters::absent_or_null, "signer's digest algorithm");
  if (!verdict.error)
    verdict = check_algorithm(signature, NID_rsaEncryption, parameters::null, "signature algorithm");
  return verdict;
}

X509 *trusted_signer(CMS_SignerInfo *signer, STACK_OF(X509) * certs) {
  for (int i = 0; i < sk_X509_num(certs); ++i)
    if (CMS_SignerInfo_cert_cmp(signer, sk_X509_value(certs, i)) == 0) return sk_X509_value(certs, i);
  return nullptr;
}

}  // namespace

signature_verdict verify_module_signature(const uint8_t *file, const signature_trailer &trailer,
                                          const trusted_keys &keys) {
  if (trailer.kind == trailer_kind::unsigned_file) return {-ENODATA, "no signature"};
  if (trailer.kind == trailer_kind::unsupported) return {-ENOPKG, "a signature of another kind than PKCS#7"};
  const unsigned char *p = trailer.block;
  cms_ptr cms(d2i_CMS_ContentInfo(nullptr, &p, long(trailer.block_size)), CMS_ContentInfo_free);
  if (!cms || p != trailer.block + trailer.block_size)
    return malformed("the PKCS#7 block is not one ContentInfo");
  CMS_SignerInfo *signer = nullptr;
  if (signature_verdict verdict = check_outline(trailer, cms.get(), signer); verdict.error) return verdict;
  X509 *cert = trusted_signer(signer, keys.stack());
  if (!cert) return {-ENOKEY, "the signer is none of the trusted keys"};

  // The stack does not own the certificate.
  auto free_stack = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
  std::unique_ptr<STACK_OF(X509), decltype(free_stack)> only(sk_X509_new_null(), free_stack);
  sk_X509_push(only.get(), cert);
  std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_mem_buf(file, int(trailer.image_size)), BIO_free);
  // The signer's certificate is trusted as it is: no chain, no purpose.
  int ok = CMS_verify(cms.get(), only.get(), nullptr, content.get(), nullptr,
                      CMS_NOINTERN | CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY);
  ERR_clear_error();
  if (ok == 1) return {};
  return {-EKEYREJECTED, CMS_signed_get_attr_count(signer) > 0
                             ? "signature does not verify: its signed attributes or their digest do not "
                               "match the image"
                             : "signature does not verify over the image"};
}
