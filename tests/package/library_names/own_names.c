/*
 * A C11 program that defines, for itself, every name of the library's
 * internals (the generated names.c: temp_file, pex_get_status_and_time,
 * the pex_unix_* operations, the test hooks, ...; in the library they are
 * C++ names in namespace kiln), then uses the library:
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

#include "../consumer/run_pipeline.h"

/* From names.c: 0 when every definition there is the program's own. */
int own_names_check(void);

int main(void) {
  int failed = own_names_check();
  failed |= run_pipeline(PEX_PIPES, "own-names");
  failed |= run_pipeline(0, "own-names"); /* stages joined by temporary files */
  printf("%s\n", xstrerror(ENOENT));
  return failed;
}
