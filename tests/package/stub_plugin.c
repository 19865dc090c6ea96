/*
 * Stand-in for libkeel_plugin.so. ar, nm and ranlib call onload() when they
 * load a plug-in given with --plugin; this one accepts and, when
 * KILN_PLUGIN_LOG names a file, appends a line to it: the process id, then
 * the process's command line, each argument followed by one space. A tool
 * may call onload() more than once (ar does once per member it reads), so
 * the tests count processes by their id. They read that log to see that
 * every tool call of a build went through a wrapper.
 */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int onload(void *transfer_vector) {
  (void)transfer_vector;
  const char *log_name = getenv("KILN_PLUGIN_LOG");
  if (log_name == NULL || *log_name == '\0')
    return 0;
  FILE *cmdline = fopen("/proc/self/cmdline", "rb");
  FILE *log = fopen(log_name, "a");
  if (cmdline != NULL && log != NULL) {
    /* Every argument ends in a NUL. A line shorter than the stream's buffer
     * reaches the file in one append at fclose, so the lines of tools that
     * run in parallel do not mix. */
    fprintf(log, "%ld ", (long)getpid());
    int c;
    while ((c = fgetc(cmdline)) != EOF)
      fputc(c == '\0' ? ' ' : c, log);
    fputc('\n', log);
  }
  if (cmdline != NULL)
    fclose(cmdline);
  if (log != NULL)
    fclose(log);
  return 0;
}
