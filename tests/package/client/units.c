#include "shapes.h"

const char *unit_name(void) { return "cm"; }
