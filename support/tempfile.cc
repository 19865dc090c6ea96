// Temporary directory and file names.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <unistd.h>

#include "support/support.h"
#include "support/support_internal.h"

namespace {

// Chosen once; later changes to the environment or to the directories do
// not move temporary files elsewhere in the middle of a run.
char *cached_tmpdir = nullptr;

constexpr char kNameTemplate[] = "ccXXXXXX";
constexpr size_t kNameTemplateLength = sizeof kNameTemplate - 1;
static_assert(kNameTemplateLength == 8, "two 'c' and the six 'X' of mkstemps");

constexpr const char *kEnvCandidates[] = {"TMPDIR", "TMP", "TEMP"};
constexpr const char *kFixedCandidates[] = {"/tmp", "/var/tmp", "/usr/tmp"};
constexpr size_t kCandidateCount =
    std::size(kEnvCandidates) + std::size(kFixedCandidates);

}  // namespace

const char *kiln::tmpdir_first_usable(const char *const *candidates,
                                      size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // An unset variable is no candidate; an empty one fails access().
    if (candidates[i] != nullptr &&
        access(candidates[i], R_OK | W_OK | X_OK) == 0)
      return candidates[i];
  }
  return ".";
}

extern "C" {

const char *choose_tmpdir(void) {
  if (cached_tmpdir != nullptr)
    return cached_tmpdir;

  const char *candidates[kCandidateCount];
  size_t count = 0;
  for (const char *var : kEnvCandidates)
    candidates[count++] = std::getenv(var);
  for (const char *dir : kFixedCandidates)
    candidates[count++] = dir;
  const char *dir = kiln::tmpdir_first_usable(candidates, count);

  // Copied: the environment string may change or go away later. The '/' is
  // added even after a trailing one, so names are always dir + '/' + file.
  const size_t len = std::strlen(dir);
  char *chosen = static_cast<char *>(xmalloc(len + 2));
  std::memcpy(chosen, dir, len);
  chosen[len] = '/';
  chosen[len + 1] = '\0';
  cached_tmpdir = chosen;
  return cached_tmpdir;
}

char *make_temp_file(const char *suffix) {
  const char *dir = choose_tmpdir();
  const size_t dir_len = std::strlen(dir);
  const size_t suffix_len = suffix != nullptr ? std::strlen(suffix) : 0;

  const size_t size = dir_len + kNameTemplateLength + suffix_len + 1;
  char *name = static_cast<char *>(xmalloc(size));
  std::memcpy(name, dir, dir_len);
  std::memcpy(name + dir_len, kNameTemplate, kNameTemplateLength);
  if (suffix_len != 0)
    std::memcpy(name + dir_len + kNameTemplateLength, suffix, suffix_len);
  name[dir_len + kNameTemplateLength + suffix_len] = '\0';

  // mkstemps() takes the suffix length as an int; a longer suffix could
  // never make a valid path name anyway, so it fails as one too long.
  int fd = -1;
  int saved_errno = ENAMETOOLONG;
  if (suffix_len <= static_cast<size_t>(INT_MAX)) {
    fd = mkstemps(name, static_cast<int>(suffix_len));
    saved_errno = errno;
  }
  if (fd < 0) {
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir,
                 std::strerror(saved_errno));
    std::abort();
  }
  // A descriptor that cannot be closed cleanly leaves the file's state in
  // doubt; there is no failure result to hand back, so stop here.
  if (close(fd) != 0)
    std::abort();
  return name;
}

}  // extern "C"
