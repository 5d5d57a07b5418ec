// The TZ PAS service registry as its providers and consumers see it: the
// provider's operations record, the consumer's context and the exports.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct device;
struct tzauth_context;

// Filled by the provider; every operation gets the provider's priv first.
struct tzauth_ops {
  const char *name;
  void *priv;
  bool (*supported)(void *priv, uint32_t a);
  int (*init_image)(void *priv, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  int (*mem_setup)(void *priv, uint32_t a, uint32_t b, uint32_t c);
  int (*get_rsc_table)(void *priv, tzauth_context *ctx, uint32_t b, uint32_t c, uint32_t d);
  int (*prepare_and_auth_reset)(void *priv, tzauth_context *ctx);
  int (*auth_and_reset)(void *priv, uint32_t a);
  int (*set_remote_state)(void *priv, uint32_t a, uint32_t b);
  int (*shutdown)(void *priv, uint32_t a);
  void (*metadata_release)(void *priv, tzauth_context *ctx);
};
static_assert(sizeof(tzauth_ops) == 11 * 4);
static_assert(offsetof(tzauth_ops, metadata_release) == 10 * 4);

// Made per consumer device; the registry only reads metadata (0: none)
// and carries the rest for the provider and the consumer.
struct tzauth_context {
  device *dev;
  uint32_t first, second, third;
  uint32_t metadata;
  uint32_t spare[3];
};
static_assert(sizeof(tzauth_context) == 8 * 4);
static_assert(offsetof(tzauth_context, metadata) == 4 * 4);

extern "C" {
void tzauth_ops_register(tzauth_ops *ops);
void tzauth_ops_unregister(void);
bool tzauth_is_available(void);
bool tzauth_supported(uint32_t a);
int tzauth_init_image(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
int tzauth_mem_setup(uint32_t a, uint32_t b, uint32_t c);
int tzauth_get_rsc_table(tzauth_context *ctx, uint32_t b, uint32_t c, uint32_t d);
int tzauth_prepare_and_auth_reset(tzauth_context *ctx);
int tzauth_auth_and_reset(uint32_t a);
int tzauth_set_remote_state(uint32_t a, uint32_t b);
int tzauth_shutdown(uint32_t a);
void tzauth_metadata_release(tzauth_context *ctx);
tzauth_context *devm_tzauth_context_alloc(device *dev, uint32_t first, uint32_t second, uint32_t third);
}
