// The signer on fuzzed input, against the module host's trailer reader and
// signature check. Input that it refuses gives a message and no output, and
// is a file that already ends in the marker or that the loader would not
// load. Input that it signs is an
// i386 relocatable ELF file, and the signed file is that input followed by
// a trailer whose signature verifies over exactly the input.
#include <elf.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "modhost.h"
#include "module_image.h"
#include "module_signature_check.h"
#include "module_signer.h"

#include "fuzz_support.h"

namespace {

signing_identity signer;

bool relocatable_i386(const std::vector<uint8_t> &bytes) {
  Elf32_Ehdr eh;
  if (bytes.size() < sizeof eh) return false;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  return std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_ident[EI_CLASS] == ELFCLASS32 &&
         eh.e_type == ET_REL && eh.e_machine == EM_386;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string error;
  if (!load_signing_identity(FUZZ_SIGNING_KEY, FUZZ_TRUSTED_CERT, signer, error) ||
      !modhost_trusted_keys().add_certificate_file(FUZZ_TRUSTED_CERT))
    std::abort();
  modhost_log_echo(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> input(data, data + size), out;
  std::string error;
  if (!sign_module(input, signer, out, error)) {
    FUZZ_CHECK(!error.empty() && out.empty());
    // A signed module loads, but is not signed twice.
    signature_trailer trailer;
    if (split_signature_trailer(data, size, trailer) == 0 && trailer.kind != trailer_kind::unsigned_file)
      return 0;
    size_t live = modhost_mem_live();
    FUZZ_CHECK(modhost_check_load(input) != 0);
    modhost_log_clear();
    FUZZ_CHECK(modhost_loaded_count() == 0 && modhost_mem_live() == live);
    return 0;
  }
  FUZZ_CHECK(relocatable_i386(input));
  FUZZ_CHECK(out.size() > size && std::memcmp(out.data(), data, size) == 0);
  signature_trailer trailer;
  FUZZ_CHECK(split_signature_trailer(out.data(), out.size(), trailer) == 0);
  FUZZ_CHECK(trailer.kind == trailer_kind::pkcs7 && trailer.image_size == size);
  FUZZ_CHECK(verify_module_signature(out.data(), trailer, modhost_trusted_keys()).error == 0);
  return 0;
}
