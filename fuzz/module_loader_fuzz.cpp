// The module loader end to end on in-memory files: the signature with the
// build's certificate trusted, the structure checks, layout, symbols,
// relocations, exports and debug records, up to the point where module code
// would run. Half the inputs load with signatures enforced. A load that
// succeeds must have a signature that does not refuse it (and a valid one
// when enforced); whatever the outcome, nothing of the module stays.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "modhost.h"
#include "module_image.h"
#include "module_signature_check.h"

#include "fuzz_support.h"

namespace {

bool known_result(int err) {
  for (int e : {0, -ENOEXEC, -EBADMSG, -EKEYREJECTED, -ENOENT, -EINVAL, -EPERM, -EEXIST, -ENOMEM})
    if (err == e) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!modhost_trusted_keys().add_certificate_file(TRUSTED_CERT)) std::abort();
  modhost_log_echo(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  bool enforce = size % 2;
  signature_trailer trailer;
  int signature = split_signature_trailer(data, size, trailer);
  if (!signature) signature = verify_module_signature(data, trailer, modhost_trusted_keys()).error;

  size_t live = modhost_mem_live();
  modhost_set_enforce_signatures(enforce);
  int err = modhost_check_load(file);
  modhost_log_clear();

  FUZZ_CHECK(known_result(err));
  if (err == 0)
    FUZZ_CHECK(signature != -EBADMSG && signature != -EKEYREJECTED && (!enforce || signature == 0));
  FUZZ_CHECK(modhost_loaded_count() == 0 && modhost_mapped_bytes() == 0 && modhost_mem_live() == live);
  return 0;
}
