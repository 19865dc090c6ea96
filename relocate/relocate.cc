// Install-relative prefixes: re-expresses a configured directory relative
// to the directory where the running program really lies, over component
// lists made by split_directories().
//
// Every failure, out of memory included, is a null result after releasing
// whatever the operation had allocated; nothing is printed.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "relocate/relocate_alloc.h"
#include "relocate/relocate_internal.h"

namespace kiln {

namespace {

// Candidate buffers for the PATH search up to this size live on the stack;
// larger ones (a long PATH) come from the heap.
constexpr std::size_t kStackCandidate = 4031;

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// Owner of one component list and its count.
class Components {
 public:
  Components() = default;
  Components(const Components &) = delete;
  Components &operator=(const Components &) = delete;
  ~Components() {
    if (dirs_ != nullptr) free_split_directories(dirs_);
  }

  [[nodiscard]] bool split(const char *path) {
    dirs_ = split_directories(path, &count_);
    return dirs_ != nullptr;
  }
  int count() const { return count_; }
  const char *operator[](int i) const { return dirs_[i]; }

 private:
  char **dirs_ = nullptr;
  int count_ = 0;
};

bool same_component(const char *a, const char *b) {
  return std::strcmp(a, b) == 0;
}

bool is_executable_file(const char *path) {
  if (access(path, X_OK) != 0) return false;
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Looks for the bare program name `name` along `path_value` (the value of
// PATH), building each candidate in `buf`, which holds the longest one.
// Returns true with the accepted candidate left in `buf`.
bool search_path(std::string_view path_value, const char *name,
                 std::size_t name_len, char *buf) {
  for (;;) {
    std::size_t colon = path_value.find(':');
    std::string_view element = path_value.substr(0, colon);
    char *end = buf;
    if (element.empty()) {
      *end++ = '.';
      *end++ = '/';
    } else {
      std::memcpy(end, element.data(), element.size());
      end += element.size();
      if (element.back() != '/') *end++ = '/';
    }
    std::memcpy(end, name, name_len + 1);
    if (is_executable_file(buf)) return true;
    if (colon == std::string_view::npos) return false;
    path_value.remove_prefix(colon + 1);
  }
}

}  // namespace

char **split_directories(const char *path, int *count) {
  std::size_t runs = 0;
  for (const char *p = path; *p != '\0'; ++p)
    if (*p == '/' && (p == path || p[-1] != '/')) ++runs;

  auto **dirs =
      static_cast<char **>(relocate_malloc((runs + 2) * sizeof(char *)));
  if (dirs == nullptr) return nullptr;

  int n = 0;
  auto store = [&](const char *start, const char *end) {
    std::size_t len = static_cast<std::size_t>(end - start);
    char *component = static_cast<char *>(relocate_malloc(len + 1));
    if (component == nullptr) return false;
    std::memcpy(component, start, len);
    component[len] = '\0';
    dirs[n++] = component;
    return true;
  };

  const char *start = path;
  const char *p = path;
  bool ok = true;
  while (ok && *p != '\0') {
    if (*p != '/') {
      ++p;
      continue;
    }
    while (*p == '/') ++p;
    ok = store(start, p);
    start = p;
  }
  if (ok && p != start) ok = store(start, p);

  dirs[n] = nullptr;
  if (!ok) {
    free_split_directories(dirs);
    return nullptr;
  }
  *count = n;
  return dirs;
}

void free_split_directories(char **dirs) {
  for (char **p = dirs; *p != nullptr; ++p) std::free(*p);
  std::free(dirs);
}

char *make_relative_prefix_1(const char *program_path, const char *bin_dir,
                             const char *prefix_dir, int resolve_path) {
  if (program_path == nullptr || bin_dir == nullptr || prefix_dir == nullptr)
    return nullptr;

  // A name without any '/' is looked up along PATH, as the shell would
  // have found it.
  char stack_candidate[kStackCandidate];
  HeapText heap_candidate;
  const char *program = program_path;
  const char *path_value =
      lbasename(program_path) == program_path ? std::getenv("PATH") : nullptr;
  if (path_value != nullptr) {
    std::size_t path_len = std::strlen(path_value);
    std::size_t name_len = std::strlen(program_path);
    // Longest candidate: the whole value as one element, an added '/', the
    // name and its NUL; "./" stands in for an empty value.
    std::size_t size = std::max<std::size_t>(path_len + 1, 2) + name_len + 1;
    char *candidate = stack_candidate;
    if (size > sizeof stack_candidate) {
      heap_candidate.reset(static_cast<char *>(relocate_malloc(size)));
      if (heap_candidate == nullptr) return nullptr;
      candidate = heap_candidate.get();
    }
    if (search_path(std::string_view(path_value, path_len), program_path,
                    name_len, candidate))
      program = candidate;
  }

  Components full;
  {
    HeapText full_path(resolve_path != 0 ? lrealpath(program)
                                         : relocate_strdup(program));
    if (full_path == nullptr || !full.split(full_path.get())) return nullptr;
  }
  Components bin;
  if (!bin.split(bin_dir)) return nullptr;

  // The program's directory: its full path without the file name.
  int prog_count = std::max(full.count() - 1, 0);

  if (prog_count == bin.count()) {
    int i = 0;
    while (i < prog_count && same_component(full[i], bin[i])) ++i;
    if (i == prog_count) return nullptr;  // installed in place
  }

  Components prefix;
  if (!prefix.split(prefix_dir)) return nullptr;

  int common = 0;
  int limit = std::min(bin.count(), prefix.count());
  while (common < limit && same_component(bin[common], prefix[common]))
    ++common;
  if (common == 0) return nullptr;

  int ups = bin.count() - common;
  std::size_t size = 1 + 3 * static_cast<std::size_t>(ups);
  for (int i = 0; i < prog_count; ++i) size += std::strlen(full[i]);
  for (int i = common; i < prefix.count(); ++i) size += std::strlen(prefix[i]);

  char *result = static_cast<char *>(relocate_malloc(size));
  if (result == nullptr) return nullptr;
  char *out = result;
  auto append = [&out](const char *text) {
    std::size_t len = std::strlen(text);
    std::memcpy(out, text, len);
    out += len;
  };
  for (int i = 0; i < prog_count; ++i) append(full[i]);
  for (int i = 0; i < ups; ++i) append("../");
  for (int i = common; i < prefix.count(); ++i) append(prefix[i]);
  *out = '\0';
  return result;
}

}  // namespace kiln

char *make_relative_prefix(const char *program_path, const char *bin_dir,
                           const char *prefix_dir) {
  return kiln::make_relative_prefix_1(program_path, bin_dir, prefix_dir, 1);
}

char *make_relative_prefix_ignore_links(const char *program_path,
                                        const char *bin_dir,
                                        const char *prefix_dir) {
  return kiln::make_relative_prefix_1(program_path, bin_dir, prefix_dir, 0);
}
