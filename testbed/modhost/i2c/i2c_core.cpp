// The I2C core: adapters and their targets, clients, driver matching by
// device-tree compatible or I2C name, binding and
// unbinding. One lock guards the lists; probes run under it, as the body's
// device lock serialises binding.
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "bus_binding.h"
#include "i2c_host.h"
#include "kernel/errno.h"

namespace {

// Plays an I2C bus in memory: a transfer goes through host_algorithm to the callbacks of the
// target attached at the address, and is counted on the adapter even when no target answers.
// Drivers and clients meet from both sides, a new client trying the registered drivers and a new
// driver the unbound clients, both through try_bind. core_lock is recursive because a probe
// running under it may start a transfer that takes it again. Callers hold pointers into heap
// objects, which stay put when the lists grow and are looked up again by address.
struct host_adapter {
  i2c_adapter adap{};
  uint32_t functionality = 0;
  std::map<uint16_t, i2c_target> targets;
  unsigned transfers = 0;
};

struct host_client {
  i2c_client client{};
  i2c_client_info info;
  // Owns the characters that client.dev.init_name points to, so it must not change once the client
  // is set up.
  std::string device_name;
  i2c_driver *bound = nullptr;
  int last_probe = 1;
  const void *match_data = nullptr;
};

std::recursive_mutex core_lock;
std::vector<std::unique_ptr<host_adapter>> adapters;
std::vector<std::unique_ptr<host_client>> clients;
std::vector<i2c_driver *> drivers;
// Numbers are not reused when an adapter is removed; only i2c_host_reset starts again at 0.
int next_adapter_nr = 0;

host_adapter *adapter_of(const i2c_adapter *adap) {
  for (auto &a : adapters)
    if (&a->adap == adap) return a.get();
  return nullptr;
}

host_client *client_of(const i2c_client *client) {
  for (auto &c : clients)
    if (&c->client == client) return c.get();
  return nullptr;
}

uint32_t adapter_functionality(i2c_adapter *adap) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_adapter *a = adapter_of(adap);
  return a ? a->functionality : 0;
}

int adapter_smbus_xfer(i2c_adapter *adap, uint16_t addr, uint16_t, char read_write, uint8_t command, int size,
                       i2c_smbus_data *data) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_adapter *a = adapter_of(adap);
  if (!a) return -ENODEV;
  // Counted before the lookup, so a transfer to an empty address shows up in i2c_host_transfers
  // too.
  a->transfers++;
  auto it = a->targets.find(addr);
  if (it == a->targets.end() || !it->second.smbus) return -ENXIO;  // no acknowledge
  return it->second.smbus(read_write, command, size, data);
}

int adapter_master_xfer(i2c_adapter *adap, i2c_msg *msgs, int num) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_adapter *a = adapter_of(adap);
  if (!a) return -ENODEV;
  for (int i = 0; i < num; ++i) {
    a->transfers++;
    auto it = a->targets.find(msgs[i].addr);
    // A failure after the first message reports how many went through instead of the error: if the
    // third of three fails, the result is 2. Only a failure of the first gives the error itself.
    if (it == a->targets.end() || !it->second.plain) return i ? i : -ENXIO;
    int err = it->second.plain(msgs[i]);
    if (err < 0) return i ? i : err;
  }
  return num;
}

const i2c_algorithm host_algorithm = {adapter_master_xfer, adapter_smbus_xfer, adapter_functionality};

// True ends the search for this client. The name table is consulted only when the firmware
// identifiers do not match, and data travels from the lookups into bind_matched.
bool try_bind(host_client *c, i2c_driver *drv) {
  const void *data = nullptr;
  if (!drv->probe) return false;
  if (!firmware_id_matches(drv->driver, c->info.compatible, c->info.acpi_id, data) &&
      !name_table_matches(drv->id_table, c->info.name, data))
    return false;
  return bind_matched(*c, c->client, drv, data);
}

// Registration order decides between several matching drivers; when try_bind gives false, the next
// driver gets its turn.
void bind_client(host_client *c) {
  for (i2c_driver *drv : drivers)
    if (try_bind(c, drv)) return;
}

void unbind_client(host_client *c) { unbind_bound(*c, c->client); }

// The caller must hold core_lock. Unbinding comes first because the erase destroys the client, and
// c dangles afterwards.
void remove_client_locked(host_client *c) {
  unbind_client(c);
  for (auto it = clients.begin(); it != clients.end(); ++it)
    if (it->get() == c) {
      clients.erase(it);
      return;
    }
}

}  // namespace

extern "C" {

int i2c_register_driver(module *owner, i2c_driver *driver) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  for (i2c_driver *d : drivers)
    if (d == driver) return -EBUSY;
  // Set before the binding loop below, so a probe already sees its driver's owner.
  driver->driver.owner = owner;
  drivers.push_back(driver);
  // Clients that already have a driver keep it. The result is 0 even if no client matches or
  // binds.
  for (auto &c : clients)
    if (!c->bound) try_bind(c.get(), driver);
  return 0;
}

void i2c_del_driver(i2c_driver *driver) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  // Unbinding precedes the erase so that no client still points to a driver that has left the
  // list. The clients themselves stay, and a driver registered later can take them.
  for (auto &c : clients)
    if (c->bound == driver) unbind_client(c.get());
  for (auto it = drivers.begin(); it != drivers.end(); ++it)
    if (*it == driver) {
      drivers.erase(it);
      return;
    }
}

const void *i2c_get_match_data(const i2c_client *client) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_client *c = client_of(client);
  return c ? c->match_data : nullptr;
}

}  // extern "C"

i2c_adapter *i2c_host_add_adapter(const std::string &name, uint32_t functionality) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  auto a = std::make_unique<host_adapter>();
  a->functionality = functionality;
  a->adap.algo = &host_algorithm;
  a->adap.nr = next_adapter_nr++;
  std::snprintf(a->adap.name, sizeof a->adap.name, "%s", name.c_str());
  adapters.push_back(std::move(a));
  return &adapters.back()->adap;
}

void i2c_host_remove_adapter(i2c_adapter *adap) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  // Counts down because removing entry i shifts only the entries after it, which have been visited
  // already. The clients go before the adapter, as their adapter and dev.parent pointers lead into
  // it.
  for (size_t i = clients.size(); i-- > 0;)
    if (clients[i]->client.adapter == adap) remove_client_locked(clients[i].get());
  for (auto it = adapters.begin(); it != adapters.end(); ++it)
    if (&(*it)->adap == adap) {
      adapters.erase(it);
      return;
    }
}

void i2c_host_set_functionality(i2c_adapter *adap, uint32_t functionality) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  if (host_adapter *a = adapter_of(adap)) a->functionality = functionality;
}

void i2c_host_attach(i2c_adapter *adap, uint16_t addr, i2c_target target) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  // Attaching at an occupied address replaces the earlier target; an unknown adapter is ignored.
  if (host_adapter *a = adapter_of(adap)) a->targets[addr] = std::move(target);
}

void i2c_host_detach(i2c_adapter *adap, uint16_t addr) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  if (host_adapter *a = adapter_of(adap)) a->targets.erase(addr);
}

unsigned i2c_host_transfers(const i2c_adapter *adap) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_adapter *a = adapter_of(adap);
  return a ? a->transfers : 0;
}

i2c_client *i2c_host_new_client(i2c_adapter *adap, const i2c_client_info &info) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  auto c = std::make_unique<host_client>();
  c->info = info;
  c->client.addr = info.addr;
  c->client.adapter = adap;
  std::snprintf(c->client.name, sizeof c->client.name, "%s", info.name.c_str());
  if (info.device_name.empty()) {
    char buf[32];
    // Adapter 1 with address 0x50 gives "1-0050".
    std::snprintf(buf, sizeof buf, "%d-%04x", adap->nr, info.addr);
    c->device_name = buf;
  } else {
    c->device_name = info.device_name;
  }
  // Points into the string held by the heap object, so moving the unique_ptr into the list below
  // leaves it valid.
  c->client.dev.init_name = c->device_name.c_str();
  c->client.dev.parent = &adap->dev;
  clients.push_back(std::move(c));
  host_client *added = clients.back().get();
  // Runs after the client is in the list, so that client_of finds it if the probe calls back into
  // the core. The client is returned whether or not a driver bound.
  bind_client(added);
  return &added->client;
}

void i2c_host_remove_client(i2c_client *client) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  if (host_client *c = client_of(client)) remove_client_locked(c);
}

i2c_driver *i2c_host_bound_driver(const i2c_client *client) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_client *c = client_of(client);
  return c ? c->bound : nullptr;
}

int i2c_host_last_probe(const i2c_client *client) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  host_client *c = client_of(client);
  // An unknown client gives the same 1 as one that was never probed.
  return c ? c->last_probe : 1;
}

bool i2c_host_driver_registered(const std::string &name) {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  // Drivers without a name are skipped, as a std::string must not be compared with a null pointer.
  for (i2c_driver *d : drivers)
    if (d->driver.name && name == d->driver.name) return true;
  return false;
}

void i2c_host_reset() {
  std::lock_guard<std::recursive_mutex> hold(core_lock);
  while (!adapters.empty()) i2c_host_remove_adapter(&adapters.back()->adap);
  next_adapter_nr = 0;
}
