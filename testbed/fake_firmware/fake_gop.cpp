// Fake graphics outputs: QueryMode hands out pool copies (so that a missing
// FreePool shows in the pool count), SetMode switches the current mode.
#include "fake_gop.h"

#include "fake_internal.h"

namespace fake_uefi {
namespace {

// Answers both calls from the record that `self` belongs to; the cast works because the protocol
// is that record's first member. Each call logs its mode number before any check, so refused
// requests show up too. The output has to be installed before an EDID is added, because the EDID
// protocols go on the handle that install() creates.
fake_gop *gop_of(efi_graphics_output *self) { return reinterpret_cast<fake_gop *>(self); }

efi_gop_mode_info info_of(const gop_mode_spec &spec) {
  efi_gop_mode_info info{};
  info.HorizontalResolution = spec.width;
  info.VerticalResolution = spec.height;
  info.PixelFormat = spec.format;
  info.PixelInformation = spec.masks;
  info.PixelsPerScanLine = spec.stride ? spec.stride : spec.width;
  return info;
}

efi_status EFIAPI query_mode(efi_graphics_output *self, uint32_t mode, efi_uintn *size,
                             efi_gop_mode_info **info) {
  detail::note_call("Gop.QueryMode");
  fake_gop *gop = gop_of(self);
  gop->queried.push_back(mode);
  if (mode >= gop->modes.size() || !size || !info) return EFI_INVALID_PARAMETER;
  if (gop->modes[mode].query_fails) return EFI_DEVICE_ERROR;
  void *copy;
  // Allocating through the boot services puts the copy among the fake's live pools until the
  // caller frees it, and lets an injected AllocatePool failure surface here.
  efi_status status = system_table()->BootServices->AllocatePool(EfiBootServicesData, sizeof(**info), &copy);
  if (status != EFI_SUCCESS) return status;
  *static_cast<efi_gop_mode_info *>(copy) = info_of(gop->modes[mode]);
  *info = static_cast<efi_gop_mode_info *>(copy);
  *size = sizeof(**info);
  return EFI_SUCCESS;
}

efi_status EFIAPI set_mode(efi_graphics_output *self, uint32_t mode) {
  detail::note_call("Gop.SetMode");
  fake_gop *gop = gop_of(self);
  gop->set_modes.push_back(mode);
  // An injected status wins over the range check; either refusal leaves the current mode as it
  // was.
  if (gop->set_mode_status != EFI_SUCCESS) return gop->set_mode_status;
  if (mode >= gop->modes.size()) return EFI_UNSUPPORTED;
  gop->mode.Mode = mode;
  gop->info = info_of(gop->modes[mode]);
  return EFI_SUCCESS;
}

void set_edid(efi_edid_protocol *protocol, std::vector<uint8_t> *store, std::vector<uint8_t> bytes,
              bool null_pointer) {
  *store = std::move(bytes);
  protocol->SizeOfEdid = uint32_t(store->size());
  // Taken after the move, since it points into the store. With null_pointer the size stays real:
  // 128 bytes give SizeOfEdid 128 beside a null Edid.
  protocol->Edid = null_pointer ? nullptr : store->data();
}

}  // namespace

fake_gop::fake_gop(std::vector<gop_mode_spec> mode_list, uint32_t current, uint64_t frame_buffer)
    : modes(std::move(mode_list)) {
  protocol.QueryMode = query_mode;
  protocol.SetMode = set_mode;
  // Points into this very object, so SetMode's changes show at once, but a copy of the output
  // would still point at the original.
  protocol.Mode = &mode;
  mode.MaxMode = uint32_t(modes.size());
  mode.Mode = current;
  mode.Info = &info;
  mode.SizeOfInfo = sizeof(info);
  mode.FrameBufferBase = frame_buffer;
  mode.FrameBufferSize = 0x12345;  // the stub computes its own size
  // A `current` past the list, such as 2 with two modes, stays in mode.Mode while the info remains
  // zero.
  if (current < modes.size()) info = info_of(modes[current]);
}

void fake_gop::install(bool console_device) {
  handle = new_handle();
  install_protocol(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &protocol);
  if (console_device) install_protocol(handle, EFI_CONSOLE_OUT_DEVICE_GUID, nullptr);
}

void fake_gop::add_active_edid(std::vector<uint8_t> bytes, bool null_pointer) {
  set_edid(&active, &active_edid, std::move(bytes), null_pointer);
  install_protocol(handle, EFI_EDID_ACTIVE_PROTOCOL_GUID, &active);
}

void fake_gop::add_discovered_edid(std::vector<uint8_t> bytes) {
  set_edid(&discovered, &discovered_edid, std::move(bytes), false);
  install_protocol(handle, EFI_EDID_DISCOVERED_PROTOCOL_GUID, &discovered);
}

}  // namespace fake_uefi
