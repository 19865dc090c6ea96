/*
 * relocate_internal.h - the relocation module's internal routines, shared
 * with its tests. Not installed. C++ linkage in the library's namespace,
 * kiln: these names are not the library's interface.
 */
#ifndef KILN_RELOCATE_INTERNAL_H
#define KILN_RELOCATE_INTERNAL_H

#include "relocate/relocate.h"

namespace kiln {

/* Worker of make_relative_prefix() (resolve_path 1) and
 * make_relative_prefix_ignore_links() (resolve_path 0). */
char *make_relative_prefix_1(const char *program_path, const char *bin_dir,
                             const char *prefix_dir, int resolve_path);

/* Split `path` into components, each a stretch of non-'/' bytes with the
 * whole run of '/' after it ("usr/", "bin//"); a leading run is a
 * component of its own. Joining them gives back `path`. The array (room
 * for separator runs + 2 pointers) ends in a null pointer; the count goes
 * to *count. Null when out of memory (count not written). */
char **split_directories(const char *path, int *count);

/* Free every string of `dirs` up to its null pointer, then the array. */
void free_split_directories(char **dirs);

}  // namespace kiln

#endif /* KILN_RELOCATE_INTERNAL_H */
