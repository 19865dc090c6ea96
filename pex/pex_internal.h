/*
 * pex_internal.h - routines shared between the process-execution core, its
 * stream operations, the POSIX backend and their tests. Not installed.
 * C++ linkage in the library's namespace, kiln: these names are not the
 * library's interface.
 */
#ifndef KILN_PEX_INTERNAL_H
#define KILN_PEX_INTERNAL_H

#include "pex/pex.h"

namespace kiln {

/* The status word of a child whose wait failed. No wait yields it (POSIX
 * words fit in 16 bits), and it decodes as neither an exit nor a signal,
 * so it cannot be read as a result. */
#define PEX_WAIT_FAILED_WORD (-1)

/* Reap every started child not yet reaped, in start order, through the
 * `wait` operation with `closing`, into its entry of status_words (and of
 * cpu_times while init_flags has PEX_TIMES; else the operation gets a null
 * time). The entries were made, zeroed, when the child was added, so this
 * allocates nothing. Every child counts as reaped afterwards, even when
 * its wait failed: its word becomes PEX_WAIT_FAILED_WORD (its times stay
 * 0). 1 when every wait of this call succeeded (also when there was
 * nothing to reap: then no operation is called), else 0 with *msg and
 * *err from the last failed wait. */
int pex_get_status_and_time(struct pex_context *obj, int closing,
                            const char **msg, int *err) noexcept;

/* Nonzero when the wait of some reaped child failed: its status is lost
 * for good, so pex_get_status() and pex_get_times() keep failing. */
static inline int pex_some_wait_failed(const struct pex_context *obj) {
  for (int i = 0; i < obj->reaped_count; ++i)
    if (obj->status_words[i] == PEX_WAIT_FAILED_WORD) return 1;
  return 0;
}

/* The file name for a stage's output or for pex_input_file(); of `flags`
 * only PEX_NAME_SUFFIX matters:
 *  1. `name` without PEX_NAME_SUFFIX: `name` itself, no file is made;
 *  2. `name` with PEX_NAME_SUFFIX: temp_base followed by `name` (no file
 *     is made), or without temp_base make_temp_file(name);
 *  3. no `name`, no temp_base: make_temp_file(NULL);
 *  4. no `name`: temp_base (plus "XXXXXX" unless it ends in them) made
 *     unique by mkstemps, which creates the file; its descriptor is closed
 *     through the `close` operation. Null, with mkstemps' errno, when no
 *     such file can be created: the only case that yields null.
 * A result different from `name` is newly allocated; the caller frees it
 * with free() (and removes the file if one was made). */
char *temp_file(struct pex_context *obj, int flags, const char *name) noexcept;

/* ---- The POSIX operations, as in pex_unix_ops ---------------------------
 * `binary` and the context make no difference to any of them; only the
 * child's failure report reads the context (its program_name). */

/* open(name, O_RDONLY), close-on-exec and numbered 3 or above; -1 with
 * errno on failure. */
int pex_unix_open_read(struct pex_context *obj, const char *name,
                       int binary) noexcept;

/* open(name) for writing, created with permissions 0666 less the umask,
 * truncated (append 0) or appended to (append nonzero); close-on-exec and
 * numbered 3 or above. -1 with errno on failure. */
int pex_unix_open_write(struct pex_context *obj, const char *name, int binary,
                        int append) noexcept;

/* Start `executable` with `argv` (execvp under PEX_PATH_SEARCH, else
 * execv) in a child created by vfork (4 attempts, sleeping 1, 2, 4, 8 s
 * after the failed ones). Every signal is blocked in the caller across
 * vfork, and its mask restored as vfork returns. In the child, in this
 * order: every signal with a handler is set to SIG_DFL (ignored ones stay
 * ignored), the caller's mask is restored, in_fd, out_fd and
 * err_fd are moved onto 0, 1 and 2 unless they already are those, then
 * `close_in_child` (if 0 or more) is closed, PEX_ERR_TO_OUT makes 2 a copy
 * of 1, and `env` (if not null) becomes the whole environment. A failing
 * step is reported by the child itself (see pex_unix_ops in pex.h) and
 * ends it with exit code 255 (254).
 * The caller's `environ` is the same after the call. Returns the child's
 * process id, with in_fd, out_fd and err_fd closed in the caller unless
 * they are 0, 1 and 2; `close_in_child` stays open in the caller.
 * Failures: -1 with *msg "vfork" and *err its errno when every attempt
 * failed (nothing started, nothing closed); -1 with *msg "close" and *err
 * its errno when closing one of the three failed: the descriptors after it
 * stay open, and the child, whose id is not handed back, is killed
 * (SIGKILL) and reaped, so that none is left behind. */
int pex_unix_exec_child(struct pex_context *obj, int flags,
                        const char *executable, char *const *argv,
                        char *const *env, int in_fd, int out_fd, int err_fd,
                        int close_in_child, const char **msg,
                        int *err) noexcept;

/* close(fd): 0, or -1 with errno. */
int pex_unix_close(struct pex_context *obj, int fd) noexcept;

/* Wait for `pid` with waitpid, or with wait4 when `time` is not null (then
 * *time receives its user and system CPU time). `closing` nonzero sends
 * SIGTERM once first; a child that survives it is waited for until it
 * ends. A wait interrupted by a signal (EINTR) is resumed. 0 with the
 * status word in *status; -1 with *msg "wait" and *err its errno (*status
 * and *time are then left as they were). */
int pex_unix_wait(struct pex_context *obj, int pid, int *status,
                  struct pex_cpu_time *time, int closing, const char **msg,
                  int *err) noexcept;

/* A pipe, both ends close-on-exec and numbered 3 or above (a child gets an
 * end only through dup2 onto 0, 1 or 2): 0 with fds[0] the read end and
 * fds[1] the write end, or -1 with errno (nothing left open). */
int pex_unix_pipe(struct pex_context *obj, int *fds, int binary) noexcept;

/* fdopen(fd, "r"); the descriptor's flags are left alone. Null with errno
 * on failure (fd stays open). */
FILE *pex_unix_fdopenr(struct pex_context *obj, int fd, int binary) noexcept;

/* Marks fd close-on-exec, then fdopen(fd, "w"), so that no later child
 * holds the caller's write end. Null with errno when either step fails
 * (fd stays open). */
FILE *pex_unix_fdopenw(struct pex_context *obj, int fd, int binary) noexcept;

/* Does nothing: the backend holds nothing between calls. */
void pex_unix_cleanup(struct pex_context *obj) noexcept;

/* The text of error number `errnum` as strerror() gives it in the C
 * locale, made without allocating (the child of vfork reports with it):
 * the C library's text (strerrordesc_np) or, where the library lacks it or
 * the build sets KILN_FORCE_ERRTEXT_TABLE, a table of the C locale's texts
 * made when the library was built. A number without a text reads
 * "Unknown error N", written into `buffer`, which must hold
 * PEX_UNIX_ERROR_TEXT_SIZE bytes. */
#define PEX_UNIX_ERROR_TEXT_SIZE 32
const char *pex_unix_error_text(int errnum, char *buffer) noexcept;

/* Test seam: when set, pex_unix_exec_child() calls it before each vfork()
 * attempt; a nonzero result is taken as the errno of a failed attempt (the
 * retry sleep follows as usual) and vfork() is not called. Null in every
 * program; only tests set it. */
extern int (*pex_unix_vfork_fault_hook)(void);

/* Test seam: when set, pex_unix_exec_child() calls it with the number of
 * seconds in place of sleep() between vfork attempts. Null in every
 * program; only tests set it. */
extern unsigned (*pex_unix_sleep_hook)(unsigned seconds);

/* Test seam: when set, the child calls it in place of exec, and reports
 * the exec as failed with the result as its errno (the result must not be
 * 0). It runs in the child of vfork, on the caller's memory: it may only
 * compute and return a number. Null in every program; only tests set it. */
extern int (*pex_unix_exec_fault_hook)(void);

}  // namespace kiln

#endif /* KILN_PEX_INTERNAL_H */
