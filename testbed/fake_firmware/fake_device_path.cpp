// The fake firmware's LocateDevicePath over the device paths installed on
// handles: the longest matching prefix among handles with the protocol.
#include <string.h>

#include "fake_files.h"
#include "fake_internal.h"

namespace fake_uefi {
namespace {

// The length is little-endian and counts the four header bytes, so adding it to a node's address
// gives the next node.
uint32_t node_length(const uint8_t *node) { return node[2] | node[3] << 8; }
// Masking the top bit accepts both 0x7f and 0xff as the end type. The subtype must be the one that
// ends the entire path.
bool is_end(const uint8_t *node) { return (node[0] & 0x7f) == 0x7f && node[1] == 0xff; }

// Bytes of the handle's path (its end node excluded) when the asked path
// starts with them, else -1.
long matched_prefix(const uint8_t *handle_path, const uint8_t *asked) {
  long length = 0;
  while (!is_end(handle_path)) {
    uint32_t n = node_length(handle_path);
    // The order matters: the asked path may end first, and equal lengths must be known before
    // memcmp reads n bytes from both nodes.
    if (is_end(asked) || node_length(asked) != n || memcmp(handle_path, asked, n) != 0) return -1;
    handle_path += n;
    asked += n;
    length += n;
  }
  // A handle path made of an end node alone yields 0, which is a match with any asked path and not
  // a failure.
  return length;
}

efi_status EFIAPI locate_device_path(const efi_guid *protocol, efi_device_path **path, efi_handle *device) {
  detail::note_call("LocateDevicePath");
  if (!protocol || !path || !*path || !device) return EFI_INVALID_PARAMETER;
  // Starting below zero lets an empty match of length 0 win when nothing longer exists. The strict
  // comparison below keeps the earlier installed handle on a tie.
  long best = -1;
  efi_handle found = nullptr;
  for (auto [handle, interface] : detail::protocol_instances(EFI_DEVICE_PATH_PROTOCOL_GUID)) {
    bool has_protocol = false;
    // Handles lacking the protocol are passed over, so a longer path on such a handle cannot hide
    // a shorter one that has it.
    for (auto [h, i] : detail::protocol_instances(*protocol)) has_protocol |= h == handle;
    if (!has_protocol) continue;
    long length =
        matched_prefix(static_cast<const uint8_t *>(interface), reinterpret_cast<const uint8_t *>(*path));
    if (length > best) {
      best = length;
      found = handle;
    }
  }
  // On failure the caller's path is untouched. On success it is moved past the matched bytes and
  // points at the remaining nodes, or at the end node after a full match.
  if (!found) return EFI_NOT_FOUND;
  *path = reinterpret_cast<efi_device_path *>(reinterpret_cast<uint8_t *>(*path) + best);
  *device = found;
  return EFI_SUCCESS;
}

}  // namespace

namespace detail {
void install_device_path_services(efi_boot_services *bs) { bs->LocateDevicePath = locate_device_path; }
}  // namespace detail

device_path_bytes device_node(uint8_t type, uint8_t subtype, std::vector<uint8_t> data) {
  // The four header bytes count too: a 16-byte GUID makes a length of 20, stored as 0x14 and 0x00.
  uint32_t length = uint32_t(data.size() + 4);
  device_path_bytes node(length);
  node[0] = type;
  node[1] = subtype;
  node[2] = uint8_t(length);
  node[3] = uint8_t(length >> 8);
  for (size_t i = 0; i < data.size(); ++i) node[4 + i] = data[i];
  return node;
}

device_path_bytes vendor_media_node(const efi_guid &guid) {
  return device_node(EFI_DEV_PATH_MEDIA, EFI_DEV_PATH_MEDIA_VENDOR,
                     std::vector<uint8_t>(guid.bytes, guid.bytes + 16));
}

// Stores the text as little-endian UTF-16 with a terminating zero unit, so a two-character path
// gives a node of 4 + 4 + 2 = 10 bytes.
device_path_bytes file_path_node(const std::u16string &path) {
  std::vector<uint8_t> data;
  for (char16_t unit : path) {
    data.push_back(uint8_t(unit));
    data.push_back(uint8_t(unit >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  return device_node(EFI_DEV_PATH_MEDIA, EFI_DEV_PATH_MEDIA_FILE_PATH, data);
}

device_path_bytes end_node() { return device_node(EFI_DEV_PATH_END, EFI_DEV_PATH_END_ENTIRE); }

// Joins raw bytes and adds no terminator, so a complete path needs end_node() as its last operand.
device_path_bytes operator+(device_path_bytes a, const device_path_bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void install_device_path(efi_handle handle, const device_path_bytes &path) {
  // The registry keeps this pointer and not a copy, so the vector must not be resized or
  // reassigned while installed. The cast only fits the registry's void pointer.
  install_protocol(handle, EFI_DEVICE_PATH_PROTOCOL_GUID, const_cast<uint8_t *>(path.data()));
}

}  // namespace fake_uefi
