// wrapper_harness.h - what the wrapper tests share: an install tree laid
// out as the programs search it, a child-process runner with exact control
// of argv, environment and descriptors, and the parser of the fake tool's
// record. Files and temporary directories come from tests/common/.
#ifndef KILN_TESTS_WRAPPER_HARNESS_H
#define KILN_TESTS_WRAPPER_HARNESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace kiln_test {

namespace fs = std::filesystem;

// Build-time facts, passed by tests/wrapper/CMakeLists.txt.
inline const std::string kTriple = KILN_TEST_TRIPLE;
inline const std::string kUsage = "Usage: kiln-ar [-B prefix] ar arguments ...\n";
// The end of the trace's first line, which follows the program's argv[0].
inline const std::string kVersionLine = ": Kiln " KILN_TEST_VERSION " for " + kTriple + "\n";

inline std::string wrapper_binary(const std::string &tool) {
  if (tool == "ar") return KILN_TEST_AR;
  if (tool == "nm") return KILN_TEST_NM;
  return KILN_TEST_RANLIB;
}

// Files are made under a name the test removes first: a name that is a
// symbolic link (an installed plug-in entry, say) is replaced, never written
// through, so nothing outside the test's own directory can change.
inline void replace_file(const fs::path &from, const fs::path &to) {
  fs::remove(to);
  fs::copy_file(from, to);
}

inline void copy_exec(const fs::path &from, const fs::path &to) {
  replace_file(from, to);
  fs::permissions(to, fs::perms(0755));
}

// An installed tree as the programs search it, with T the triple:
//   bin/kiln-{ar,nm,ranlib}, lib/kiln/T/8/, libexec/kiln/T/8/libkeel_plugin.so,
//   T/bin/{ar,nm,ranlib} (the fake tool).
struct TreeOptions {
  bool plugin = true;
  bool tools = true;  // fake tools in T/bin
};

inline fs::path plugin_dir(const fs::path &root) { return root / KILN_TEST_PLUGIN_DIR; }
inline fs::path tool_dir(const fs::path &root) { return root / KILN_TEST_TOOL_DIR; }

inline void make_tree(const fs::path &root, TreeOptions opt = {}) {
  fs::create_directories(root / KILN_TEST_BIN_DIR);
  fs::create_directories(root / KILN_TEST_LIB_DIR);
  fs::create_directories(plugin_dir(root));
  fs::create_directories(tool_dir(root));
  for (const char *t : {"ar", "nm", "ranlib"})
    copy_exec(wrapper_binary(t), root / KILN_TEST_BIN_DIR / (std::string("kiln-") + t));
  if (opt.plugin)
    replace_file(KILN_TEST_PLUGIN, plugin_dir(root) / "libkeel_plugin.so");
  if (opt.tools)
    for (const char *t : {"ar", "nm", "ranlib"}) copy_exec(KILN_TEST_FAKE_TOOL, tool_dir(root) / t);
}

// A fresh temporary directory per test with an installed tree at tc/ and
// the name of the fake tool's record beside it.
class TreeTest : public ::testing::Test {
 protected:
  TempDir tmp{"wrap"};
  fs::path root = tmp / "tc";
  fs::path log = tmp / "record";

  void SetUp() override { make_tree(root); }
};

// The paths as the programs build them for a tree at `root` run from
// root/bin: the relocated library and libexec prefixes keep their "../".
inline std::string found_tool(const fs::path &root, const std::string &tool) {
  return root.string() + "/bin/../lib/kiln/" + kTriple + "/8/../../../../" + kTriple +
         "/bin/" + tool;
}
inline std::string found_plugin(const fs::path &root) {
  return root.string() + "/bin/../libexec/kiln/" + kTriple + "/8/libkeel_plugin.so";
}

// ---- Running a program ----------------------------------------------------

struct RunSpec {
  std::string exe;                // file to execute
  std::vector<std::string> argv;  // complete vector, argv[0] included
  std::vector<std::string> env;   // complete environment (see base_env)
  fs::path cwd;                   // empty: the test's own
  std::string input;              // standard input's content
  std::vector<int> close_fds;     // descriptors (0, 1, 2) to start closed
  std::vector<int> extra_fds;     // open, inheritable pipes at these numbers
  bool ignore_sigchld = false;    // start with SIGCHLD ignored
  int deadline_s = 0;             // > 0: kill the child's process group
                                  // (the wrapper and its tool) after this
  // > 0: a bound on the programs started, that works for root too (which
  // no process limit binds): count the times `start_mark` shows on
  // standard error as it comes, and kill the process group as soon as
  // there are more than this. Needs a deadline as well.
  int max_starts = 0;
  std::string start_mark;
};

struct RunResult {
  int status = -1;  // wait status
  bool timed_out = false;  // killed at the deadline
  int starts = 0;          // times start_mark showed on standard error
  bool stopped = false;    // killed for more than max_starts of them
  std::string out, err;
  bool exited() const { return WIFEXITED(status); }
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// Environment for a child: PATH plus the sanitizer settings of the test run
// (a sanitized wrapper must not turn core dumps off for its child).
inline std::vector<std::string> base_env(const std::string &path) {
  std::vector<std::string> env = {"PATH=" + path};
  const char *asan = getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                (asan && *asan ? ":" : "") + "disable_coredump=0");
  for (const char *name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char *v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

inline std::vector<char *> c_vector(std::vector<std::string> &v) {
  std::vector<char *> out;
  for (auto &s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline RunResult run(RunSpec spec) {
  RunResult r;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return r;
  }
  std::vector<int> extra_pipes;  // read ends kept by the parent until the end
  for (size_t i = 0; i < spec.extra_fds.size(); ++i) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return r;
    extra_pipes.push_back(p[0]);
    extra_pipes.push_back(p[1]);
  }
  auto argv = c_vector(spec.argv);
  auto envp = c_vector(spec.env);
  pid_t pid = fork();
  if (pid == 0) {
    if (spec.deadline_s > 0) setpgid(0, 0);  // a group of its own to kill
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) _exit(120);
    // Move everything above the highest fd we will place, then place it.
    int high = 200;
    int moved_in = fcntl(in[0], F_DUPFD_CLOEXEC, high);
    int moved_out = fcntl(out[1], F_DUPFD_CLOEXEC, high);
    int moved_err = fcntl(err[1], F_DUPFD_CLOEXEC, high);
    std::vector<int> moved_extra;
    for (size_t i = 0; i < spec.extra_fds.size(); ++i)
      moved_extra.push_back(fcntl(extra_pipes[2 * i + 1], F_DUPFD_CLOEXEC, high));
    if (dup2(moved_in, 0) < 0 || dup2(moved_out, 1) < 0 || dup2(moved_err, 2) < 0) _exit(121);
    for (size_t i = 0; i < spec.extra_fds.size(); ++i)
      if (dup2(moved_extra[i], spec.extra_fds[i]) < 0) _exit(122);
    // Close everything else: the test process may hold descriptors of its own.
    for (int fd = 3; fd < 1024; ++fd) {
      bool keep = false;
      for (int e : spec.extra_fds) keep = keep || e == fd;
      if (!keep) close(fd);
    }
    for (int fd : spec.close_fds) close(fd);
    if (spec.ignore_sigchld) signal(SIGCHLD, SIG_IGN);  // kept across execve
    execve(spec.exe.c_str(), argv.data(), envp.data());
    _exit(123);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  for (size_t i = 0; i < extra_pipes.size(); i += 2) close(extra_pipes[i + 1]);
  // Feed standard input and drain both outputs together, so that a child
  // that fills a pipe never waits on us.
  size_t fed = 0;
  int in_fd = in[1];
  if (spec.input.empty()) in_fd = (close(in[1]), -1);
  signal(SIGPIPE, SIG_IGN);
  int open_outputs = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(spec.deadline_s);
  while (open_outputs > 0 || in_fd >= 0) {
    pollfd p[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int wait_ms = -1;
    if (spec.deadline_s > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 && !r.timed_out) {
        r.timed_out = true;
        kill(-pid, SIGKILL);  // the pipes close once every member is gone
      }
      wait_ms = r.timed_out ? -1 : static_cast<int>(left.count()) + 1;
    }
    int ready = poll(p, 3, wait_ms);
    if (ready < 0) break;
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        if (i == 1 && spec.max_starts > 0 && !r.stopped) {
          r.starts = 0;
          for (size_t at = r.err.find(spec.start_mark); at != std::string::npos;
               at = r.err.find(spec.start_mark, at + 1))
            ++r.starts;
          if (r.starts > spec.max_starts) {
            r.stopped = true;
            kill(-pid, SIGKILL);
          }
        }
      } else {
        close(p[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
    if (in_fd >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, spec.input.data() + fed, spec.input.size() - fed);
      if (n > 0) fed += static_cast<size_t>(n);
      if (n <= 0 || fed == spec.input.size()) in_fd = (close(in_fd), -1);
    }
  }
  waitpid(pid, &r.status, 0);
  for (size_t i = 0; i < extra_pipes.size(); i += 2) close(extra_pipes[i]);
  return r;
}

// ---- The fake tool's record ----------------------------------------------

struct Record {
  std::vector<std::string> argv;
  std::vector<std::pair<int, std::string>> fds;
  std::vector<std::string> env;
  std::optional<std::string> input;

  std::vector<int> fd_numbers() const {
    std::vector<int> n;
    for (auto &f : fds) n.push_back(f.first);
    return n;
  }
  std::optional<std::string> getenv(const std::string &name) const {
    for (auto &e : env)
      if (e.compare(0, name.size() + 1, name + "=") == 0) return e.substr(name.size() + 1);
    return std::nullopt;
  }
};

// Parse a record; nullopt when the file is missing or malformed.
inline std::optional<Record> read_record(const fs::path &p) {
  if (!fs::exists(p)) return std::nullopt;
  std::string s = read_file(p);
  size_t pos = 0;
  auto line = [&]() -> std::optional<std::string> {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) return std::nullopt;
    std::string l = s.substr(pos, nl - pos);
    pos = nl + 1;
    return l;
  };
  auto blob = [&](const std::string &head, const char *tag) -> std::optional<std::string> {
    size_t tl = strlen(tag);
    if (head.compare(0, tl + 1, std::string(tag) + " ") != 0) return std::nullopt;
    size_t len = std::stoul(head.substr(tl + 1));
    if (pos + len + 1 > s.size() || s[pos + len] != '\n') return std::nullopt;
    std::string data = s.substr(pos, len);
    pos += len + 1;
    return data;
  };
  Record rec;
  auto first = line();
  if (!first || first->compare(0, 5, "argc ") != 0) return std::nullopt;
  int argc = std::stoi(first->substr(5));
  for (int i = 0; i < argc; ++i) {
    auto h = line();
    auto a = h ? blob(*h, "arg") : std::nullopt;
    if (!a) return std::nullopt;
    rec.argv.push_back(*a);
  }
  while (auto h = line()) {
    if (*h == "end") return rec;
    if (h->compare(0, 3, "fd ") == 0) {
      size_t sp = h->find(' ', 3);
      rec.fds.emplace_back(std::stoi(h->substr(3, sp - 3)),
                           sp == std::string::npos ? "" : h->substr(sp + 1));
    } else if (auto e = blob(*h, "env")) {
      rec.env.push_back(*e);
    } else if (auto in = blob(*h, "stdin")) {
      rec.input = *in;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace kiln_test

#endif  // KILN_TESTS_WRAPPER_HARNESS_H
