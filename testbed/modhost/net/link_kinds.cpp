// Link kinds: the records modules register, and link creation and
// deletion through them.
#include <cstring>

#include <cerrno>
#include "net/rtnetlink.h"
#include "net_internal.h"

namespace {

// Keeps the registered kind records by pointer and uses them to turn a kind name into a live
// device. Creation looks up the record, lets it validate the attributes, allocates a device with
// its setup routine and private size, then registers that device. The device keeps a pointer to
// its record, by which unregistering a kind finds the devices to remove. Records are not copied,
// so a module must keep its record in place until it unregisters it.
std::vector<rtnl_link_ops *> kinds;

rtnl_link_ops *find_kind(const std::string &kind) {
  for (rtnl_link_ops *ops : kinds)
    if (kind == ops->kind) return ops;
  return nullptr;
}

}  // namespace

extern "C" {

int rtnl_link_register(rtnl_link_ops *ops) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  if (find_kind(ops->kind)) return -EEXIST;
  kinds.push_back(ops);
  return 0;
}

// Removes every device of the kind, then the kind.
void rtnl_link_unregister(rtnl_link_ops *ops) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  // net_devices returns a copy, so unregister_netdev can erase from the registry while this loop
  // runs.
  for (net_device *dev : net_devices())
    if (dev->rtnl_link_ops == ops) unregister_netdev(dev);
  for (auto it = kinds.begin(); it != kinds.end(); ++it)
    if (*it == ops) {
      kinds.erase(it);
      break;
    }
}

}  // extern "C"

bool net_link_kind_registered(const std::string &kind) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  return find_kind(kind) != nullptr;
}

int net_link_create(const std::string &kind, const std::vector<uint8_t> *address, std::string *name) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  rtnl_link_ops *ops = find_kind(kind);
  if (!ops) return -EOPNOTSUPP;

  std::vector<uint8_t> attr;
  // Indexed by attribute type; a null entry means the attribute was not given.
  nlattr *tb[IFLA_MAX + 1] = {};
  if (address) {
    // The length counts header and payload: a 4-byte header and 6 address bytes give 10.
    attr.resize(NLA_HDRLEN + address->size());
    nlattr header{uint16_t(attr.size()), uint16_t(IFLA_ADDRESS)};
    std::memcpy(attr.data(), &header, sizeof header);
    std::memcpy(attr.data() + NLA_HDRLEN, address->data(), address->size());
    tb[IFLA_ADDRESS] = reinterpret_cast<nlattr *>(attr.data());
  }
  if (ops->validate) {
    int err = ops->validate(tb, nullptr, nullptr);
    if (err < 0) return err;
  }
  // The "%d" is filled in by register_netdev, so a first link of kind "dummy" becomes "dummy0".
  net_device *dev =
      alloc_netdev_mqs(int(ops->priv_size), (kind + "%d").c_str(), NET_NAME_ENUM, ops->setup, 1, 1);
  if (!dev) return -ENOMEM;
  if (address) dev_addr_mod(dev, 0, address->data(), ETH_ALEN);
  dev->rtnl_link_ops = ops;
  int err = register_netdev(dev);
  if (err < 0) {
    // A device that failed to register still belongs to this function.
    free_netdev(dev);
    return err;
  }
  if (name) *name = dev->name;
  return 0;
}

int net_link_delete(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(rtnl_lock());
  net_device *dev = net_device_by_name(name);
  // Devices not made from a link kind are refused like unknown names.
  if (!dev || !dev->rtnl_link_ops) return -ENODEV;
  unregister_netdev(dev);
  return 0;
}
