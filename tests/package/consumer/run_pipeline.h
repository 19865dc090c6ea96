/*
 * run_pipeline.h - the pipeline printf 'kiln pipeline\n' | tr a-z A-Z run
 * through the installed process-execution library, what the last stage
 * wrote copied to standard output. Shared by the C programs that consume
 * the library; include it after <kiln/pex.h> and <kiln/support.h>.
 *
 * Returns 0 when both stages ran and exited with 0, else 1 (with a line on
 * standard error naming `name` when a stage could not be run).
 */
#ifndef KILN_TESTS_PACKAGE_RUN_PIPELINE_H
#define KILN_TESTS_PACKAGE_RUN_PIPELINE_H

#include <stdio.h>

static int run_pipeline(int pex_flags, const char *name) {
  char *const producer[] = {"printf", "kiln pipeline\\n", NULL};
  char *const filter[] = {"tr", "a-z", "A-Z", NULL};
  struct pex_context *pex = pex_init(pex_flags, name, NULL);
  int err = 0;
  const char *msg = pex_run(pex, PEX_PATH_SEARCH, "printf", producer, NULL,
                            NULL, &err);
  if (msg == NULL)
    msg = pex_run(pex, PEX_PATH_SEARCH, "tr", filter, NULL, NULL, &err);
  if (msg != NULL) {
    fprintf(stderr, "%s: %s: %s\n", name, msg, xstrerror(err));
    pex_free(pex);
    return 1;
  }
  FILE *out = pex_read_output(pex, 0);
  if (out == NULL) {
    fprintf(stderr, "%s: no output stream\n", name);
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

#endif
