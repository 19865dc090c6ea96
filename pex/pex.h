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
 * Ownership: the context owns everything it allocates (names, arrays,
 * the streams it hands out from pex_input_file(), pex_read_output() and
 * pex_read_err(), descriptors it has not passed on) and releases all of it
 * in pex_free(), which also reaps every child still running. The caller
 * owns only the stream of pex_input_pipe(). Temporary files that the
 * context lists are deleted by pex_free(); every other file stays.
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

/* The library's own C-style functions never throw. */
#ifdef __cplusplus
#define KILN_PEX_NOEXCEPT noexcept
#else
#define KILN_PEX_NOEXCEPT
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
  int *status_words;            /* owned; wait status per child, 0 until
                                   reaped (room made before it starts) */
  struct pex_cpu_time *cpu_times; /* owned; as status_words, only under
                                     PEX_TIMES */
  int reaped_count;             /* children reaped, the first ones */
  FILE *input_stream;           /* from pex_input_file; next run or pex_free
                                   closes it */
  FILE *output_stream;          /* from pex_read_output; pex_free closes it */
  FILE *error_stream;           /* from pex_read_err; pex_free closes it */
  int temp_count;               /* entries in temp_names */
  char **temp_names;            /* owned; files that pex_free deletes */
  const struct pex_backend_ops *ops; /* the platform table */
  void *backend_data;           /* private to the backend */
};

/* The platform operations, each taking the context first, in this slot
 * order. The core passes 0 or 1 for every binary and append argument it
 * derives from a flag bit, and relies on exactly what is said here. */
struct pex_backend_ops {
  /* Descriptor (0 or more) of `name` opened for reading; negative with
   * errno set on failure. */
  int (*open_read)(struct pex_context *, const char *name, int binary);
  /* Descriptor (0 or more) of `name` created or truncated (append: opened
   * for appending, created if missing); negative with errno set. */
  int (*open_write)(struct pex_context *, const char *name, int binary,
                    int append);
  /* Start a child with in_fd, out_fd and err_fd as its standard input,
   * output and error; `flags` is the run's whole flags word, `env` null to
   * inherit; the child closes `close_in_child` (a descriptor, or -1) before
   * it runs the program. Returns the child's process id (0 or more): by
   * then in_fd, out_fd and err_fd are closed in this process unless they
   * are 0, 1 and 2 respectively, since the core never closes them after a
   * success. On failure negative with *msg and *err set. */
  int (*exec_child)(struct pex_context *, int flags, const char *executable,
                    char *const *argv, char *const *env, int in_fd,
                    int out_fd, int err_fd, int close_in_child,
                    const char **msg, int *err);
  /* Close a descriptor; the core ignores the result. */
  int (*close)(struct pex_context *, int fd);
  /* Reap `pid` into *status (and *time when not null), blocking until it
   * ends. `closing` is 1 only when pex_free() reaps children whose status
   * was never collected (asks to terminate them first), else 0. 0 or more
   * on success (the word is never -1, which the core keeps for a failed
   * wait); negative with *msg and *err set on failure. */
  int (*wait)(struct pex_context *, int pid, int *status,
              struct pex_cpu_time *time, int closing, const char **msg,
              int *err);
  /* fds[0] read end, fds[1] write end, 0 or more; negative with errno set
   * on failure. */
  int (*pipe)(struct pex_context *, int *fds, int binary);
  /* Stream for reading `fd` (`binary` as the caller of the library gave
   * it: nonzero means binary), or null with errno set; on failure `fd`
   * stays open. */
  FILE *(*fdopenr)(struct pex_context *, int fd, int binary);
  /* Stream for writing `fd`, or null with errno set; on failure `fd` stays
   * open. */
  FILE *(*fdopenw)(struct pex_context *, int fd, int binary);
  /* Called last by pex_free(); the only slot that may be null. */
  void (*cleanup)(struct pex_context *);
};

/* ---- Creating and releasing a context -----------------------------------
 *
 * pex_init_common(): a new context bound to `ops` (allocated with xmalloc;
 * released only by pex_free()). Never null. Pending input is standard input
 * (descriptor 0), no error pipe, no children, no streams, no temporary
 * files; `program_name` and `temp_base` are borrowed. A platform's entry
 * point (pex_init() for POSIX) calls it with the platform's table.
 */
struct pex_context *pex_init_common(int flags, const char *program_name,
                                    const char *temp_base,
                                    const struct pex_backend_ops *ops)
    KILN_PEX_NOEXCEPT;

/* pex_init(): pex_init_common() with the same arguments and the POSIX
 * table. Never null; allocation failure ends the process. `program_name`
 * (not null) starts the line a child writes when it cannot run its
 * program. */
struct pex_context *pex_init(int flags, const char *program_name,
                             const char *temp_base) KILN_PEX_NOEXCEPT;

/* The POSIX operations (pex/pex_internal.h spells out each one). No slot is
 * null; the backend keeps no state and never touches backend_data.
 *
 * exec_child starts the child with vfork, retried after a failure with
 * sleeps of 1, 2, 4 and 8 seconds (4 attempts, 15 s in all before "vfork"
 * is returned). A child that cannot redirect its descriptors or run its
 * program writes one line on its standard error as it holds it then
 *
 *   "<program_name>: error trying to exec '<executable>': <call>: <reason>\n"
 *
 * (<call> "dup2", "close", "execvp" or "execv") and exits with code 255,
 * or 254 when that line could not be written: the caller sees this as the
 * child's status word, not as a failure of the run.
 *
 * Every descriptor the backend opens (files, pipe ends) is close-on-exec
 * and numbered 3 or above, and so are the files that pex_input_file() and
 * pex_read_output() open: a child holds only its standard descriptors
 * plus what the caller itself leaves inheritable.
 *
 * No signal handler of the caller's runs in a child before its exec:
 * signals are blocked across vfork, and the child sets every handled
 * signal to SIG_DFL before it restores the caller's mask. The program
 * gets the caller's blocked mask and ignored signals, as exec passes on. */
extern const struct pex_backend_ops pex_unix_ops;

/* pex_free(): release the context and everything it holds, in this order:
 *  1. close (through the `close` operation) the pending pipe read end and
 *     the error pipe's read end that no stream took over;
 *  2. fclose the input stream of pex_input_file() if no run consumed it
 *     (the file itself stays), then the streams of pex_read_output() and
 *     pex_read_err();
 *  3. reap every child not yet reaped, so that no child outlives the
 *     context. Nobody has collected the status of such a child, so each
 *     one gets the same treatment, whatever was reaped before it (by
 *     pex_get_status(), pex_get_times(), pex_read_output() on a file, or a
 *     temporary-file stage reaping its predecessors): the `wait` operation
 *     gets closing 1 (POSIX: SIGTERM first) and no CPU times are recorded.
 *     Wait failures are ignored. The streams are closed before this step
 *     so that a last stage blocked writing into a pipe that nobody reads
 *     any more is not waited for forever;
 *  4. free the owned pending input name and the pid, status and time arrays;
 *  5. delete (remove(), failures ignored) and free every file in
 *     temp_names: the intermediate files of temporary-file mode without
 *     PEX_KEEP_TEMPS, including a caller's `outname` used for a stage that
 *     is not the last. Files of final stages and of pex_input_file() stay;
 *  6. call the `cleanup` operation when it is not null;
 *  7. free the context. */
void pex_free(struct pex_context *obj) KILN_PEX_NOEXCEPT;

/* ---- Adding a stage ------------------------------------------------------
 *
 * pex_run_in_environment(): add one stage running `executable` with `argv`
 * (null-terminated, first element included) and start its child; null on
 * success. `env` null: the child inherits the caller's environment; else
 * it is the child's whole environment. `flags` are run flags; the whole
 * word reaches the backend's exec_child.
 *
 * Standard input of the stage: the file of pex_input_file() or of the
 * previous stage in temporary-file mode (first every child started so far
 * is reaped, so its writer has ended), else the pending descriptor:
 * 0 for the first stage, the previous stage's pipe read end under
 * PEX_PIPES, or the read end of pex_input_pipe().
 *
 * Standard output:
 *  - PEX_FINAL: `outname`, or standard output when `outname` is null. With
 *    PEX_NAME_SUFFIX the file is temp_base followed by `outname` (just
 *    `outname` when the context has no temp_base). The file is created or
 *    truncated (PEX_APPEND_OUT: appended to) and is never deleted by the
 *    context. The pipeline is complete afterwards.
 *  - not final, no PEX_PIPES (temporary-file mode): `outname` itself when
 *    given without PEX_NAME_SUFFIX; with PEX_NAME_SUFFIX temp_base followed
 *    by `outname`, or a new file "<tmpdir>ccXXXXXX<outname>" without a
 *    temp_base; without `outname` a new unique file made from temp_base
 *    (with "XXXXXX" appended unless it already ends in them) or, without a
 *    temp_base, "<tmpdir>ccXXXXXX". The next stage reads that file; unless
 *    the context has PEX_KEEP_TEMPS, pex_free() deletes it.
 *  - not final, PEX_PIPES: a new pipe whose read end the next stage (or
 *    pex_read_output()) takes; `outname` is ignored.
 *
 * Standard error: `errname` (created or truncated; PEX_APPEND_ERR:
 * appended to), or with PEX_STDERR_TO_PIPE a new pipe whose read end
 * pex_read_err() takes, else the caller's standard error. PEX_ERR_TO_OUT
 * makes it a copy of the stage's standard output.
 *
 * Descriptors: on success the backend has closed, in this process, every
 * descriptor handed to the child except the caller's own 0, 1 and 2. On
 * failure the run closes what it had taken for the child, by the rule
 * "input unless 0, output unless 1, error output unless negative or 2";
 * everything else the context holds stays for later calls and pex_free().
 * No child is recorded on any failure. Everything a stage needs is
 * allocated before its child starts: once the child exists, neither the
 * run nor reaping it can end the process for want of memory.
 *
 * Failures: message (constant, never freed), *err, what is closed:
 *  "closing pipeline input file"  fclose of pex_input_file()'s stream
 *                                 failed; errno; nothing (the stream is
 *                                 forgotten either way)
 *  <the wait operation's message> reaping before reading the previous
 *                                 stage's file failed (POSIX: "wait");
 *                                 its error code; nothing
 *  "open temporary file"          the input file cannot be opened; errno;
 *                                 nothing
 *  "pipeline already complete"    a PEX_FINAL stage was added already, or
 *                                 pex_read_output() took the last output
 *                                 (or the pending pipe was lost); 0;
 *                                 nothing, no child is started
 *  "could not create temporary file"  no unique name under temp_base;
 *                                 0; the input
 *  "pipe"                         the output pipe cannot be made; errno;
 *                                 the input. If that input was the
 *                                 previous stage's pipe read end, the
 *                                 pipeline is complete from then on
 *  "open temporary output file"   the output file (any stage's, the
 *                                 final one's too) cannot be opened;
 *                                 errno; the input
 *  "both ERRNAME and PEX_STDERR_TO_PIPE specified."  0; input and output
 *  "PEX_STDERR_TO_PIPE used in the middle of pipeline"  an earlier stage's
 *                                 error pipe was not taken by
 *                                 pex_read_err(); 0; input and output
 *  "open error file"              `errname` cannot be opened; errno;
 *                                 input and output
 *  "pipe"                         the error pipe cannot be made; errno;
 *                                 input and output
 *  <exec_child's message>         no child could be started (POSIX:
 *                                 "vfork", or "close" when a descriptor
 *                                 could not be closed after the start);
 *                                 its error code; input, output and error
 *                                 output
 * A program that the child cannot run is not a failure of the run: the
 * child reports it and its status word says so (POSIX: exit code 255).
 */
const char *pex_run_in_environment(struct pex_context *obj, int flags,
                                   const char *executable, char *const *argv,
                                   char *const *env, const char *outname,
                                   const char *errname,
                                   int *err) KILN_PEX_NOEXCEPT;

/* pex_run_in_environment() with a null `env`. */
const char *pex_run(struct pex_context *obj, int flags, const char *executable,
                    char *const *argv, const char *outname,
                    const char *errname, int *err) KILN_PEX_NOEXCEPT;

/* ---- Status words and CPU times ------------------------------------------
 *
 * pex_get_status(): reap every child not yet reaped (each exactly once, in
 * start order, blocking until it ends) and copy `count` (not negative)
 * status words into `statuses` in start order; entries beyond the number
 * of children are set to 0. 1 on success. 0 when a wait failed: nothing is
 * copied, and the children count as reaped all the same. The failure
 * stays: every later call returns 0 again and copies nothing, since that
 * child's status is lost and no word may stand in for it (the context
 * keeps -1 as its word, which decodes as neither an exit nor a signal).
 * Calls no operation when every child is reaped already (or there is
 * none).
 */
int pex_get_status(struct pex_context *obj, int count,
                   int *statuses) KILN_PEX_NOEXCEPT;

/* pex_get_times(): reap as pex_get_status() does, then copy `count` (not
 * negative) CPU-time records into `times` in start order; records beyond
 * the number of children are zeroed. 1 on success; 0 (errno not set) when
 * a wait failed, in this call or an earlier one (as for pex_get_status()),
 * or no times are kept: the context lacks PEX_TIMES, or no child was ever
 * reaped. */
int pex_get_times(struct pex_context *obj, int count,
                  struct pex_cpu_time *times) KILN_PEX_NOEXCEPT;

/* ---- Pipeline input and output -------------------------------------------
 *
 * pex_input_file(): call before the first run. Returns a stream for
 * writing the first stage's input into a file, or null with errno set.
 * Of `flags` only PEX_NAME_SUFFIX and PEX_BINARY_OUT ("wb" instead of "w")
 * matter. The file is `name` itself (borrowed until the next run: it must
 * stay valid until then), temp_base followed by the suffix `name` under
 * PEX_NAME_SUFFIX (a new "<tmpdir>ccXXXXXX<name>" without temp_base), or,
 * with a null `name`, a new unique file made from temp_base (or in the
 * temporary directory). The context frees a name it made. The caller
 * writes into the stream and does not close it: the next run closes it
 * (pex_free() when no run follows). The file is never deleted by the
 * context. The stream's descriptor is close-on-exec and numbered 3 or
 * above, also when the caller runs with 0, 1 or 2 closed: no child gets
 * it, as an inherited or as a standard descriptor. Failures:
 *   a child was started or an input chosen already    null, EINVAL
 *   no unique name under temp_base                    null, errno of mkstemps
 *   fopen fails                                       null, errno of fopen;
 *                                                     a name made is freed
 *   no descriptor free above 2 (with 0, 1 or 2        null, EMFILE; the
 *   closed)                                           same
 */
FILE *pex_input_file(struct pex_context *obj, int flags,
                     const char *name) KILN_PEX_NOEXCEPT;

/* pex_input_pipe(): call before the first run, on a PEX_PIPES context.
 * Returns a stream writing into a pipe whose read end becomes the first
 * stage's standard input, or null with errno set. The stream belongs to
 * the caller, who closes it to end that input (POSIX: the write end is
 * close-on-exec, so no child holds it open). Failures:
 *   a child was started, no PEX_PIPES, or an input
 *   chosen already                                    null, EINVAL; no pipe
 *   the pipe operation fails                          null, its errno
 *   fdopenw fails                                     null, its errno; both
 *                                                     ends closed
 */
FILE *pex_input_pipe(struct pex_context *obj, int binary) KILN_PEX_NOEXCEPT;

/* pex_read_output(): after a last run made without PEX_FINAL, a stream
 * reading that stage's output; pex_free() closes it, the caller must not.
 *  - temporary-file mode: first reaps every child (blocks until all have
 *    ended), then opens the file ("rb" when `binary`, else "r"),
 *    close-on-exec and at descriptor 3 or above; a made name is freed
 *    here, the file itself is deleted by pex_free() (after it closed the
 *    stream) unless PEX_KEEP_TEMPS;
 *  - PEX_PIPES: the stream reads the last stage's pipe while it runs.
 * In both modes the pipeline is complete once the output was taken (also
 * when opening it failed): a later run returns "pipeline already
 * complete" and starts nothing, and a second pex_read_output() returns
 * null, so the one stream the context holds is the one pex_free() closes.
 * Null when reaping fails (errno: the wait operation's error code; the
 * output stays pending), when fopen or fdopenr fails (errno as they left
 * it; a pipe read end that fdopenr could not take is closed), when no
 * descriptor above 2 is free for the file (EMFILE), or when there is no
 * pending file and no pipe read end (errno not touched). */
FILE *pex_read_output(struct pex_context *obj, int binary) KILN_PEX_NOEXCEPT;

/* pex_read_err(): a stream reading the error pipe of the stage run with
 * PEX_STDERR_TO_PIPE; pex_free() closes it, the caller must not. Once:
 * later calls return null, as does a context without such a stage (errno
 * not touched). Null also when fdopenr fails (errno as it left it); the
 * read end is then closed. */
FILE *pex_read_err(struct pex_context *obj, int binary) KILN_PEX_NOEXCEPT;

/* pex_one(): run one program to its end: pex_init(0, program_name, NULL),
 * pex_run() with `flags` (passed on unchanged), pex_get_status() of the one
 * child, pex_free(). Without PEX_FINAL the output goes to a temporary file
 * (or `outname`) that pex_free() deletes.
 *
 * Null with the wait status word in *status. Otherwise a constant message
 * with *err set and *status untouched, the context released: the message
 * of pex_run() (e.g. "vfork" with its errno when no process can be
 * created), or "pex_get_status failed" with *err 0 when the child cannot
 * be reaped. A program that cannot be run is no failure here: it shows as
 * exit code 255 in *status (see pex_unix_ops). A caller that ignores
 * SIGCHLD (SIG_IGN, which exec passes on) has its children reaped by the
 * kernel and gets "pex_get_status failed" every time; the wrappers set
 * SIGCHLD back to its default before they call pex_one(). */
const char *pex_one(int flags, const char *executable, char *const *argv,
                    const char *program_name, const char *outname,
                    const char *errname, int *status,
                    int *err) KILN_PEX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KILN_PEX_H */
