/*
 * Computes areas as long products; a square is a rectangle with equal sides.
 */
#include "shapes.h"

long rect_area(long width, long height) { return width * height; }
long square_area(long side) { return rect_area(side, side); }
