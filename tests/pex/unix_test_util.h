// Shared pieces of the POSIX backend tests: a fresh directory per test,
// descriptor and child bookkeeping, and redirection of the test's own
// standard descriptors.
#ifndef KILN_TESTS_PEX_UNIX_TEST_UTIL_H
#define KILN_TESTS_PEX_UNIX_TEST_UTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_status.h"

namespace kiln_test {

// The helper program built beside the tests (see helpers/pex_child.cc).
inline const char *child_path() { return KILN_PEX_CHILD; }

inline bool exists(const std::string &path) {
  return access(path.c_str(), F_OK) == 0;
}

// Everything read from `fd` until end of file (interrupted reads resumed).
inline std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Open descriptors of this process; with `inheritable_only`, only those
// without close-on-exec, i.e. the ones a child would receive.
inline std::set<int> open_fds(bool inheritable_only = false) {
  std::set<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return fds;
  while (const dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.')
      continue;
    int fd = std::atoi(entry->d_name);
    if (fd == dirfd(dir))
      continue;
    if (inheritable_only && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0)
      continue;
    fds.insert(fd);
  }
  closedir(dir);
  return fds;
}

// Parses the helper's "fds" listing.
inline std::set<int> parse_fds(const std::string &listing) {
  std::set<int> fds;
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos)
      end = listing.size();
    fds.insert(std::atoi(listing.substr(at, end - at).c_str()));
    at = end + 1;
  }
  return fds;
}

// What a child should hold: its three standard descriptors plus what this
// process leaves inheritable.
inline std::set<int> expected_child_fds() {
  std::set<int> fds = open_fds(true);
  fds.insert({0, 1, 2});
  return fds;
}

inline bool is_open(int fd) { return fcntl(fd, F_GETFD) >= 0; }

inline bool has_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// Stand-ins for the backend's vfork and sleep seams. The vfork fails with
// EAGAIN the next `vfork_failures_left` times (every time while it is
// negative) and counts its attempts; the sleep records what it was asked
// for and takes no time.
inline int vfork_attempts = 0;
inline int vfork_failures_left = 0;
inline int fail_some_vforks() {
  ++vfork_attempts;
  if (vfork_failures_left == 0)
    return 0;
  if (vfork_failures_left > 0)
    --vfork_failures_left;
  return EAGAIN;
}

inline std::vector<unsigned> sleeps;
inline unsigned record_sleep(unsigned seconds) {
  sleeps.push_back(seconds);
  return 0;
}

// Points one of this process's standard descriptors at a file for the
// lifetime of the object, and back again afterwards.
class Redirect {
 public:
  Redirect(int fd, const std::string &path) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, fd);
    close(file);
  }
  ~Redirect() {
    std::fflush(nullptr);
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
    } else {
      close(fd_);
    }
  }
  Redirect(const Redirect &) = delete;
  Redirect &operator=(const Redirect &) = delete;

 private:
  int fd_;
  int saved_;
};

// A fresh directory for each test, and the checks every backend test ends
// with: no descriptor left open that the test did not hold at its start,
// and no child left unreaped.
class PexUnixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("pexunix");
    dir_ = temp_->path();
    fds_at_start_ = open_fds();
  }

  void TearDown() override {
    EXPECT_EQ(open_fds(), fds_at_start_) << "descriptors leaked or lost";
    int status;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child is left over";
    EXPECT_EQ(errno, ECHILD);
    temp_.reset();
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  // The names in the test's directory, sorted.
  std::vector<std::string> entries() const { return list_dir(dir_); }

  std::optional<TempDir> temp_;
  std::string dir_;
  std::set<int> fds_at_start_;
};

// An argument vector that owns its texts.
class Argv {
 public:
  Argv(std::initializer_list<std::string> args) : texts_(args) {
    for (std::string &text : texts_)
      pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  Argv(const Argv &) = delete;
  Argv &operator=(const Argv &) = delete;
  char *const *get() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char *> pointers_;
};

}  // namespace kiln_test

#endif  // KILN_TESTS_PEX_UNIX_TEST_UTIL_H
