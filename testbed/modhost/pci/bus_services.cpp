// Where the PCI, SPI, ACPI, register-map and runtime-PM services live, by
// export name.
#include <cstring>

#include "acpi/acpi.h"
#include "bus_services.h"
#include "kernel/pm_runtime.h"
#include "pci/pci.h"
#include "regmap/regmap.h"
#include "spi/spi.h"

namespace {

// Resolves bus-side export names to addresses by a linear search of a constant table. Most entries
// take their name from the function's spelling through SERVICE; strstr is written by hand because
// its cast must choose one of the C++ overloads.
struct bus_service {
  const char *name;
  const void *address;
};

// clang-format off
#define SERVICE(fn) {#fn, reinterpret_cast<const void *>(fn)}
// clang-format on

const bus_service services[] = {
    SERVICE(__pci_register_driver),
    SERVICE(pci_unregister_driver),
    SERVICE(__spi_register_driver),
    SERVICE(driver_unregister),
    SERVICE(spi_get_device_match_data),
    SERVICE(__devm_regmap_init),
    SERVICE(__devm_regmap_init_i2c),
    SERVICE(__devm_regmap_init_spi),
    SERVICE(regmap_update_bits_base),
    SERVICE(is_acpi_device_node),
    SERVICE(acpi_dev_get_property),
    SERVICE(acpi_check_dsm),
    SERVICE(acpi_evaluate_dsm),
    SERVICE(pm_runtime_enable),
    SERVICE(__pm_runtime_idle),
    SERVICE(__pm_runtime_disable),
    {"strstr",
     reinterpret_cast<const void *>(static_cast<const char *(*)(const char *, const char *)>(std::strstr))},
};

}  // namespace

// The comparison is exact and case-sensitive. If nothing matches, the result is false and address
// is not written, so callers must check the result before using it.
bool bus_service_address(const std::string &name, uintptr_t &address) {
  for (const bus_service &s : services)
    if (name == s.name) return address = reinterpret_cast<uintptr_t>(s.address), true;
  return false;
}
