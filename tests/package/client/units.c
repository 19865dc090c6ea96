#include "shapes.h"

/* Global data, a static function and a weak function: the archive index
 * lists the first and the last, never the static one. */
const char unit_text[] = "cm";
static const char *pick_unit(void) { return unit_text; }
__attribute__((weak)) int unit_scale(void) { return 1; }

const char *unit_name(void) { return unit_scale() == 1 ? pick_unit() : "?"; }
