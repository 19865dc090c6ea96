// Fault injection into the process-execution library: a close that fails in
// the parent after the child started (and the reap that follows it
// interrupted), a wait that fails, vfork failing, a stream that cannot be
// made for a file moved above the standard descriptors, and a temporary
// directory that disappears.
#include <dlfcn.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "rel_util.h"
#include "support/support.h"

namespace {

// When armed, the next close() made by the arming process (not by a vfork
// child, which has a process id of its own) closes the descriptor as Linux
// does on an I/O error and then reports EIO.
std::atomic<pid_t> fail_next_close_in{0};

// When armed, the next waitpid() of the arming process returns -1 with
// EINTR before it waits, as when a signal handler installed without
// SA_RESTART runs during the wait.
std::atomic<pid_t> interrupt_next_waitpid_in{0};

// When armed, the next fdopen() of the arming process fails with ENOMEM,
// as when the C library cannot allocate the stream.
std::atomic<pid_t> fail_next_fdopen_in{0};

}  // namespace

// Every fdopen() of this test program, the library's included, comes here.
extern "C" FILE *fdopen(int fd, const char *mode) {
  if (fail_next_fdopen_in.load() != 0 &&
      static_cast<pid_t>(syscall(SYS_getpid)) == fail_next_fdopen_in.load()) {
    fail_next_fdopen_in = 0;
    errno = ENOMEM;
    return nullptr;
  }
  using Fdopen = FILE *(*)(int, const char *);
  static const Fdopen real =
      reinterpret_cast<Fdopen>(dlsym(RTLD_NEXT, "fdopen"));
  return real(fd, mode);
}

// Every close() of this test program, the library's included, comes here.
extern "C" int close(int fd) {
  const int rc = static_cast<int>(syscall(SYS_close, fd));
  if (rc == 0 && fail_next_close_in.load() != 0 &&
      static_cast<pid_t>(syscall(SYS_getpid)) == fail_next_close_in.load()) {
    fail_next_close_in = 0;
    errno = EIO;
    return -1;
  }
  return rc;
}

// Every waitpid() of this test program, the library's included, comes here.
extern "C" pid_t waitpid(pid_t pid, int *status, int options) {
  if (interrupt_next_waitpid_in.load() != 0 &&
      static_cast<pid_t>(syscall(SYS_getpid)) ==
          interrupt_next_waitpid_in.load()) {
    interrupt_next_waitpid_in = 0;
    errno = EINTR;
    return -1;
  }
  return static_cast<pid_t>(
      syscall(SYS_wait4, pid, status, options, nullptr));
}

namespace {

class PexFaults : public ::testing::Test {
 protected:
  kiln_test::TempDir dir{"rel"};
  std::vector<int> fds_before = rel::open_fds();

  void TearDown() override {
    fail_next_close_in = 0;
    interrupt_next_waitpid_in = 0;
    fail_next_fdopen_in = 0;
    EXPECT_EQ(rel::open_fds(), fds_before) << "descriptors leaked";
    EXPECT_TRUE(rel::no_children_left()) << "a child was left unreaped";
    while (waitpid(-1, nullptr, 0) > 0) {  // keep later tests clean
    }
  }

  // Runs the helper "exit 0" as the one stage of `obj`, its output into a
  // file, with the parent's close of that file's descriptor failing (EIO).
  const char *run_with_close_failing(pex_context *obj, int *err) {
    char *const argv[] = {const_cast<char *>(KILN_REL_HELPER),
                          const_cast<char *>("exit"), const_cast<char *>("0"),
                          nullptr};
    const std::string out = dir / "out";
    fail_next_close_in = getpid();
    const char *msg = pex_run(obj, PEX_FINAL, KILN_REL_HELPER, argv,
                              out.c_str(), nullptr, err);
    fail_next_close_in = 0;
    return msg;
  }
};

// The child has started when the parent's close of its output descriptor
// fails. The run reports "close" with the error, and the library must not
// lose the child: once the context is released, nothing of it is left.
TEST_F(PexFaults, CloseFailingInTheParentLeavesNoChildBehind) {
  pex_context *obj = pex_init(0, "rel", nullptr);
  int err = 0;
  const char *msg = run_with_close_failing(obj, &err);
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg, "close");
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(obj->child_count, 0);
  pex_free(obj);
  // Give a lost child time to end, so that a zombie shows.
  usleep(200 * 1000);
}

// The same, with a signal interrupting the reap of the child that the
// library stops after the failed close: the reap is resumed, and the child
// is not left behind as a zombie.
TEST_F(PexFaults, CloseFailingThenAnInterruptedReapLeavesNoChildBehind) {
  pex_context *obj = pex_init(0, "rel", nullptr);
  int err = 0;
  interrupt_next_waitpid_in = getpid();
  const char *msg = run_with_close_failing(obj, &err);
  EXPECT_STREQ(msg, "close");
  EXPECT_EQ(err, EIO);
  EXPECT_EQ(interrupt_next_waitpid_in.load(), 0) << "the reap was reached";
  interrupt_next_waitpid_in = 0;
  EXPECT_TRUE(rel::no_children_left()) << "the stopped child was not reaped";
  pex_free(obj);
}

// With standard input closed, the files of pex_input_file and
// pex_read_output first land on descriptor 0 and are moved above 2. When no
// stream can be made for the copy, the call fails with the C library's
// error, and neither the low original nor the copy stays open.
TEST_F(PexFaults, StreamThatCannotBeMadeAboveTheStandardOnesLeavesNothingOpen) {
  const std::string input = dir / "input", base = dir / "t";
  const int status = rel::in_child([&] {
    close(0);
    const std::vector<int> before = rel::open_fds();
    pex_context *obj = pex_init(0, "rel", base.c_str());
    fail_next_fdopen_in = getpid();
    errno = 0;
    FILE *in = pex_input_file(obj, 0, input.c_str());
    const int input_errno = errno;
    char *const argv[] = {const_cast<char *>(KILN_REL_HELPER), nullptr};
    int err = 0;
    if (pex_run(obj, 0, KILN_REL_HELPER, argv, nullptr, nullptr, &err) !=
        nullptr)
      return 10;
    fail_next_fdopen_in = getpid();
    errno = 0;
    FILE *out = pex_read_output(obj, 0);
    const int output_errno = errno;
    fail_next_fdopen_in = 0;
    pex_free(obj);
    if (in != nullptr || input_errno != ENOMEM) return 11;
    if (out != nullptr || output_errno != ENOMEM) return 12;
    return rel::open_fds() == before ? 0 : 13;
  });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
}

// With SIGCHLD ignored the kernel reaps children itself and waitpid fails
// with ECHILD once the child has ended: the caller must get a failure, not
// a status word that was never filled, and nothing may hang.
TEST_F(PexFaults, WaitFailingIsReportedAndStatusLeftUntouched) {
  const int status = rel::in_child([&] {
    signal(SIGCHLD, SIG_IGN);
    char *const argv[] = {const_cast<char *>(KILN_REL_HELPER),
                          const_cast<char *>("exit"), const_cast<char *>("3"),
                          nullptr};
    int word = 12345, err = 0;
    const char *msg = pex_one(PEX_FINAL, KILN_REL_HELPER, argv, "rel", nullptr,
                              nullptr, &word, &err);
    if (msg == nullptr) return 10;
    if (std::strcmp(msg, "pex_get_status failed") != 0) return 11;
    if (word != 12345) return 12;
    if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) return 13;
    return 0;
  });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
}

// The same for the lower-level call: the wait operation names itself.
TEST_F(PexFaults, WaitOperationFailureNamesWait) {
  const int status = rel::in_child([&] {
    signal(SIGCHLD, SIG_IGN);
    pex_context *obj = pex_init(0, "rel", nullptr);
    char *const argv[] = {const_cast<char *>(KILN_REL_HELPER), nullptr};
    int err = 0;
    if (pex_run(obj, PEX_FINAL, KILN_REL_HELPER, argv, nullptr, nullptr,
                &err) != nullptr)
      return 10;
    const char *msg = nullptr;
    if (kiln::pex_get_status_and_time(obj, 0, &msg, &err) != 0) return 11;
    if (msg == nullptr || std::strcmp(msg, "wait") != 0 || err != ECHILD)
      return 12;
    pex_free(obj);
    return 0;
  });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
}

// Two failed attempts (1 s and 2 s of sleep, through the seam), then the
// child starts and the run goes on normally.
TEST_F(PexFaults, VforkFailingTwiceThenSucceeding) {
  static int failures_left;
  static unsigned slept;
  failures_left = 2;
  slept = 0;
  kiln::pex_unix_vfork_fault_hook = [] {
    return failures_left-- > 0 ? EAGAIN : 0;
  };
  kiln::pex_unix_sleep_hook = [](unsigned seconds) {
    slept = slept * 10 + seconds;
    return 0u;
  };
  char *const argv[] = {const_cast<char *>(KILN_REL_HELPER),
                        const_cast<char *>("exit"), const_cast<char *>("7"),
                        nullptr};
  int word = 0, err = 0;
  const char *msg = pex_one(PEX_FINAL, KILN_REL_HELPER, argv, "rel", nullptr,
                            nullptr, &word, &err);
  kiln::pex_unix_vfork_fault_hook = nullptr;
  kiln::pex_unix_sleep_hook = nullptr;
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(slept, 12u) << "1 s, then 2 s";
  EXPECT_TRUE(WIFEXITED(word) && WEXITSTATUS(word) == 7) << word;
  EXPECT_EQ(failures_left, -1) << "every attempt asks the hook once";
}

// The temporary directory is chosen (and cached), then removed. The next
// stage that needs a temporary file cannot have one: the process reports
// the directory and the reason and aborts, before any child starts.
TEST_F(PexFaults, TemporaryDirectoryRemovedAborts) {
  const std::string tmp = dir / "tmp";
  rel::make_dirs(tmp);
  const std::string mark = dir / "ran";
  // The death test forks: nothing in this program has chosen the
  // directory before, so the child chooses afresh (and checks that it did).
  auto run_without_tmpdir = [&] {
    setenv("TMPDIR", tmp.c_str(), 1);
    if (std::string(choose_tmpdir()) != tmp + "/") std::_Exit(10);
    rmdir(tmp.c_str());
    pex_context *obj = pex_init(0, "rel", nullptr);
    char *const argv[] = {const_cast<char *>(KILN_REL_HELPER),
                          const_cast<char *>("mark"),
                          const_cast<char *>(mark.c_str()), nullptr};
    int err = 0;
    pex_run(obj, 0, KILN_REL_HELPER, argv, nullptr, nullptr, &err);
    std::_Exit(11);
  };
  EXPECT_EXIT(run_without_tmpdir(), ::testing::KilledBySignal(SIGABRT),
              "Cannot create temporary file in " + tmp +
                  "/: No such file or directory");
  EXPECT_FALSE(rel::exists(mark)) << "a stage started without its output file";
}

}  // namespace
