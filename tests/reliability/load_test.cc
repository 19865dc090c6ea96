// Load: 2,000 archive jobs through kiln-ar, 64 at a time, against the host's
// ar with a stub plug-in. Every archive must hold exactly its members, every
// exit status must be right, no tool may see a stray descriptor or outlive
// its wrapper, and nothing may be left in the temporary directory. A few
// tools die by SIGKILL: only their own jobs fail, each with the wrapper's
// signal message.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rel_util.h"

namespace {

constexpr int kJobs = 2000;
// The load loop starts wrappers only while fewer than this many are uncollected.
constexpr int kParallel = 64;

// Picks jobs 17, 267, 517 and so on up to 1767, eight in 2000. The count of killed jobs expected
// at the end rests on this rule and on kJobs, so change them together.
bool killed_job(int i) { return i % 250 == 17; }

// Members of a System V / GNU archive, by name, without the symbol and
// long-name tables; an empty map when the file is not an archive.
std::map<std::string, std::string> archive_members(const std::string &bytes) {
  std::map<std::string, std::string> members;
  if (bytes.compare(0, 8, "!<arch>\n") != 0) return members;
  std::size_t at = 8;
  while (at + 60 <= bytes.size()) {
    std::string name = bytes.substr(at, 16);
    // A header is 60 bytes: name at 0, decimal size at 48, end mark at 58. stoul stops at the
    // blanks that pad the size, and throws if the field has no digits.
    const std::size_t size = std::stoul(bytes.substr(at + 48, 10));
    if (bytes.compare(at + 58, 2, "`\n") != 0) return {};
    // For an all-blank name the search gives npos, and npos + 1 wraps to 0, leaving an empty
    // string; hence the emptiness check before back() below.
    name.resize(name.find_last_not_of(' ') + 1);
    if (name != "/" && name != "//") {
      // GNU ar ends short names with a slash, so "a17.o/" becomes "a17.o". The two tables have to
      // be ruled out first, since their names are slashes alone.
      if (!name.empty() && name.back() == '/') name.pop_back();
      // A repeated name keeps only the last member's data, and a member cut short by the end of
      // the file yields a shorter text.
      members[name] = bytes.substr(at + 60, size);
    }
    // Members start on even offsets: a 17-byte member moves on by 60 + 17 + 1 = 78.
    at += 60 + size + (size % 2);
  }
  return members;
}

// native-only: qemu-user does not implement prctl(PR_SET_CHILD_SUBREAPER).
TEST(Load, TwoThousandArchiveJobsSixtyFourAtOnce) {
  kiln_test::TempDir dir{"rel"};
  rel::InstallTree tree(dir / "tc", KILN_REL_AR, "kiln-ar", KILN_REL_STUB_PLUGIN);
  rel::copy_file(KILN_REL_AR_SHIM, tree.tool_dir + "/ar", 0755);
  for (const char *sub : {"in", "out", "logs", "tmp", "empty"})
    rel::make_dirs(dir / sub);
  for (int i = 0; i < kJobs; ++i) {
    // The two texts differ in length by one byte, so in every job exactly one member needs the
    // padding byte. The job number in them exposes members swapped between jobs.
    rel::write_file(dir / ("in/a" + std::to_string(i) + ".o"),
                    "job " + std::to_string(i) + " member a\n");
    rel::write_file(dir / ("in/b" + std::to_string(i) + ".o"),
                    "job " + std::to_string(i) + " member bb\n");
  }
  const std::vector<std::string> env_strings = rel::wrapper_env(
      {"TMPDIR=" + (dir / "tmp"), "PATH=" + (dir / "empty")});
  std::vector<std::string> killed_strings = env_strings;
  killed_strings.push_back("REL_SHIM_SIGNAL=9");
  // The result borrows the strings' buffers, so the vector passed in must outlive it and stay
  // unmodified.
  auto pointers = [](const std::vector<std::string> &v) {
    std::vector<char *> p;
    p.reserve(v.size() + 1);
    for (const std::string &s : v) p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
  };
  const std::vector<char *> env = pointers(env_strings);
  const std::vector<char *> killed_env = pointers(killed_strings);

  // Tools whose wrapper ended before them would be handed to us.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto start = std::chrono::steady_clock::now();
  std::map<pid_t, int> running;
  std::vector<int> status(kJobs, -1);
  int next = 0, strays = 0;
  while (next < kJobs || !running.empty()) {
    // Refills the free slots before waiting, then the code below collects one child per pass.
    while (next < kJobs && static_cast<int>(running.size()) < kParallel) {
      const int i = next++;
      const std::string n = std::to_string(i);
      std::vector<std::string> args = {tree.wrapper, "rcs",
                                       dir / ("out/lib" + n + ".a"),
                                       dir / ("in/a" + n + ".o"),
                                       dir / ("in/b" + n + ".o")};
      posix_spawn_file_actions_t fa;
      posix_spawn_file_actions_init(&fa);
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, (dir / ("logs/" + n + ".out")).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      posix_spawn_file_actions_addopen(&fa, 2, (dir / ("logs/" + n + ".err")).c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // File actions run in the order added. Closing everything from 3 up keeps this process's own
      // descriptors from the wrapper, so one that the shim reports did not come from here.
      posix_spawn_file_actions_addclosefrom_np(&fa, 3);
      std::vector<char *> argv = pointers(args);
      pid_t pid = -1;
      ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(),
                            const_cast<char *const *>(
                                killed_job(i) ? killed_env.data() : env.data())),
                0);
      posix_spawn_file_actions_destroy(&fa);
      // Nothing is waited for between the spawn and this entry, so even a wrapper that has already
      // exited is found by its pid.
      running[pid] = i;
    }
    int st = 0;
    const pid_t pid = waitpid(-1, &st, 0);
    ASSERT_GT(pid, 0) << std::strerror(errno);
    auto it = running.find(pid);
    // An unknown pid is an orphan handed over by the subreaper setting. It held no slot, so
    // nothing is erased.
    if (it == running.end()) {
      ++strays;
      continue;
    }
    status[it->second] = st;
    running.erase(it);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_TRUE(rel::no_children_left());
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(strays, 0) << "tools outlived their wrappers";
  std::printf("load: %d jobs, %d at once, %.2f s\n", kJobs, kParallel, seconds);
  RecordProperty("seconds", std::to_string(seconds));

  constexpr char killed_message[] = ".*/ar terminated with signal 9 \\[Killed\\]\n";
  int killed = 0;
  for (int i = 0; i < kJobs; ++i) {
    const std::string n = std::to_string(i);
    const std::string archive = dir / ("out/lib" + n + ".a");
    const std::string err = rel::read_file(dir / ("logs/" + n + ".err"));
    EXPECT_EQ(rel::read_file(dir / ("logs/" + n + ".out")), "") << "job " << i;
    if (killed_job(i)) {
      ++killed;
      // The status is the wrapper's own: it exits normally with 1 although its tool died by a
      // signal.
      EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 1)
          << "job " << i << ": " << rel::describe_status(status[i]);
      EXPECT_TRUE(rel::full_match(err, killed_message)) << "job " << i << ": " << err;
      // The shim raises the signal before it execs the real ar, so no archive was begun.
      EXPECT_FALSE(rel::exists(archive)) << "job " << i;
      continue;
    }
    ASSERT_EQ(status[i], 0) << "job " << i << ": " << rel::describe_status(status[i])
                            << ": " << err;
    EXPECT_EQ(err, "") << "job " << i;
    const std::map<std::string, std::string> want = {
        {"a" + n + ".o", "job " + n + " member a\n"},
        {"b" + n + ".o", "job " + n + " member bb\n"}};
    ASSERT_EQ(archive_members(rel::read_file(archive)), want) << "job " << i;
  }
  EXPECT_EQ(killed, 8);
  // With 8 jobs killed, exactly 1992 entries must remain.
  EXPECT_EQ(dir.list("out").size(), std::size_t(kJobs - killed))
      << "temporary files of ar left beside the archives";
  EXPECT_TRUE(dir.list("tmp").empty());
}

}  // namespace
