/*
 * relocate.h - install-relative directories and the path-name helpers they
 * rest on.
 *
 * make_relative_prefix() re-expresses a configured directory relative to
 * the directory where the running program really lies, so that a whole
 * installed tree can be moved. This module uses the C library's allocator
 * directly, never prints and never ends the process: every failure, out
 * of memory included, is a null result. Every new text belongs to the
 * caller, who releases it with free().
 *
 * This header is valid C11 and C++.
 */
#ifndef KILN_RELOCATE_H
#define KILN_RELOCATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* `prefix_dir` re-expressed relative to the real directory of the program
 * named `program_path` (a bare name is looked up along PATH, then the path
 * is canonicalised through symbolic links), taking the same way up and down
 * that leads from `bin_dir` to `prefix_dir`. Null when an argument is null,
 * when the program lies in `bin_dir` itself, when `bin_dir` and
 * `prefix_dir` share no leading component, or when out of memory. */
char *make_relative_prefix(const char *program_path, const char *bin_dir,
                           const char *prefix_dir);

/* The same without canonicalising the program's path. */
char *make_relative_prefix_ignore_links(const char *program_path,
                                        const char *bin_dir,
                                        const char *prefix_dir);

/* The last component of `name`: a pointer just past its last '/', or
 * `name` itself. Allocates nothing. */
const char *lbasename(const char *name);

/* Identical to lbasename(). */
const char *unix_lbasename(const char *name);

/* The last component with both '/' and '\\' as separators and an optional
 * drive prefix ("c:") skipped; only ASCII letters count as drive letters. */
const char *dos_lbasename(const char *name);

/* A new copy of the canonical form of `name` (realpath), or of `name`
 * unchanged when that fails. Null only when out of memory. */
char *lrealpath(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KILN_RELOCATE_H */
