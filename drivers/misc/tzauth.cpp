// Registry of the TZ PAS firmware service: one provider registers its
// operations, consumers call through here. Each call reads the provider
// pointer once, without a lock, so it never mixes two providers' records.
#define pr_fmt(fmt) "tzauth: " fmt

#include "tzauth.h"

#include "kernel/devres.h"
#include "kernel/err.h"
#include "kernel/errno.h"
#include "kernel/printk.h"
#include "kernel/spinlock.h"
#include "module.h"

MODULE_DESCRIPTION("Qualcomm generic TZ PAS driver");

static tzauth_ops *ops_ptr;
// Held by registration and unregistration: a refused registration prints
// the winner's name, and the winner may be unregistering at that moment.
// Calls through the provider are not covered: an owner frees its record
// only once no call can still be running through it.
static spinlock_t ops_lock;

static tzauth_ops *provider() { return __atomic_load_n(&ops_ptr, __ATOMIC_ACQUIRE); }

extern "C" {

void tzauth_ops_register(tzauth_ops *ops) {
  spin_lock(&ops_lock);
  tzauth_ops *registered = provider();
  if (registered)
    pr_err("ops already registered by %s\n", registered->name);
  else
    __atomic_store_n(&ops_ptr, ops, __ATOMIC_RELEASE);
  spin_unlock(&ops_lock);
}
EXPORT_SYMBOL_GPL(tzauth_ops_register);

void tzauth_ops_unregister(void) {
  spin_lock(&ops_lock);
  __atomic_store_n(&ops_ptr, nullptr, __ATOMIC_RELEASE);
  spin_unlock(&ops_lock);
}
EXPORT_SYMBOL_GPL(tzauth_ops_unregister);

bool tzauth_is_available(void) { return provider() != nullptr; }
EXPORT_SYMBOL_GPL(tzauth_is_available);

bool tzauth_supported(uint32_t a) {
  tzauth_ops *ops = provider();
  if (!ops) return false;
  return ops->supported(ops->priv, a);
}
EXPORT_SYMBOL_GPL(tzauth_supported);

int tzauth_init_image(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  tzauth_ops *ops = provider();
  if (!ops) return -ENODEV;
  return ops->init_image(ops->priv, a, b, c, d);
}
EXPORT_SYMBOL_GPL(tzauth_init_image);

int tzauth_mem_setup(uint32_t a, uint32_t b, uint32_t c) {
  tzauth_ops *ops = provider();
  if (!ops) return -ENODEV;
  return ops->mem_setup(ops->priv, a, b, c);
}
EXPORT_SYMBOL_GPL(tzauth_mem_setup);

int tzauth_get_rsc_table(tzauth_context *ctx, uint32_t b, uint32_t c, uint32_t d) {
  tzauth_ops *ops = provider();
  if (!ops) return -ENODEV;
  if (!ctx) return -EINVAL;
  return ops->get_rsc_table(ops->priv, ctx, b, c, d);
}
EXPORT_SYMBOL_GPL(tzauth_get_rsc_table);

int tzauth_prepare_and_auth_reset(tzauth_context *ctx) {
  tzauth_ops *ops = provider();
  if (!ops) return -ENODEV;
  if (!ctx) return -EINVAL;
  return ops->prepare_and_auth_reset(ops->priv, ctx);
}
EXPORT_SYMBOL_GPL(tzauth_prepare_and_auth_reset);

int tzauth_auth_and_reset(uint32_t a) {
  tzauth_ops *ops = provider();
  if (!ops) return -ENODEV;
  return ops->auth_and_reset(ops->priv, a);
}
EXPORT_SYMBOL_GPL(tzauth_auth_and_reset);

int tzauth_set_remote_state(uint32_t a, uint32_t b) {
  tzauth_ops *ops = provider();
  if (!ops) return -ENODEV;
  return ops->set_remote_state(ops->priv, a, b);
}
EXPORT_SYMBOL_GPL(tzauth_set_remote_state);

int tzauth_shutdown(uint32_t a) {
  tzauth_ops *ops = provider();
  if (!ops) return -ENODEV;
  return ops->shutdown(ops->priv, a);
}
EXPORT_SYMBOL_GPL(tzauth_shutdown);

void tzauth_metadata_release(tzauth_context *ctx) {
  if (!ctx) return;
  tzauth_ops *ops = provider();
  if (!ops || !ctx->metadata) return;
  ops->metadata_release(ops->priv, ctx);
}
EXPORT_SYMBOL_GPL(tzauth_metadata_release);

tzauth_context *devm_tzauth_context_alloc(device *dev, uint32_t first, uint32_t second, uint32_t third) {
  auto *ctx =
      static_cast<tzauth_context *>(devm_kmalloc(dev, sizeof(tzauth_context), GFP_KERNEL | __GFP_ZERO));
  if (!ctx) return static_cast<tzauth_context *>(ERR_PTR(-ENOMEM));
  ctx->dev = dev;
  ctx->first = first;
  ctx->second = second;
  ctx->third = third;
  return ctx;
}
EXPORT_SYMBOL_GPL(devm_tzauth_context_alloc);

}  // extern "C"
