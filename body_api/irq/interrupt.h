// Interrupt lines: a handler per line, disabled by a nesting depth.
#pragma once

enum irqreturn_t { IRQ_NONE = 0, IRQ_HANDLED = 1 };
using irq_handler_t = irqreturn_t (*)(int irq, void *dev_id);

extern "C" {
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id);
const void *free_irq(unsigned int irq, void *dev_id);
// Masks the line and waits until a handler running on it has finished.
void disable_irq(unsigned int irq);
// Masks the line without waiting.
void disable_irq_nosync(unsigned int irq);
// Unmasks at depth 0; an interrupt that came while masked runs then.
void enable_irq(unsigned int irq);
}
