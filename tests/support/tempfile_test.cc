// Temporary directory choice and temporary files.
//
// The directory is cached once per process, so every case that calls
// choose_tmpdir() or make_temp_file() runs in a forked child of a test
// process that never calls them itself.
//
// The tests run as root, for whom access() grants read, write and search on
// any directory whatever its mode; a candidate is made unusable by being
// missing, empty or a regular file without execute permission instead, and
// the one test about the permission bits drops to an ordinary user in its
// child.

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/support.h"
#include "support/support_internal.h"
#include "tests/support/child.h"

namespace {

namespace fs = std::filesystem;
using kiln_test::emit;
using kiln_test::run_in_child;

// A fresh directory per test with two usable directories "a" and "b" and a
// regular file "file" (mode 0600). It must hold only those when the test
// ends: each test removes the temporary files it made, and a leftover one
// shows up as a failure.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "kiln-support-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    root_ = pattern;
    a_ = root_ + "/a";
    b_ = root_ + "/b";
    file_ = root_ + "/file";
    missing_ = root_ + "/missing";
    ASSERT_TRUE(fs::create_directory(a_));
    ASSERT_TRUE(fs::create_directory(b_));
    FILE *f = std::fopen(file_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(chmod(file_.c_str(), 0600), 0);
  }

  void TearDown() override {
    if (root_.empty())
      return;
    std::vector<std::string> left;
    for (const auto &entry : fs::recursive_directory_iterator(root_)) {
      const std::string p = entry.path().string();
      if (p != a_ && p != b_ && p != file_)
        left.push_back(p);
    }
    EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
    std::error_code ec;
    fs::remove_all(root_, ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  // Sets (or, for nullopt, unsets) the three variables; for children only.
  static void set_env(const std::optional<std::string> (&values)[3]) {
    static const char *const names[] = {"TMPDIR", "TMP", "TEMP"};
    for (int i = 0; i < 3; ++i) {
      if (values[i] ? setenv(names[i], values[i]->c_str(), 1) != 0
                    : unsetenv(names[i]) != 0)
        emit("setenv failed");
    }
  }

  // Checks that `name` is dir + "cc" + six characters from mkstemps +
  // suffix and names a new, empty, owner-only regular file; removes it.
  static void check_and_remove(const std::string &name, const std::string &dir,
                               const std::string &suffix) {
    SCOPED_TRACE("name " + name);
    ASSERT_EQ(name.size(), dir.size() + 8 + suffix.size());
    EXPECT_EQ(name.compare(0, dir.size() + 2, dir + "cc"), 0);
    for (size_t i = dir.size() + 2; i < dir.size() + 8; ++i)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(name[i])))
          << "character " << i;
    EXPECT_EQ(name.substr(dir.size() + 8), suffix);
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(unlink(name.c_str()), 0);
  }

  std::string root_, a_, b_, file_, missing_;
};

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
       start = nl + 1)
    result.push_back(text.substr(start, nl - start));
  return result;
}

// What the fixed candidates give on this machine.
std::string fixed_choice() {
  for (const char *dir : {"/tmp", "/var/tmp", "/usr/tmp"})
    if (access(dir, R_OK | W_OK | X_OK) == 0)
      return std::string(dir) + "/";
  return "./";
}

TEST_F(TempFileTest, ChoosesFirstUsableCandidate) {
  struct Row {
    const char *label;
    std::optional<std::string> env[3];  // TMPDIR, TMP, TEMP
    std::string want;
  };
  const std::nullopt_t unset = std::nullopt;
  const Row rows[] = {
      {"TMPDIR usable", {a_, b_, b_}, a_ + "/"},
      {"trailing slash kept, one added", {a_ + "/", unset, unset}, a_ + "//"},
      {"TMPDIR a file, TMP unset, TEMP usable", {file_, unset, b_}, b_ + "/"},
      {"TMPDIR empty", {"", a_, unset}, a_ + "/"},
      {"TMPDIR missing, TMP a file", {missing_, file_, b_}, b_ + "/"},
      {"nothing set", {unset, unset, unset}, fixed_choice()},
      {"nothing usable", {missing_, file_, ""}, fixed_choice()},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    auto r = run_in_child([&row] {
      set_env(row.env);
      emit(choose_tmpdir());
    });
    EXPECT_EQ(r.how, "exit 0");
    EXPECT_EQ(r.out, row.want + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(TempFileTest, MakesEmptyOwnerOnlyFilesWithTheSuffixIntact) {
  // A suffix that holds X's of its own must come back unchanged.
  const char *suffixes[] = {".o", nullptr, "", "XXXXXX.s"};
  auto r = run_in_child([this, &suffixes] {
    setenv("TMPDIR", a_.c_str(), 1);
    for (const char *suffix : suffixes) {
      char *name = make_temp_file(suffix);
      emit(name);
      free(name);
    }
  });
  ASSERT_EQ(r.how, "exit 0");
  EXPECT_EQ(r.err, "");
  auto names = lines(r.out);
  ASSERT_EQ(names.size(), std::size(suffixes));
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j)
      EXPECT_NE(names[i], names[j]);
  for (size_t i = 0; i < names.size(); ++i)
    check_and_remove(names[i], a_ + "/", suffixes[i] ? suffixes[i] : "");
}

TEST_F(TempFileTest, DirectoryIsChosenOncePerProcess) {
  auto r = run_in_child([this] {
    setenv("TMPDIR", a_.c_str(), 1);
    const char *first = choose_tmpdir();
    emit(first);
    // Neither a new TMPDIR nor the loss of the old one moves the choice.
    setenv("TMPDIR", b_.c_str(), 1);
    const char *second = choose_tmpdir();
    emit(second == first ? "same pointer" : "new pointer");
    char *name = make_temp_file(".t");
    emit(name);
    free(name);
  });
  ASSERT_EQ(r.how, "exit 0");
  auto out = lines(r.out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], a_ + "/");
  EXPECT_EQ(out[1], "same pointer");
  check_and_remove(out[2], a_ + "/", ".t");
}

// native-only: qemu-user adds its own line about the signal death to standard
// error.
TEST_F(TempFileTest, FileThatCannotBeMadeIsReportedAndAborts) {
  const std::string gone = root_ + "/gone";
  const std::string long_suffix(64 * 1024, 's');
  struct Row {
    const char *label;
    std::string dir;      // TMPDIR
    bool remove_dir;      // removed after the choice was cached
    const char *suffix;
    std::string reason;
  };
  const Row rows[] = {
      {"directory removed after it was chosen", gone, true, ".o",
       std::strerror(ENOENT)},
      {"suffix of 64 KiB", a_, false, long_suffix.c_str(),
       std::strerror(ENAMETOOLONG)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    auto r = run_in_child([&row] {
      if (row.remove_dir && mkdir(row.dir.c_str(), 0700) != 0)
        emit("mkdir failed");
      setenv("TMPDIR", row.dir.c_str(), 1);
      choose_tmpdir();
      if (row.remove_dir && rmdir(row.dir.c_str()) != 0)
        emit("rmdir failed");
      make_temp_file(row.suffix);
      emit("returned");
    });
    EXPECT_EQ(r.how, "signal " + std::to_string(SIGABRT));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Cannot create temporary file in " + row.dir + "/: " +
                         row.reason + "\n");
  }
}

// A directory is usable only with read, write and search permission
// together: one lacking any of the three is passed over for the next
// candidate. As root the child first becomes the unprivileged user "nobody"
// (65534), who owns the directories, since root passes every such check.
TEST_F(TempFileTest, DirectoryNeedsReadWriteAndSearchPermission) {
  const bool root = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  // The unprivileged user must be able to reach the candidates.
  ASSERT_EQ(chmod(root_.c_str(), 0711), 0) << std::strerror(errno);

  struct Row {
    const char *label;
    const char *dir;
    mode_t mode;
    bool usable;
  };
  const Row rows[] = {
      {"rwx", "rwx", 0700, true},       {"no read", "wx", 0300, false},
      {"no write", "rx", 0500, false},  {"no search", "rw", 0600, false},
      {"none", "none", 0000, false},    {"group and other only", "go", 0077,
                                         false},
  };
  std::vector<std::string> made;
  for (const Row &row : rows) {
    const std::string dir = root_ + "/" + row.dir;
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << std::strerror(errno);
    made.push_back(dir);
    if (root) {
      ASSERT_EQ(chown(dir.c_str(), kNobody, kNogroup), 0)
          << std::strerror(errno);
    }
    ASSERT_EQ(chmod(dir.c_str(), row.mode), 0) << std::strerror(errno);
  }
  if (root) {
    ASSERT_EQ(chown(b_.c_str(), kNobody, kNogroup), 0) << std::strerror(errno);
  }

  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const std::string dir = root_ + "/" + row.dir;
    auto r = run_in_child([&] {
      if (root && (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 ||
                   setuid(kNobody) != 0)) {
        emit("cannot drop privileges");
        return;
      }
      setenv("TMPDIR", dir.c_str(), 1);
      setenv("TMP", b_.c_str(), 1);
      unsetenv("TEMP");
      emit(choose_tmpdir());
    });
    EXPECT_EQ(r.how, "exit 0");
    EXPECT_EQ(r.out, (row.usable ? dir : b_) + "/\n");
    EXPECT_EQ(r.err, "");
  }

  // Back to a mode the fixture can walk and remove.
  for (const std::string &dir : made) {
    EXPECT_EQ(chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(rmdir(dir.c_str()), 0) << dir << ": " << std::strerror(errno);
  }
}

TEST(TmpdirFirstUsable, TakesFirstPassingCandidateElseDot) {
  const char *cwd_candidates[] = {nullptr, "", "/nonexistent-kiln-dir", "."};
  EXPECT_EQ(kiln::tmpdir_first_usable(cwd_candidates, 4), cwd_candidates[3]);
  // The very pointer of the first usable candidate comes back, so the caller
  // copies the caller's text, not a look-alike.
  const char *two_usable[] = {nullptr, "/", "."};
  EXPECT_EQ(kiln::tmpdir_first_usable(two_usable, 3), two_usable[1]);

  // None usable (including when there are none at all): ".", untested.
  const char *none_usable[] = {nullptr, "", "/nonexistent-kiln-dir",
                               "/proc/self/status"};
  EXPECT_STREQ(kiln::tmpdir_first_usable(none_usable, 4), ".");
  EXPECT_STREQ(kiln::tmpdir_first_usable(nullptr, 0), ".");
}

}  // namespace
