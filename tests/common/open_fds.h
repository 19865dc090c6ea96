// The open descriptors of the calling process, read from /proc/self/fd, for
// before/after comparisons in tests and for helper programs that report
// what they inherited. Needs nothing but the C and C++ libraries, so child
// helper programs can use it too.
#ifndef KILN_TESTS_OPEN_FDS_H
#define KILN_TESTS_OPEN_FDS_H

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kiln_test {

// Sorted; the descriptor of the directory stream used to read the list is
// left out. Empty when /proc/self/fd cannot be read.
inline std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (const dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

}  // namespace kiln_test

#endif  // KILN_TESTS_OPEN_FDS_H
