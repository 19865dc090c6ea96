// kiln-ranlib.cc - the personality of kiln-ranlib; the entry is wrapper.cc.
#include "wrapper/wrapper.h"

const struct wrapper_personality wrapper_self = {"kiln-ranlib", "ranlib", 0};
