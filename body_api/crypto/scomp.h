// The crypto layer's synchronous compression algorithms as modules see
// them: the algorithm record a module registers and its base part.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct module;

inline constexpr size_t CRYPTO_MAX_ALG_NAME = 128;

// The part every algorithm kind shares; the layer keeps its own links.
struct crypto_alg {
  void *cra_list[2];
  uint32_t cra_flags;
  uint32_t cra_blocksize;
  uint32_t cra_ctxsize;
  uint32_t cra_alignmask;
  int cra_priority;
  uint32_t cra_refcnt;
  char cra_name[CRYPTO_MAX_ALG_NAME];
  char cra_driver_name[CRYPTO_MAX_ALG_NAME];
  module *cra_module;
  uint32_t reserved[4];
};
static_assert(offsetof(crypto_alg, cra_priority) == 24);
static_assert(offsetof(crypto_alg, cra_name) == 32);
static_assert(offsetof(crypto_alg, cra_module) == 288);

struct crypto_scomp;

// Lengths: *dlen is the destination's capacity on entry and the number of
// bytes written on return.
struct scomp_alg {
  void *(*alloc_ctx)(void);
  void (*free_ctx)(void *ctx);
  int (*compress)(crypto_scomp *tfm, const uint8_t *src, unsigned int slen, uint8_t *dst, unsigned int *dlen,
                  void *ctx);
  int (*decompress)(crypto_scomp *tfm, const uint8_t *src, unsigned int slen, uint8_t *dst,
                    unsigned int *dlen, void *ctx);
  crypto_alg base;
};
static_assert(offsetof(scomp_alg, base) == 16);

extern "C" {
int crypto_register_scomp(scomp_alg *alg);
void crypto_unregister_scomp(scomp_alg *alg);
}
