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
 * named `program_path`, taking the same way up ("../" per component of
 * `bin_dir` beyond the common ones) and down (the rest of `prefix_dir`)
 * that leads from `bin_dir` to `prefix_dir`; e.g. /opt/tc/bin/kiln-ar with
 * /usr/bin/ and /usr/lib/kiln/ gives /opt/tc/bin/../lib/kiln/.
 *
 * A name without any '/' is first looked up along PATH (read afresh on
 * each call; unset: no search; an empty element stands for "./"): the
 * first candidate that is executable and a regular file, possibly through
 * a symbolic link, is taken; none found leaves the name bare. The path is
 * then canonicalised with lrealpath().
 *
 * Components are compared as exact byte strings, separators included, so
 * "bin/" differs from "bin" and "//" from "/". Returns a new text (free()
 * it), or null when an argument is null, when the program lies in
 * `bin_dir` itself, when `bin_dir` and `prefix_dir` share no leading
 * component, or when out of memory; everything allocated is released
 * then. Inspects files with access(), stat() and realpath() only. */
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

/* A new copy of the canonical form of `name` (not null), resolved with
 * realpath() into a 4096-byte buffer, or of `name` unchanged when that
 * fails for any reason (missing, a loop, longer than 4096 bytes). Null
 * only when out of memory. */
char *lrealpath(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KILN_RELOCATE_H */
