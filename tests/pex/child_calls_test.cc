// The child of vfork runs on the caller's memory: it may allocate nothing
// and call nothing that is not async-signal-safe. This program defines the
// allocation functions, the stdio output functions and strerror itself (each
// forwards to the C library's), so that every call of them made through
// their public names lands here first and records whether it came from
// another process than the test's. The children then fail to start in
// every way the backend knows, and start normally, with handlers
// installed: not one call may come from a child.
//
// Not built with the sanitizers, whose run-time owns malloc; not named
// *_test, so that the valgrind run (where vfork behaves as fork and the
// child's calls land in a copy of this memory) leaves it out.

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "pex/pex.h"
#include "pex/pex_internal.h"
#include "unix_test_util.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

// 0 until the tests start; a child of vfork sees the same variables.
std::atomic<pid_t> test_pid{0};
std::atomic<int> calls_from_children{0};
std::atomic<const char *> first_child_call{nullptr};

void note(const char *name) {
  const pid_t mine = test_pid.load(std::memory_order_relaxed);
  if (mine != 0 && getpid() != mine) {
    const char *none = nullptr;
    first_child_call.compare_exchange_strong(none, name);
    calls_from_children.fetch_add(1);
  }
}

// The C library's definition of `name`, the next one after this program's.
template <typename F>
F next(const char *name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void *malloc(size_t size) {
  note("malloc");
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
  note("calloc");
  return __libc_calloc(count, size);
}
void *realloc(void *pointer, size_t size) {
  note("realloc");
  return __libc_realloc(pointer, size);
}
void free(void *pointer) {
  note("free");
  __libc_free(pointer);
}
void *aligned_alloc(size_t alignment, size_t size) {
  note("aligned_alloc");
  return __libc_memalign(alignment, size);
}
int posix_memalign(void **result, size_t alignment, size_t size) {
  note("posix_memalign");
  void *pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr)
    return ENOMEM;
  *result = pointer;
  return 0;
}

// glibc's headers may define these two inline (vprintf when optimising,
// vfprintf with _FORTIFY_SOURCE), which clang takes as a redefinition; so
// they get names of their own here and their C library names as symbols.
int kiln_test_vfprintf(FILE *stream, const char *format, va_list args)
    __asm__("vfprintf");
int kiln_test_vprintf(const char *format, va_list args) __asm__("vprintf");
int kiln_test_vfprintf(FILE *stream, const char *format, va_list args) {
  note("vfprintf");
  static auto real = next<int (*)(FILE *, const char *, va_list)>("vfprintf");
  return real(stream, format, args);
}
int kiln_test_vprintf(const char *format, va_list args) {
  note("vprintf");
  return kiln_test_vfprintf(stdout, format, args);
}
int fprintf(FILE *stream, const char *format, ...) {
  note("fprintf");
  va_list args;
  va_start(args, format);
  int n = kiln_test_vfprintf(stream, format, args);
  va_end(args);
  return n;
}
int printf(const char *format, ...) {
  note("printf");
  va_list args;
  va_start(args, format);
  int n = kiln_test_vfprintf(stdout, format, args);
  va_end(args);
  return n;
}
int __fprintf_chk(FILE *stream, int, const char *format, ...) {
  note("__fprintf_chk");
  va_list args;
  va_start(args, format);
  int n = kiln_test_vfprintf(stream, format, args);
  va_end(args);
  return n;
}
int __printf_chk(int, const char *format, ...) {
  note("__printf_chk");
  va_list args;
  va_start(args, format);
  int n = kiln_test_vfprintf(stdout, format, args);
  va_end(args);
  return n;
}
size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  note("fwrite");
  static auto real =
      next<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
  return real(data, size, count, stream);
}
int fputs(const char *text, FILE *stream) {
  note("fputs");
  static auto real = next<int (*)(const char *, FILE *)>("fputs");
  return real(text, stream);
}
int puts(const char *text) {
  note("puts");
  static auto real = next<int (*)(const char *)>("puts");
  return real(text);
}
int fputc(int c, FILE *stream) {
  note("fputc");
  static auto real = next<int (*)(int, FILE *)>("fputc");
  return real(c, stream);
}
int putc(int c, FILE *stream) {
  note("putc");
  static auto real = next<int (*)(int, FILE *)>("putc");
  return real(c, stream);
}
int fflush(FILE *stream) {
  note("fflush");
  static auto real = next<int (*)(FILE *)>("fflush");
  return real(stream);
}
void perror(const char *text) {
  note("perror");
  static auto real = next<void (*)(const char *)>("perror");
  real(text);
}
char *strerror(int errnum) {
  note("strerror");
  static auto real = next<char *(*)(int)>("strerror");
  return real(errnum);
}

}  // extern "C"

namespace {

using namespace kiln_test;

void quiet_handler(int) {}

class ChildCalls : public PexUnixTest {
 protected:
  void SetUp() override {
    PexUnixTest::SetUp();
    // Handlers of the caller's, so that the child has some to reset.
    struct sigaction action = {};
    action.sa_handler = quiet_handler;
    for (int sig : {SIGUSR1, SIGWINCH, SIGCHLD})
      sigaction(sig, &action, &saved_[sig]);
    ctx_.program_name = "kiln-test";
    calls_from_children = 0;
    first_child_call = nullptr;
    test_pid = getpid();
  }
  void TearDown() override {
    test_pid = 0;
    for (int sig : {SIGUSR1, SIGWINCH, SIGCHLD})
      sigaction(sig, &saved_[sig], nullptr);
    PexUnixTest::TearDown();
  }

  std::string calls() const {
    const char *first = first_child_call.load();
    return std::to_string(calls_from_children.load()) +
           " calls from a child, the first: " + (first ? first : "none");
  }

  pex_context ctx_{};
  struct sigaction saved_[NSIG];
};

int injected_errno = 0;
int fail_exec() { return injected_errno; }

// A number that is not an open descriptor.
int closed_descriptor() {
  int fd = fcntl(2, F_DUPFD, 200);
  close(fd);
  return fd;
}

// Every way a child can fail, straight through the backend. The child's
// report, read back from its standard error, shows that the failing step
// was the one meant.
// native-only: under qemu-user vfork acts as fork: the child's calls land in
// its own copy of the memory, and the parent does not wait for its report.
TEST_F(ChildCalls, FailingChildrenCallNothingOfTheCallers) {
  struct Row {
    const char *name;
    int flags;
    const char *executable;
    bool bad_in, bad_out, bad_close, close_stdout, unwritable, fault;
    const char *report;  // after "kiln-test: error trying to exec 'E': "
    const char *status;
  } rows[] = {
      {"missing, execvp", PEX_PATH_SEARCH, "kiln-no-such-program", false,
       false, false, false, false, false,
       "execvp: No such file or directory", "exit 255"},
      {"missing, execv", 0, "/nonexistent/kiln", false, false, false, false,
       false, false, "execv: No such file or directory", "exit 255"},
      {"bad input descriptor", 0, "/bin/true", true, false, false, false,
       false, false, "dup2: Bad file descriptor", nullptr},
      {"bad output descriptor", 0, "/bin/true", false, true, false, false,
       false, false, "dup2: Bad file descriptor", nullptr},
      {"bad descriptor to close", 0, "/bin/true", false, false, true, false,
       false, false, "close: Bad file descriptor", "exit 255"},
      {"ERR_TO_OUT with stdout closed", PEX_ERR_TO_OUT, "/bin/true", false,
       false, false, true, false, false, "dup2: Bad file descriptor",
       "exit 255"},
      {"report unwritable", 0, "/nonexistent/kiln", false, false, false,
       false, true, false, nullptr, "exit 254"},
      {"number without a text", 0, "/bin/true", false, false, false, false,
       false, true, "execv: Unknown error 4242", "exit 255"},
  };
  write_file(path("read-only"), "");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const int bad = closed_descriptor();
    const int err_fd = row.unwritable ? kiln::pex_unix_open_read(
                                            &ctx_, path("read-only").c_str(), 0)
                                      : 2;
    ASSERT_GE(err_fd, 2);
    injected_errno = 4242;
    if (row.fault)
      kiln::pex_unix_exec_fault_hook = fail_exec;
    Argv argv = {row.executable};
    const char *msg = nullptr;
    int code = 0, pid;
    {
      Redirect errors(2, path("err"));
      int saved_stdout = -1;
      if (row.close_stdout) {
        std::fflush(stdout);
        saved_stdout = fcntl(1, F_DUPFD_CLOEXEC, 3);
        close(1);
      }
      pid = kiln::pex_unix_exec_child(&ctx_, row.flags, row.executable,
                                      argv.get(), nullptr, row.bad_in ? bad : 0,
                                      row.bad_out ? bad : 1, err_fd,
                                      row.bad_close ? bad : -1, &msg, &code);
      if (row.close_stdout) {
        dup2(saved_stdout, 1);
        close(saved_stdout);
      }
    }
    kiln::pex_unix_exec_fault_hook = nullptr;
    EXPECT_EQ(calls_from_children.load(), 0) << calls();
    if (row.status == nullptr) {
      // The caller's close of the same number fails too; the backend
      // kills and reaps the child itself.
      EXPECT_EQ(pid, -1);
      EXPECT_STREQ(msg, "close");
    } else {
      ASSERT_GT(pid, 0) << msg;
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_EQ(describe_status(status), row.status);
    }
    EXPECT_EQ(read_file(path("err")),
              row.report == nullptr
                  ? std::string()
                  : std::string("kiln-test: error trying to exec '") +
                        row.executable + "': " + row.report + "\n");
  }
}

// The same through pex_one and a pipeline, which reach the backend through
// the core: a missing program, a missing first stage, and a good run.
// native-only: under qemu-user vfork acts as fork: the child's calls land in
// its own copy of the memory, so nothing would be seen.
TEST_F(ChildCalls, RunsThroughTheCoreCallNothingInTheChild) {
  Argv missing = {"kiln-no-such-program"};
  int status = -1, err = 0;
  {
    Redirect errors(2, path("stderr"));
    EXPECT_EQ(pex_one(PEX_FINAL | PEX_PATH_SEARCH, "kiln-no-such-program",
                      missing.get(), "kiln-test", nullptr, nullptr, &status,
                      &err),
              nullptr);
  }
  EXPECT_EQ(describe_status(status), "exit 255");

  pex_context *obj = pex_init(PEX_PIPES, "kiln-test", nullptr);
  Argv cat = {child_path(), "cat"};
  std::string out = path("out");
  {
    Redirect errors(2, path("stderr"));
    EXPECT_EQ(pex_run(obj, PEX_PATH_SEARCH, "kiln-no-such-program",
                      missing.get(), nullptr, nullptr, &err),
              nullptr);
    EXPECT_EQ(pex_run(obj, PEX_FINAL, child_path(), cat.get(), out.c_str(),
                      nullptr, &err),
              nullptr);
  }
  int statuses[2] = {-1, -1};
  EXPECT_EQ(pex_get_status(obj, 2, statuses), 1);
  pex_free(obj);
  EXPECT_EQ(describe_status(statuses[0]), "exit 255");
  EXPECT_EQ(describe_status(statuses[1]), "exit 0");
  EXPECT_EQ(calls_from_children.load(), 0) << calls();
}

// The interposition works: a call made in a forked child is seen, so the
// zero counts above mean something.
// native-only: under qemu-user vfork acts as fork: the child's calls land in
// its own copy of the memory.
TEST_F(ChildCalls, ACallFromAChildIsSeen) {
  std::fflush(nullptr);
  const pid_t pid = vfork();
  if (pid == 0) {
    void *volatile block = malloc(16);
    (void)block;
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(calls_from_children.load(), 1);
  EXPECT_STREQ(first_child_call.load(), "malloc");
  calls_from_children = 0;
}

}  // namespace
