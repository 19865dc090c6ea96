// A fresh temporary directory tree per test, for behaviour that is about
// real files, directories and symbolic links. The tree is removed when the
// test ends, and the working directory is restored.
#ifndef KILN_TESTS_TEMP_TREE_H
#define KILN_TESTS_TEMP_TREE_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

namespace kiln_test {

class TempTree : public ::testing::Test {
 protected:
  // `tag` names the tree's directory, to tell the suites' leftovers apart.
  explicit TempTree(std::string tag) : tag_(std::move(tag)) {}

  void SetUp() override {
    dir_.emplace(tag_);
    // Canonical, so that expected canonical paths can be spelled from it.
    root_ = dir_->path();
    saved_cwd_ = std::filesystem::current_path();
  }

  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    dir_.reset();
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(root_, ec)) << root_ << " was not removed";
  }

  // '@' in a template stands for the tree's root directory.
  std::string at(std::string_view tmpl) const {
    std::string out;
    for (char c : tmpl) {
      if (c == '@')
        out += root_;
      else
        out += c;
    }
    return out;
  }

  // An empty regular file `rel` (below the root) with permissions `mode`.
  void file(std::string_view rel, int mode) {
    namespace fs = std::filesystem;
    std::string p = at("@/") + std::string(rel);
    fs::create_directories(fs::path(p).parent_path());
    fs::remove(p);  // a new file, never one reached through a link
    FILE *f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr) << p;
    std::fclose(f);
    ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
  }

  // A sparse regular file `rel` of `size` bytes with permissions `mode`: no
  // data is written, so it costs no space where the file system keeps
  // holes. An empty text, or why the file system refused the size.
  std::string sparse_file(std::string_view rel, int mode, off_t size) {
    namespace fs = std::filesystem;
    std::string p = at("@/") + std::string(rel);
    fs::create_directories(fs::path(p).parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) return std::string("open: ") + std::strerror(errno);
    std::string why;
    if (::ftruncate(fd, size) != 0)
      why = std::string("ftruncate: ") + std::strerror(errno);
    ::close(fd);
    if (why.empty() && chmod(p.c_str(), mode) != 0)
      why = std::string("chmod: ") + std::strerror(errno);
    return why;
  }

  void dir(std::string_view rel) {
    std::filesystem::create_directories(at("@/") + std::string(rel));
  }

  // A symbolic link `rel` (below the root) to the template `target`.
  void link(std::string_view target, std::string_view rel) {
    namespace fs = std::filesystem;
    std::string p = at("@/") + std::string(rel);
    fs::create_directories(fs::path(p).parent_path());
    fs::create_symlink(at(target), p);
  }

  std::string root_;

 private:
  std::string tag_;
  std::optional<TempDir> dir_;
  std::filesystem::path saved_cwd_;
};

}  // namespace kiln_test

#endif  // KILN_TESTS_TEMP_TREE_H
