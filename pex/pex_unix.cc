// The POSIX backend of the process-execution library: the operations table
// `pex_unix_ops` and the entry point pex_init(). This is the one file of the
// library that calls vfork, dup2, exec and waitpid.
//
// Descriptor hygiene: every descriptor this backend opens (files and pipe
// ends) is created close-on-exec and numbered 3 or above. A child receives
// its standard input, output and error through dup2 onto 0, 1 and 2, which
// clears the flag on the copy; everything else the library holds while a
// child starts (the read end of a stderr pipe, the next stage's input, the
// caller's pex_input_pipe stream) therefore stays out of that child.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pex/pex_internal.h"

namespace kiln {

int (*pex_unix_vfork_fault_hook)(void) = nullptr;
unsigned (*pex_unix_sleep_hook)(unsigned seconds) = nullptr;
int (*pex_unix_exec_fault_hook)(void) = nullptr;

namespace {

// Descriptors 0, 1 and 2 have a fixed meaning in exec_child: in_fd 0,
// out_fd 1 and err_fd 2 stand for "inherit mine" and are not dup2'd. When
// the caller runs with one of them closed, open() and pipe() hand out that
// low number; the new descriptor, close-on-exec, would then not be passed
// on at all and the child would start with that standard descriptor
// closed. Moving it to 3 or above keeps "0, 1, 2 = inherit" true and leaves
// the caller's closed slot closed.
[[nodiscard]] int move_above_standard(int fd) noexcept {
  if (fd < 0 || fd > 2)
    return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved_errno = errno;
  close(fd);
  errno = saved_errno;
  return moved;
}

// Writes one piece of the child's failure report. Unbuffered: the child of
// vfork shares the parent's memory and must not touch stdio.
void child_write(const char *text, size_t length, bool &failed) noexcept {
  if (write(2, text, length) < 0)
    failed = true;
}

}  // namespace

// Where the child's error texts come from, as pex/CMakeLists.txt found at
// configure time: 1 for the C library's strerrordesc_np, 0 for the table.
#ifndef KILN_ERRTEXT_FROM_LIBC
#error "KILN_ERRTEXT_FROM_LIBC must be set by the build (pex/CMakeLists.txt)"
#endif
#if !KILN_ERRTEXT_FROM_LIBC
namespace {
// kErrtextTable[n]: strerror(n) in the C locale, or null for a number
// without a text; made by pex/errtext_gen.cc when the library is built.
#include "pex_errtext_table.inc"
}  // namespace
#endif

// The text for `errnum` as strerror() gives it in the C locale, without the
// allocation that strerror() makes for an unknown number (and that a
// translated locale may make): the child of vfork runs on the parent's heap
// and may allocate nothing. `buffer` holds the text of an unknown number.
const char *pex_unix_error_text(int errnum, char *buffer) noexcept {
#if KILN_ERRTEXT_FROM_LIBC
  if (const char *text = strerrordesc_np(errnum))
    return text;
#else
  if (errnum >= 0 &&
      static_cast<size_t>(errnum) < sizeof kErrtextTable /
                                        sizeof kErrtextTable[0] &&
      kErrtextTable[errnum] != nullptr)
    return kErrtextTable[errnum];
#endif
  static constexpr char kUnknownPrefix[] = "Unknown error ";
  static_assert(sizeof kUnknownPrefix - 1 + 11 + 1 <= PEX_UNIX_ERROR_TEXT_SIZE,
                "room for the prefix, \"-2147483648\" and the terminator");
  char digits[11];
  size_t count = 0;
  // Negative numbers are taken digit by digit from the negative value, so
  // that INT_MIN needs no special case.
  int rest = errnum;
  do {
    int digit = rest % 10;
    digits[count++] = static_cast<char>('0' + (digit < 0 ? -digit : digit));
    rest /= 10;
  } while (rest != 0);
  size_t at = sizeof kUnknownPrefix - 1;
  std::memcpy(buffer, kUnknownPrefix, at);
  if (errnum < 0)
    buffer[at++] = '-';
  while (count > 0)
    buffer[at++] = digits[--count];
  buffer[at] = '\0';
  return buffer;
}

namespace {

// Runs only in the child, after vfork: reports the failed call on
// descriptor 2 as the child holds it at this point and ends the child. Exit
// status -1 (255) says "could not run the program"; -2 (254) says that, in
// addition, the report itself could not be written. The same rules as for
// run_child hold here.
[[noreturn]] __attribute__((noinline)) void pex_child_error(
    struct pex_context *obj, const char *executable, const char *call_name,
    int errnum) noexcept {
  static constexpr char kIntro[] = ": error trying to exec '";
  static constexpr char kAfterName[] = "': ";
  static constexpr char kSeparator[] = ": ";
  static_assert(sizeof kIntro - 1 == 24 && sizeof kAfterName - 1 == 3 &&
                sizeof kSeparator - 1 == 2);

  char unknown[PEX_UNIX_ERROR_TEXT_SIZE];
  const char *reason = pex_unix_error_text(errnum, unknown);
  bool failed = false;
  child_write(obj->program_name, std::strlen(obj->program_name), failed);
  child_write(kIntro, sizeof kIntro - 1, failed);
  child_write(executable, std::strlen(executable), failed);
  child_write(kAfterName, sizeof kAfterName - 1, failed);
  child_write(call_name, std::strlen(call_name), failed);
  child_write(kSeparator, sizeof kSeparator - 1, failed);
  child_write(reason, std::strlen(reason), failed);
  child_write("\n", 1, failed);
  _exit(failed ? -2 : -1);
}

// The child's side of exec_child, entered right after vfork with every
// signal blocked; `caller_mask` is the caller's mask from before that.
//
// The child runs on the caller's memory and below the caller's stack frame
// until the exec succeeds or it exits, while the caller stays suspended.
// It is a function of its own, never inlined, so that its locals live in a
// frame of their own and nothing of pex_unix_exec_child's frame is reused
// or spilled into by the child's code. What it may touch:
//  - its own arguments and locals, and, read only, what they point to:
//    obj->program_name, executable, argv, env, caller_mask;
//  - one object of the caller's, `environ`, which it points at `env` and
//    which the caller puts back as soon as it resumes;
//  - the process state of its own that exec hands on: signal dispositions,
//    the signal mask and descriptors (the caller's are separate).
// It calls only functions that are async-signal-safe and allocate nothing:
// sigaction, sigprocmask, dup2, close, execv and execvp (glibc's searches
// PATH on the stack), write, _exit, pex_unix_error_text and the test seam
// pex_unix_exec_fault_hook. No malloc, no stdio, no object with a
// destructor, no exception, no return. Every failure ends the child
// through pex_child_error().
[[noreturn]] __attribute__((noinline)) void run_child(
    struct pex_context *obj, int flags, const char *executable,
    char *const *argv, char *const *env, int in_fd, int out_fd, int err_fd,
    int close_in_child, const sigset_t *caller_mask) noexcept {
  // A handler of the caller's must never run here, on the caller's data:
  // every signal that has one goes back to the default action while all
  // are blocked. Ignored signals stay ignored, as exec keeps them. A number
  // that sigaction refuses (those the C library keeps for itself) is left
  // alone.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0)
      continue;
    if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)
      continue;
    struct sigaction default_action;
    std::memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigaction(sig, &default_action, nullptr);
  }
  // Now the caller's mask, which the program inherits; a signal that
  // arrived meanwhile takes its default action.
  sigprocmask(SIG_SETMASK, caller_mask, nullptr);

  // A standard descriptor is replaced first and the original closed after,
  // in the order input, output, error. dup2 clears close-on-exec on the
  // copy, so the program keeps what it is given.
  const int sources[3] = {in_fd, out_fd, err_fd};
  for (int target = 0; target < 3; ++target) {
    int source = sources[target];
    if (source == target)
      continue;
    if (dup2(source, target) < 0)
      pex_child_error(obj, executable, "dup2", errno);
    if (close(source) < 0)
      pex_child_error(obj, executable, "close", errno);
  }
  if (close_in_child >= 0 && close(close_in_child) < 0)
    pex_child_error(obj, executable, "close", errno);
  if ((flags & PEX_ERR_TO_OUT) != 0 && dup2(1, 2) < 0)
    pex_child_error(obj, executable, "dup2", errno);
  // With vfork this is also the parent's variable; the parent puts its own
  // value back as soon as it resumes. `environ` is not const-qualified in
  // POSIX, although neither exec nor getenv writes through it.
  if (env != nullptr)
    environ = const_cast<char **>(env);
  const char *exec_name =
      (flags & PEX_PATH_SEARCH) != 0 ? "execvp" : "execv";
  if (pex_unix_exec_fault_hook != nullptr)
    pex_child_error(obj, executable, exec_name, pex_unix_exec_fault_hook());
  if ((flags & PEX_PATH_SEARCH) != 0)
    execvp(executable, argv);
  else
    execv(executable, argv);
  pex_child_error(obj, executable, exec_name, errno);
}

// Waits `seconds` between vfork attempts: sleep(), or the test seam.
void retry_sleep(unsigned seconds) noexcept {
  if (pex_unix_sleep_hook != nullptr)
    pex_unix_sleep_hook(seconds);
  else
    sleep(seconds);
}

}  // namespace

int pex_unix_open_read(struct pex_context *, const char *name,
                       int) noexcept {
  return move_above_standard(open(name, O_RDONLY | O_CLOEXEC));
}

int pex_unix_open_write(struct pex_context *, const char *name, int,
                        int append) noexcept {
  int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  return move_above_standard(open(name, mode, 0666));
}

int pex_unix_exec_child(struct pex_context *obj, int flags,
                        const char *executable, char *const *argv,
                        char *const *env, int in_fd, int out_fd, int err_fd,
                        int close_in_child, const char **msg,
                        int *err) noexcept {
  // The child borrows this stack frame until it execs or exits. Whatever
  // the parent reads after vfork returns is kept in memory (volatile),
  // never only in a register that the child's run could leave stale.
  char **volatile saved_environ = environ;
  volatile unsigned retry_delay = 1;
  volatile int retry_count = 0;
  volatile int vfork_errno = 0;

  pid_t pid = -1;
  while (retry_count < 4) {
    int fault = pex_unix_vfork_fault_hook != nullptr
                    ? pex_unix_vfork_fault_hook()
                    : 0;
    if (fault != 0) {
      pid = -1;
      vfork_errno = fault;
    } else {
      // Every signal stays blocked from just before vfork until the child
      // has set its handlers back to the default (run_child), and in the
      // caller until vfork has returned here: no handler of the caller's
      // can run in the child.
      sigset_t all, caller_mask;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
      pid = vfork();
      if (pid == 0)
        run_child(obj, flags, executable, argv, env, in_fd, out_fd, err_fd,
                  close_in_child, &caller_mask);
      int saved_errno = errno;
      pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
      if (pid > 0)
        break;
      vfork_errno = saved_errno;
    }
    // A process table or memory that is full now may have room shortly:
    // wait 1, 2, 4, 8 seconds after the successive failures.
    retry_sleep(retry_delay);
    retry_delay = retry_delay * 2;
    retry_count = retry_count + 1;
  }

  environ = saved_environ;
  if (pid < 0) {
    *err = vfork_errno;
    *msg = "vfork";
    return -1;
  }

  // The child holds its copies now. The first failing close ends the
  // operation; the core closes the same descriptors again on failure.
  if ((in_fd != 0 && close(in_fd) < 0) ||
      (out_fd != 1 && close(out_fd) < 0) ||
      (err_fd != 2 && close(err_fd) < 0)) {
    *err = errno;
    *msg = "close";
    // The run is reported as failed and the child's id is not handed back,
    // so nobody would ever wait for it: it would stay a zombie of the
    // caller, or run on unseen. Stop it and collect it here. Not by
    // waiting for it to end: it may read a pipe whose write end the
    // caller still holds.
    kill(pid, SIGKILL);
    int ignored;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

int pex_unix_close(struct pex_context *, int fd) noexcept {
  return close(fd);
}

int pex_unix_wait(struct pex_context *, int pid, int *status,
                  struct pex_cpu_time *time, int closing, const char **msg,
                  int *err) noexcept {
  // Sent once, before the wait: a child that has ended already is simply
  // reaped, and one that ignores SIGTERM is waited for until it ends.
  if (closing)
    kill(pid, SIGTERM);

  // A signal handler installed without SA_RESTART interrupts the wait
  // (EINTR) before the child has ended; only a real failure may end it,
  // or the child would count as reaped without a status word.
  pid_t reaped;
  if (time != nullptr) {
    struct rusage usage;
    do
      reaped = wait4(pid, status, 0, &usage);
    while (reaped < 0 && errno == EINTR);
    if (reaped >= 0) {
      time->user_seconds = usage.ru_utime.tv_sec;
      time->user_microseconds = usage.ru_utime.tv_usec;
      time->system_seconds = usage.ru_stime.tv_sec;
      time->system_microseconds = usage.ru_stime.tv_usec;
    }
  } else {
    do
      reaped = waitpid(pid, status, 0);
    while (reaped < 0 && errno == EINTR);
  }
  if (reaped < 0) {
    *err = errno;
    *msg = "wait";
    return -1;
  }
  return 0;
}

int pex_unix_pipe(struct pex_context *, int *fds, int) noexcept {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) < 0)
    return -1;
  ends[0] = move_above_standard(ends[0]);
  ends[1] = move_above_standard(ends[1]);
  if (ends[0] < 0 || ends[1] < 0) {
    int saved_errno = errno;
    for (int end : ends)
      if (end >= 0)
        close(end);
    errno = saved_errno;
    return -1;
  }
  fds[0] = ends[0];
  fds[1] = ends[1];
  return 0;
}

FILE *pex_unix_fdopenr(struct pex_context *, int fd, int) noexcept {
  return fdopen(fd, "r");
}

FILE *pex_unix_fdopenw(struct pex_context *, int fd, int) noexcept {
  // The caller writes this end itself; no child may hold a copy, or the
  // reader would never see end of file.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
    return nullptr;
  return fdopen(fd, "w");
}

void pex_unix_cleanup(struct pex_context *) noexcept {}

}  // namespace kiln

extern "C" {

constexpr struct pex_backend_ops pex_unix_ops = {
    .open_read = kiln::pex_unix_open_read,
    .open_write = kiln::pex_unix_open_write,
    .exec_child = kiln::pex_unix_exec_child,
    .close = kiln::pex_unix_close,
    .wait = kiln::pex_unix_wait,
    .pipe = kiln::pex_unix_pipe,
    .fdopenr = kiln::pex_unix_fdopenr,
    .fdopenw = kiln::pex_unix_fdopenw,
    .cleanup = kiln::pex_unix_cleanup,
};

struct pex_context *pex_init(int flags, const char *program_name,
                             const char *temp_base) noexcept {
  return pex_init_common(flags, program_name, temp_base, &pex_unix_ops);
}

}  // extern "C"
