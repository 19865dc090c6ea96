// The POSIX operations one by one, with real files, pipes and children.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>

#include <cstring>

#include "pex/pex_internal.h"
#include "unix_test_util.h"

namespace {

using namespace kiln_test;

class PexUnixBackend : public PexUnixTest {
 protected:
  void SetUp() override {
    PexUnixTest::SetUp();
    ctx_.program_name = "kiln-test";
  }

  // Starts the helper with `args`; fails the test when exec_child fails.
  int spawn(const std::vector<std::string> &args, int flags = 0,
            int in_fd = 0, int out_fd = 1, int err_fd = 2,
            int close_in_child = -1, char *const *env = nullptr) {
    std::vector<std::string> all = {child_path()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &arg : all)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    const char *msg = nullptr;
    int err = 0;
    int pid = kiln::pex_unix_exec_child(&ctx_, flags, child_path(), argv.data(),
                                        env, in_fd, out_fd, err_fd,
                                        close_in_child, &msg, &err);
    EXPECT_GT(pid, 0) << (msg ? msg : "") << ": " << std::strerror(err);
    return pid;
  }

  // Starts the helper with `args`, which hold "out r", and returns once the
  // helper has said it: from then on it runs its own code. (Under valgrind
  // the parent does not wait for the exec, and a signal sent before it
  // could miss the program.)
  int spawn_ready(const std::vector<std::string> &args, int in_fd = 0) {
    int ready[2];
    EXPECT_EQ(kiln::pex_unix_pipe(&ctx_, ready, 0), 0);
    int pid = spawn(args, 0, in_fd, ready[1]);
    char byte = 0;
    ssize_t n;
    do
      n = read(ready[0], &byte, 1);
    while (n < 0 && errno == EINTR);
    EXPECT_EQ(n, 1);
    kiln::pex_unix_close(&ctx_, ready[0]);
    return pid;
  }

  int reap(int pid, pex_cpu_time *time = nullptr, int closing = 0) {
    int status = -1;
    const char *msg = nullptr;
    int err = 0;
    EXPECT_EQ(
        kiln::pex_unix_wait(&ctx_, pid, &status, time, closing, &msg, &err), 0)
        << (msg ? msg : "") << ": " << std::strerror(err);
    return status;
  }

  int open_out(const std::string &name) {
    return kiln::pex_unix_open_write(&ctx_, path(name).c_str(), 0, 0);
  }

  pex_context ctx_{};
};

TEST_F(PexUnixBackend, OpenWriteTruncatesOrAppendsAndCreatesLessUmask) {
  struct Row {
    const char *name;
    int binary, append;
    const char *want;
  } rows[] = {
      {"truncate", 0, 0, "new"},
      {"truncate binary", 1, 0, "new"},
      {"append", 0, 1, "oldnew"},
      {"append binary", 1, 1, "oldnew"},
  };
  mode_t old_umask = umask(027);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string existing = path("existing"), fresh = path("fresh");
    write_file(existing, "old");
    for (const std::string &file : {existing, fresh}) {
      int fd = kiln::pex_unix_open_write(&ctx_, file.c_str(), row.binary,
                                         row.append);
      ASSERT_GE(fd, 3);
      EXPECT_TRUE(has_cloexec(fd));
      EXPECT_EQ(write(fd, "new", 3), 3);
      EXPECT_EQ(kiln::pex_unix_close(&ctx_, fd), 0);
    }
    EXPECT_EQ(read_file(existing), row.want);
    EXPECT_EQ(read_file(fresh), "new");
    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    std::remove(existing.c_str());
    std::remove(fresh.c_str());
  }
  umask(old_umask);

  errno = 0;
  EXPECT_EQ(kiln::pex_unix_open_write(&ctx_, path("no/such/dir").c_str(), 0, 0),
            -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PexUnixBackend, OpenReadGivesTheFileOrErrno) {
  write_file(path("in"), "contents");
  for (int binary : {0, 1}) {
    int fd = kiln::pex_unix_open_read(&ctx_, path("in").c_str(), binary);
    ASSERT_GE(fd, 3);
    EXPECT_TRUE(has_cloexec(fd));
    EXPECT_EQ(drain(fd), "contents");
    EXPECT_EQ(write(fd, "x", 1), -1) << "opened for reading only";
    kiln::pex_unix_close(&ctx_, fd);
  }
  errno = 0;
  EXPECT_EQ(kiln::pex_unix_open_read(&ctx_, path("missing").c_str(), 0), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(kiln::pex_unix_close(&ctx_, 1000), -1);
  EXPECT_EQ(errno, EBADF);
}

// A caller that runs with standard input closed gets descriptor 0 from the
// next open() or pipe(). The backend must not hand that out: exec_child
// takes in_fd 0 as "inherit", and the close-on-exec copy would vanish.
TEST_F(PexUnixBackend, NewDescriptorsStayAboveTheStandardOnes) {
  int saved_stdin = fcntl(0, F_DUPFD_CLOEXEC, 3);
  close(0);
  int fds[2] = {-1, -1};
  ASSERT_EQ(kiln::pex_unix_pipe(&ctx_, fds, 0), 0);
  write_file(path("in"), "x");
  int in = kiln::pex_unix_open_read(&ctx_, path("in").c_str(), 0);
  int out = open_out("out");
  for (int fd : {fds[0], fds[1], in, out}) {
    EXPECT_GE(fd, 3);
    EXPECT_TRUE(has_cloexec(fd)) << fd;
  }
  EXPECT_FALSE(is_open(0)) << "the caller's closed slot stays closed";
  kiln::pex_unix_close(&ctx_, in);

  // The pipe's read end reaches the child as its standard input.
  int pid = spawn({"cat"}, 0, fds[0], out);
  EXPECT_EQ(write(fds[1], "through the pipe", 16), 16);
  kiln::pex_unix_close(&ctx_, fds[1]);
  EXPECT_EQ(describe_status(reap(pid)), "exit 0");
  EXPECT_EQ(read_file(path("out")), "through the pipe");

  dup2(saved_stdin, 0);
  close(saved_stdin);
}

// pex_unix_pipe fails when no descriptor is left for the pipe, and part
// way when an end of the new pipe lands on 0, 1 or 2 and cannot be moved
// above them: whatever it made is closed again. Each case runs in a forked process with a low
// descriptor limit, every slot from 3 up taken and the named ones free.
TEST_F(PexUnixBackend, PipeFailingPartWayLeavesNothingOpen) {
  struct Row {
    const char *name;
    bool close_stdin;    // slot 0 free
    bool close_stdout;   // slot 1 free as well
    bool keep_one_free;  // one slot above 2 free
  } rows[] = {
      {"no slot free: pipe2 fails", false, false, false},
      {"the read end cannot move", true, false, true},
      {"the write end cannot move", true, true, true},
      {"neither end can move", true, true, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      rlimit limit = {32, 32};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(10);
      while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
      }
      if (errno != EMFILE)
        _exit(11);
      const int high = 31;
      if (row.keep_one_free)
        close(high);
      if (row.close_stdin)
        close(0);
      if (row.close_stdout)
        close(1);
      pex_context ctx{};
      int fds[2] = {-7, -7};
      errno = 0;
      if (kiln::pex_unix_pipe(&ctx, fds, 0) != -1) _exit(12);
      if (errno != EMFILE)
        _exit(13);
      if (fds[0] != -7 || fds[1] != -7)
        _exit(14);
      for (int fd : {0, 1, high})
        if ((fd != 0 || row.close_stdin) && (fd != 1 || row.close_stdout) &&
            (fd != high || row.keep_one_free) && is_open(fd))
          _exit(20 + fd % 10);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(describe_status(status), "exit 0");
  }
}

TEST_F(PexUnixBackend, PipeConnectsItsEnds) {
  for (int binary : {0, 1}) {
    int fds[2] = {-1, -1};
    ASSERT_EQ(kiln::pex_unix_pipe(&ctx_, fds, binary), 0);
    EXPECT_TRUE(has_cloexec(fds[0]) && has_cloexec(fds[1]));
    EXPECT_EQ(write(fds[1], "abc", 3), 3);
    kiln::pex_unix_close(&ctx_, fds[1]);
    EXPECT_EQ(drain(fds[0]), "abc");
    kiln::pex_unix_close(&ctx_, fds[0]);
  }
}

TEST_F(PexUnixBackend, FdopenwMarksCloseOnExecAndFdopenrDoesNot) {
  for (int binary : {0, 1}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *reader = kiln::pex_unix_fdopenr(&ctx_, fds[0], binary);
    FILE *writer = kiln::pex_unix_fdopenw(&ctx_, fds[1], binary);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(has_cloexec(fds[0]));
    EXPECT_TRUE(has_cloexec(fds[1]));
    EXPECT_GE(std::fputs("line\n", writer), 0);
    std::fclose(writer);
    char line[16] = {};
    EXPECT_NE(std::fgets(line, sizeof line, reader), nullptr);
    EXPECT_STREQ(line, "line\n");
    std::fclose(reader);
  }
  errno = 0;
  EXPECT_EQ(kiln::pex_unix_fdopenw(&ctx_, 1000, 0), nullptr);
  EXPECT_EQ(errno, EBADF);
}

TEST(PexUnixTable, SlotsHoldThePosixOperations) {
  EXPECT_EQ(pex_unix_ops.open_read, kiln::pex_unix_open_read);
  EXPECT_EQ(pex_unix_ops.open_write, kiln::pex_unix_open_write);
  EXPECT_EQ(pex_unix_ops.exec_child, kiln::pex_unix_exec_child);
  EXPECT_EQ(pex_unix_ops.close, kiln::pex_unix_close);
  EXPECT_EQ(pex_unix_ops.wait, kiln::pex_unix_wait);
  EXPECT_EQ(pex_unix_ops.pipe, kiln::pex_unix_pipe);
  EXPECT_EQ(pex_unix_ops.fdopenr, kiln::pex_unix_fdopenr);
  EXPECT_EQ(pex_unix_ops.fdopenw, kiln::pex_unix_fdopenw);
  EXPECT_EQ(pex_unix_ops.cleanup, kiln::pex_unix_cleanup);
}

// The wrappers' case: descriptors 0, 1, 2, nothing to close, no
// environment. The child gets exactly what the caller has.
// native-only: qemu-user's execve hands the environment over in reverse order.
TEST_F(PexUnixBackend, StandardDescriptorsAndEnvironmentAreInherited) {
  setenv("KILN_PEX_UNIX_MARK", "inherited", 1);
  std::set<int> open_before = open_fds();
  std::set<int> want_fds;
  int pid;
  {
    Redirect to_file(1, path("stdout"));
    want_fds = open_fds(true);
    pid = spawn({"fds", "out", "--\n", "env"});
  }
  EXPECT_EQ(describe_status(reap(pid)), "exit 0");
  EXPECT_EQ(open_fds(), open_before) << "nothing closed in the caller";

  std::string got = read_file(path("stdout"));
  size_t split = got.find("--\n");
  ASSERT_NE(split, std::string::npos) << got;
  EXPECT_EQ(parse_fds(got.substr(0, split)), want_fds);
  // Valgrind, when the tests run under it, takes its own LD_PRELOAD out of
  // a child's environment; nothing else may differ.
  auto without_preload = [](const std::string &lines) {
    std::string kept;
    size_t at = 0;
    while (at < lines.size()) {
      size_t end = lines.find('\n', at) + 1;
      if (lines.compare(at, 11, "LD_PRELOAD=") != 0)
        kept += lines.substr(at, end - at);
      at = end;
    }
    return kept;
  };
  std::string want_env;
  for (char **entry = environ; *entry != nullptr; ++entry)
    want_env += std::string(*entry) + "\n";
  EXPECT_EQ(without_preload(got.substr(split + 3)), without_preload(want_env));
  EXPECT_NE(want_env.find("KILN_PEX_UNIX_MARK=inherited\n"), std::string::npos);
  unsetenv("KILN_PEX_UNIX_MARK");
}

TEST_F(PexUnixBackend, RedirectsInOrderAndClosesTheCallersCopies) {
  write_file(path("in"), "from the input file\n");
  int in = kiln::pex_unix_open_read(&ctx_, path("in").c_str(), 0);
  int out = open_out("out");
  int err = open_out("err");
  // An inheritable pipe: without close_in_child its read end would reach
  // the child.
  int plain[2];
  ASSERT_EQ(pipe(plain), 0);
  std::set<int> want_fds = expected_child_fds();
  want_fds.erase(plain[0]);

  int pid = spawn({"fds", "cat", "err", "to stderr"}, 0, in, out, err,
                  plain[0]);
  for (int fd : {in, out, err})
    EXPECT_FALSE(is_open(fd)) << "caller's copy of " << fd << " still open";
  EXPECT_TRUE(is_open(plain[0])) << "close_in_child is closed in the child only";
  EXPECT_EQ(describe_status(reap(pid)), "exit 0");

  std::string got = read_file(path("out"));
  const std::string tail = "from the input file\n";
  ASSERT_GE(got.size(), tail.size());
  EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
  EXPECT_EQ(parse_fds(got.substr(0, got.size() - tail.size())), want_fds);
  EXPECT_EQ(read_file(path("err")), "to stderr");
  close(plain[0]);
  close(plain[1]);
}

TEST_F(PexUnixBackend, ErrToOutMakesStderrACopyOfTheNewStdout) {
  int out = open_out("out");
  int err = open_out("err");
  int pid = spawn({"out", "1", "err", "2", "out", "3"}, PEX_ERR_TO_OUT, 0, out,
                  err);
  EXPECT_EQ(describe_status(reap(pid)), "exit 0");
  EXPECT_EQ(read_file(path("out")), "123");
  EXPECT_EQ(read_file(path("err")), "");
}

// native-only: qemu-user's execve hands the environment over in reverse order.
TEST_F(PexUnixBackend, ChildSeesExactlyTheGivenEnvironment) {
  setenv("KILN_PEX_UNIX_MARK", "caller", 1);
  char **environ_before = environ;
  Argv env = {"ONE=1", "KILN_SPACES=two words", "EMPTY="};
  int out = open_out("out");
  int pid = spawn({"env"}, 0, 0, out, 2, -1, env.get());
  EXPECT_EQ(environ, environ_before);
  EXPECT_STREQ(getenv("KILN_PEX_UNIX_MARK"), "caller");
  EXPECT_EQ(describe_status(reap(pid)), "exit 0");
  EXPECT_EQ(read_file(path("out")), "ONE=1\nKILN_SPACES=two words\nEMPTY=\n");

  // An empty environment is an environment too, not "inherit".
  Argv none = {};
  out = open_out("out");
  pid = spawn({"env"}, 0, 0, out, 2, -1, none.get());
  EXPECT_EQ(describe_status(reap(pid)), "exit 0");
  EXPECT_EQ(read_file(path("out")), "");
  EXPECT_EQ(environ, environ_before);
  unsetenv("KILN_PEX_UNIX_MARK");
}

// The child's own report of a program it cannot run, and where it goes.
TEST_F(PexUnixBackend, ChildReportsAProgramThatCannotRun) {
  ASSERT_EQ(access("/bin/sh", X_OK), 0);
  ASSERT_NE(access("sh", F_OK), 0) << "the test's directory holds an sh";
  struct Row {
    const char *name;
    int flags;
    std::string executable;
    const char *call;
    const char *reason;
    bool to_out;
  } rows[] = {
      {"execvp, missing", PEX_PATH_SEARCH, "kiln-no-such-program", "execvp",
       "No such file or directory", false},
      {"execv, missing", 0, "kiln-no-such-program", "execv",
       "No such file or directory", false},
      // execv does not search PATH, so "sh" is not found.
      {"execv, name on PATH", 0, "sh", "execv", "No such file or directory",
       false},
      {"execv, a directory", 0, dir_, "execv", "Permission denied", false},
      {"execvp with ERR_TO_OUT", PEX_PATH_SEARCH | PEX_ERR_TO_OUT,
       "kiln-no-such-program", "execvp", "No such file or directory", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    int out = open_out("out");
    int err = open_out("err");
    Argv argv = {row.executable};
    const char *msg = nullptr;
    int code = 0;
    int pid = kiln::pex_unix_exec_child(&ctx_, row.flags,
                                        row.executable.c_str(), argv.get(),
                                        nullptr, 0, out, err, -1, &msg, &code);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(describe_status(reap(pid)), "exit 255");
    std::string line = std::string("kiln-test: error trying to exec '") +
                       row.executable + "': " + row.call + ": " + row.reason +
                       "\n";
    EXPECT_EQ(read_file(path(row.to_out ? "out" : "err")), line);
    EXPECT_EQ(read_file(path(row.to_out ? "err" : "out")), "");
  }
}

// close_in_child is closed in the child only; a failure to close it is
// reported like any other failed step, and the program does not run.
TEST_F(PexUnixBackend, CloseInChildClosesOrReportsTheFailure) {
  // Descriptor 0 is a descriptor like any other here.
  int out = open_out("out");
  int pid = spawn({"fds"}, 0, 0, out, 2, 0);
  EXPECT_EQ(describe_status(reap(pid)), "exit 0");
  std::set<int> want = expected_child_fds();
  want.erase(0);
  EXPECT_EQ(parse_fds(read_file(path("out"))), want);
  EXPECT_TRUE(is_open(0));

  out = open_out("out");
  int err = open_out("err");
  int unused = fcntl(out, F_DUPFD, 100);
  ASSERT_GE(unused, 0);
  close(unused);
  Argv argv = {child_path(), "out", "ran"};
  const char *msg = nullptr;
  int code = 0;
  pid = kiln::pex_unix_exec_child(&ctx_, 0, child_path(), argv.get(), nullptr,
                                  0, out, err, unused, &msg, &code);
  ASSERT_GT(pid, 0) << msg;
  EXPECT_EQ(describe_status(reap(pid)), "exit 255");
  EXPECT_EQ(read_file(path("err")),
            std::string("kiln-test: error trying to exec '") + child_path() +
                "': close: Bad file descriptor\n");
  EXPECT_EQ(read_file(path("out")), "");
}

// A report that cannot be written changes the exit code to 254.
TEST_F(PexUnixBackend, UnwritableReportGives254) {
  write_file(path("readonly"), "");
  int err = kiln::pex_unix_open_read(&ctx_, path("readonly").c_str(), 0);
  Argv argv = {"kiln-no-such-program"};
  const char *msg = nullptr;
  int code = 0;
  int pid = kiln::pex_unix_exec_child(&ctx_, PEX_PATH_SEARCH,
                                      "kiln-no-such-program", argv.get(),
                                      nullptr, 0, 1, err, -1, &msg, &code);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(describe_status(reap(pid)), "exit 254");
}

// A descriptor that is not open, or a negative one: the child fails at
// dup2 and reports it; the parent's close of the same number fails and is
// reported as "close" with the other descriptors left open, as the core
// expects. The child, whose id the caller never gets, must not be left
// behind as a zombie.
// native-only: under qemu-user vfork acts as fork: the parent runs on and
// kills the child before it reports.
TEST_F(PexUnixBackend, BadDescriptorFailsInChildAndInParent) {
  // Which of input, output and error is the bad one; the caller's closes
  // go in that order and stop at the failure.
  for (int bad_slot : {0, 1, 2}) {
    for (bool negative : {false, true}) {
      SCOPED_TRACE("bad descriptor in slot " + std::to_string(bad_slot) +
                   (negative ? ", negative" : ", not open"));
      int out = open_out("out");
      int err = open_out("err");
      int unused = fcntl(out, F_DUPFD, 100);
      ASSERT_GE(unused, 0);
      close(unused);
      const int bad = negative ? -1 : unused;
      const int fds[3] = {bad_slot == 0 ? bad : 0,
                          bad_slot == 1 ? bad : out,
                          bad_slot == 2 ? bad : err};
      Argv argv = {child_path()};
      const char *msg = nullptr;
      int code = 0;
      int pid;
      {
        // The bad one fails before the error stream is redirected, so the
        // report goes to the caller's standard error.
        Redirect to_file(2, path("stderr"));
        pid = kiln::pex_unix_exec_child(&ctx_, 0, child_path(), argv.get(),
                                        nullptr, fds[0], fds[1], fds[2], -1,
                                        &msg, &code);
      }
      EXPECT_EQ(pid, -1);
      EXPECT_STREQ(msg, "close");
      EXPECT_EQ(code, EBADF);
      // Closed before the failure: out when err was the bad one. Left open
      // after it: the rest.
      EXPECT_EQ(is_open(out), bad_slot != 2);
      EXPECT_TRUE(is_open(err));
      if (bad_slot != 2)
        close(out);
      close(err);
      errno = 0;
      EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD) << "the child was reaped by exec_child";
      EXPECT_EQ(read_file(path("stderr")),
                std::string("kiln-test: error trying to exec '") + child_path() +
                    "': dup2: Bad file descriptor\n");
      EXPECT_EQ(read_file(path("err")), "");
    }
  }
}

// A caller that ignores SIGCHLD: the kernel reaps the child by itself, so
// the kill-and-reap after the failed close gets ECHILD from waitpid, which
// must end the wait (only EINTR repeats it), or exec_child never returns.
// The call runs in a process of its own under an alarm, so that a hang
// fails the test instead of stopping the suite.
TEST_F(PexUnixBackend, FailedCloseReturnsWhenTheCallerIgnoresSigchld) {
  int report = open_out("report");
  int bad = fcntl(report, F_DUPFD, 100);
  ASSERT_GE(bad, 0);
  close(bad);
  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    alarm(10);
    signal(SIGCHLD, SIG_IGN);
    dup2(report, 2);  // the child's report of its failed dup2
    Argv argv = {child_path()};
    const char *msg = nullptr;
    int code = 0;
    int pid = kiln::pex_unix_exec_child(&ctx_, 0, child_path(), argv.get(),
                                        nullptr, 0, 1, bad, -1, &msg, &code);
    _exit(pid == -1 && msg != nullptr && std::strcmp(msg, "close") == 0 &&
                  code == EBADF
              ? 0
              : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  EXPECT_EQ(describe_status(status), "exit 0");
  close(report);
}

TEST_F(PexUnixBackend, WaitGivesTheStatusWordWithOrWithoutTimes) {
  struct Row {
    std::vector<std::string> args;
    const char *want;
  } rows[] = {
      {{"exit", "0"}, "exit 0"},
      {{"exit", "3"}, "exit 3"},
      {{"exit", "255"}, "exit 255"},
      {{"raise", "9"}, "signal 9"},
      {{"raise", "15"}, "signal 15"},
  };
  for (const Row &row : rows) {
    for (bool with_times : {false, true}) {
      SCOPED_TRACE(std::string(row.want) + (with_times ? ", wait4" : ""));
      pex_cpu_time time{-1, -1, -1, -1};
      int status = reap(spawn(row.args), with_times ? &time : nullptr);
      EXPECT_EQ(describe_status(status), row.want);
      if (with_times) {
        EXPECT_TRUE(time.user_seconds >= 0 && time.user_microseconds >= 0 &&
                    time.system_seconds >= 0 && time.system_microseconds >= 0);
      }
    }
  }

  // A failed wait, with and without times, leaves the status word and the
  // times as they were.
  for (bool with_times : {false, true}) {
    SCOPED_TRACE(with_times ? "wait4" : "waitpid");
    int status = 1234;
    const char *msg = nullptr;
    int err = 0;
    pex_cpu_time time{-1, -2, -3, -4};
    EXPECT_EQ(kiln::pex_unix_wait(&ctx_, getpid(), &status,
                                  with_times ? &time : nullptr, 0, &msg, &err),
              -1);
    EXPECT_STREQ(msg, "wait");
    EXPECT_EQ(err, ECHILD);
    EXPECT_EQ(status, 1234);
    EXPECT_TRUE(time.user_seconds == -1 && time.user_microseconds == -2 &&
                time.system_seconds == -3 && time.system_microseconds == -4);
  }
}

TEST_F(PexUnixBackend, CpuTimesGrowWithWork) {
  auto user_us = [](const pex_cpu_time &t) {
    return t.user_seconds * 1000000 + t.user_microseconds;
  };
  pex_cpu_time little{}, much{};
  reap(spawn({"burn", "20"}), &little);
  reap(spawn({"burn", "400"}), &much);
  EXPECT_GE(user_us(much) + much.system_seconds * 1000000 +
                much.system_microseconds,
            350000);
  EXPECT_GT(user_us(much), user_us(little) + 200000);
  EXPECT_LT(much.user_microseconds, 1000000);
  EXPECT_LT(much.system_microseconds, 1000000);
}

TEST_F(PexUnixBackend, ClosingSendsSigtermOnceThenWaits) {
  // A child that has not ended dies of the signal.
  EXPECT_EQ(describe_status(reap(spawn_ready({"out", "r", "sleep", "30000"}), nullptr, 1)),
            "signal 15");

  // A child that has ended already is reaped with its own status.
  int pid = spawn({"exit", "4"});
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(describe_status(reap(pid, nullptr, 1)), "exit 4");

  // A child that survives SIGTERM is waited for; it exits with the number
  // of SIGTERMs it received.
  pid = spawn_ready({"catchterm", "out", "r", "sleep", "300", "exitterms"});
  EXPECT_EQ(describe_status(reap(pid, nullptr, 1)), "exit 1");
}

// The timer's handler counts its runs; once `close_at` is reached it closes
// `input_end`, the write end of a child's standard input.
volatile sig_atomic_t alarms = 0;
volatile sig_atomic_t close_at = 0;
volatile sig_atomic_t input_end = -1;
void count_alarm(int) {
  const int saved = errno;
  alarms = alarms + 1;
  if (input_end >= 0 && alarms >= close_at) {
    close(input_end);
    input_end = -1;
  }
  errno = saved;
}

// A handler installed without SA_RESTART makes waitpid and wait4 fail with
// EINTR while the child runs. The wait must go on, and SIGTERM must not be
// sent again on each retry. Each child reads its standard input to the end
// before it exits, and the handler closes that input only on its 20th run
// after the start: the wait is interrupted that often however slowly the
// machine runs the test.
TEST_F(PexUnixBackend, WaitGoesOnAfterInterruptions) {
  struct sigaction action = {}, old_action;
  action.sa_handler = count_alarm;  // no SA_RESTART
  sigaction(SIGALRM, &action, &old_action);
  itimerval every_5ms = {{0, 5000}, {0, 5000}}, stop = {}, old_timer;
  setitimer(ITIMER_REAL, &every_5ms, &old_timer);
  // The child's input: a pipe whose write end the handler closes.
  auto input_closed_after_20_alarms = [&] {
    int input[2];
    EXPECT_EQ(kiln::pex_unix_pipe(&ctx_, input, 0), 0);
    close_at = alarms + 20;
    input_end = input[1];
    return input[0];
  };

  for (bool with_times : {false, true}) {
    SCOPED_TRACE(with_times ? "wait4" : "waitpid");
    pex_cpu_time time{};
    int pid = spawn({"cat", "exit", "6"}, 0, input_closed_after_20_alarms());
    EXPECT_EQ(describe_status(reap(pid, with_times ? &time : nullptr)),
              "exit 6");
    EXPECT_EQ(input_end, -1) << "the child ended before its input did";
  }

  int pid = spawn_ready({"catchterm", "out", "r", "cat", "exitterms"},
                        input_closed_after_20_alarms());
  EXPECT_EQ(describe_status(reap(pid, nullptr, 1)), "exit 1")
      << "SIGTERM sent once, however often the wait was interrupted";
  EXPECT_EQ(input_end, -1) << "the child ended before its input did";

  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &old_action, nullptr);
  setitimer(ITIMER_REAL, &old_timer, nullptr);
}

TEST_F(PexUnixBackend, VforkIsRetriedAfterGrowingSleeps) {
  vfork_attempts = 0;
  vfork_failures_left = 2;
  sleeps.clear();
  kiln::pex_unix_vfork_fault_hook = fail_some_vforks;
  kiln::pex_unix_sleep_hook = record_sleep;
  int pid = spawn({"exit", "5"});
  kiln::pex_unix_vfork_fault_hook = nullptr;
  kiln::pex_unix_sleep_hook = nullptr;

  EXPECT_EQ(vfork_attempts, 3);
  EXPECT_EQ(sleeps, (std::vector<unsigned>{1, 2}))
      << "no sleep after the successful attempt";
  EXPECT_EQ(describe_status(reap(pid)), "exit 5");
}

}  // namespace
