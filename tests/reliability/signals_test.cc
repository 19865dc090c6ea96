// The caller's signal handlers and the library's children. The child of
// vfork runs in the caller's memory until it execs; a handler of the
// caller's that ran there would work on the caller's data from another
// process. Every scenario runs in a forked process of its own (rel::
// in_child) that is also the leader of a new process group, so that a
// storm sent to "the group" reaches that process and its children only.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "rel_util.h"

namespace {

// Where a handler ran. A handler that runs in a vfork child counts into
// the same memory as the caller's, so both counts are seen here.
pid_t caller_pid = 0;
std::atomic<long> runs_in_caller{0};
std::atomic<long> runs_elsewhere{0};

void record_pid(int) {
  const int saved = errno;
  if (getpid() == caller_pid)
    runs_in_caller.fetch_add(1, std::memory_order_relaxed);
  else
    runs_elsewhere.fetch_add(1, std::memory_order_relaxed);
  errno = saved;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// A second process that sends `sig` to the whole process group, over and
// over, until it is stopped.
class Storm {
 public:
  explicit Storm(int sig) {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // It ends with the process that started it, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      signal(sig, SIG_IGN);  // it belongs to the group too
      const timespec pause = {0, 20000};  // 20 us
      for (;;) {
        kill(0, sig);
        nanosleep(&pause, nullptr);
      }
    }
  }
  ~Storm() {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  bool started() const { return pid_ > 0; }
  Storm(const Storm &) = delete;
  Storm &operator=(const Storm &) = delete;

 private:
  pid_t pid_;
};

// The helper's directory at the end of a long PATH of missing directories:
// execvp tries each of them first, which keeps every child a while in the
// window between vfork and the exec that succeeds.
void long_path_to_helper() {
  std::string helper = KILN_REL_HELPER;
  std::string path;
  for (int k = 0; k < 300; ++k)
    path += "/nonexistent/kiln-signal-test/" + std::to_string(k) + ":";
  path += helper.substr(0, helper.rfind('/'));
  setenv("PATH", path.c_str(), 1);
}

std::string helper_name() {
  std::string helper = KILN_REL_HELPER;
  return helper.substr(helper.rfind('/') + 1);
}

// `runs` pex_one calls and `runs` three-stage pipelines (pipes and
// temporary files taking turns), every program found along PATH, each run
// a step of rel::in_child's deadline. 0 when each ran and exited 0.
int run_many(int runs, const std::string &dir) {
  const std::string name = helper_name();
  std::vector<std::string> exit0 = {name, "exit", "0"};
  std::vector<std::string> spew = {name, "spew", "1", "5000"};
  std::vector<std::string> cat = {name, "cat"};
  for (int k = 0; k < runs; ++k) {
    int word = -1, err = 0;
    if (pex_one(PEX_FINAL | PEX_PATH_SEARCH, name.c_str(),
                rel::argv_of(exit0).data(), "rel", nullptr, nullptr, &word,
                &err) != nullptr ||
        word != 0)
      return 20;

    const std::string temp_base = dir + "/t";
    pex_context *obj =
        pex_init(k % 2 == 0 ? PEX_PIPES : 0, "rel", temp_base.c_str());
    const std::string out = dir + "/out";
    if (pex_run(obj, PEX_PATH_SEARCH, name.c_str(), rel::argv_of(spew).data(),
                nullptr, nullptr, &err) != nullptr ||
        pex_run(obj, PEX_PATH_SEARCH, name.c_str(), rel::argv_of(cat).data(),
                nullptr, nullptr, &err) != nullptr ||
        pex_run(obj, PEX_PATH_SEARCH | PEX_FINAL, name.c_str(),
                rel::argv_of(cat).data(), out.c_str(), nullptr,
                &err) != nullptr)
      return 21;
    int status[3] = {-1, -1, -1};
    if (!pex_get_status(obj, 3, status)) return 22;
    pex_free(obj);
    for (int s : status)
      if (s != 0) return 23;
    if (rel::read_file(out).size() != 5000) return 24;
    rel::step_done();
  }
  return 0;
}

class Signals : public ::testing::Test {
 protected:
  kiln_test::TempDir dir{"rel"};
};

// A storm of a handled signal during many runs: the handler runs in the
// caller (the storm did arrive) and never in a child.
// native-only: under qemu-user vfork acts as fork, and every child is a whole
// emulator start: the runs under the storm take too long there.
TEST_F(Signals, HandlerNeverRunsInAChild) {
  const int status = rel::in_child(
      [&] {
        if (setpgid(0, 0) != 0) return 10;
        caller_pid = getpid();
        long_path_to_helper();
        install(SIGWINCH, record_pid, SA_RESTART);
        int rc;
        {
          Storm storm(SIGWINCH);
          if (!storm.started()) return 11;
          rc = run_many(40, dir.path());
        }
        std::fprintf(stderr,
                     "SIGWINCH handler runs: %ld in the caller, %ld in a "
                     "child\n",
                     runs_in_caller.load(), runs_elsewhere.load());
        if (rc != 0) return rc;
        if (runs_elsewhere.load() != 0) return 12;
        if (runs_in_caller.load() == 0) return 13;
        // The caller's own disposition is untouched by what the children
        // reset in theirs.
        struct sigaction now;
        sigaction(SIGWINCH, nullptr, &now);
        if (now.sa_handler != record_pid) return 14;
        return 0;
      });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
}

// Handled, ignored and blocked signals, with a storm of a handled one
// during the start: the program sees the caller's blocked mask and ignored
// set exactly (a handled signal reaches it with the default action, as
// exec gives it), and the caller's mask is the same afterwards.
// native-only: under qemu-user /proc/self/status shows no ignored signals
// after exec.
TEST_F(Signals, ProgramSeesTheCallersMaskAndIgnoredSetUnderAStorm) {
  const std::string out = dir / "masks";
  const int status = rel::in_child([&] {
    if (setpgid(0, 0) != 0) return 10;
    caller_pid = getpid();
    long_path_to_helper();
    install(SIGWINCH, record_pid, SA_RESTART);
    install(SIGUSR1, record_pid, SA_RESTART);
    install(SIGTERM, record_pid, SA_RESTART);
    install(SIGRTMIN + 2, record_pid, SA_RESTART);
    signal(SIGUSR2, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGRTMIN + 3, SIG_IGN);
    sigset_t block, before, after;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);  // handled and blocked
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGRTMIN + 4);
    sigprocmask(SIG_BLOCK, &block, nullptr);
    sigprocmask(SIG_BLOCK, nullptr, &before);
    std::string want;
    {
      std::istringstream lines(rel::read_file("/proc/self/status"));
      std::string line;
      while (std::getline(lines, line))
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
          want += line + "\n";
    }
    const std::string name = helper_name();
    std::vector<std::string> args = {name, "masks"};
    Storm storm(SIGWINCH);
    for (int k = 0; k < 20; ++k) {
      int word = -1, err = 0;
      if (pex_one(PEX_FINAL | PEX_PATH_SEARCH, name.c_str(),
                  rel::argv_of(args).data(), "rel", out.c_str(), nullptr,
                  &word, &err) != nullptr)
        return 20;
      if (word != 0) return 21;
      if (rel::read_file(out) != want) return 22;
      sigprocmask(SIG_BLOCK, nullptr, &after);
      for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&before, sig) != sigismember(&after, sig)) return 23;
      rel::step_done();
    }
    return runs_elsewhere.load() == 0 ? 0 : 24;
  });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
}

// A SIGCHLD handler without SA_RESTART interrupts the waits: every status
// still arrives, and the handler runs in the caller only.
// native-only: under qemu-user every child is a whole emulator start: the
// runs take too long there.
TEST_F(Signals, SigchldHandlerDoesNotBreakTheWait) {
  const int status = rel::in_child([&] {
    caller_pid = getpid();
    install(SIGCHLD, record_pid, 0);
    std::vector<std::string> exit3 = {KILN_REL_HELPER, "exit", "3"};
    for (int k = 0; k < 20; ++k) {
      int word = -1, err = 0;
      if (pex_one(PEX_FINAL, KILN_REL_HELPER, rel::argv_of(exit3).data(),
                  "rel", nullptr, nullptr, &word, &err) != nullptr)
        return 20;
      if (!WIFEXITED(word) || WEXITSTATUS(word) != 3) return 21;
      rel::step_done();
    }
    long_path_to_helper();
    const int rc = run_many(10, dir.path());
    if (rc != 0) return rc;
    if (runs_in_caller.load() == 0) return 12;
    return runs_elsewhere.load() == 0 ? 0 : 13;
  });
  EXPECT_EQ(rel::describe_status(status), "exit 0");
}

}  // namespace
