// kiln-nm.cc - the personality of kiln-nm; the entry is wrapper.cc.
#include "wrapper/wrapper.h"

const struct wrapper_personality this_wrapper = {"kiln-nm", "nm", 0};
