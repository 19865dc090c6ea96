/*
 * A C11 program built against the installed library: runs the pipeline
 * printf 'kiln pipeline\n' | tr a-z A-Z through the process-execution
 * library and prints what the last stage wrote. Exit status 0 only when
 * both stages exited with 0.
 */
#include <kiln/pex.h>
#include <kiln/relocate.h>
#include <kiln/search.h>
#include <kiln/support.h>

#include <stdio.h>
#include <stdlib.h>

int main(void) {
  char *const producer[] = {"printf", "kiln pipeline\\n", NULL};
  char *const filter[] = {"tr", "a-z", "A-Z", NULL};
  struct pex_context *pex = pex_init(PEX_PIPES, "pipeline-c", NULL);
  int err = 0;
  const char *msg = pex_run(pex, PEX_PATH_SEARCH, "printf", producer, NULL,
                            NULL, &err);
  if (msg == NULL)
    msg = pex_run(pex, PEX_PATH_SEARCH, "tr", filter, NULL, NULL, &err);
  if (msg != NULL) {
    fprintf(stderr, "pipeline-c: %s: %s\n", msg, xstrerror(err));
    pex_free(pex);
    return 1;
  }
  FILE *out = pex_read_output(pex, 0);
  if (out == NULL) {
    fprintf(stderr, "pipeline-c: no output stream\n");
    pex_free(pex);
    return 1;
  }
  char line[256];
  while (fgets(line, sizeof line, out) != NULL)
    fputs(line, stdout);
  int status[2] = {-1, -1};
  int ok = pex_get_status(pex, 2, status);
  pex_free(pex);

  /* The other headers link too: one call into each module. */
  char *joined = concat("lib", "/", "kiln", NULL);
  printf("%s %s\n", lbasename(joined), joined);
  free(joined);
  /* Lists live until the process exits; a static keeps this one reachable. */
  static struct path_prefix list;
  prefix_from_string("/nonexistent-kiln-dir", &list);
  printf("%s\n", list.entries->prefix);

  return ok && status[0] == 0 && status[1] == 0 ? 0 : 1;
}
