/*
 * search.h - ordered lists of directory prefixes and the search of such a
 * list for a file with a given access mode.
 *
 * A candidate path is a prefix followed directly by the file name, so a
 * prefix names a directory only when it ends in '/'. Lists only grow and
 * are never released: their entries live until the process exits.
 * Allocation failures end the process (see support.h).
 *
 * Single-threaded. This header is valid C11 and C++.
 */
#ifndef KILN_SEARCH_H
#define KILN_SEARCH_H

#ifdef __cplusplus
extern "C" {
#endif

struct prefix_entry {
  char *prefix;              /* copy owned by the entry (xstrdup) */
  struct prefix_entry *next; /* following entry; null for the last */
};

struct path_prefix {
  struct prefix_entry *entries; /* first entry; null while empty */
  int max_prefix_len;           /* longest prefix ever added; only grows;
                                   0 when empty; INT_MAX stands for any
                                   longer prefix */
};

typedef struct prefix_entry prefix_entry;
typedef struct path_prefix path_prefix;

/* Turn the trace lines of find_a_file() and prefix_from_string() on
 * (nonzero) or off. Off at start; read anew at every trace point. The
 * lines go to stderr, write failures ignored:
 *   "Convert string '<text>' into prefixes, separator = ':'\n"
 *   "  - add prefix: <entry>\n"               one per element
 *   "Looking for '<name>'\n"
 *   "  - found: absolute path\n"
 *   "  - failed to locate using absolute path\n"
 *   "  - failed: no entries in prefix list\n" nothing found, empty list
 * A search that finds nothing in a non-empty list prints only its
 * "Looking for" line. */
void find_file_set_debug(int on);

/* Search `list` for `name` (not null) with the access(2) mode `mode`
 * (4 read, 2 write, 1 execute, 0 existence). An absolute name is only
 * tested with access() and the list is not consulted: it is returned even
 * when it names a directory. Any other name is joined directly behind
 * each prefix in order; a candidate that stat() cannot see (missing, a
 * loop, an unsearchable directory), a directory, or one that fails the
 * access() test counts as absent. Returns the first path found as a new
 * text from xmalloc() (free() it), or null. Makes one allocation, sized
 * from max_prefix_len, for all candidates. */
char *find_a_file(const struct path_prefix *list, const char *name, int mode);

/* Append a copy (xstrdup) of `prefix`, stored exactly as given: the
 * caller adds the trailing '/' a directory needs. Duplicates are kept.
 * Walks the list to its end. */
void add_prefix(struct path_prefix *list, const char *prefix);

/* Put a copy of `prefix` in front of every entry. */
void add_prefix_begin(struct path_prefix *list, const char *prefix);

/* Common worker: at the front when `first` is nonzero, else at the end. */
void do_add_prefix(struct path_prefix *list, const char *prefix, int first);

/* Append one entry per ':'-separated element of `text` (not null): an
 * empty element becomes "./", an element not ending in '/' gets one;
 * nothing else is normalised or tested. The empty text is one empty
 * element. Same entries as add_prefix() of each element in turn, but
 * linear in the length of `text` however long the list already is. */
void prefix_from_string(const char *text, struct path_prefix *list);

/* prefix_from_string() on the value of environment variable `name`; does
 * nothing when the variable is not set (an empty value adds "./"). */
void prefix_from_env(const char *name, struct path_prefix *list);

#ifdef __cplusplus
}
#endif

#endif /* KILN_SEARCH_H */
