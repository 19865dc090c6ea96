// A wait status in words, for test expectations and failure messages.
#ifndef KILN_TESTS_WAIT_STATUS_H
#define KILN_TESTS_WAIT_STATUS_H

#include <signal.h>
#include <sys/wait.h>

#include <string>

namespace kiln_test {

// "exit N" or "signal N"; SIGALRM, which the tests use as a deadline, adds
// " (deadline: it hung)"; anything else is "status N".
inline std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status)) +
           (WTERMSIG(status) == SIGALRM ? " (deadline: it hung)" : "");
  return "status " + std::to_string(status);
}

}  // namespace kiln_test

#endif  // KILN_TESTS_WAIT_STATUS_H
