// Module signer: appends the signature trailer to a finished module file.
//
// modsign KEY.pem CERT.pem INPUT.ko OUTPUT.ko

#include <openssl/err.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "elf_object.h"
#include "module_signer.h"

namespace {

// Command-line front end that reads a module file, loads the key and certificate, signs the image
// in memory and writes the result. Once the arguments are accepted, each failing step ends through
// failed, which prints the reason and OpenSSL's queued errors and gives exit status 1.
int failed(const std::string &what) {
  std::fprintf(stderr, "modsign: %s\n", what.c_str());
  ERR_print_errors_fp(stderr);
  return 1;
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
    // Status 2 sets a wrong argument count apart from a failed run.
    return 2;
  }
  std::vector<uint8_t> image;
  if (!read_file(argv[3], image)) return failed(std::string("cannot read ") + argv[3]);
  signing_identity signer;
  std::string error;
  if (!load_signing_identity(argv[1], argv[2], signer, error)) return failed(error);
  std::vector<uint8_t> out;
  if (!sign_module(image, signer, out, error)) return failed(std::string(argv[3]) + ": " + error);
  // The output path is first touched after signing has succeeded, so earlier failures leave an
  // existing file there unchanged.
  if (!write_file(argv[4], out)) return failed(std::string("cannot write ") + argv[4]);
  return 0;
}
