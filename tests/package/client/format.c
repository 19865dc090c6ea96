/*
 * Joins label, number and unit_name() text into the caller's buffer.
 */
#include <stdio.h>

#include "shapes.h"

int format_measure(char *buf, int size, const char *what, long value) {
  /* The result is the full length wanted, even when size cut the text short. */
  return snprintf(buf, (size_t)size, "%s %ld %s", what, value, unit_name());
}
