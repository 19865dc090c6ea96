/*
 * A C11 program that defines, for itself, every name the library keeps
 * internal (the generated names.c: temp_file, pex_get_status_and_time,
 * the pex_unix_* operations, the test hooks, ...), then uses the library:
 * a pipeline through pipes, the same through temporary files, and the
 * error text. It must link against both libkiln.a and libkiln.so, and
 * each side must keep using its own definitions:
 *  - the program's functions abort when called with anything but the
 *    program's key, so a library call that bound to one of them stops the
 *    program;
 *  - the program's variables hold small nonzero numbers, so a library that
 *    took one for its own hook would call through a wild pointer.
 * Prints the pipeline's output twice and the error text; exit status 0
 * only when everything matched.
 */
#include <kiln/pex.h>
#include <kiln/support.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

/* From names.c: 0 when every definition there is the program's own. */
int own_names_check(void);

/* printf 'kiln pipeline\n' | tr a-z A-Z, with the given pex_init flags. */
static int run_pipeline(int pex_flags) {
  char *const producer[] = {"printf", "kiln pipeline\\n", NULL};
  char *const filter[] = {"tr", "a-z", "A-Z", NULL};
  struct pex_context *pex = pex_init(pex_flags, "own-names", NULL);
  int err = 0;
  const char *msg = pex_run(pex, PEX_PATH_SEARCH, "printf", producer, NULL,
                            NULL, &err);
  if (msg == NULL)
    msg = pex_run(pex, PEX_PATH_SEARCH, "tr", filter, NULL, NULL, &err);
  if (msg != NULL) {
    fprintf(stderr, "own-names: %s: %s\n", msg, xstrerror(err));
    pex_free(pex);
    return 1;
  }
  FILE *out = pex_read_output(pex, 0);
  if (out == NULL) {
    fprintf(stderr, "own-names: no output stream\n");
    pex_free(pex);
    return 1;
  }
  char line[256];
  while (fgets(line, sizeof line, out) != NULL)
    fputs(line, stdout);
  int status[2] = {-1, -1};
  int ok = pex_get_status(pex, 2, status);
  pex_free(pex);
  return ok && status[0] == 0 && status[1] == 0 ? 0 : 1;
}

int main(void) {
  int failed = own_names_check();
  failed |= run_pipeline(PEX_PIPES);
  failed |= run_pipeline(0); /* stages joined by temporary files */
  printf("%s\n", xstrerror(ENOENT));
  return failed;
}
