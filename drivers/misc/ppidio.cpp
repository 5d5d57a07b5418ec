// Standalone 8255 chips as digital-I/O subdevices of a Sampla device: one
// chip per I/O base the user lists, four ports each.
#include "ioport/ioport.h"
#include "kernel/device.h"
#include "kernel/errno.h"
#include "module.h"
#include "sampla/sampla.h"

constexpr unsigned long ppidio_port_count = 4;

static int dev_ppidio_attach(sampla_device *dev, sampla_attach_config *it) {
  // The list ends at the first zero option, so a base of 0 cannot be given.
  int nbases = 0;
  while (nbases < SAMPLA_NDEVCONFOPTS && it->options[nbases]) ++nbases;
  if (nbases == 0) {
    dev_warn(dev->class_dev, "no devices specified\n");
    return -EINVAL;
  }
  int ret = sampla_alloc_subdevices(dev, nbases);
  if (ret) return ret;
  for (int i = 0; i < dev->n_subdevices; ++i) {
    sampla_subdevice *s = &dev->subdevices[i];
    unsigned long iobase = static_cast<unsigned long>(it->options[i]);
    // Ranges claimed so far stay claimed: the core's detach after a
    // failed attach gives them back.
    ret = __sampla_check_request_region(dev, iobase, ppidio_port_count, 0, 0xFFFFFFFFul, ppidio_port_count);
    if (ret) return ret;
    ret = subdev_ppidio_io_init(dev, s, iobase);
    if (ret) {
      __release_region(&ioport_resource, resource_size_t(iobase), ppidio_port_count);
      s->type = SAMPLA_SUBD_UNUSED;
      return ret;
    }
  }
  return 0;
}

static void dev_ppidio_detach(sampla_device *dev) {
  for (int i = 0; i < dev->n_subdevices; ++i) {
    sampla_subdevice *s = &dev->subdevices[i];
    if (s->type != SAMPLA_SUBD_UNUSED)
      __release_region(&ioport_resource, resource_size_t(subdev_ppidio_regbase(s)), ppidio_port_count);
  }
}

static sampla_driver dev_ppidio_driver = {
    .next = nullptr,
    .driver_name = "ppidio",
    .owner = THIS_MODULE,
    .attach = dev_ppidio_attach,
    .detach = dev_ppidio_detach,
};

static int __init dev_ppidio_driver_init(void) { return sampla_driver_register(&dev_ppidio_driver); }
module_init(dev_ppidio_driver_init);

static void __exit dev_ppidio_driver_exit(void) { sampla_driver_unregister(&dev_ppidio_driver); }
module_exit(dev_ppidio_driver_exit);

MODULE_DESCRIPTION("Sampla driver for standalone 8255 devices");
MODULE_AUTHOR("Bootimage developers <dev@bootimage.invalid>");
