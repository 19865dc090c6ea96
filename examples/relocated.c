/*
 * relocated - find the program's data directory relative to where the
 * program lies, so that the installed tree still works after it moved.
 *
 * The program is built for /usr/bin/ with its data in /usr/share/greeting/
 * (a build system passes such directories in, e.g. with -D). Installed
 * anywhere as <tree>/bin/relocated, it reads <tree>/share/greeting/
 * greeting.txt, and prints the directory and the greeting.
 *
 * Build against an installed Kiln:
 *   cc -o relocated relocated.c $(pkg-config --cflags --libs kiln)
 */
#define _POSIX_C_SOURCE 200809L

#include <kiln/relocate.h>
#include <kiln/support.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef BIN_DIR
#define BIN_DIR "/usr/bin/"
#endif
#ifndef DATA_DIR
#define DATA_DIR "/usr/share/greeting/"
#endif

int main(int argc, char **argv) {
  (void)argc;
  /* argv[0] as the program was started: a path, or a bare name that is
   * looked up along PATH. Symbolic links to the program are resolved. */
  char *relative = make_relative_prefix(argv[0], BIN_DIR, DATA_DIR);
  /* Null when the program lies in BIN_DIR itself (or on failure): then
   * the configured directory is the right one. */
  const char *dir = relative != NULL ? relative : DATA_DIR;
  printf("data directory: %s\n", dir);

  char *file = concat(dir, "greeting.txt", NULL);
  FILE *f = fopen(file, "r");
  char text[256];
  if (f == NULL || fgets(text, sizeof text, f) == NULL) {
    fprintf(stderr, "relocated: %s: %s\n", file,
            f == NULL ? xstrerror(errno) : "empty");
    if (f != NULL)
      fclose(f);
    free(file);
    free(relative);
    return 1;
  }
  fclose(f);
  fputs(text, stdout);
  free(file);
  free(relative);
  return 0;
}
