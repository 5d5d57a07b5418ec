// wordpack loaded by the module host with the compressor and decompressor
// stand-ins: the algorithm as the crypto layer finds it, the work area,
// and calls that reach the siblings unchanged in both directions.
#include "crypto_host.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "modhost_test_support.h"
#include "wordpack_stream.h"

namespace {

// Loads wordpack on top of its two siblings and drives it only through the scomp_alg it registers,
// as a caller of the crypto layer would. Each sibling exposes a wordpack_calls record of the
// arguments it received, so a test can compare what went into the adapter with what came out the
// other side. The siblings are loaded first, and load() then brings in wordpack itself. After each
// test no algorithm may stay registered and live module memory must be back at its starting
// figure.
class wordpack_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    crypto_host_reset();
    // Taken before the siblings are loaded, so that anything they or wordpack leave allocated
    // shows up in TearDown.
    baseline = modhost_mem_live();
    for (const char *m : {"wordpack_decompress", "wordpack_compress"})
      ASSERT_EQ(modhost_load(module_file(m)), 0) << m;
  }
  // The base class tears down first; the counts after it are meant to see what remains once the
  // modules are gone.
  void TearDown() override {
    modhost_test::TearDown();
    EXPECT_EQ(crypto_host_scomp_count(), 0u);
    EXPECT_EQ(modhost_mem_live(), baseline);
  }
  // A failed load is reported here but does not stop the test, and the lookup may then give null,
  // so callers assert on the result before using it.
  scomp_alg *load() {
    EXPECT_EQ(modhost_load(module_file("wordpack")), 0);
    return crypto_host_find_scomp("842");
  }
  // Refers to the record inside the sibling's own data, so the sibling must be loaded, and the
  // fields have to be checked before another call changes them.
  static wordpack_call_record &calls(const char *sibling) {
    return *static_cast<wordpack_call_record *>(modhost_module_symbol(sibling, "wordpack_calls"));
  }
  size_t baseline = 0;
};

TEST_F(wordpack_test, RegistersTheAlgorithmUnderBothNamesUntilUnload) {
  scomp_alg *alg = load();
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(crypto_host_find_scomp("842-scomp"), alg);
  EXPECT_EQ(alg->base.cra_priority, 100);
  EXPECT_STREQ(alg->base.cra_name, "842");
  EXPECT_STREQ(alg->base.cra_driver_name, "842-scomp");
  EXPECT_EQ(alg->base.cra_flags, 0u);
  EXPECT_EQ(static_cast<void *>(alg->base.cra_module), modhost_module_symbol("wordpack", "__this_module"));
  ASSERT_EQ(modhost_unload("wordpack"), 0);
  EXPECT_EQ(crypto_host_find_scomp("842"), nullptr);
}

// The host takes both names first, so wordpack's own registration collides. The load must hand
// back that error, leave no module behind and keep the earlier owner in place.
TEST_F(wordpack_test, RefusedRegistrationFailsTheLoad) {
  scomp_alg other{};
  other.compress = other.decompress = [](crypto_scomp *, const uint8_t *, unsigned int, uint8_t *,
                                         unsigned int *, void *) { return 0; };
  std::strcpy(other.base.cra_name, "842");
  std::strcpy(other.base.cra_driver_name, "842-scomp");
  ASSERT_EQ(crypto_register_scomp(&other), 0);
  EXPECT_EQ(modhost_load(module_file("wordpack")), -EEXIST);
  EXPECT_FALSE(modhost_module_loaded("wordpack"));
  EXPECT_EQ(crypto_host_find_scomp("842-scomp"), &other);
  // The algorithm lives on this test's stack and TearDown expects none registered, so it has to go
  // before the test returns.
  crypto_unregister_scomp(&other);
}

TEST_F(wordpack_test, ContextIsTheCompressorsWorkArea) {
  scomp_alg *alg = load();
  ASSERT_NE(alg, nullptr);
  void *ctx = alg->alloc_ctx();
  ASSERT_FALSE(IS_ERR_OR_NULL(ctx));
  EXPECT_EQ(modhost_mem_block_size(ctx), 61440u);
  alg->free_ctx(ctx);
  EXPECT_EQ(modhost_mem_block_size(ctx), 0u);

  // With no allocation allowed to succeed, the failure must arrive as an error pointer, not as
  // null.
  modhost_mem_fail_after(0);
  EXPECT_EQ(alg->alloc_ctx(), ERR_PTR(-ENOMEM));
}

TEST_F(wordpack_test, DataComesBackThroughTheAdapterWithItsLength) {
  scomp_alg *alg = load();
  ASSERT_NE(alg, nullptr);
  void *ctx = alg->alloc_ctx();
  ASSERT_FALSE(IS_ERR_OR_NULL(ctx));
  // An address that cannot be read: an adapter that looked into the handle would crash here.
  auto *tfm = reinterpret_cast<crypto_scomp *>(0x1234);
  // Sizes on both sides of the 8-byte group: nothing, short data alone, one whole group, a group
  // with a one-byte tail, and longer runs.
  for (size_t size : {0, 1, 7, 8, 9, 64, 1000}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> data(size);
    for (size_t k = 0; k < size; ++k) data[k] = uint8_t(k * 37 + 5);
    std::vector<uint8_t> packed(2 * size + 16, 0xEE);
    unsigned int packed_len = unsigned(packed.size());
    ASSERT_EQ(alg->compress(tfm, data.data(), unsigned(size), packed.data(), &packed_len, ctx), 0);
    const wordpack_call_record &c = calls("wordpack_compress");
    EXPECT_EQ(c.src, data.data());
    EXPECT_EQ(c.slen, size);
    EXPECT_EQ(c.dst, packed.data());
    EXPECT_EQ(c.capacity, packed.size());
    EXPECT_EQ(c.wmem, ctx);
    // The length written back covers the stream and nothing more.
    EXPECT_EQ(packed_len % 8, 0u);
    EXPECT_GT(packed_len, 0u);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin() + packed_len, packed.end()),
              std::vector<uint8_t>(packed.size() - packed_len, 0xEE));

    // Three bytes more than needed, so the length must really be rewritten: for 8 bytes of data,
    // 11 goes in and 8 has to come out.
    std::vector<uint8_t> out(size + 3, 0xEE);
    unsigned int out_len = unsigned(out.size());
    ASSERT_EQ(alg->decompress(tfm, packed.data(), packed_len, out.data(), &out_len, nullptr), 0);
    EXPECT_EQ(out_len, size);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + long(size)), data);
    EXPECT_EQ(calls("wordpack_decompress").src, packed.data());
    EXPECT_EQ(calls("wordpack_decompress").capacity, size + 3);
  }
  alg->free_ctx(ctx);
}

// The siblings' failures reach the caller unchanged, and nothing is
// written past a destination without room, even one of no bytes.
TEST_F(wordpack_test, SiblingErrorsPassUnchanged) {
  scomp_alg *alg = load();
  ASSERT_NE(alg, nullptr);
  void *ctx = alg->alloc_ctx();
  ASSERT_FALSE(IS_ERR_OR_NULL(ctx));
  std::vector<uint8_t> data(40, 0x5A), packed(64, 0xEE);
  // Five equal groups need at least 69 bits for the first, 11 for a repeat and 37 for the end op
  // and CRC. That is 117 bits, or 16 bytes in multiples of eight, so even 15 is one byte short.
  for (unsigned capacity : {0u, 1u, 15u}) {
    SCOPED_TRACE(capacity);
    unsigned int len = capacity;
    EXPECT_EQ(alg->compress(nullptr, data.data(), 40, packed.data(), &len, ctx), -ENOSPC);
    EXPECT_EQ(len, capacity);
    EXPECT_EQ(std::vector<uint8_t>(packed.begin() + capacity, packed.end()),
              std::vector<uint8_t>(64 - capacity, 0xEE));
  }
  unsigned int len = 64;
  ASSERT_EQ(alg->compress(nullptr, data.data(), 40, packed.data(), &len, ctx), 0);

  std::vector<uint8_t> out(40, 0);
  const struct {
    const char *what;
    unsigned int slen, capacity;
    int error;
  } cases[] = {
      {"stream cut before its end op", len / 2, 40, -EINVAL},
      {"empty stream", 0, 40, -EINVAL},
      {"destination too small", len, 39, -ENOSPC},
      {"destination of no bytes", len, 0, -ENOSPC},
  };
  // Half of a 16-byte stream is 64 bits, which ends inside the first group's 69. A capacity of 39
  // is one byte less than the 40 that the stream decodes to.
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    unsigned int out_len = k.capacity;
    EXPECT_EQ(alg->decompress(nullptr, packed.data(), k.slen, out.data(), &out_len, nullptr), k.error);
    EXPECT_EQ(calls("wordpack_decompress").result, k.error);
  }
  alg->free_ctx(ctx);
}

}  // namespace
