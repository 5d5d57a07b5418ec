// Test stand-in of the Sampla 8255 subdevice library: makes a subdevice a
// 24-channel digital-I/O subdevice on the chip at a base, programming the
// chip to mode 0 with every port an input, and records each set-up.
#include "kernel/errno.h"
#include "kernel/io.h"
#include "kernel/slab.h"
#include "module.h"
#include "sampla_records.h"

MODULE_DESCRIPTION("Sampla 8255 subdevice stand-in for tests");

namespace {

sampla_ppidio_record ppidio_lib_calls;

struct ppidio_private {
  unsigned long regbase;
};

constexpr uint8_t mode0_all_inputs = 0x9B;
constexpr unsigned control_port = 3;

}  // namespace

extern "C" {

int subdev_ppidio_io_init(sampla_device *, sampla_subdevice *s, unsigned long regbase) {
  if (ppidio_lib_calls.inits < sampla_max_recorded)
    ppidio_lib_calls.init_base[ppidio_lib_calls.inits] = regbase;
  ppidio_lib_calls.inits++;
  auto *priv = static_cast<ppidio_private *>(kzalloc(sizeof(ppidio_private), GFP_KERNEL));
  if (!priv) return -ENOMEM;
  priv->regbase = regbase;
  s->priv = priv;
  s->type = SAMPLA_SUBD_DIO;
  s->n_chan = 24;
  s->io_bits = 0;
  // A failure injected here leaves the subdevice half set up, type
  // included, as a library failing late would.
  if (ppidio_lib_calls.fail_result && regbase == ppidio_lib_calls.fail_base)
    return ppidio_lib_calls.fail_result;
  outb(mode0_all_inputs, uint16_t(regbase + control_port));
  return 0;
}
EXPORT_SYMBOL_GPL(subdev_ppidio_io_init);

unsigned long subdev_ppidio_regbase(sampla_subdevice *s) {
  return static_cast<ppidio_private *>(s->priv)->regbase;
}
EXPORT_SYMBOL_GPL(subdev_ppidio_regbase);

}  // extern "C"

static int __init sampla_ppidio_init() { return 0; }
static void __exit sampla_ppidio_exit() {}

module_init(sampla_ppidio_init);
module_exit(sampla_ppidio_exit);
