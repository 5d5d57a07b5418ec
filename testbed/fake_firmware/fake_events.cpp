// The fake firmware's events, timers and stalls over a virtual clock:
// waiting on a timer lets its time pass at once; the console's key event is
// signalled while a key is queued.
#include <deque>

#include "fake_internal.h"

namespace fake_uefi {
namespace {

struct fake_event {
  uint32_t type;
  bool armed = false;
  uint64_t due_us = 0;
};

// A deque keeps its elements in place when it grows at the end, which the handles depend on.
// Closed events remain in it until reset_events.
std::deque<fake_event> events;  // addresses serve as event handles
// Kept outside the deque, so its handle stays valid across reset_events.
fake_event key_event_record{EVT_NOTIFY_WAIT};
uint64_t now_us;

fake_event *event_of(efi_event e) { return static_cast<fake_event *>(e); }

bool signalled(fake_event *e) {
  if (e == &key_event_record) return detail::key_waiting();
  return e->armed && now_us >= e->due_us;
}

efi_status EFIAPI create_event(uint32_t type, efi_tpl, efi_event_notify_fn, void *, efi_event *event) {
  efi_status status;
  if (detail::faulted(service::create_event, &status)) return status;
  if (!event) return EFI_INVALID_PARAMETER;
  events.push_back({type});
  *event = &events.back();
  return EFI_SUCCESS;
}

efi_status EFIAPI set_timer(efi_event event, uint32_t type, uint64_t trigger_100ns) {
  efi_status status;
  if (detail::faulted(service::set_timer, &status)) return status;
  fake_event *e = event_of(event);
  // The key event depends on the key queue and not on time, so it cannot be given a timer. Neither
  // can an event created without EVT_TIMER.
  if (!e || e == &key_event_record || !(e->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  e->armed = type != TimerCancel;
  // The trigger is relative to now and in units of 100 ns: 20000 units become 2000 us, and a
  // remainder below 10 units is dropped.
  e->due_us = now_us + trigger_100ns / 10;
  return EFI_SUCCESS;
}

efi_status EFIAPI wait_for_event(efi_uintn count, efi_event *list, efi_uintn *index) {
  efi_status status;
  if (detail::faulted(service::wait_for_event, &status)) return status;
  if (count == 0 || !list || !index) return EFI_INVALID_PARAMETER;
  // The first pass looks for a signalled event and notes the earliest due time. If none is ready
  // the clock jumps there and the next pass finds it. With now at 100 and timers due at 300 and
  // 500, the clock moves to 300. The lowest index wins if several are ready.
  for (;;) {
    uint64_t next = UINT64_MAX;
    for (efi_uintn i = 0; i < count; ++i) {
      fake_event *e = event_of(list[i]);
      if (signalled(e)) {
        // Disarming uses up the timer, so the next wait does not return it again. The key event
        // stays signalled until its queue is emptied.
        if (e != &key_event_record) e->armed = false;
        *index = i;
        return EFI_SUCCESS;
      }
      if (e != &key_event_record && e->armed && e->due_us < next) next = e->due_us;
    }
    // No timer in the list is armed and no key is queued, so advancing the clock could not end the
    // wait.
    if (next == UINT64_MAX) return EFI_UNSUPPORTED;  // would wait forever
    now_us = next;
  }
}

efi_status EFIAPI close_event(efi_event event) {
  efi_status status;
  if (detail::faulted(service::close_event, &status)) return status;
  if (!event) return EFI_INVALID_PARAMETER;
  // The record is only disarmed, not removed, which keeps the addresses of the other events
  // unchanged.
  event_of(event)->armed = false;
  return EFI_SUCCESS;
}

efi_status EFIAPI check_event(efi_event event) {
  efi_status status;
  if (detail::faulted(service::check_event, &status)) return status;
  // Unlike a wait, a check leaves a due timer armed, so a later wait still returns it.
  return signalled(event_of(event)) ? EFI_SUCCESS : EFI_NOT_READY;
}

efi_status EFIAPI stall(efi_uintn microseconds) {
  efi_status status;
  if (detail::faulted(service::stall, &status)) return status;
  // Moves the same clock the timers use, so a long enough stall makes an armed timer due.
  now_us += microseconds;
  return EFI_SUCCESS;
}

}  // namespace

namespace detail {

void reset_events() {
  events.clear();
  now_us = 0;
}

void install_event_services(efi_boot_services *bs) {
  bs->CreateEvent = create_event;
  bs->SetTimer = set_timer;
  bs->WaitForEvent = wait_for_event;
  bs->CloseEvent = close_event;
  bs->CheckEvent = check_event;
  bs->Stall = stall;
}

efi_event key_event() { return &key_event_record; }

}  // namespace detail

uint64_t elapsed_us() { return now_us; }

}  // namespace fake_uefi
