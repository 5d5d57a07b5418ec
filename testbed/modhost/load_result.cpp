#include "load_result.h"

#include <cerrno>
#include <cstring>

namespace {

struct loader_reason {
  int error;
  const char *reason;
  bool init_may_return;  // a module's init may fail with the same error
};

// What the loader means by the errors it returns itself. Those marked
// init_may_return may also be the module init's own; the loader's messages
// above the result tell.
constexpr loader_reason loader_reasons[] = {
    {EKEYREJECTED, "the signature does not verify, or --enforce refused an unverified module", false},
    {EBADMSG, "the signature trailer or its PKCS#7 block is malformed", false},
    {ENOEXEC,
     "not a module for this body (file structure, module record, layout checksum, "
     "version magic, version lists or an export already taken)",
     false},
    {ENOENT, "no such file, or an import that neither the body nor a loaded module exports", true},
    {EEXIST, "a module of that name is already loaded", true},
    {EINVAL, "an import's version checksum or namespace does not match, or a parameter value is invalid",
     true},
    {EPERM, "the module imports a module namespace", true},
    {ENOMEM, "no memory to map the module, or more executable sections than the host tracks", true},
};

}  // namespace

std::string load_result_text(int result) {
  if (result == 0) return "loaded";
  const int error = -result;
  const char *name = error > 0 ? strerrorname_np(error) : nullptr;
  const char *description = error > 0 ? strerrordesc_np(error) : nullptr;
  const std::string init_failed =
      std::string("the module's init failed") + (description ? std::string(": ") + description : "");
  const std::string text = std::to_string(result) + " " + (name ? name : "(no error name)") + ": ";
  for (const loader_reason &r : loader_reasons)
    if (r.error == error) return text + r.reason + (r.init_may_return ? " (or " + init_failed + ")" : "");
  return text + init_failed;
}
