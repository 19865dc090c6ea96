// pex_one() with real children: the wrappers' road and its failures.

#include <signal.h>
#include <time.h>

#include <cstring>
#include <vector>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "support/support.h"
#include "unix_test_util.h"

namespace {

using namespace kiln_test;

using PexUnixOne = PexUnixTest;

TEST_F(PexUnixOne, RunsWithTheCallersDescriptorsAndGivesTheStatus) {
  Argv argv = {child_path(), "out", "to stdout", "err", "to stderr", "exit",
               "3"};
  int status = -1, err = -1;
  const char *msg;
  {
    Redirect out(1, path("stdout"));
    Redirect errors(2, path("stderr"));
    msg = pex_one(PEX_FINAL | PEX_PATH_SEARCH, child_path(), argv.get(),
                  "kiln-test", nullptr, nullptr, &status, &err);
  }
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(err, -1) << "err is written only with a message";
  EXPECT_EQ(describe_status(status), "exit 3");
  EXPECT_EQ(read_file(path("stdout")), "to stdout");
  EXPECT_EQ(read_file(path("stderr")), "to stderr");
}

TEST_F(PexUnixOne, NamedOutputAndErrorFiles) {
  Argv argv = {child_path(), "out", "O", "err", "E", "exit", "2"};
  std::string out = path("out"), errors = path("err");
  int status = -1, err = 0;
  EXPECT_EQ(pex_one(PEX_FINAL, child_path(), argv.get(), "kiln-test",
                    out.c_str(), errors.c_str(), &status, &err),
            nullptr);
  EXPECT_EQ(describe_status(status), "exit 2");
  EXPECT_EQ(read_file(out), "O");
  EXPECT_EQ(read_file(errors), "E");
}

TEST_F(PexUnixOne, AProgramThatCannotRunIsItsOwnExitCode) {
  struct Row {
    int flags;
    const char *call;
  } rows[] = {{PEX_FINAL | PEX_PATH_SEARCH, "execvp"}, {PEX_FINAL, "execv"}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.call);
    Argv argv = {"kiln-no-such-program", "x"};
    int status = -1, err = 0;
    const char *msg;
    {
      Redirect errors(2, path("stderr"));
      msg = pex_one(row.flags, "kiln-no-such-program", argv.get(), "kiln-ar",
                    nullptr, nullptr, &status, &err);
    }
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(describe_status(status), "exit 255");
    EXPECT_EQ(read_file(path("stderr")),
              std::string("kiln-ar: error trying to exec "
                          "'kiln-no-such-program': ") +
                  row.call + ": No such file or directory\n");
  }
}

// Without PEX_FINAL the output goes to a file that pex_free deletes: a new
// temporary file, or the caller's outname. The child names the file it
// writes to on its standard error.
TEST_F(PexUnixOne, OutputWithoutFinalGoesToAFileThatIsDeleted) {
  struct Row {
    const char *name;
    std::string outname;
  } rows[] = {{"temporary", ""}, {"outname", path("named")}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Argv argv = {child_path(), "where", "out", "data"};
    int status = -1, err = 0;
    const char *msg;
    {
      Redirect errors(2, path("stderr"));
      msg = pex_one(0, child_path(), argv.get(), "kiln-test",
                    row.outname.empty() ? nullptr : row.outname.c_str(),
                    nullptr, &status, &err);
    }
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(describe_status(status), "exit 0");
    std::string written = read_file(path("stderr"));
    ASSERT_FALSE(written.empty());
    written.pop_back();
    if (row.outname.empty()) {
      std::string tmpdir = choose_tmpdir();
      EXPECT_EQ(written.substr(0, tmpdir.size() + 2), tmpdir + "cc");
    } else {
      EXPECT_EQ(written, row.outname);
    }
    EXPECT_FALSE(exists(written)) << written;
  }
}

// All four attempts fail: the sleeps between them go through the seam, so
// the schedule is checked exactly and takes no time. (The real sleeps are
// waited out once, through a wrapper, in WrapperFaults.)
TEST_F(PexUnixOne, VforkFailingEveryAttemptSleepsOneTwoFourEight) {
  vfork_attempts = 0;
  vfork_failures_left = -1;
  sleeps.clear();
  kiln::pex_unix_vfork_fault_hook = fail_some_vforks;
  kiln::pex_unix_sleep_hook = record_sleep;
  Argv argv = {child_path()};
  std::string out = path("out");
  int status = 1234, err = 0;
  const char *msg = pex_one(PEX_FINAL, child_path(), argv.get(), "kiln-test",
                            out.c_str(), nullptr, &status, &err);
  kiln::pex_unix_vfork_fault_hook = nullptr;
  kiln::pex_unix_sleep_hook = nullptr;

  EXPECT_STREQ(msg, "vfork");
  EXPECT_EQ(err, EAGAIN);
  EXPECT_EQ(status, 1234) << "status untouched";
  EXPECT_EQ(vfork_attempts, 4);
  EXPECT_EQ(sleeps, (std::vector<unsigned>{1, 2, 4, 8}));
  // The fixture checks that the output file's descriptor was closed.
}

// With SIGCHLD ignored the kernel reaps children itself, so the wait finds
// none: pex_one reports it with error code 0.
TEST_F(PexUnixOne, AChildThatCannotBeReapedIsReported) {
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  Argv argv = {child_path(), "exit", "1"};
  int status = 1234, err = -1;
  const char *msg = pex_one(PEX_FINAL, child_path(), argv.get(), "kiln-test",
                            nullptr, nullptr, &status, &err);
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_STREQ(msg, "pex_get_status failed");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(status, 1234);
}

}  // namespace
