// Runs a piece of test code in a forked child and collects what it wrote
// and how it ended.
//
// The support module keeps process-wide state that is set once (the program
// name and start break, the cached temporary directory) and ends the process
// on failure, so such cases run in a child. The test process itself never
// sets that state: every child starts from the state of a fresh program.
#ifndef KILN_TESTS_SUPPORT_CHILD_H
#define KILN_TESTS_SUPPORT_CHILD_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kiln_test {

struct ChildResult {
  std::string how;  // "exit N", "signal N", or why the child could not run
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Writes `text` and a line break to standard output with write(2), so a
// child reports without touching stdio buffers.
inline void emit(const std::string &text) {
  std::string line = text + "\n";
  const char *p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      _exit(120);
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Runs `body` in a child whose standard output and error go to pipes. A
// body that returns ends the child with _exit(0), without exit handlers.
inline ChildResult run_in_child(const std::function<void()> &body) {
  ChildResult result;
  // Buffered output of the parent would otherwise be written twice.
  std::fflush(nullptr);
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.how = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    result.how = std::string("pipe: ") + std::strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // No core files from the children that are meant to abort.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
        dup2(err_pipe[1], STDERR_FILENO) < 0)
      _exit(121);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    result.how = std::string("fork: ") + std::strerror(errno);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  // Both pipes are drained together so that a child filling one of them
  // cannot block while we wait on the other.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto &fd : fds)
    if (fd.fd >= 0)
      close(fd.fd);

  int status = 0;
  pid_t waited;
  do
    waited = waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  if (waited != pid)
    result.how = std::string("waitpid: ") + std::strerror(errno);
  else if (WIFEXITED(status))
    result.how = "exit " + std::to_string(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    result.how = "signal " + std::to_string(WTERMSIG(status));
  else
    result.how = "status " + std::to_string(status);
  return result;
}

}  // namespace kiln_test

#endif  // KILN_TESTS_SUPPORT_CHILD_H
