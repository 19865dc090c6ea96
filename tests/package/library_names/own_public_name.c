/*
 * A C11 program with its own xmalloc, a name the library's interface has
 * too, that uses only an unrelated routine of the library, lbasename. It
 * must link against libkiln.a as it does against libkiln.so: statically it
 * takes only the member that defines lbasename, so its xmalloc meets no
 * other definition. Prints the base name and how often its own xmalloc
 * ran; exit status 0 only when that was once.
 */
#include <kiln/relocate.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int own_calls;

/* The program's own helper: returns null on failure, counts its calls. */
void *xmalloc(size_t size);
void *xmalloc(size_t size) {
  own_calls++;
  return malloc(size);
}

int main(void) {
  static const char installed[] = "/usr/lib/libkiln.a";
  char *path = xmalloc(sizeof installed);
  if (path == NULL)
    return 1;
  memcpy(path, installed, sizeof installed);
  printf("%s\n", lbasename(path));
  printf("own xmalloc calls: %d\n", own_calls);
  free(path);
  return own_calls == 1 ? 0 : 1;
}
