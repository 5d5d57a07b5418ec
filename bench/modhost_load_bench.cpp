// Loading one module, signature check included, against OpenSSL verifying
// the same PKCS#7 block over the same image, side by side in one run.
// Usage: modhost_load_bench <module dir> <signing certificate> [rounds]
#include <openssl/bio.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "modhost.h"
#include "module_image.h"
#include "module_signature_check.h"

namespace {

// The whole file is taken in as raw bytes; a path that cannot be opened gives an empty vector, not
// an error.
std::vector<uint8_t> read(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Mean wall-clock seconds per call: one clock reading on each side of the whole loop, so the
// clock's own cost is spread over all rounds.
template <typename F>
double seconds_per_round(int rounds, F &&work) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: modhost_load_bench <module dir> <certificate> [rounds]\n");
    return 2;
  }
  int rounds = argc > 3 ? std::atoi(argv[3]) : 200;
  // The key has to be in place before the first load, since only a module that counts as verified
  // is measured; the OpenSSL run below takes its certificates from the same store.
  if (!modhost_trusted_keys().add_certificate_file(argv[2])) return 2;
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(argv[1]))
    if (entry.path().extension() == ".ko") files.push_back(entry.path());
  // Descending by size, so the first file that passes the trial load is the largest one.
  std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) {
    return std::filesystem::file_size(a) > std::filesystem::file_size(b);
  });
  // The largest module that loads on its own (others need their siblings).
  for (const auto &path : files) {
    std::vector<uint8_t> file = read(path);
    std::string name = path.stem().string();
    // Verification is asked for while the module is still loaded. One that loads unverified is
    // skipped too, as its load would not compare with the OpenSSL check.
    if (modhost_load(file) != 0 || !modhost_module_verified(name)) {
      modhost_unload_all();
      continue;
    }
    modhost_unload_all();
    // Each round unloads again so that the next starts from the same state; the file is already in
    // memory, so no disk reading is timed.
    double load = seconds_per_round(rounds, [&] {
      modhost_load(file);
      modhost_unload(name);
    });

    signature_trailer trailer;
    split_signature_trailer(file.data(), file.size(), trailer);
    double verify = seconds_per_round(rounds, [&] {
      // d2i_PKCS7 moves the pointer it is given past the parsed block, so every round starts from
      // a fresh copy.
      const unsigned char *p = trailer.block;
      PKCS7 *p7 = d2i_PKCS7(nullptr, &p, long(trailer.block_size));
      BIO *content = BIO_new_mem_buf(file.data(), int(trailer.image_size));
      // The flags skip the certificate chain check, look for the signer only in the given stack
      // and not in the block, and leave the content's line endings untranslated.
      PKCS7_verify(p7, modhost_trusted_keys().stack(), nullptr, content, nullptr,
                   PKCS7_NOVERIFY | PKCS7_NOINTERN | PKCS7_BINARY);
      BIO_free(content);
      PKCS7_free(p7);
    });
    std::printf("module %s (%zu bytes), %d rounds\n", name.c_str(), file.size(), rounds);
    std::printf("  load + unload, signature check included: %8.1f us\n", load * 1e6);
    std::printf("  OpenSSL PKCS7_verify of the same block:  %8.1f us\n", verify * 1e6);
    // A load of 300 us against a verify of 200 us prints 1.50.
    std::printf("  ratio load / verify: %.2f\n", load / verify);
    return 0;
  }
  std::fprintf(stderr, "modhost_load_bench: no module loads on its own in %s\n", argv[1]);
  return 1;
}
