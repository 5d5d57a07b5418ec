// Local interrupt masking. The body's interrupt flag lives in EFLAGS.IF.
#pragma once

// Masks interrupts on the running processor and puts an earlier state back. Restoring the saved
// word, rather than enabling outright, lets such sections nest.
inline constexpr unsigned long X86_EFLAGS_IF = 0x200;

static inline void local_irq_disable(void) { asm volatile("cli" ::: "memory"); }
static inline void local_irq_enable(void) { asm volatile("sti" ::: "memory"); }
static inline unsigned long local_save_flags(void) {
  unsigned long flags;
  asm volatile("pushfl; popl %0" : "=rm"(flags) : : "memory");
  return flags;
}
// A macro, since it assigns the caller's variable. The flags are read before cli; afterwards IF
// would read as clear.
#define local_irq_save(flags)     \
  do {                            \
    (flags) = local_save_flags(); \
    local_irq_disable();          \
  } while (0)
static inline void vok_irq_restore(unsigned long flags) {
  asm volatile("pushl %0; popfl" : : "g"(flags) : "memory", "cc");
}
#define local_irq_restore(flags) vok_irq_restore(flags)
static inline bool irqs_disabled(void) { return !(local_save_flags() & X86_EFLAGS_IF); }
