// rel_util.h - shared pieces of the reliability tests: running a program
// with captured output under a deadline, and an installed wrapper tree to
// run the wrappers in. Files, temporary directories and wait statuses come
// from tests/common/.
#ifndef KILN_TESTS_RELIABILITY_REL_UTIL_H
#define KILN_TESTS_RELIABILITY_REL_UTIL_H

#include <fcntl.h>
#include <poll.h>
#include <regex.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/open_fds.h"
#include "tests/common/temp_dir.h"
#include "tests/common/wait_status.h"

extern char **environ;

namespace rel {

using kiln_test::list_dir;
using kiln_test::read_file;
using kiln_test::write_file;

// Whether all of `text` matches the POSIX extended regular expression
// `pattern` ('.' matches a line break too). The C library's matcher, not
// std::regex, whose code makes GCC 12 warn under the sanitizers.
inline bool full_match(const std::string &text, const char *pattern) {
  regex_t re;
  const std::string anchored = std::string("^(") + pattern + ")$";
  if (regcomp(&re, anchored.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern: " << pattern;
    return false;
  }
  const bool ok = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return ok;
}

inline bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

inline void copy_file(const std::string &from, const std::string &to,
                      mode_t mode) {
  write_file(to, read_file(from), mode);
}

inline void make_dirs(const std::string &path) {
  std::string partial;
  std::stringstream ss(path);
  std::string part;
  if (!path.empty() && path[0] == '/') partial = "/";
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    partial += part + "/";
    mkdir(partial.c_str(), 0755);
  }
}

// The environment of this process with some variables set (NAME=VALUE) or
// removed (NAME alone).
inline std::vector<std::string> environment_with(
    const std::vector<std::string> &changes) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string &change : changes) {
    const std::size_t eq = change.find('=');
    const std::string name = change.substr(0, eq);
    std::erase_if(env, [&](const std::string &v) {
      return v.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (eq != std::string::npos) env.push_back(change);
  }
  return env;
}

struct Result {
  int status = -1;         // wait status word
  bool timed_out = false;  // killed after the deadline
  std::string out, err;
  int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

struct RunOptions {
  std::vector<std::string> env;   // whole environment; empty: inherit
  bool inherit_env = true;
  std::vector<int> close_fds;     // of 0, 1, 2: closed in the child
  std::string input;              // written to the child's stdin
  std::vector<int> blocked;       // signals blocked in the child
  // Signals ignored in the child. They are ignored in this process for the
  // moment of the spawn; with SIGCHLD among them, a child that ends in that
  // moment is reaped by the kernel and its status is lost, so such a child
  // must not end before its input does (closed only after the spawn).
  std::vector<int> ignored;
  int deadline_seconds = 120;
};

// write() that gets EPIPE instead of SIGPIPE when the reader is gone,
// without changing the disposition that children of this process inherit.
inline ssize_t write_no_sigpipe(int fd, const char *p, std::size_t len) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  const ssize_t w = write(fd, p, len);
  const int saved = errno;
  if (w < 0 && saved == EPIPE) {
    const timespec zero = {0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// Run argv[0] (a path) with captured stdout and stderr. Reading both pipes
// together means a child that fills one of them cannot block. Past the
// deadline the child is killed and timed_out is set: a hang is a finding,
// not a stuck test run.
inline Result run(const std::vector<std::string> &argv,
                  const RunOptions &opt = {}) {
  Result r;
  int out[2], err[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
      pipe2(in, O_CLOEXEC) != 0)
    std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  for (int fd : opt.close_fds) posix_spawn_file_actions_addclose(&fa, fd);
  // Whatever this test program inherited stays out of the child, so that
  // descriptor checks see only what the code under test passed on.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char *> envp;
  envp.reserve(opt.env.size() + 1);
  for (const std::string &e : opt.env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (!opt.blocked.empty()) {
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : opt.blocked) sigaddset(&mask, sig);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  }
  // Ignored dispositions pass through exec: set them here for the moment
  // of the spawn only.
  std::vector<struct sigaction> saved(opt.ignored.size());
  for (std::size_t k = 0; k < opt.ignored.size(); ++k) {
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(opt.ignored[k], &ign, &saved[k]);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(),
                             opt.inherit_env ? environ : envp.data());
  for (std::size_t k = 0; k < opt.ignored.size(); ++k)
    sigaction(opt.ignored[k], &saved[k], nullptr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    r.err = "posix_spawn: " + std::string(std::strerror(rc));
    return r;
  }
  std::size_t written = 0;
  if (opt.input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  const time_t deadline = time(nullptr) + opt.deadline_seconds;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd p[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                   {err_open ? err[0] : -1, POLLIN, 0},
                   {in[1], POLLOUT, 0}};
    const int n = poll(p, 3, 500);
    if (n < 0 && errno != EINTR) break;
    if (time(nullptr) > deadline && !r.timed_out) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    char buf[65536];
    for (int k = 0; k < 2; ++k) {
      if (p[k].fd < 0 || (p[k].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t got = read(p[k].fd, buf, sizeof buf);
      if (got > 0)
        (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        (k == 0 ? out_open : err_open) = false;
    }
    if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t w = write_no_sigpipe(in[1], opt.input.data() + written,
                                         opt.input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 || written == opt.input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
  }
  return r;
}

// A null-terminated argument vector pointing into `args`, which must
// outlive it.
inline std::vector<char *> argv_of(std::vector<std::string> &args) {
  std::vector<char *> v;
  v.reserve(args.size() + 1);
  for (std::string &a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// Open descriptors of this process, for before/after comparisons.
using kiln_test::open_fds;
using kiln_test::describe_status;

// Runs `body` in a forked child with an alarm as deadline and returns the
// child's wait status: exit code 0 is success, another code names the first
// check that failed, SIGALRM means it hung. Used where a scenario changes
// process-wide state (closed standard descriptors, signal dispositions, the
// cached temporary directory) that must not leak into other tests.
//
// The deadline bounds one step, not the whole run: a body that starts many
// children calls step_done() after each, which gives the next step the
// same time again. A step is a few child starts, well under a second in a
// plain build and a few seconds under AddressSanitizer on a busy machine
// (each sanitized child checks for leaks when it exits); 120 s catches a
// hang and holds on a slow, loaded machine. The whole run is bounded by
// its count of steps, and by ctest's time limit.
inline unsigned step_seconds = 0;
inline void step_done() { alarm(step_seconds); }

template <typename Body>
int in_child(Body body, unsigned deadline_seconds = 120) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    step_seconds = deadline_seconds;
    alarm(deadline_seconds);
    std::_Exit(body());
  }
  int status = -1;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// No child of this process is left, running or as a zombie.
inline bool no_children_left() {
  return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

// An installed tree of one wrapper, laid out as the install rules lay it
// out: <root>/bin/<wrapper>, the plug-in under libexec, the tool under
// <triple>/bin, and the library directory the tool directory is reached
// through. The wrapper is copied, so that relocation sees this tree.
struct InstallTree {
  std::string root, bin, wrapper, tool_dir, plugin_dir, lib_dir;

  InstallTree(const std::string &root_dir, const std::string &wrapper_binary,
              const std::string &wrapper_name, const std::string &plugin_file)
      : root(root_dir),
        bin(root + "/" + KILN_REL_BIN_DIR),
        wrapper(bin + "/" + wrapper_name),
        tool_dir(root + "/" + KILN_REL_TOOL_DIR),
        plugin_dir(root + "/" + KILN_REL_PLUGIN_DIR),
        lib_dir(root + "/" + KILN_REL_LIB_DIR) {
    for (const std::string &d : {bin, tool_dir, plugin_dir, lib_dir}) make_dirs(d);
    copy_file(wrapper_binary, wrapper, 0755);
    copy_file(plugin_file, plugin_dir + "/libkeel_plugin.so", 0644);
  }

  // The tool as a shell script running `body`.
  void tool_script(const std::string &tool, const std::string &body) const {
    write_file(tool_dir + "/" + tool, "#!/bin/sh\n" + body + "\n", 0755);
  }
};

// Environment for wrapper processes: the wrappers free nothing by design,
// so a sanitizer build checks them for errors but not for leaks.
inline std::vector<std::string> wrapper_env(std::vector<std::string> changes = {}) {
  changes.insert(changes.begin(), "ASAN_OPTIONS=detect_leaks=0");
  return environment_with(changes);
}

}  // namespace rel

#endif  // KILN_TESTS_RELIABILITY_REL_UTIL_H
