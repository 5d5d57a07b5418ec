// Integer module parameters, as the body parses them from a load request.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/moduleparam.h"

extern "C" int modhost_param_set_int(const char *value, const kernel_param *kp) {
  if (!value || !*value) return -EINVAL;
  char *end;
  errno = 0;
  long v = std::strtol(value, &end, 0);
  if (*end == '\n') ++end;
  if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return -EINVAL;
  *static_cast<int *>(kp->arg) = int(v);
  return 0;
}

extern "C" int modhost_param_get_int(char *buffer, const kernel_param *kp) {
  return std::snprintf(buffer, 4096, "%d\n", *static_cast<const int *>(kp->arg));
}

extern "C" const kernel_param_ops modhost_param_ops_int = {0, modhost_param_set_int, modhost_param_get_int,
                                                           nullptr};
