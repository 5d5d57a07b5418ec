// Spinlocks of the body; the irqsave forms also mask local interrupts.
#pragma once

#include <stdint.h>

struct spinlock {
  volatile uint32_t locked;
};
typedef spinlock spinlock_t;

extern "C" void _raw_spin_lock(spinlock_t *lock);
extern "C" void _raw_spin_unlock(spinlock_t *lock);
extern "C" unsigned long _raw_spin_lock_irqsave(spinlock_t *lock);
extern "C" void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);
// For callers that know interrupts are on: off while held, on afterwards.
extern "C" void _raw_spin_lock_irq(spinlock_t *lock);
extern "C" void _raw_spin_unlock_irq(spinlock_t *lock);

static inline void spin_lock_init(spinlock_t *lock) { lock->locked = 0; }
static inline void spin_lock(spinlock_t *lock) { _raw_spin_lock(lock); }
static inline void spin_unlock(spinlock_t *lock) { _raw_spin_unlock(lock); }
#define spin_lock_irqsave(lock, flags)      \
  do {                                      \
    (flags) = _raw_spin_lock_irqsave(lock); \
  } while (0)
static inline void spin_lock_irq(spinlock_t *lock) { _raw_spin_lock_irq(lock); }
static inline void spin_unlock_irq(spinlock_t *lock) { _raw_spin_unlock_irq(lock); }
static inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags) {
  _raw_spin_unlock_irqrestore(lock, flags);
}
