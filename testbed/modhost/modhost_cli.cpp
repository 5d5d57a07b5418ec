// modhost: loads module files into the host and prints the kernel log.
// Usage: modhost [--trust cert.pem]... [--enforce] [--unload] file.ko[:params]...
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "load_result.h"
#include "modhost.h"
#include "module_signature_check.h"

int main(int argc, char **argv) {
  bool unload = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--trust") && i + 1 < argc) {
      if (!modhost_trusted_keys().add_certificate_file(argv[++i])) {
        std::fprintf(stderr, "modhost: cannot read certificate %s\n", argv[i]);
        return 2;
      }
    } else if (!std::strcmp(argv[i], "--enforce")) {
      modhost_set_enforce_signatures(true);
    } else if (!std::strcmp(argv[i], "--unload")) {
      unload = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr,
                   "usage: modhost [--trust cert.pem]... [--enforce] [--unload] file.ko[:params]...\n");
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  modhost_log_echo(true);
  int status = 0;
  for (const std::string &arg : files) {
    size_t colon = arg.find(':');
    std::string path = arg.substr(0, colon);
    std::string params = colon == std::string::npos ? "" : arg.substr(colon + 1);
    int err = modhost_load_file(path, params);
    std::printf("%s: %s\n", path.c_str(), load_result_text(err).c_str());
    // Written now: a sanitizer's report at exit ends the process without
    // flushing what is still buffered.
    std::fflush(stdout);
    if (err) status = 1;
  }
  if (unload) modhost_unload_all();
  return status;
}
