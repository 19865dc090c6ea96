// Reading, writing and listing files in tests. Needs nothing but the C and
// C++ libraries, except that a file that cannot be written is reported as
// a test failure.
#ifndef KILN_TESTS_FILES_H
#define KILN_TESTS_FILES_H

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kiln_test {

// The whole content of the file at `path`, byte for byte; empty when it
// cannot be opened.
inline std::string read_file(const std::string &path) {
  std::string text;
  if (FILE *file = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
      text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

// A new file at `path` holding exactly `text`, with permissions `mode`.
// The name is removed first and the file made anew: an existing entry that
// is a symbolic link (an installed plug-in entry, say) is replaced, never
// written through. A file that cannot be made or written fails the test.
inline void write_file(const std::string &path, std::string_view text,
                       mode_t mode = 0644) {
  unlink(path.c_str());
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot make " << path << ": " << std::strerror(errno);
    return;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  EXPECT_TRUE(written && closed) << "cannot write " << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

// The names in the directory `path` ("." and ".." left out), sorted; empty
// when it cannot be read.
inline std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *dir = opendir(path.c_str())) {
    while (const dirent *e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.emplace_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kiln_test

#endif  // KILN_TESTS_FILES_H
