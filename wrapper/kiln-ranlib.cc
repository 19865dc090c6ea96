// kiln-ranlib.cc - the personality of kiln-ranlib; the entry is wrapper.cc.
#include "wrapper/wrapper.h"

const struct wrapper_personality this_wrapper = {"kiln-ranlib", "ranlib", 0};
