/*
 * support.h - checked allocation, string building, error texts, the exit
 * routine, and temporary directory and file names.
 *
 * Every block these routines hand out comes from the C library's malloc,
 * calloc or realloc, belongs to the caller and is released with free().
 * None of the allocators ever returns null: when the C library cannot
 * satisfy a request, xmalloc_failed() prints
 *
 *   "\n<name>: out of memory allocating <n> bytes after a total of <t> bytes\n"
 *
 * (no "<name>: " while no program name was set) on standard error and ends
 * the process with status 1 through xexit().
 *
 * Single-threaded: the module's state (program name, start break, clean-up
 * hook, concat_target, the error text buffer, the cached temporary
 * directory) is plain process-wide data without a lock.
 *
 * This header is valid C11 and C++.
 */
#ifndef KILN_SUPPORT_H
#define KILN_SUPPORT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KILN_NORETURN __attribute__((noreturn))
#define KILN_SENTINEL __attribute__((sentinel))
#else
#define KILN_NORETURN
#define KILN_SENTINEL
#endif

/* ---- Checked allocation ------------------------------------------------ */

/* A new uninitialised block of `size` bytes (1 byte when `size` is 0). */
void *xmalloc(size_t size);

/* A new zero-filled block of count * size bytes. When either argument is 0
 * both are taken as 1, so the result is a 1-byte block. A failure (an
 * overflowing product included: calloc() refuses it) reports the product of
 * the adjusted arguments as it wraps in size_t. */
void *xcalloc(size_t count, size_t size);

/* Resize `old` (null: allocate afresh) to `size` bytes (1 when 0), keeping
 * the contents up to the smaller size. On failure the old block is left
 * as it is and the process ends. */
void *xrealloc(void *old, size_t size);

/* A new copy of the NUL-terminated text `s` (not null). */
char *xstrdup(const char *s);

/* Report that `size` bytes could not be allocated and end the process with
 * status 1. Open to any caller that reports an allocation failure. The total
 * in the message is the program break now minus the break recorded by the
 * first xmalloc_set_program_name(), or, when no name was ever set, minus the
 * address of `environ`. */
void xmalloc_failed(size_t size) KILN_NORETURN;

/* Name to put in front of the out-of-memory message. The pointer is kept,
 * not the text: it must stay valid for the rest of the process. The first
 * call also records the current program break, from which the total in
 * the message is measured. */
void xmalloc_set_program_name(const char *name);

/* ---- Error texts and exit ---------------------------------------------- */

/* The C library's text for `errnum`, or "undocumented error #<errnum>" in a
 * static buffer that the next such call overwrites. Never null. Copy the
 * text before the next call of xstrerror() or strerror(): glibc keeps the
 * text of an unknown number in a buffer that its next call frees. */
const char *xstrerror(int errnum);

/* Routine that xexit() calls before it exits; null by default. */
extern void (*exit_cleanup_hook)(void);

/* Run `exit_cleanup_hook` (if set), then exit(status), which runs the atexit
 * handlers and flushes the standard streams. The hook is cleared before it
 * is called, so it runs at most once even when it ends up in xexit() again
 * (for instance by running out of memory itself). */
void xexit(int status) KILN_NORETURN;

/* ---- String building ----------------------------------------------------
 * A list of pieces is a variable argument list of NUL-terminated texts
 * ended by a null pointer; the first piece may be the null pointer itself
 * (g++ and gcc then warn about the missing sentinel; the call is valid).
 * Nothing is checked: the terminating null, and room in the destination of
 * concat_copy() and concat_copy2(), are the caller's to get right.
 */

/* Sum of the pieces' lengths, terminator not counted. */
size_t concat_length(const char *first, ...) KILN_SENTINEL;

/* Copy the pieces into `dst`, which must hold concat_length() + 1 bytes
 * (not checked); returns `dst`. */
char *concat_copy(char *dst, const char *first, ...) KILN_SENTINEL;

/* Destination buffer of concat_copy2(); set by its caller. */
extern char *concat_target;

/* concat_copy() into `concat_target`; returns `concat_target`. */
char *concat_copy2(const char *first, ...) KILN_SENTINEL;

/* The pieces joined in one new block of exactly the needed size (one
 * allocation; an empty list gives a new 1-byte empty string). */
char *concat(const char *first, ...) KILN_SENTINEL;

/* As concat(), then free(old) when `old` is not null. `old` may also be
 * one of the pieces: it is released only after the copy. */
char *reconcat(char *old, const char *first, ...) KILN_SENTINEL;

/* ---- Temporary directory and files ------------------------------------ */

/* The directory for temporary files, chosen once per process from TMPDIR,
 * TMP, TEMP, "/tmp", "/var/tmp", "/usr/tmp" (the first one that is
 * readable, writable and searchable), else "."; always ends in one added
 * '/'. Owned by this module: neither change nor free it. */
const char *choose_tmpdir(void);

/* Create a new, empty file "<tmpdir>ccXXXXXX<suffix>" (suffix null: none)
 * exclusively, readable and writable by the owner only, close it and return
 * its name (caller frees it and removes the file); mkstemps() replaces the
 * six X, the suffix stays as given. When no file can be created, prints
 * "Cannot create temporary file in <dir>: <reason>\n" (<dir> with its
 * trailing '/', <reason> the strerror() text) and calls abort(); when the
 * new descriptor cannot be closed, calls abort() without a message. Never
 * returns null. */
char *make_temp_file(const char *suffix);

#ifdef __cplusplus
}
#endif

#endif /* KILN_SUPPORT_H */
