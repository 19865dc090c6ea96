/*
 * relocate_alloc.h - the one place where the relocation module allocates.
 * Not installed.
 *
 * Every block this module hands out or uses internally comes from
 * relocate_malloc(), so that a test can make any chosen allocation fail
 * and check that the operation returns null and releases what it had
 * already built. Blocks are released with the C library's free().
 *
 * C++ linkage in the library's namespace, kiln: these names are not the
 * library's interface.
 */
#ifndef KILN_RELOCATE_ALLOC_H
#define KILN_RELOCATE_ALLOC_H

#include <stddef.h>

namespace kiln {

/* Called in place of malloc() when not null; null at start. For tests. */
extern void *(*relocate_malloc_hook)(size_t size);

/* malloc(), or relocate_malloc_hook when one is set. */
void *relocate_malloc(size_t size);

/* A new copy of `text` from relocate_malloc(), or null. */
char *relocate_strdup(const char *text);

}  // namespace kiln

#endif /* KILN_RELOCATE_ALLOC_H */
