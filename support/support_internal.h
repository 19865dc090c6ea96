/*
 * support_internal.h - seams and internal routines of the support module,
 * shared with its tests (and with test-only builds of programs that want
 * to inject faults). Not installed.
 *
 * Every hook here is null (or the C library's routine) in a normal
 * program; nothing in the library sets them.
 *
 * These names cross files of the library but are not its interface: they
 * have C++ linkage in the library's namespace, kiln, so that no name of a
 * program that links the library can meet them.
 */
#ifndef KILN_SUPPORT_INTERNAL_H
#define KILN_SUPPORT_INTERNAL_H

#include <stddef.h>

#include "support/support.h"

namespace kiln {

/* Allocation fault injection. When set, xmalloc(), xcalloc() and xrealloc()
 * (and so xstrdup(), concat(), reconcat(), choose_tmpdir() and
 * make_temp_file()) call it with the size they are about to request, after
 * the zero-size adjustment: n for xmalloc() and xrealloc(), the (wrapping)
 * product count * size for xcalloc(). A nonzero result makes that request
 * fail as if the C library had returned null: the C library is not called,
 * and xmalloc_failed() reports the same size. A zero result lets the request
 * go on unchanged, so a hook that returns 0 can also count or record the
 * requests. Null by default. */
extern int (*xmalloc_fault_hook)(size_t size);

/* The C library text lookup behind xstrerror(); strerror by default. glibc's
 * strerror never returns null, so tests point this at a routine that does to
 * reach the "undocumented error #<n>" fallback. */
extern char *(*xstrerror_libc_text)(int errnum);

/* The selection step of choose_tmpdir(): the first of the `count` candidate
 * directories that is not null and passes access(R_OK | W_OK | X_OK), or
 * "." when none does (returned untested). Returns one of the candidate
 * pointers or a static ".": nothing is allocated and nothing is cached. */
const char *tmpdir_first_usable(const char *const *candidates, size_t count);

}  // namespace kiln

#endif /* KILN_SUPPORT_INTERNAL_H */
