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

#include "run_pipeline.h"

#include <stdio.h>
#include <stdlib.h>

int main(void) {
  int failed = run_pipeline(PEX_PIPES, "pipeline-c");

  /* The other headers link too: one call into each module. */
  char *joined = concat("lib", "/", "kiln", NULL);
  printf("%s %s\n", lbasename(joined), joined);
  free(joined);
  /* Lists live until the process exits; a static keeps this one reachable. */
  static struct path_prefix list;
  prefix_from_string("/nonexistent-kiln-dir", &list);
  printf("%s\n", list.entries->prefix);

  return failed;
}
