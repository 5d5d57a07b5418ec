// tzauth loaded by the module host: forwarding to the one registered
// provider, the answers without one, the refusal of a second provider
// (also when two processors register at once, or while the first one
// unregisters) and device-managed contexts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "i2c_internal.h"
#include "kernel/device.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "modhost_test_support.h"
#include "tzauth.h"

namespace {

// What the test provider was called with: the operation, its private
// pointer and its arguments as words.
struct provider_call {
  std::string op;
  void *priv;
  // In parameter order; for operations that take a context, its address is the first word.
  std::vector<uint32_t> args;
  bool operator==(const provider_call &) const = default;
};
// Has no lock: the tests with several threads only register and unregister, which does not call an
// operation. The fixture empties it before each test.
std::vector<provider_call> calls;
// The answer of every operation that returns something. op_supported turns it into a bool, so any
// nonzero value means yes.
int next_result;

// Keeps the low 32 bits, which is a whole pointer in these 32-bit modules. Recorded contexts can
// thus be compared together with the plain numbers.
uint32_t word(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// This and the functions below share one pattern: record the operation with its private pointer
// and arguments, then return next_result. A missing or swapped argument in the forwarding shows up
// as a different record.
bool op_supported(void *priv, uint32_t a) {
  calls.push_back({"supported", priv, {a}});
  return next_result != 0;
}
int op_init_image(void *priv, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  calls.push_back({"init_image", priv, {a, b, c, d}});
  return next_result;
}
int op_mem_setup(void *priv, uint32_t a, uint32_t b, uint32_t c) {
  calls.push_back({"mem_setup", priv, {a, b, c}});
  return next_result;
}
int op_get_rsc_table(void *priv, tzauth_context *ctx, uint32_t b, uint32_t c, uint32_t d) {
  calls.push_back({"get_rsc_table", priv, {word(ctx), b, c, d}});
  return next_result;
}
int op_prepare_and_auth_reset(void *priv, tzauth_context *ctx) {
  calls.push_back({"prepare_and_auth_reset", priv, {word(ctx)}});
  return next_result;
}
int op_auth_and_reset(void *priv, uint32_t a) {
  calls.push_back({"auth_and_reset", priv, {a}});
  return next_result;
}
int op_set_remote_state(void *priv, uint32_t a, uint32_t b) {
  calls.push_back({"set_remote_state", priv, {a, b}});
  return next_result;
}
int op_shutdown(void *priv, uint32_t a) {
  calls.push_back({"shutdown", priv, {a}});
  return next_result;
}
// Returns nothing, so the record in calls is the sole evidence that it ran.
void op_metadata_release(void *priv, tzauth_context *ctx) {
  calls.push_back({"metadata_release", priv, {word(ctx)}});
}

// The initialisers are positional and must follow the field order of tzauth_ops. The registry
// keeps the address of a registered record, not a copy, so the caller has to keep the returned
// object alive until it unregisters.
tzauth_ops provider(const char *name, void *priv) {
  return {name,
          priv,
          op_supported,
          op_init_image,
          op_mem_setup,
          op_get_rsc_table,
          op_prepare_and_auth_reset,
          op_auth_and_reset,
          op_set_remote_state,
          op_shutdown,
          op_metadata_release};
}

// The registry's exports, resolved from the loaded module.
struct registry {
  // The types are taken from the header's declarations, so a changed signature there makes the
  // tests fail to compile instead of calling through a wrong type.
  decltype(&tzauth_ops_register) ops_register;
  decltype(&tzauth_ops_unregister) ops_unregister;
  decltype(&tzauth_is_available) is_available;
  decltype(&tzauth_supported) supported;
  decltype(&tzauth_init_image) init_image;
  decltype(&tzauth_mem_setup) mem_setup;
  decltype(&tzauth_get_rsc_table) get_rsc_table;
  decltype(&tzauth_prepare_and_auth_reset) prepare_and_auth_reset;
  decltype(&tzauth_auth_and_reset) auth_and_reset;
  decltype(&tzauth_set_remote_state) set_remote_state;
  decltype(&tzauth_shutdown) shutdown;
  decltype(&tzauth_metadata_release) metadata_release;
  decltype(&devm_tzauth_context_alloc) context_alloc;
};

// Looks up an exported symbol and gives it the type of the pointer passed in. A failed assertion
// returns from here only, so the set-up would carry on with that pointer still null.
template <typename F>
void resolve(F &fn, const char *name) {
  fn = reinterpret_cast<F>(modhost_symbol(name));
  ASSERT_NE(fn, nullptr) << name;
}

class tzauth_test : public modhost_test {
 protected:
  void SetUp() override {
    modhost_test::SetUp();
    modhost_bind_cpu(0);
    calls.clear();
    next_result = 0;
    // Taken before the load, so after the teardown the module must have left nothing behind
    // either.
    baseline = modhost_mem_live();
    ASSERT_EQ(modhost_load(module_file("tzauth")), 0);
    resolve(r.ops_register, "tzauth_ops_register");
    resolve(r.ops_unregister, "tzauth_ops_unregister");
    resolve(r.is_available, "tzauth_is_available");
    resolve(r.supported, "tzauth_supported");
    resolve(r.init_image, "tzauth_init_image");
    resolve(r.mem_setup, "tzauth_mem_setup");
    resolve(r.get_rsc_table, "tzauth_get_rsc_table");
    resolve(r.prepare_and_auth_reset, "tzauth_prepare_and_auth_reset");
    resolve(r.auth_and_reset, "tzauth_auth_and_reset");
    resolve(r.set_remote_state, "tzauth_set_remote_state");
    resolve(r.shutdown, "tzauth_shutdown");
    resolve(r.metadata_release, "tzauth_metadata_release");
    resolve(r.context_alloc, "devm_tzauth_context_alloc");
  }
  void TearDown() override {
    // Frees contexts still tied to the device. It comes before the final count, which would
    // otherwise report them as leaked.
    devres_release_all(&consumer);
    modhost_test::TearDown();
    EXPECT_EQ(modhost_mem_live(), baseline);
  }
  // Reads the module's own variable. The symbol's address is a pointer to the pointer, hence the
  // extra dereference, and each call sees the current value.
  tzauth_ops *registered() { return *static_cast<tzauth_ops **>(modhost_module_symbol("tzauth", "ops_ptr")); }

  registry r{};
  device consumer{};
  size_t baseline = 0;
  // Only the addresses are used, to tell which provider a call reached.
  int priv_a = 0, priv_b = 0;
};

TEST_F(tzauth_test, WithoutProviderEveryCallFailsQuietly) {
  tzauth_context ctx{};
  // Nonzero, so the context has something to release and only the missing provider stops the
  // forwarding.
  ctx.metadata = 1;
  EXPECT_EQ(registered(), nullptr);
  EXPECT_FALSE(r.is_available());
  EXPECT_FALSE(r.supported(7));
  EXPECT_EQ(r.init_image(1, 2, 3, 4), -ENODEV);
  EXPECT_EQ(r.mem_setup(1, 2, 3), -ENODEV);
  EXPECT_EQ(r.get_rsc_table(&ctx, 1, 2, 3), -ENODEV);
  EXPECT_EQ(r.get_rsc_table(nullptr, 1, 2, 3), -ENODEV) << "the provider is tested before the context";
  EXPECT_EQ(r.prepare_and_auth_reset(nullptr), -ENODEV);
  EXPECT_EQ(r.auth_and_reset(1), -ENODEV);
  EXPECT_EQ(r.set_remote_state(1, 2), -ENODEV);
  EXPECT_EQ(r.shutdown(1), -ENODEV);
  // There is no result to check for a release; it has to return without a crash and, as checked
  // below, without a message.
  r.metadata_release(&ctx);
  r.metadata_release(nullptr);
  EXPECT_TRUE(modhost_log().empty());
}

TEST_F(tzauth_test, CallsReachTheProviderWithItsPrivatePointerAndReturnItsResult) {
  tzauth_ops ops = provider("pas-a", &priv_a);
  r.ops_register(&ops);
  ASSERT_EQ(registered(), &ops);
  EXPECT_TRUE(r.is_available());
  tzauth_context ctx{};
  const uint32_t c = word(&ctx);
  const struct {
    const char *op;
    // Wrapped so that calls with different signatures fit in one table. The lambdas refer to ctx,
    // which outlives the table.
    std::function<int()> call;
    std::vector<uint32_t> args;
  } cases[] = {
      {"init_image", [&] { return r.init_image(0x11, 0x22, 0x33, 0x44); }, {0x11, 0x22, 0x33, 0x44}},
      {"mem_setup", [&] { return r.mem_setup(5, 0xFFFFFFFF, 7); }, {5, 0xFFFFFFFF, 7}},
      {"get_rsc_table", [&] { return r.get_rsc_table(&ctx, 8, 9, 10); }, {c, 8, 9, 10}},
      {"prepare_and_auth_reset", [&] { return r.prepare_and_auth_reset(&ctx); }, {c}},
      {"auth_and_reset", [&] { return r.auth_and_reset(12); }, {12}},
      {"set_remote_state", [&] { return r.set_remote_state(13, 14); }, {13, 14}},
      {"shutdown", [&] { return r.shutdown(15); }, {15}},
  };
  // Every operation gets its own answer, 1000 for the first and 7000 for the last, so a result
  // left over from another one cannot pass.
  int result = 1000;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.op);
    calls.clear();
    next_result = result;
    EXPECT_EQ(k.call(), result);
    // Compares the whole list, so a call forwarded twice fails as surely as one with wrong
    // arguments.
    EXPECT_EQ(calls, (std::vector<provider_call>{{k.op, &priv_a, k.args}}));
    next_result = -ENODEV;  // a provider's own failure passes unchanged
    EXPECT_EQ(k.call(), -ENODEV);
    result += 1000;
  }
  // Tested apart from the table because its result is a bool: what counts is zero or not, not the
  // value.
  for (int answer : {0, 1}) {
    calls.clear();
    next_result = answer;
    EXPECT_EQ(r.supported(0xABCD), answer != 0);
    EXPECT_EQ(calls, (std::vector<provider_call>{{"supported", &priv_a, {0xABCD}}}));
  }
  // ops is a local variable whose address the registry holds, so it must be withdrawn before the
  // test returns.
  r.ops_unregister();
}

TEST_F(tzauth_test, NullContextIsRefusedWithoutCallingTheProvider) {
  tzauth_ops ops = provider("pas-a", &priv_a);
  r.ops_register(&ops);
  // With a provider present a null context gives -EINVAL; without one the same call gives -ENODEV,
  // as the first test shows.
  EXPECT_EQ(r.get_rsc_table(nullptr, 1, 2, 3), -EINVAL);
  EXPECT_EQ(r.prepare_and_auth_reset(nullptr), -EINVAL);
  r.metadata_release(nullptr);
  EXPECT_TRUE(calls.empty());
  r.ops_unregister();
}

TEST_F(tzauth_test, MetadataIsReleasedOnlyWhenTheContextHoldsSome) {
  tzauth_ops ops = provider("pas-a", &priv_a);
  r.ops_register(&ops);
  tzauth_context ctx{};
  // metadata is still 0 here, which means there is nothing to release and the provider is not
  // asked.
  r.metadata_release(&ctx);
  EXPECT_TRUE(calls.empty());
  // Only the top bit is set: any nonzero value counts, including one that would be negative as a
  // signed number.
  ctx.metadata = 0x80000000;
  r.metadata_release(&ctx);
  EXPECT_EQ(calls, (std::vector<provider_call>{{"metadata_release", &priv_a, {word(&ctx)}}}));
  r.ops_unregister();
}

TEST_F(tzauth_test, SecondProviderIsRefusedByNameUntilTheFirstUnregisters) {
  tzauth_ops first = provider("pas-a", &priv_a), second = provider("pas-b", &priv_b);
  r.ops_register(&first);
  r.ops_register(&second);
  EXPECT_EQ(registered(), &first);
  ASSERT_EQ(modhost_log().size(), 1u);
  EXPECT_EQ(modhost_log()[0].level, 3);
  EXPECT_EQ(modhost_log()[0].text, "tzauth: ops already registered by pas-a\n");
  EXPECT_EQ(r.shutdown(1), 0);
  // Both providers would answer 0, so the private pointer is what proves that the first one is
  // still in charge.
  EXPECT_EQ(calls.back().priv, &priv_a);

  r.ops_unregister();
  EXPECT_FALSE(r.is_available());
  EXPECT_EQ(r.shutdown(1), -ENODEV);
  r.ops_unregister();  // harmless without a provider
  modhost_log_clear();
  // The earlier refusal leaves no trace: the same record is accepted once the place is free.
  r.ops_register(&second);
  EXPECT_EQ(registered(), &second);
  EXPECT_TRUE(modhost_log().empty());
  r.ops_unregister();
}

// The owner of the registered provider unregisters and frees it while a
// refused registration is printing: the message names the provider as it
// was, and the owner frees the record only after the message is out.
TEST_F(tzauth_test, RefusalNamesTheProviderWithoutReadingItsFreedRecord) {
  // A writable array, so that the name can be overwritten later while the registry may still be
  // using it.
  char name[] = "pas-a";
  auto *first = new tzauth_ops(provider(name, &priv_a));
  tzauth_ops second = provider("pas-b", &priv_b);
  r.ops_register(first);
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  // Runs in the printing thread before the message text is put together, and so stops the refused
  // registration at the moment when it still needs the first provider's name. Other messages pass
  // straight through.
  modhost_log_before_format([&](const char *fmt) {
    if (!std::strstr(fmt, "already registered")) return;
    std::unique_lock<std::mutex> hold(m);
    held = true;
    cv.notify_all();
    // The condition covers wake-ups without cause, and also the case that released was set before
    // the wait began.
    cv.wait(hold, [&] { return released; });
  });
  std::thread refused([&] {
    modhost_bind_cpu(1);
    r.ops_register(&second);
  });
  {
    std::unique_lock<std::mutex> hold(m);
    // The owner may start only once the refused thread is inside the hook; otherwise it could
    // unregister first and no refusal would take place.
    cv.wait(hold, [&] { return held; });
  }
  std::atomic<bool> freed{false};
  std::thread owner([&] {
    modhost_bind_cpu(2);
    // Must not return while the message is pending. If it did, the lines below would change the
    // name and free the record, and the log would show "freed" or worse.
    r.ops_unregister();
    std::strcpy(name, "freed");  // what reuse of the memory looks like
    delete first;
    freed = true;
  });
  // Gives the owner time to get through if nothing holds it back. On a slow machine the check can
  // miss an early return, but it cannot fail without cause.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(freed) << "unregistering waits for the message";
  {
    std::lock_guard<std::mutex> hold(m);
    released = true;
  }
  cv.notify_all();
  refused.join();
  owner.join();
  // Only after both threads are joined, and before the locals go out of scope: the hook refers to
  // the mutex and the flags above.
  modhost_log_before_format(nullptr);
  std::vector<std::string> texts;
  for (const log_record &rec : modhost_log()) texts.push_back(rec.text);
  EXPECT_EQ(texts, std::vector<std::string>{"tzauth: ops already registered by pas-a\n"});
  // The refused provider does not move up when the place becomes free; it would have to register
  // again.
  EXPECT_EQ(registered(), nullptr);
}

// Two processors register at the same moment, many times over: each round
// exactly one wins and the other is told who did. A test-then-store
// registration lets both through in some rounds.
TEST_F(tzauth_test, OfTwoSimultaneousRegistrationsExactlyOneWins) {
  constexpr int rounds = 20000;
  tzauth_ops ops[2] = {provider("pas-a", &priv_a), provider("pas-b", &priv_b)};
  // These counters run on over all rounds and are not set back. Round n is complete at 2 * (n +
  // 1): 2 after round 0, 10 after round 4.
  std::atomic<int> arrived{0}, done{0};
  std::atomic<int> round{-1};
  int wins[2] = {0, 0}, both = 0, none = 0;
  std::vector<std::thread> cpus;
  for (int k = 0; k < 2; ++k)
    cpus.emplace_back([&, k] {
      // Processors 1 and 2; the main thread stays on 0, where the fixture bound it.
      modhost_bind_cpu(unsigned(k + 1));
      for (int n = 0; n < rounds; ++n) {
        // Two gates bring the calls close together: the first waits for the main thread to open
        // the round, the second for the other thread to arrive. Both spin, since sleeping would
        // spread the calls apart.
        while (round.load() != n) {
        }
        arrived.fetch_add(1);
        while (arrived.load() < 2 * (n + 1)) {
        }
        r.ops_register(&ops[k]);
        done.fetch_add(1);
      }
    });
  size_t messages = 0;
  for (int n = 0; n < rounds; ++n) {
    round.store(n);
    // Once both calls have returned, neither thread touches the registry until the next round
    // opens, so the pointer and the log can be read at rest.
    while (done.load() < 2 * (n + 1)) {
    }
    tzauth_ops *winner = registered();
    if (winner == &ops[0])
      ++wins[0];
    else if (winner == &ops[1])
      ++wins[1];
    else
      ++none;
    size_t logged = modhost_log().size();
    // One new message means one refusal. None would mean that both were accepted, two that both
    // were refused.
    if (logged - messages != 1) ++both;
    messages = logged;
    // Has to happen before the next round opens, or both registrations would meet the old winner.
    r.ops_unregister();
    // Keeps the log from growing over all rounds, first after round 999. The remembered size must
    // return to 0 along with it, or the next difference would be wrong.
    if (n % 1000 == 999) modhost_log_clear(), messages = 0;
  }
  for (std::thread &t : cpus) t.join();
  EXPECT_EQ(none, 0);
  EXPECT_EQ(both, 0) << "rounds in which not exactly one registration was refused";
  // How the wins are divided is left open, because it depends on timing.
  EXPECT_EQ(wins[0] + wins[1], rounds);
}

TEST_F(tzauth_test, ContextBelongsToItsDevice) {
  tzauth_context *ctx = r.context_alloc(&consumer, 1, 2, 3);
  ASSERT_FALSE(IS_ERR_OR_NULL(ctx));
  const uint32_t *words = reinterpret_cast<const uint32_t *>(ctx);
  // The context begins with its device and the three arguments in order; the next four words,
  // metadata among them, must start out as zero.
  EXPECT_EQ(std::vector<uint32_t>(words, words + 8),
            (std::vector<uint32_t>{word(&consumer), 1, 2, 3, 0, 0, 0, 0}));
  // Exactly one more allocation than before the module was loaded: the context and its bookkeeping
  // share a single block.
  EXPECT_EQ(modhost_mem_live(), baseline + 1);
  // The release of the device's resources is enough to free the context; the consumer makes no
  // call of its own.
  devres_release_all(&consumer);
  EXPECT_EQ(modhost_mem_live(), baseline);

  // Makes the very next allocation fail. The caller then gets an error pointer and not null, so a
  // plain null test would miss it.
  modhost_mem_fail_after(0);
  EXPECT_EQ(r.context_alloc(&consumer, 1, 2, 3), ERR_PTR(-ENOMEM));
  EXPECT_EQ(modhost_mem_live(), baseline);
}

}  // namespace
