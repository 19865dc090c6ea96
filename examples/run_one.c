/*
 * run_one - run one program to its end with pex_one() and say how it ended.
 *
 *   run_one PROGRAM [ARGUMENT...]
 *
 * The program is looked up along PATH and writes to this program's own
 * standard output and error. Afterwards run_one prints one line,
 * "PROGRAM: exit status N" or "PROGRAM: killed by signal N", and exits
 * with 0; it exits with 1 only when the program could not be started or
 * its status could not be collected.
 *
 * Build against an installed Kiln:
 *   cc -o run_one run_one.c $(pkg-config --cflags --libs kiln)
 */
#define _POSIX_C_SOURCE 200809L

#include <kiln/pex.h>
#include <kiln/support.h>

#include <stdio.h>
#include <sys/wait.h>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: run_one PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const char *program = argv[1];
  int status = 0;
  int err = 0;
  /* PEX_FINAL: the output goes to our standard output (outname is null),
   * not into a temporary file. */
  const char *msg = pex_one(PEX_PATH_SEARCH | PEX_FINAL, program, argv + 1,
                            "run_one", NULL, NULL, &status, &err);
  if (msg != NULL) {
    /* err is an errno value, or 0 when no system call failed. */
    fprintf(stderr, "run_one: %s: %s\n", msg,
            err != 0 ? xstrerror(err) : "failed");
    return 1;
  }
  /* A program that cannot be run is not a failure of pex_one(): the child
   * reports it on standard error and exits with 255. */
  fflush(stdout);
  if (WIFEXITED(status))
    printf("%s: exit status %d\n", program, WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    printf("%s: killed by signal %d\n", program, WTERMSIG(status));
  return 0;
}
