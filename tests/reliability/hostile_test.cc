// The library and the wrappers in hostile surroundings: standard
// descriptors closed, SIGCHLD ignored, signals blocked and ignored, a
// pipeline whose last stage exits early, a megabyte on each output, a
// temporary directory with spaces in its name or reached through a link.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "rel_util.h"
#include "support/support.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1024} * 1024;

// A three-stage pipeline: spew `bytes`, cat, cat into `out`. Returns 0 when
// it ran and every stage exited 0, else a code naming the failed step.
int three_stages(int init_flags, const std::string &out, std::size_t bytes,
                 const char *temp_base = nullptr) {
  pex_context *obj = pex_init(init_flags, "rel", temp_base);
  std::vector<std::string> spew = {KILN_REL_HELPER, "spew", "1",
                                   std::to_string(bytes)};
  std::vector<std::string> cat = {KILN_REL_HELPER, "cat"};
  int err = 0;
  if (pex_run(obj, 0, KILN_REL_HELPER, rel::argv_of(spew).data(), nullptr, nullptr,
              &err) != nullptr)
    return 20;
  if (pex_run(obj, 0, KILN_REL_HELPER, rel::argv_of(cat).data(), nullptr, nullptr,
              &err) != nullptr)
    return 21;
  if (pex_run(obj, PEX_FINAL, KILN_REL_HELPER, rel::argv_of(cat).data(),
              out.c_str(), nullptr, &err) != nullptr)
    return 22;
  int status[3] = {-1, -1, -1};
  if (!pex_get_status(obj, 3, status)) return 23;
  pex_free(obj);
  for (int s : status)
    if (s != 0) return 24;
  struct stat st;
  if (stat(out.c_str(), &st) != 0 || std::size_t(st.st_size) != bytes)
    return 25;
  return 0;
}

class Hostile : public ::testing::Test {
 protected:
  kiln_test::TempDir dir{"rel"};
};

// With 0, 1 or 2 closed, new pipes and files get those numbers unless the
// library moves them. Each stage must still see its own input and output,
// nothing may hang, and no descriptor may be left open afterwards.
TEST_F(Hostile, LibraryWithStandardDescriptorsClosed) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1}, {0, 1, 2}};
  for (const std::vector<int> &closed : cases) {
    for (int mode : {PEX_PIPES, 0}) {
      std::string name = "closed";
      for (int fd : closed) name += "-" + std::to_string(fd);
      name += mode == PEX_PIPES ? "-pipes" : "-files";
      SCOPED_TRACE(name);
      const std::string out = dir / name;
      const int status = rel::in_child([&] {
        for (int fd : closed) ::close(fd);
        const std::vector<int> before = rel::open_fds();
        const int rc = three_stages(mode, out, 300000, (dir / "t").c_str());
        if (rc != 0) return rc;
        if (rel::open_fds() != before) return 30;
        if (!rel::no_children_left()) return 31;
        return 0;
      });
      EXPECT_EQ(rel::describe_status(status), "exit 0");
    }
  }
}

// The wrappers run the tool with the descriptors they were given: a closed
// one stays closed for the tool, and no other descriptor reaches it.
TEST_F(Hostile, WrapperWithStandardDescriptorsClosed) {
  rel::InstallTree tree(dir / "tc", KILN_REL_NM, "kiln-nm", KILN_REL_STUB_PLUGIN);
  rel::copy_file(KILN_REL_HELPER, tree.tool_dir + "/nm", 0755);
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}};
  for (const std::vector<int> &closed : cases) {
    const std::string mark = dir / ("ran" + std::to_string(closed.size()) +
                                    std::to_string(closed[0]));
    SCOPED_TRACE(mark);
    rel::RunOptions opt;
    opt.inherit_env = false;
    opt.env = rel::wrapper_env();
    opt.close_fds = closed;
    const rel::Result r =
        rel::run({tree.wrapper, "only-std-fds", "mark", mark}, opt);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(rel::exists(mark));
  }
}

// exec keeps the blocked mask and ignored dispositions; the library must
// hand both to the child unchanged and leave the caller's as they were.
// SIGCHLD ignored among them: the child is started, sees it ignored, and
// the caller gets a failure to collect its status rather than a hang.
// native-only: under qemu-user /proc/self/status shows no ignored signals
// after exec.
TEST_F(Hostile, ChildInheritsBlockedAndIgnoredSignals) {
  const std::string out = dir / "masks";
  const int status = rel::in_child([&] {
    sigset_t block, before, after;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    signal(SIGUSR2, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_BLOCK, nullptr, &before);
    std::vector<std::string> args = {KILN_REL_HELPER, "masks"};
    int word = -1, err = 0;
    if (pex_one(PEX_FINAL, KILN_REL_HELPER, rel::argv_of(args).data(), "rel",
                out.c_str(), nullptr, &word, &err) != nullptr)
      return 10;
    if (word != 0) return 11;
    sigprocmask(SIG_BLOCK, nullptr, &after);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sigismember(&before, sig) != sigismember(&after, sig)) return 12;
    // Our own masks, read the same way the child read its.
    std::string mine = rel::read_file("/proc/self/status"), want;
    std::istringstream lines(mine);
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
        want += line + "\n";
    return rel::read_file(out) == want ? 0 : 13;
  });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
}

// The same through a wrapper: the tool gets the mask and the ignored
// signals that the wrapper was started with.
// native-only: under qemu-user /proc/self/status shows no ignored signals
// after exec.
TEST_F(Hostile, WrapperPassesBlockedAndIgnoredSignalsOn) {
  rel::InstallTree tree(dir / "tc", KILN_REL_NM, "kiln-nm", KILN_REL_STUB_PLUGIN);
  rel::copy_file(KILN_REL_HELPER, tree.tool_dir + "/nm", 0755);
  rel::RunOptions opt;
  opt.inherit_env = false;
  opt.env = rel::wrapper_env();
  opt.blocked = {SIGUSR1, SIGTERM, SIGHUP};
  opt.ignored = {SIGUSR2, SIGINT};
  const rel::Result r = rel::run({tree.wrapper, "masks"}, opt);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  auto mask_of = [&](const char *field) {
    const std::size_t at = r.out.find(field);
    return at == std::string::npos
               ? 0ull
               : std::stoull(r.out.substr(at + std::strlen(field)), nullptr, 16);
  };
  const unsigned long long bit = 1;
  EXPECT_EQ(mask_of("SigBlk:"), (bit << (SIGUSR1 - 1)) | (bit << (SIGTERM - 1)) |
                                    (bit << (SIGHUP - 1)));
  EXPECT_EQ(mask_of("SigIgn:") & ((bit << (SIGUSR2 - 1)) | (bit << (SIGINT - 1))),
            (bit << (SIGUSR2 - 1)) | (bit << (SIGINT - 1)));
}

TEST_F(Hostile, WrapperWithSigchldIgnoredPassesTheStatusOn) {
  rel::InstallTree tree(dir / "tc", KILN_REL_NM, "kiln-nm", KILN_REL_STUB_PLUGIN);
  rel::copy_file(KILN_REL_HELPER, tree.tool_dir + "/nm", 0755);
  rel::RunOptions opt;
  opt.inherit_env = false;
  opt.env = rel::wrapper_env();
  // Ignored when the wrapper is started; exec passes SIG_IGN on. (Not
  // through a shell's "trap '' CHLD": dash does not ignore it.) rel::run
  // ignores SIGCHLD in this process for the moment of the spawn, and a
  // child that ends while it is ignored here is reaped by the kernel, its
  // status lost: the tool first reads its input to the end, which comes
  // only after this process has SIGCHLD back as it was.
  opt.ignored = {SIGCHLD};
  const rel::Result r = rel::run({tree.wrapper, "cat", "exit", "3"}, opt);
  ASSERT_FALSE(r.timed_out);
  // The wrapper sets SIGCHLD back to its default before it starts the
  // tool, so the tool's status is collected and passed on.
  EXPECT_EQ(r.exit_code(), 3);
  EXPECT_EQ(r.err, "");
}

// The last stage exits without reading. The first stage, with more to
// write than a pipe holds, dies of SIGPIPE (its status says so) instead of
// blocking; the last stage's status is its own exit code.
TEST_F(Hostile, DownstreamExitingEarlyEndsUpstreamBySigpipe) {
  const int status = rel::in_child([&] {
    signal(SIGPIPE, SIG_DFL);
    pex_context *obj = pex_init(PEX_PIPES, "rel", nullptr);
    std::vector<std::string> spew = {KILN_REL_HELPER, "spew", "1",
                                     std::to_string(kMiB)};
    std::vector<std::string> quit = {KILN_REL_HELPER, "exit", "0"};
    int err = 0;
    if (pex_run(obj, 0, KILN_REL_HELPER, rel::argv_of(spew).data(), nullptr,
                nullptr, &err) != nullptr)
      return 10;
    if (pex_run(obj, PEX_FINAL, KILN_REL_HELPER, rel::argv_of(quit).data(),
                nullptr, nullptr, &err) != nullptr)
      return 11;
    int words[2] = {-1, -1};
    if (!pex_get_status(obj, 2, words)) return 12;
    pex_free(obj);
    if (!WIFSIGNALED(words[0]) || WTERMSIG(words[0]) != SIGPIPE) return 13;
    if (words[1] != 0) return 14;
    return 0;
  });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
}

// A stage that writes a megabyte to each of its outputs, into files and
// through a pipe into the next stage; and through a wrapper to its caller.
TEST_F(Hostile, MegabyteOnStandardOutputAndError) {
  pex_context *obj = pex_init(PEX_PIPES, "rel", nullptr);
  std::vector<std::string> spew = {KILN_REL_HELPER, "spew", "2",
                                   std::to_string(kMiB), "spew", "1",
                                   std::to_string(kMiB)};
  std::vector<std::string> cat = {KILN_REL_HELPER, "cat"};
  const std::string err_file = dir / "err", out_file = dir / "out";
  int err = 0;
  ASSERT_EQ(pex_run(obj, 0, KILN_REL_HELPER, rel::argv_of(spew).data(), nullptr,
                    err_file.c_str(), &err),
            nullptr);
  ASSERT_EQ(pex_run(obj, PEX_FINAL, KILN_REL_HELPER, rel::argv_of(cat).data(),
                    out_file.c_str(), nullptr, &err),
            nullptr);
  int words[2] = {-1, -1};
  ASSERT_TRUE(pex_get_status(obj, 2, words));
  pex_free(obj);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 0);
  EXPECT_EQ(rel::read_file(err_file), std::string(kMiB, 'k'));
  EXPECT_EQ(rel::read_file(out_file), std::string(kMiB, 'k'));

  rel::InstallTree tree(dir / "tc", KILN_REL_NM, "kiln-nm", KILN_REL_STUB_PLUGIN);
  rel::copy_file(KILN_REL_HELPER, tree.tool_dir + "/nm", 0755);
  rel::RunOptions opt;
  opt.inherit_env = false;
  opt.env = rel::wrapper_env();
  const rel::Result r = rel::run({tree.wrapper, "spew", "2", std::to_string(kMiB),
                                  "spew", "1", std::to_string(kMiB)},
                                 opt);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), kMiB);
  EXPECT_EQ(r.err.size(), kMiB);
}

// Temporary files in a directory whose name holds spaces, reached through
// a symbolic link: names are never split or re-parsed, the files are made
// in the real directory and all of them are gone after pex_free.
TEST_F(Hostile, TemporaryDirectoryWithSpacesThroughALink) {
  const std::string real = dir / "real dir with  spaces";
  rel::make_dirs(real);
  const std::string link = dir / "link to tmp";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const std::string out = dir / "out";
  const int status = rel::in_child([&] {
    setenv("TMPDIR", link.c_str(), 1);
    char *name = make_temp_file(".o");
    struct stat st;
    if (std::strncmp(name, (link + "/cc").c_str(), link.size() + 3) != 0)
      return 10;
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & 0777) != 0600 || st.st_size != 0)
      return 11;
    unlink(name);
    std::free(name);
    const int rc = three_stages(0, out, 200000);
    return rc;
  });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
  EXPECT_EQ(rel::read_file(out).size(), 200000u);
  EXPECT_TRUE(dir.list("real dir with  spaces").empty())
      << "temporary files left: "
      << ::testing::PrintToString(dir.list("real dir with  spaces"));
}

}  // namespace
