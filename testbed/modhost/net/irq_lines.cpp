// Interrupt lines. A raised line runs its handler on a thread bound to the
// last processor, as an interrupt routed to another processor would run;
// a line disabled by depth latches the interrupt until it is enabled.
#include <condition_variable>
#include <thread>

#include "irq/interrupt.h"
#include <cerrno>
#include "modhost.h"
#include "net_internal.h"

namespace {

constexpr unsigned line_count = 16;
constexpr unsigned interrupt_cpu = modhost_cpu_count - 1;

struct irq_line {
  std::mutex lock;
  std::condition_variable changed;
  irq_handler_t handler = nullptr;
  void *dev_id = nullptr;
  const char *name = nullptr;
  // Disables not yet matched by an enable; the handler is started only at 0.
  int depth = 0;
  bool pending = false;  // raised, not yet run
  bool running = false;
  bool quit = false;
  irq_line_counts counts{};
  std::thread worker;

  // A line still requested when the process exits: its thread must end
  // before the table goes, or the exit aborts.
  ~irq_line();
};

irq_line lines[line_count];

bool deliverable(const irq_line &l) { return l.pending && l.depth == 0; }

void serve(irq_line &l, unsigned irq) {
  modhost_bind_cpu(interrupt_cpu);
  std::unique_lock<std::mutex> hold(l.lock);
  for (;;) {
    // quit is tested before delivery, so an interrupt still pending when the line is freed is
    // dropped.
    l.changed.wait(hold, [&] { return l.quit || deliverable(l); });
    if (l.quit) return;
    // Cleared before the handler runs: a raise during the run sets it again and brings one more
    // pass. Raises that come before a pass starts merge into one.
    l.pending = false;
    l.running = true;
    irq_handler_t handler = l.handler;
    void *dev_id = l.dev_id;
    // The handler runs without the lock, so it may raise or disable_irq_nosync its own line;
    // running tells the others that it is still busy.
    hold.unlock();
    // Handlers run with local interrupts off.
    modhost_set_irqs_enabled(false);
    irqreturn_t result = handler(int(irq), dev_id);
    modhost_set_irqs_enabled(true);
    hold.lock();
    (result == IRQ_HANDLED ? l.counts.handled : l.counts.unhandled)++;
    l.running = false;
    l.changed.notify_all();
  }
}

void stop_worker(irq_line &l) {
  {
    // Set under the lock, or the worker could miss the wakeup between testing quit and going to
    // sleep. The lock is released before the join because the worker needs it to leave.
    std::lock_guard<std::mutex> hold(l.lock);
    l.quit = true;
  }
  l.changed.notify_all();
  if (l.worker.joinable()) l.worker.join();
}

irq_line::~irq_line() { stop_worker(*this); }

}  // namespace

extern "C" {

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long, const char *name, void *dev_id) {
  if (irq >= line_count || !handler) return -EINVAL;
  irq_line &l = lines[irq];
  std::lock_guard<std::mutex> hold(l.lock);
  if (l.handler) return -EBUSY;
  l.handler = handler;
  l.dev_id = dev_id;
  l.name = name;
  l.depth = 0;
  l.pending = false;
  // The previous free left quit set, which would end the new worker at once.
  l.quit = false;
  l.counts = {};
  // The worker blocks on the lock held here until the request is complete.
  l.worker = std::thread(serve, std::ref(l), irq);
  return 0;
}

// Must not be called from the line's own handler, which would wait for itself.
const void *free_irq(unsigned int irq, void *dev_id) {
  if (irq >= line_count) return nullptr;
  irq_line &l = lines[irq];
  {
    std::unique_lock<std::mutex> hold(l.lock);
    if (!l.handler || l.dev_id != dev_id) return nullptr;
    l.changed.wait(hold, [&] { return !l.running; });
  }
  stop_worker(l);
  std::lock_guard<std::mutex> hold(l.lock);
  const char *name = l.name;
  // Cleared only after the join: until then a new request gets -EBUSY and cannot assign over a
  // joinable std::thread, which would terminate the process.
  l.handler = nullptr;
  l.dev_id = nullptr;
  return name;
}

void disable_irq_nosync(unsigned int irq) {
  if (irq >= line_count) return;
  std::lock_guard<std::mutex> hold(lines[irq].lock);
  lines[irq].depth++;
}

void disable_irq(unsigned int irq) {
  if (irq >= line_count) return;
  irq_line &l = lines[irq];
  std::unique_lock<std::mutex> hold(l.lock);
  l.depth++;
  // A handler already running is waited for, unlike in disable_irq_nosync, so the line's own
  // handler must not call this.
  l.changed.wait(hold, [&] { return !l.running; });
}

void enable_irq(unsigned int irq) {
  if (irq >= line_count) return;
  irq_line &l = lines[irq];
  std::lock_guard<std::mutex> hold(l.lock);
  if (l.depth == 0) std::abort();  // unbalanced enable
  // After two disables the first enable only lowers depth to 1; the second delivers a latched
  // interrupt.
  if (--l.depth == 0 && l.pending) l.changed.notify_all();
}

}  // extern "C"

void irq_raise(unsigned irq) {
  if (irq >= line_count) return;
  irq_line &l = lines[irq];
  std::lock_guard<std::mutex> hold(l.lock);
  if (!l.handler) return;
  if (l.depth > 0) l.counts.latched_while_disabled++;
  l.pending = true;
  l.changed.notify_all();
}

void irq_wait_idle(unsigned irq) {
  irq_line &l = lines[irq];
  std::unique_lock<std::mutex> hold(l.lock);
  // An interrupt latched on a disabled line counts as idle, since waiting for it could last until
  // someone enables the line.
  l.changed.wait(hold, [&] { return !l.handler || (!deliverable(l) && !l.running); });
}

// The counts outlive free_irq and restart at the next request.
irq_line_counts irq_counts(unsigned irq) {
  std::lock_guard<std::mutex> hold(lines[irq].lock);
  return lines[irq].counts;
}

bool irq_requested(unsigned irq) {
  std::lock_guard<std::mutex> hold(lines[irq].lock);
  return lines[irq].handler != nullptr;
}
