// Error numbers; services and modules return them negated.
#pragma once

// The constants are positive, so a call failing with EINVAL returns -22 and a test for a negative
// result catches it. Being compile-time constants, they are built into whatever uses them:
// changing a number means rebuilding both sides.
inline constexpr int EPERM = 1;
inline constexpr int ENOENT = 2;
inline constexpr int EINTR = 4;
inline constexpr int EIO = 5;
inline constexpr int ENXIO = 6;
inline constexpr int E2BIG = 7;
inline constexpr int ENOEXEC = 8;
inline constexpr int EAGAIN = 11;
inline constexpr int ENOMEM = 12;
inline constexpr int EACCES = 13;
inline constexpr int EFAULT = 14;
inline constexpr int EBUSY = 16;
inline constexpr int EEXIST = 17;
inline constexpr int ENODEV = 19;
inline constexpr int EINVAL = 22;
inline constexpr int ENOSPC = 28;
inline constexpr int ERANGE = 34;
inline constexpr int ENOSYS = 38;
inline constexpr int ENODATA = 61;
inline constexpr int ETIME = 62;
inline constexpr int EBADMSG = 74;
inline constexpr int EOVERFLOW = 75;
inline constexpr int EOPNOTSUPP = 95;
inline constexpr int EADDRNOTAVAIL = 99;
inline constexpr int ETIMEDOUT = 110;
inline constexpr int ENOKEY = 126;
inline constexpr int EKEYREJECTED = 129;
// This value and ENOTSUPP lie above 511, the range Linux keeps for kernel-internal codes. ENOTSUPP
// (524) is distinct from EOPNOTSUPP (95).
inline constexpr int EPROBE_DEFER = 517;
inline constexpr int ENOTSUPP = 524;
