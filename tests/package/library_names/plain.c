/*
 * A C11 program that uses two routines of the library and nothing else:
 * choose_tmpdir and concat. Linked statically it takes only the members
 * that define them and what those use, however the library was compiled
 * (with -flto too). Prints the temporary directory joined with a name.
 */
#include <kiln/support.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
  char *name = concat(choose_tmpdir(), "kiln-plain", (char *)NULL);
  printf("%s\n", name);
  free(name);
  return 0;
}
