/* A small library in two archives: libshapes.a (area.c, perimeter.c) and
 * libformat.a (format.c, units.c). */
#ifndef SHAPES_H
#define SHAPES_H

long rect_area(long width, long height);
long square_area(long side);
long rect_perimeter(long width, long height);
const char *unit_name(void);
int format_measure(char *buf, int size, const char *what, long value);

#endif
