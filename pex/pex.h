/*
 * pex.h - run a program, or a pipeline of programs, and collect their
 * status words and CPU times.
 *
 * Calling order: pex_init(); optionally pex_input_file() or
 * pex_input_pipe(); one or more pex_run() calls, the last normally with
 * PEX_FINAL; optionally pex_read_output() and pex_read_err();
 * pex_get_status() and/or pex_get_times(); pex_free(). pex_one() does the
 * whole sequence for a single program.
 *
 * Operations that can fail return a constant message (null on success;
 * nobody frees it) and store an error code through `err`: the errno value
 * of the failed call, or 0 when no system call failed. `err` is written
 * only when a message is returned. Allocation failures end the process
 * (see support.h).
 *
 * A context belongs to one thread at a time. `program_name` and
 * `temp_base` are borrowed, not copied: they must outlive the context.
 *
 * This header is valid C11 and C++.
 */
#ifndef KILN_PEX_H
#define KILN_PEX_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Run flags: `flags` of pex_run(), pex_run_in_environment(), pex_one() and
 * pex_input_file(). The whole word reaches the backend's exec_child. */
#define PEX_FINAL 0x1          /* last stage: output to outname or stdout */
#define PEX_PATH_SEARCH 0x2    /* look `executable` up along PATH */
#define PEX_NAME_SUFFIX 0x4    /* outname is a suffix to temp_base */
#define PEX_ERR_TO_OUT 0x8     /* child's stderr becomes a copy of stdout */
#define PEX_BINARY_IN 0x10     /* binary input file */
#define PEX_BINARY_OUT 0x20    /* binary output file or pipe */
#define PEX_STDERR_TO_PIPE 0x40 /* child's stderr into a pipe (pex_read_err) */
#define PEX_BINARY_ERR 0x80    /* binary error file or pipe */
#define PEX_APPEND_OUT 0x100   /* append to the output file */
#define PEX_APPEND_ERR 0x200   /* append to the error file */

/* Init flags: `flags` of pex_init() and pex_init_common(). */
#define PEX_TIMES 0x1      /* record each child's CPU times */
#define PEX_PIPES 0x2      /* connect stages by pipes, not temporary files */
#define PEX_KEEP_TEMPS 0x4 /* leave intermediate files on disk */

/* CPU time of one child. */
struct pex_cpu_time {
  int64_t user_seconds;        /* user time, whole seconds */
  int64_t user_microseconds;   /* user time, microseconds part */
  int64_t system_seconds;      /* system time, whole seconds */
  int64_t system_microseconds; /* system time, microseconds part */
};

struct pex_backend_ops;

/* One program or pipeline under construction. */
struct pex_context {
  int init_flags;               /* PEX_TIMES, PEX_PIPES, PEX_KEEP_TEMPS */
  const char *program_name;     /* borrowed; prefix of a child's failure line */
  const char *temp_base;        /* borrowed; base of temporary names, or null */
  int pending_input_fd;         /* next stage's stdin; -1 once complete */
  char *pending_input_name;     /* file the next stage reads, or null */
  int pending_input_name_owned; /* nonzero: the context frees the name */
  int error_pipe_fd;            /* read end of the stderr pipe, or -1 */
  int child_count;              /* children started */
  int *child_pids;              /* owned; one per child, in start order */
  int *status_words;            /* owned; wait status per reaped child */
  struct pex_cpu_time *cpu_times; /* owned; only under PEX_TIMES */
  int reaped_count;             /* children reaped, the first ones */
  FILE *input_stream;           /* from pex_input_file; next run closes it */
  FILE *output_stream;          /* from pex_read_output; pex_free closes it */
  FILE *error_stream;           /* from pex_read_err; pex_free closes it */
  int temp_count;               /* entries in temp_names */
  char **temp_names;            /* owned; files that pex_free deletes */
  const struct pex_backend_ops *ops; /* the platform table */
  void *backend_data;           /* private to the backend */
};

/* The platform operations, each taking the context first. See pex/pex_core.cc
 * for what the core relies on from each slot. */
struct pex_backend_ops {
  /* Descriptor of `name` opened for reading, or negative with errno set. */
  int (*open_read)(struct pex_context *, const char *name, int binary);
  /* Descriptor of `name` created or truncated (append: appended to), or
   * negative with errno set. */
  int (*open_write)(struct pex_context *, const char *name, int binary,
                    int append);
  /* Start a child; returns its process id, or negative with *msg and *err
   * set. On return in_fd, out_fd and err_fd are closed in the caller unless
   * they are 0, 1 and 2. */
  int (*exec_child)(struct pex_context *, int flags, const char *executable,
                    char *const *argv, char *const *env, int in_fd,
                    int out_fd, int err_fd, int close_in_child,
                    const char **msg, int *err);
  /* Close a descriptor; the core ignores the result. */
  int (*close)(struct pex_context *, int fd);
  /* Reap `pid` into *status (and *time when not null); `closing` asks to
   * terminate the child first. 0 or more on success, negative with *msg
   * and *err set on failure. */
  int (*wait)(struct pex_context *, int pid, int *status,
              struct pex_cpu_time *time, int closing, const char **msg,
              int *err);
  /* fds[0] read end, fds[1] write end; negative with errno on failure. */
  int (*pipe)(struct pex_context *, int *fds, int binary);
  /* Stream for reading `fd`, or null. */
  FILE *(*fdopenr)(struct pex_context *, int fd, int binary);
  /* Stream for writing `fd`, or null with errno set. */
  FILE *(*fdopenw)(struct pex_context *, int fd, int binary);
  /* Called last by pex_free(); may be null. */
  void (*cleanup)(struct pex_context *);
};

/* A new context bound to `ops`. Never null. */
struct pex_context *pex_init_common(int flags, const char *program_name,
                                    const char *temp_base,
                                    const struct pex_backend_ops *ops);

/* A new context bound to the POSIX operations. Never null. */
struct pex_context *pex_init(int flags, const char *program_name,
                             const char *temp_base);

/* The POSIX operations table. */
extern const struct pex_backend_ops pex_unix_ops;

/* Add a stage running `executable` with `argv` (null-terminated, first
 * element included) and start it. `env` null: inherit the caller's
 * environment; else the child's whole environment. `outname`: output
 * file, or a suffix under PEX_NAME_SUFFIX, or null. `errname`: file for
 * the child's stderr, or null. Returns null or a message. */
const char *pex_run_in_environment(struct pex_context *obj, int flags,
                                   const char *executable, char *const *argv,
                                   char *const *env, const char *outname,
                                   const char *errname, int *err);

/* pex_run_in_environment() with a null `env`. */
const char *pex_run(struct pex_context *obj, int flags, const char *executable,
                    char *const *argv, const char *outname,
                    const char *errname, int *err);

/* Reap every child not yet reaped and copy `count` status words into
 * `statuses` in start order (entries beyond the children are set to 0).
 * 1 on success, 0 when a wait failed. */
int pex_get_status(struct pex_context *obj, int count, int *statuses);

/* Reap as pex_get_status() does and copy `count` CPU-time records (records
 * beyond the children are zeroed). 0 when a wait failed or no times are
 * kept (no PEX_TIMES, or no child reaped). */
int pex_get_times(struct pex_context *obj, int count,
                  struct pex_cpu_time *times);

/* Release the context: close what it holds, reap what is left, delete its
 * temporary files, free everything. */
void pex_free(struct pex_context *obj);

/* Before the first run: a stream for writing the first stage's input into
 * the file `name` (or a suffix under PEX_NAME_SUFFIX, or null for a new
 * temporary file). The next run closes the stream; the file is never
 * deleted by the context. Null with errno set on failure (EINVAL on
 * misuse). */
FILE *pex_input_file(struct pex_context *obj, int flags, const char *name);

/* Before the first run, on a PEX_PIPES context: a stream whose pipe feeds
 * the first stage. The caller closes it to end that input. Null with errno
 * set on failure (EINVAL on misuse). */
FILE *pex_input_pipe(struct pex_context *obj, int binary);

/* After a last run made without PEX_FINAL: a stream reading that stage's
 * output. pex_free() closes it. Null on failure. */
FILE *pex_read_output(struct pex_context *obj, int binary);

/* A stream reading the stderr pipe of the stage run with
 * PEX_STDERR_TO_PIPE, once. pex_free() closes it. Null when none. */
FILE *pex_read_err(struct pex_context *obj, int binary);

/* Run one program to its end: pex_init(0, program_name, NULL), pex_run()
 * with `flags`, pex_get_status(), pex_free(). Null with the wait status in
 * *status, or a message with *err set and *status untouched. */
const char *pex_one(int flags, const char *executable, char *const *argv,
                    const char *program_name, const char *outname,
                    const char *errname, int *status, int *err);

#ifdef __cplusplus
}
#endif

#endif /* KILN_PEX_H */
