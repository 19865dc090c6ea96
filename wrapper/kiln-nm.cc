// kiln-nm.cc - the personality of kiln-nm; the entry is wrapper.cc.
#include "wrapper/wrapper.h"

const struct wrapper_personality wrapper_self = {"kiln-nm", "nm", 0, 0};
