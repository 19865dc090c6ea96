// Where the test programs' temporary directories lie: in the build tree,
// so that a run stopped before their destructors (SIGINT, SIGKILL, a time
// limit) leaves nothing behind in /tmp.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A child makes a directory and is killed before its destructor runs: the
// directory is left under tmp/ of the build directory that CTest names.
TEST(TestTempDir, KilledRunLeavesItInTheBuildTree) {
  const char *build = std::getenv("KILN_TEST_BINARY_DIR");
  ASSERT_NE(build, nullptr) << "run by CTest, which sets KILN_TEST_BINARY_DIR";
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipe_fds[0]);
    kiln_test::TempDir dir("killed");
    std::string path = dir.path() + "\n";
    if (write(pipe_fds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) _exit(1);
    raise(SIGKILL);
  }
  close(pipe_fds[1]);
  std::string path;
  char c;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') path += c;
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::is_directory(path)) << path;
  EXPECT_EQ(fs::path(path).parent_path(), fs::canonical(fs::path(build) / "tmp")) << path;
  kiln_test::TempDir::remove_tree(path);
}

}  // namespace
