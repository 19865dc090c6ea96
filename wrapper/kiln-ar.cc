// kiln-ar.cc - the personality of kiln-ar; the entry is wrapper.cc.
#include "wrapper/wrapper.h"

// ar's dashless key letters get their dash (wants_dash() in wrapper.cc).
const struct wrapper_personality wrapper_self = {"kiln-ar", "ar", 1, 0};
