// The 842 compression algorithm for the crypto layer: the compressor and
// decompressor modules do the work; this adapts their calls and provides
// the compressor's work memory.
#include "crypto/scomp.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "kernel/slab.h"
#include "module.h"

extern "C" {
int swwordpack_compress(const uint8_t *src, unsigned int slen, uint8_t *dst, unsigned int *dlen, void *wmem);
int swwordpack_decompress(const uint8_t *src, unsigned int slen, uint8_t *dst, unsigned int *dlen);
}

// The work area the compressor is handed (its hash tables fit in it).
constexpr size_t wordpack_work_area_size = 61440;

static void *cryptowordpack_alloc_ctx(void) {
  // The size is 60 KiB, too much for a stack. GFP_KERNEL may sleep, and the memory is not zeroed.
  void *ctx = __kmalloc_large_noprof(wordpack_work_area_size, GFP_KERNEL);
  // The crypto layer tests the result with IS_ERR, so a plain null would pass for a usable
  // context.
  if (!ctx) return ERR_PTR(-ENOMEM);
  return ctx;
}

static void cryptowordpack_free_ctx(void *ctx) { kfree(ctx); }

static int cryptowordpack_scompress(crypto_scomp *, const uint8_t *src, unsigned int slen, uint8_t *dst,
                                    unsigned int *dlen, void *ctx) {
  // ctx is the block from cryptowordpack_alloc_ctx; the compressor's result goes back to the
  // crypto layer unchanged.
  return swwordpack_compress(src, slen, dst, dlen, ctx);
}

// The context stays unnamed because the decompressor takes no work memory.
static int cryptowordpack_sdecompress(crypto_scomp *, const uint8_t *src, unsigned int slen, uint8_t *dst,
                                      unsigned int *dlen, void *) {
  return swwordpack_decompress(src, slen, dst, dlen);
}

// Users ask for cra_name; where several drivers offer the same name, the highest cra_priority
// wins, and cra_driver_name picks this one explicitly.
static scomp_alg scomp = {
    .alloc_ctx = cryptowordpack_alloc_ctx,
    .free_ctx = cryptowordpack_free_ctx,
    .compress = cryptowordpack_scompress,
    .decompress = cryptowordpack_sdecompress,
    .base =
        {
            .cra_priority = 100,
            .cra_name = "842",
            .cra_driver_name = "842-scomp",
            .cra_module = THIS_MODULE,
        },
};

// The registration result becomes the module's load result, so a refused algorithm leaves no
// loaded module behind.
static int __init cryptowordpack_mod_init(void) { return crypto_register_scomp(&scomp); }
module_init(cryptowordpack_mod_init);

static void __exit cryptowordpack_mod_exit(void) { crypto_unregister_scomp(&scomp); }
module_exit(cryptowordpack_mod_exit);

MODULE_AUTHOR("Bootimage developers <dev@bootimage.invalid>");
// The aliases let a request for the algorithm or the driver by name load this module on demand.
MODULE_ALIAS("crypto-842-generic");
MODULE_ALIAS("842-generic");
MODULE_ALIAS("crypto-842");
MODULE_ALIAS("842");
MODULE_DESCRIPTION("842 Software Compression Algorithm");
