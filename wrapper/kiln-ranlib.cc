// kiln-ranlib.cc - the personality of kiln-ranlib; the entry is wrapper.cc.
#include "wrapper/wrapper.h"

// Alone, ranlib prints its usage and fails; with "--plugin P" alone it
// does nothing and succeeds. Without arguments it therefore runs bare.
const struct wrapper_personality wrapper_self = {"kiln-ranlib", "ranlib", 0, 1};
