/*
 * Doubles the sum of both sides: 3 and 4 give 14.
 */
#include "shapes.h"

long rect_perimeter(long width, long height) { return 2 * (width + height); }
