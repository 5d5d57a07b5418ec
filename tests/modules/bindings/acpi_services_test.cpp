// The body's ACPI services as modules call them: the ACPI device behind a
// firmware node, integer properties, and _DSM checks and evaluations whose
// result objects the caller frees.
#include "bindings_test_support.h"

namespace {

// These sixteen raw bytes are also the key under which dsm_device files its answers.
const guid_t interface = {
    {0xBA, 0x4B, 0x1A, 0x5A, 0x06, 0x80, 0x7E, 0x48, 0xBE, 0x0A, 0xAC, 0xF5, 0xD8, 0xFD, 0xFE, 0x59}};
// First byte 1 and the rest zero, so it matches no interface that a device here is given.
const guid_t other_interface = {{1}};

class acpi_services_test : public binding_test {
 protected:
  // What ACPI_FREE calls in a module: the body's kfree.
  static void free_object(acpi_object *obj) {
    // The function is found by name and cast to kfree's signature, so the object returns to the
    // allocator whose live count the tests read.
    reinterpret_cast<void (*)(const void *)>(modhost_symbol("kfree"))(obj);
  }
  // Bit n of functions offers function n of revision 1, and answers maps a function number to the
  // object it returns. With handle false the device exists but its handle is null.
  acpi_device *dsm_device(std::map<uint64_t, acpi_dsm_answer> answers, uint64_t functions,
                          bool handle = true) {
    acpi_device_info info;
    info.hid = "PALC0001";
    info.has_handle = handle;
    acpi_dsm_interface dsm;
    dsm.revision = 1;
    dsm.functions = functions;
    dsm.answers = std::move(answers);
    // The length is passed explicitly because a GUID may hold zero bytes, where a string built
    // from a bare pointer would stop.
    info.dsm[std::string(reinterpret_cast<const char *>(interface.b), 16)] = dsm;
    info.properties["depth"] = {ACPI_TYPE_INTEGER, 7, ""};
    return acpi_host_add_device(info);
  }
};

TEST_F(acpi_services_test, FirmwareNodesAndProperties) {
  acpi_device *adev = dsm_device({}, 0);
  device dev{};
  dev.fwnode = &adev->fwnode;
  EXPECT_TRUE(is_acpi_device_node(dev.fwnode));
  EXPECT_EQ(ACPI_COMPANION(&dev), adev);
  EXPECT_EQ(ACPI_HANDLE(&dev), adev->handle);
  // This node is not null but of another kind, so the lookups must judge the node itself and not
  // just test for null.
  dev.fwnode = acpi_host_other_node();
  EXPECT_FALSE(is_acpi_device_node(dev.fwnode));
  EXPECT_FALSE(ACPI_COMPANION(&dev));
  EXPECT_FALSE(ACPI_HANDLE(&dev));
  EXPECT_FALSE(is_acpi_device_node(nullptr));

  const acpi_object *obj = nullptr;
  ASSERT_EQ(acpi_dev_get_property(adev, "depth", ACPI_TYPE_INTEGER, &obj), 0);
  EXPECT_EQ(obj->integer.value, 7u);
  // Asking for the wrong type fails just as the absent property below does.
  EXPECT_NE(acpi_dev_get_property(adev, "depth", ACPI_TYPE_STRING, &obj), 0);
  EXPECT_NE(acpi_dev_get_property(adev, "width", ACPI_TYPE_INTEGER, &obj), 0);
}

TEST_F(acpi_services_test, CheckDsmNeedsEveryFunctionOfTheMask) {
  acpi_handle h = dsm_device({}, 0x3)->handle;
  // 0x3 offers functions 0 and 1. Mask 0x2 wants function 1 and passes; 0x6 also wants function 2,
  // so the whole check fails. Revision 2 is above the registered 1 and is refused, 0 is accepted,
  // and an empty mask gives false.
  const struct {
    const guid_t *guid;
    uint64_t revision, mask;
    bool offered;
  } cases[] = {{&interface, 1, 0x2, true},        {&interface, 1, 0x6, false}, {&interface, 2, 0x2, false},
               {&other_interface, 1, 0x2, false}, {&interface, 0, 0x2, true},  {&interface, 1, 0, false}};
  for (const auto &c : cases) EXPECT_EQ(acpi_check_dsm(h, c.guid, c.revision, c.mask), c.offered) << c.mask;
  // Function 0 is the ACPI query for what is supported, so without its bit function 1 does not
  // count as offered although its own bit is set.
  EXPECT_FALSE(acpi_check_dsm(dsm_device({}, 0x2)->handle, &interface, 1, 0x2)) << "function 0 not offered";
  EXPECT_FALSE(acpi_check_dsm(nullptr, &interface, 1, 0x2));
  EXPECT_FALSE(dsm_device({}, 0x3, false)->handle);
}

TEST_F(acpi_services_test, EvaluationsGiveObjectsTheCallerFrees) {
  acpi_dsm_answer buffer{ACPI_TYPE_BUFFER, std::string("\x01\x02\x03", 3), 0};
  acpi_dsm_answer integer{ACPI_TYPE_INTEGER, "", 9}, nothing{};
  // 0xF offers functions 0 to 3. Function 3 is therefore offered, yet its answer holds no object.
  acpi_device *adev = dsm_device({{1, buffer}, {2, integer}, {3, nothing}}, 0xF);
  // Counted after the device is added, so only result objects can move the number.
  size_t live = modhost_mem_live();

  acpi_object *obj = acpi_evaluate_dsm(adev->handle, &interface, 1, 1, nullptr);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->type, ACPI_TYPE_BUFFER);
  ASSERT_EQ(obj->buffer.length, 3u);
  EXPECT_EQ(std::memcmp(obj->buffer.pointer, "\x01\x02\x03", 3), 0);
  // The object and its three bytes are one allocation: the count rises by one, and a single free
  // brings it back.
  EXPECT_EQ(modhost_mem_live(), live + 1);
  free_object(obj);
  EXPECT_EQ(modhost_mem_live(), live);

  obj = acpi_evaluate_dsm(adev->handle, &interface, 1, 2, nullptr);
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->type, ACPI_TYPE_INTEGER);
  EXPECT_EQ(obj->integer.value, 9u);
  free_object(obj);

  EXPECT_FALSE(acpi_evaluate_dsm(adev->handle, &interface, 1, 3, nullptr));
  EXPECT_FALSE(acpi_evaluate_dsm(adev->handle, &interface, 1, 4, nullptr));
  EXPECT_FALSE(acpi_evaluate_dsm(adev->handle, &other_interface, 1, 1, nullptr));
  EXPECT_FALSE(acpi_evaluate_dsm(nullptr, &interface, 1, 1, nullptr));
  // Functions 1, 2, 3 and 4 and the call with the other GUID make five. The call on a null handle
  // reaches no device and is not counted.
  EXPECT_EQ(acpi_host_dsm_evaluations(adev), 5u);
  EXPECT_EQ(modhost_mem_live(), live);
}

}  // namespace
