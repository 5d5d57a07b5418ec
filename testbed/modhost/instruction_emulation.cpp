// Module text runs in user mode, where interrupt masking and port I/O
// fault. Faults inside module text are decoded and emulated here: cli/sti
// move the processor's virtual interrupt flag, in/out reach the port
// devices. While that flag is off the thread single-steps, so that pushf and
// popf in module text read and write the virtual flag too.
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host_internal.h"
#include "modhost.h"

namespace {

constexpr uint32_t eflags_tf = 0x100;
constexpr uint32_t eflags_if = 0x200;
constexpr uint32_t eflags_arith = 0xCD5;  // CF PF AF ZF SF DF OF

struct text_range {
  std::atomic<uintptr_t> start{0}, end{0};
};
constexpr size_t max_ranges = 512;
text_range ranges[max_ranges];
std::mutex range_lock;

struct port_range {
  uint16_t first, count;
  port_device device;
};
std::mutex port_lock;
std::vector<port_range> ports;

struct sigaction previous_segv, previous_trap;
std::once_flag installed;

bool find_port(uint16_t port, port_device &out) {
  std::lock_guard<std::mutex> hold(port_lock);
  for (const port_range &r : ports)
    if (port >= r.first && port - r.first < r.count) return out = r.device, true;
  return false;
}

uint32_t port_read(uint16_t port, int width) {
  port_device dev;
  if (find_port(port, dev) && dev.read) return dev.read(port, width);
  return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFFu;
}

void port_write(uint16_t port, int width, uint32_t value) {
  port_device dev;
  if (find_port(port, dev) && dev.write) dev.write(port, width, value);
}

void store_accumulator(greg_t *regs, int width, uint32_t value) {
  uint32_t eax = uint32_t(regs[REG_EAX]);
  if (width == 1)
    eax = (eax & ~0xFFu) | (value & 0xFF);
  else if (width == 2)
    eax = (eax & ~0xFFFFu) | (value & 0xFFFF);
  else
    eax = value;
  regs[REG_EAX] = greg_t(eax);
}

// Decodes one faulting instruction; false when it is not ours to emulate.
bool emulate(greg_t *regs) {
  const uint8_t *ip = reinterpret_cast<const uint8_t *>(regs[REG_EIP]);
  size_t length = 0;
  int wide = 4;
  if (ip[0] == 0x66) {
    wide = 2;
    length = 1;
  }
  uint8_t op = ip[length++];
  processor_area *cpu = current_processor();
  uint32_t &flags = reinterpret_cast<uint32_t &>(regs[REG_EFL]);
  switch (op) {
    case 0xFA:  // cli
      cpu->irqs_enabled = 0;
      flags |= eflags_tf;
      break;
    case 0xFB:  // sti
      cpu->irqs_enabled = 1;
      flags &= ~eflags_tf;
      break;
    case 0xE4:
    case 0xE5:
    case 0xEC:
    case 0xED: {  // in
      int width = (op & 1) ? wide : 1;
      uint16_t port = (op & 8) ? uint16_t(regs[REG_EDX]) : ip[length++];
      store_accumulator(regs, width, port_read(port, width));
      break;
    }
    case 0xE6:
    case 0xE7:
    case 0xEE:
    case 0xEF: {  // out
      int width = (op & 1) ? wide : 1;
      uint16_t port = (op & 8) ? uint16_t(regs[REG_EDX]) : ip[length++];
      uint32_t mask = width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFFu;
      port_write(port, width, uint32_t(regs[REG_EAX]) & mask);
      break;
    }
    default:
      return false;
  }
  regs[REG_EIP] += greg_t(length);
  return true;
}

void pass_on(int sig, const struct sigaction &previous, siginfo_t *info, void *context) {
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) return previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    return previous.sa_handler(sig);
  }
  // Let the fault happen again without us, so it ends the process.
  sigaction(sig, &previous, nullptr);
}

// With the virtual flag off, pushf and popf in module text see and set it.
// The instruction after a handler returns runs before the next step trap,
// so every pushf and popf in a row is emulated here at once.
void emulate_flag_instructions(greg_t *regs) {
  processor_area *cpu = current_processor();
  uint32_t &flags = reinterpret_cast<uint32_t &>(regs[REG_EFL]);
  uint32_t *&sp = reinterpret_cast<uint32_t *&>(regs[REG_ESP]);
  while (!cpu->irqs_enabled && in_module_text(uintptr_t(regs[REG_EIP]))) {
    uint8_t op = *reinterpret_cast<const uint8_t *>(regs[REG_EIP]);
    if (op == 0x9C) {  // pushf
      *--sp = flags & ~(eflags_tf | eflags_if);
    } else if (op == 0x9D) {  // popf
      uint32_t value = *sp++;
      flags = (flags & ~eflags_arith) | (value & eflags_arith);
      cpu->irqs_enabled = (value & eflags_if) ? 1 : 0;
    } else {
      break;
    }
    regs[REG_EIP] += 1;
  }
  if (cpu->irqs_enabled)
    flags &= ~eflags_tf;
  else
    flags |= eflags_tf;
}

void on_segv(int sig, siginfo_t *info, void *context) {
  greg_t *regs = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  if (in_module_text(uintptr_t(regs[REG_EIP])) && emulate(regs)) return emulate_flag_instructions(regs);
  pass_on(sig, previous_segv, info, context);
}

void on_trap(int sig, siginfo_t *info, void *context) {
  greg_t *regs = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
  if (!(regs[REG_EFL] & eflags_tf)) return pass_on(sig, previous_trap, info, context);
  emulate_flag_instructions(regs);
}

void set_trap_flag(bool on) {
  if (on)
    asm volatile("pushfl; orl $0x100, (%%esp); popfl" ::: "memory", "cc");
  else
    asm volatile("pushfl; andl $~0x100, (%%esp); popfl" ::: "memory", "cc");
}

}  // namespace

void install_instruction_emulation() {
  std::call_once(installed, [] {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sa.sa_sigaction = on_segv;
    sigaction(SIGSEGV, &sa, &previous_segv);
    sa.sa_sigaction = on_trap;
    sigaction(SIGTRAP, &sa, &previous_trap);
  });
}

bool text_range_add(uintptr_t start, size_t size) {
  std::lock_guard<std::mutex> hold(range_lock);
  for (text_range &r : ranges) {
    if (r.end.load() != 0) continue;
    r.start.store(start);
    r.end.store(start + size);
    return true;
  }
  return false;
}

void text_range_remove(uintptr_t start) {
  std::lock_guard<std::mutex> hold(range_lock);
  for (text_range &r : ranges)
    if (r.start.load() == start && r.end.load() != 0) {
      r.end.store(0);
      r.start.store(0);
    }
}

bool in_module_text(uintptr_t address) {
  for (const text_range &r : ranges) {
    uintptr_t end = r.end.load();
    if (end && address >= r.start.load() && address < end) return true;
  }
  return false;
}

bool modhost_irqs_enabled() { return current_processor()->irqs_enabled != 0; }

void modhost_set_irqs_enabled(bool on) {
  current_processor()->irqs_enabled = on;
  set_trap_flag(!on);
}

int modhost_register_ports(uint16_t first, uint16_t count, port_device device) {
  std::lock_guard<std::mutex> hold(port_lock);
  for (const port_range &r : ports)
    if (first < r.first + r.count && r.first < first + count) return -16;  // busy
  ports.push_back({first, count, std::move(device)});
  return 0;
}

void modhost_unregister_ports(uint16_t first) {
  std::lock_guard<std::mutex> hold(port_lock);
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].first == first) {
      ports.erase(ports.begin() + long(i));
      return;
    }
}
