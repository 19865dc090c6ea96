// A fresh directory, removed with everything in it when the object goes:
// under tmp/ of the test's build directory (KILN_TEST_BINARY_DIR, which
// CTest sets), else under the temporary directory ($TMPDIR, else /tmp). A
// run stopped before the destructors ran (SIGINT, SIGKILL, a test's time
// limit) so leaves its directories in the build tree, not in /tmp.
#ifndef KILN_TESTS_TEMP_DIR_H
#define KILN_TESTS_TEMP_DIR_H

#include <ftw.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/files.h"

namespace kiln_test {

class TempDir {
 public:
  // `tag` names the directory (kiln-<tag>-XXXXXX), to tell the suites'
  // leftovers apart. A directory that cannot be made ends the program: no
  // test can go on without it.
  explicit TempDir(const std::string &tag) {
    std::string pattern = (base() / ("kiln-" + tag + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "mkdtemp %s: %s\n", pattern.c_str(), std::strerror(errno));
      std::abort();
    }
    // Canonical (the programs under test resolve symbolic links, so
    // expected paths must too).
    path_ = std::filesystem::canonical(pattern).string();
  }
  ~TempDir() { remove_tree(path_); }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // The directory the temporary directories are made in (made first when
  // it is missing).
  static std::filesystem::path base() {
    const char *build = std::getenv("KILN_TEST_BINARY_DIR");
    if (build == nullptr || *build == '\0') return std::filesystem::temp_directory_path();
    std::filesystem::path dir = std::filesystem::path(build) / "tmp";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "mkdir %s: %s\n", dir.c_str(), std::strerror(errno));
      std::abort();
    }
    return dir;
  }

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  // Names in the directory or its subdirectory `sub`, sorted; for checking
  // that nothing was left.
  std::vector<std::string> list(const std::string &sub = "") const {
    return list_dir(path_ + "/" + sub);
  }

  // Removes `path` and everything below it: contents before their
  // directory, symbolic links removed, not followed. An entry that cannot
  // be removed is passed over, so that the rest still goes.
  static void remove_tree(const std::string &path) {
    nftw(path.c_str(),
         [](const char *p, const struct stat *, int, FTW *) {
           std::remove(p);
           return 0;
         },
         16, FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string path_;
};

}  // namespace kiln_test

#endif  // KILN_TESTS_TEMP_DIR_H
