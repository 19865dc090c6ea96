// Ordered lists of directory prefixes, built from ':'-separated texts, and
// the search of such a list for a file with a given access mode.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "search/search.h"
#include "support/support.h"

namespace {

// Trace switch: off at start, read anew at every trace point.
bool find_file_debug = false;

constexpr char kListSeparator = ':';

// max_prefix_len is a signed 32-bit field; a longer prefix is recorded as
// INT_MAX rather than wrapping to a negative length that would undersize
// every later search buffer. No path of that length can name a file.
int clamp_length(std::size_t len) {
  return len > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                 : static_cast<int>(len);
}

// Records the prefix's length, then makes its entry (not yet linked).
prefix_entry *make_entry(path_prefix *list, const char *prefix) {
  int len = clamp_length(std::strlen(prefix));
  if (len > list->max_prefix_len) list->max_prefix_len = len;
  auto *entry = static_cast<prefix_entry *>(xmalloc(sizeof(prefix_entry)));
  entry->prefix = xstrdup(prefix);
  entry->next = nullptr;
  return entry;
}

// The link that points past the last entry: `entries` itself for an empty
// list, else the last entry's `next`.
prefix_entry **end_link(path_prefix *list) {
  prefix_entry **link = &list->entries;
  while (*link != nullptr) link = &(*link)->next;
  return link;
}

}  // namespace

void find_file_set_debug(int on) { find_file_debug = on != 0; }

void do_add_prefix(path_prefix *list, const char *prefix, int first) {
  prefix_entry **link = first != 0 ? &list->entries : end_link(list);
  prefix_entry *entry = make_entry(list, prefix);
  entry->next = *link;
  *link = entry;
}

void add_prefix(path_prefix *list, const char *prefix) {
  do_add_prefix(list, prefix, 0);
}

void add_prefix_begin(path_prefix *list, const char *prefix) {
  do_add_prefix(list, prefix, 1);
}

void prefix_from_string(const char *text, path_prefix *list) {
  std::string_view rest(text);
  // Room for the longest element, an added '/' and the NUL; "./" and its
  // NUL fit as well.
  char *work = static_cast<char *>(xmalloc(rest.size() + 3));

  if (find_file_debug)
    std::fprintf(stderr,
                 "Convert string '%s' into prefixes, separator = '%c'\n", text,
                 kListSeparator);

  // Each new entry goes where add_prefix() would put it, behind the last
  // one; the end is found once so that n elements cost O(n), not O(n^2).
  prefix_entry **link = end_link(list);
  for (;;) {
    std::size_t sep = rest.find(kListSeparator);
    std::string_view element = rest.substr(0, sep);
    std::size_t len = element.size();
    if (len == 0) {
      work[len++] = '.';
      work[len++] = '/';
    } else {
      std::memcpy(work, element.data(), len);
      if (work[len - 1] != '/') work[len++] = '/';
    }
    work[len] = '\0';

    if (find_file_debug) std::fprintf(stderr, "  - add prefix: %s\n", work);

    prefix_entry *entry = make_entry(list, work);
    *link = entry;
    link = &entry->next;

    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  std::free(work);
}

void prefix_from_env(const char *name, path_prefix *list) {
  const char *value = std::getenv(name);
  if (value != nullptr) prefix_from_string(value, list);
}

char *find_a_file(const path_prefix *list, const char *name, int mode) {
  if (find_file_debug) std::fprintf(stderr, "Looking for '%s'\n", name);

  std::size_t name_len = std::strlen(name);
  std::size_t room =
      list->max_prefix_len > 0 ? static_cast<std::size_t>(list->max_prefix_len)
                               : 0;
  // Every candidate of this list fits: the longest prefix and the name.
  char *path = static_cast<char *>(xmalloc(room + name_len + 1));

  if (name[0] == '/') {
    if (access(name, mode) == 0) {
      std::memcpy(path, name, name_len + 1);
      if (find_file_debug) std::fprintf(stderr, "  - found: absolute path\n");
      return path;
    }
    if (find_file_debug)
      std::fprintf(stderr, "  - failed to locate using absolute path\n");
  } else {
    for (const prefix_entry *e = list->entries; e != nullptr; e = e->next) {
      std::size_t prefix_len = std::strlen(e->prefix);
      // Only a prefix beyond INT_MAX bytes (see clamp_length) or a list
      // whose fields were set by hand can be longer than the room; such a
      // candidate cannot name a file, so it counts as absent.
      if (prefix_len > room) continue;
      std::memcpy(path, e->prefix, prefix_len);
      std::memcpy(path + prefix_len, name, name_len + 1);

      struct stat st;
      if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (access(path, mode) == 0) return path;
    }
  }

  if (find_file_debug && list->entries == nullptr)
    std::fprintf(stderr, "  - failed: no entries in prefix list\n");
  std::free(path);
  return nullptr;
}
