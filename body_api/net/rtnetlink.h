// Link kinds: a module registers one record per kind; the body creates and
// deletes links of that kind through it.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct net_device;
struct netlink_ext_ack;

// A netlink attribute: header, then nla_len - 4 payload bytes.
struct nlattr {
  uint16_t nla_len;
  uint16_t nla_type;
};
inline constexpr int NLA_HDRLEN = 4;
inline const void *nla_data(const nlattr *nla) { return reinterpret_cast<const char *>(nla) + NLA_HDRLEN; }
inline int nla_len(const nlattr *nla) { return nla->nla_len - NLA_HDRLEN; }

// Link attributes by number.
inline constexpr int IFLA_ADDRESS = 1;
inline constexpr int IFLA_MAX = 1;

struct rtnl_link_ops {
  void *list_next;  // the body's
  const char *kind;
  size_t priv_size;
  void (*setup)(net_device *dev);
  int (*validate)(nlattr *tb[], nlattr *data[], netlink_ext_ack *extack);
};

extern "C" {
int rtnl_link_register(rtnl_link_ops *ops);
void rtnl_link_unregister(rtnl_link_ops *ops);
}
