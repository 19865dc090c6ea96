/*
 * temp_file - make a temporary file with make_temp_file(), write into it,
 * read it back and remove it.
 *
 *   temp_file TEXT
 *
 * Prints the temporary directory (choose_tmpdir(): TMPDIR, TMP, TEMP,
 * /tmp, ...), the new file's name and what was read back from it.
 *
 * Build against an installed Kiln:
 *   cc -o temp_file temp_file.c $(pkg-config --cflags --libs kiln)
 */
#define _POSIX_C_SOURCE 200809L

#include <kiln/support.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: temp_file TEXT\n");
    return 2;
  }
  /* Messages of the allocators name this program. */
  xmalloc_set_program_name("temp_file");

  /* Chosen once per process; ends in '/'; owned by the library. */
  printf("directory: %s\n", choose_tmpdir());

  /* Created empty, readable and writable by its owner only; never null
   * (the process aborts when no file can be made). The name is ours. */
  char *name = make_temp_file(".txt");
  printf("file: %s\n", name);

  FILE *f = fopen(name, "w");
  if (f == NULL || fputs(argv[1], f) == EOF || fclose(f) != 0) {
    fprintf(stderr, "temp_file: writing %s: %s\n", name, xstrerror(errno));
    remove(name);
    free(name);
    return 1;
  }
  char text[256] = "";
  f = fopen(name, "r");
  if (f == NULL || fgets(text, sizeof text, f) == NULL) {
    fprintf(stderr, "temp_file: reading %s: %s\n", name, xstrerror(errno));
    remove(name);
    free(name);
    return 1;
  }
  fclose(f);
  /* concat() joins the pieces in one new block, xmalloc-checked. */
  char *line = concat("read back: ", text, NULL);
  puts(line);
  free(line);

  /* The file is the caller's to remove. */
  if (remove(name) != 0) {
    fprintf(stderr, "temp_file: removing %s: %s\n", name, xstrerror(errno));
    free(name);
    return 1;
  }
  free(name);
  return 0;
}
