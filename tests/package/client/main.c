/*
 * Prints three measures through one shared buffer, so each puts() must come before the next
 * format_measure().
 */
#include <stdio.h>

#include "shapes.h"

int main(void) {
  char line[64];
  format_measure(line, sizeof line, "area", rect_area(3, 4));
  puts(line);
  format_measure(line, sizeof line, "square", square_area(5));
  puts(line);
  format_measure(line, sizeof line, "perimeter", rect_perimeter(3, 4));
  puts(line);
  return 0;
}
