// Spinlocks and mutexes of the body. Processors are threads, so the locks
// are real; the irqsave forms move the processor's virtual interrupt flag.
#include <sched.h>

#include <atomic>
#include <cstdint>

#include "kernel/mutex.h"
#include "kernel/spinlock.h"
#include "modhost.h"

namespace {

constexpr unsigned long eflags_if = 0x200;

std::atomic_ref<uint32_t> word(volatile uint32_t *p) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t *>(p));
}

// The owner must be nonzero, since 0 marks a free lock.
void acquire(volatile uint32_t *p, uint32_t owner) {
  uint32_t expected = 0;
  while (!word(p).compare_exchange_weak(expected, owner, std::memory_order_acquire)) {
    // A failed exchange stores the value it saw in expected; without this reset the next try would
    // match the holder's value and take a held lock.
    expected = 0;
    sched_yield();
  }
}

void release(volatile uint32_t *p) { word(p).store(0, std::memory_order_release); }

}  // namespace

extern "C" void modhost_spin_lock(spinlock_t *lock) { acquire(&lock->locked, 1); }
extern "C" void modhost_spin_unlock(spinlock_t *lock) { release(&lock->locked); }

extern "C" unsigned long modhost_spin_lock_irqsave(spinlock_t *lock) {
  // Read before the flag is cleared, or the earlier state would be lost.
  unsigned long flags = modhost_irqs_enabled() ? eflags_if : 0;
  modhost_set_irqs_enabled(false);
  acquire(&lock->locked, 1);
  return flags;
}

extern "C" void modhost_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) {
  release(&lock->locked);
  // A nested section saved 0, so interrupts stay off until the outermost restore.
  if (flags & eflags_if) modhost_set_irqs_enabled(true);
}

extern "C" void modhost_spin_lock_irq(spinlock_t *lock) {
  modhost_set_irqs_enabled(false);
  acquire(&lock->locked, 1);
}

extern "C" void modhost_spin_unlock_irq(spinlock_t *lock) {
  release(&lock->locked);
  // Turns interrupts on whatever their state was before the lock.
  modhost_set_irqs_enabled(true);
}

extern "C" void modhost_mutex_init_generic(mutex *lock) { *lock = mutex{}; }
// The + 1 keeps processor 0 from storing 0, which would leave the mutex looking free.
extern "C" void modhost_mutex_lock(mutex *lock) { acquire(&lock->owner, modhost_current_cpu() + 1); }
extern "C" void modhost_mutex_unlock(mutex *lock) { release(&lock->owner); }
