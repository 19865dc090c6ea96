/*
 * search_list - find programs along PATH with a search list.
 *
 *   search_list NAME...
 *
 * Builds a list of directory prefixes from PATH (an empty element stands
 * for the current directory), then prints for each NAME the first
 * executable regular file found, or "NAME: not found". Exits with 1 when
 * a name was not found.
 *
 * Build against an installed Kiln:
 *   cc -o search_list search_list.c $(pkg-config --cflags --libs kiln)
 */
#define _POSIX_C_SOURCE 200809L

#include <kiln/search.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Lists are never released: a static list stays reachable until exit. */
static struct path_prefix list;

int main(int argc, char **argv) {
  /* One entry per ':'-separated element, each ending in '/'. */
  prefix_from_env("PATH", &list);
  int missing = 0;
  for (int i = 1; i < argc; ++i) {
    /* Directories and files without execute permission count as absent;
     * an absolute name is tested as it is. */
    char *found = find_a_file(&list, argv[i], X_OK);
    if (found == NULL) {
      printf("%s: not found\n", argv[i]);
      missing = 1;
      continue;
    }
    printf("%s\n", found);
    free(found);
  }
  return missing;
}
