// The finisher's steps in order: from a compiled object's bytes to the
// module file under construction.
#pragma once

#include "finish_state.h"

// Reads st.object_bytes and builds st.out (and what the steps record in
// st); refuses a bad object or module with finish_failure.
void finish_module(finish_state &st);
