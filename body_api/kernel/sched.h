// Yielding the processor: a static call the body points at its scheduler.
#pragma once

extern "C" int __SCT__cond_resched(void);

static inline int cond_resched(void) { return __SCT__cond_resched(); }
