/*
 * pex_internal.h - routines shared between the process-execution core, its
 * stream operations, the POSIX backend and their tests. Not installed.
 */
#ifndef KILN_PEX_INTERNAL_H
#define KILN_PEX_INTERNAL_H

#include "pex/pex.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reap every started child not yet reaped, in start order, through the
 * `wait` operation with `closing`; status_words (and cpu_times under
 * PEX_TIMES) grow to child_count entries, new entries zeroed first. Every
 * child counts as reaped afterwards, even when its wait failed. 1 when
 * every wait succeeded (also when there was nothing to reap: then no array
 * is touched and no operation called), else 0 with *msg and *err from the
 * last failed wait. */
int pex_get_status_and_time(struct pex_context *obj, int closing,
                            const char **msg, int *err) KILN_PEX_NOEXCEPT;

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
char *temp_file(struct pex_context *obj, int flags,
                const char *name) KILN_PEX_NOEXCEPT;

/* The POSIX operations, as in pex_unix_ops. */
int pex_unix_open_read(struct pex_context *obj, const char *name, int binary);
int pex_unix_open_write(struct pex_context *obj, const char *name, int binary,
                        int append);
int pex_unix_exec_child(struct pex_context *obj, int flags,
                        const char *executable, char *const *argv,
                        char *const *env, int in_fd, int out_fd, int err_fd,
                        int close_in_child, const char **msg, int *err);
int pex_unix_close(struct pex_context *obj, int fd);
int pex_unix_wait(struct pex_context *obj, int pid, int *status,
                  struct pex_cpu_time *time, int closing, const char **msg,
                  int *err);
int pex_unix_pipe(struct pex_context *obj, int *fds, int binary);
FILE *pex_unix_fdopenr(struct pex_context *obj, int fd, int binary);
FILE *pex_unix_fdopenw(struct pex_context *obj, int fd, int binary);
void pex_unix_cleanup(struct pex_context *obj);

/* Test seam: when set, pex_unix_exec_child() calls it before each vfork()
 * attempt; a nonzero result is taken as the errno of a failed attempt and
 * vfork() is not called. Null in every program; only tests set it. */
extern int (*pex_unix_vfork_fault_hook)(void);

#ifdef __cplusplus
}
#endif

#endif /* KILN_PEX_INTERNAL_H */
