/*
 * pipeline - count words with the pipeline "sort | uniq -c": the words of
 * the command line are written into the pipeline's input stream, and the
 * counts are read from its output stream.
 *
 *   pipeline WORD...
 *
 * Prints "WORD COUNT" per distinct word in sorted order, then one line
 * per stage with its exit status and whether its CPU time was recorded.
 * Exits with 0 when both stages exited with 0.
 *
 * Build against an installed Kiln:
 *   cc -o pipeline pipeline.c $(pkg-config --cflags --libs kiln)
 */
#define _POSIX_C_SOURCE 200809L

#include <kiln/pex.h>
#include <kiln/support.h>

#include <stdio.h>
#include <sys/wait.h>

static int fail(struct pex_context *pex, const char *what, int err) {
  fprintf(stderr, "pipeline: %s: %s\n", what,
          err != 0 ? xstrerror(err) : "failed");
  pex_free(pex); /* reaps the children that were started */
  return 1;
}

int main(int argc, char **argv) {
  /* PEX_PIPES: the stages are joined by pipes, not by temporary files;
   * PEX_TIMES: record each child's CPU time. */
  struct pex_context *pex = pex_init(PEX_PIPES | PEX_TIMES, "pipeline", NULL);

  /* The first stage's standard input: a pipe whose write end we own. */
  FILE *in = pex_input_pipe(pex, 0);
  if (in == NULL)
    return fail(pex, "pex_input_pipe", 0);

  char *const sort[] = {"sort", NULL};
  char *const uniq[] = {"uniq", "-c", NULL};
  int err = 0;
  const char *msg =
      pex_run(pex, PEX_PATH_SEARCH, "sort", sort, NULL, NULL, &err);
  /* Not PEX_FINAL: the last stage's output stays in a pipe for
   * pex_read_output(). */
  if (msg == NULL)
    msg = pex_run(pex, PEX_PATH_SEARCH, "uniq", uniq, NULL, NULL, &err);
  if (msg != NULL) {
    fclose(in);
    return fail(pex, msg, err);
  }

  /* Write the input, then close it: sort sees its end and can finish. */
  for (int i = 1; i < argc; ++i)
    fprintf(in, "%s\n", argv[i]);
  if (fclose(in) != 0)
    return fail(pex, "writing the input", 0);

  /* The context owns this stream: pex_free() closes it. */
  FILE *out = pex_read_output(pex, 0);
  if (out == NULL)
    return fail(pex, "pex_read_output", 0);
  int count;
  char word[256];
  while (fscanf(out, "%d %255s", &count, word) == 2)
    printf("%s %d\n", word, count);

  int status[2];
  struct pex_cpu_time times[2];
  if (!pex_get_status(pex, 2, status))
    return fail(pex, "pex_get_status", 0);
  int timed = pex_get_times(pex, 2, times);
  const char *names[2] = {"sort", "uniq"};
  int ok = 1;
  for (int i = 0; i < 2; ++i) {
    int exited = WIFEXITED(status[i]);
    printf("%s: exit status %d, CPU time %s\n", names[i],
           exited ? WEXITSTATUS(status[i]) : -1,
           timed ? "recorded" : "not recorded");
    ok = ok && exited && WEXITSTATUS(status[i]) == 0;
  }
  pex_free(pex);
  return ok ? 0 : 1;
}
