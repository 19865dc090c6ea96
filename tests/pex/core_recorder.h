// core_recorder.h - a pex_backend_ops table for the core's tests that
// records every operation the core calls (with its arguments, in order)
// and returns scripted results instead of touching processes or files.
//
// Descriptors it hands out are 5000 and up, so they can never be real
// ones; closing such a descriptor only records it. Closing any other
// descriptor (the one mkstemps returned for a temporary file) records
// "close(real)" and closes it for real.
#ifndef KILN_TESTS_PEX_CORE_RECORDER_H
#define KILN_TESTS_PEX_CORE_RECORDER_H

#include <gtest/gtest.h>

#include "tests/common/files.h"
#include "tests/common/open_fds.h"
#include "tests/common/temp_dir.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pex/pex.h"
#include "pex/pex_internal.h"

namespace kiln_test {

constexpr int kFirstFakeFd = 5000;
constexpr int kFirstPid = 100;

struct Recorder {
  std::vector<std::string> calls;
  // Per operation name, the outcome of its next calls in order: 0 lets the
  // call succeed, any other value makes it fail with that errno (or, for
  // exec_child and wait, that error code with the message below).
  std::map<std::string, std::deque<int>> script;
  const char *exec_msg = "vfork";
  const char *wait_msg = "wait";
  int next_fd = kFirstFakeFd;
  int next_pid = kFirstPid;

  void fail_next(const std::string &op, int err) { script[op].push_back(err); }
  void succeed_next(const std::string &op) { script[op].push_back(0); }

  int outcome(const std::string &op) {
    auto it = script.find(op);
    if (it == script.end() || it->second.empty()) return 0;
    const int e = it->second.front();
    it->second.pop_front();
    return e;
  }

  // Status word and CPU times the wait operation reports for `pid`.
  static int status_of(int pid) { return pid * 3; }
  static pex_cpu_time times_of(int pid) {
    return pex_cpu_time{pid, pid + 1, pid + 2, pid + 3};
  }
};

inline Recorder &rec_of(pex_context *obj) {
  return *static_cast<Recorder *>(obj->backend_data);
}

inline std::string str(const char *s) { return s == nullptr ? "null" : s; }
inline std::string num(long long n) { return std::to_string(n); }

inline int rec_open_read(pex_context *obj, const char *name, int binary) {
  Recorder &r = rec_of(obj);
  r.calls.push_back("open_read(" + str(name) + "," + num(binary) + ")");
  if (int e = r.outcome("open_read")) {
    errno = e;
    return -1;
  }
  return r.next_fd++;
}

inline int rec_open_write(pex_context *obj, const char *name, int binary,
                          int append) {
  Recorder &r = rec_of(obj);
  r.calls.push_back("open_write(" + str(name) + "," + num(binary) + "," +
                    num(append) + ")");
  if (int e = r.outcome("open_write")) {
    errno = e;
    return -1;
  }
  return r.next_fd++;
}

inline int rec_exec_child(pex_context *obj, int flags, const char *executable,
                          char *const *argv, char *const *env, int in_fd,
                          int out_fd, int err_fd, int close_in_child,
                          const char **msg, int *err) {
  Recorder &r = rec_of(obj);
  char hex[16];
  snprintf(hex, sizeof hex, "0x%x", unsigned(flags));
  // exec_child(flags,executable,argv[0],env[0],in,out,err,close_in_child)
  r.calls.push_back("exec_child(" + std::string(hex) + "," + str(executable) +
                    "," + str(argv != nullptr ? argv[0] : nullptr) + "," +
                    (env == nullptr ? "null" : str(env[0])) + "," +
                    num(in_fd) + "," + num(out_fd) + "," + num(err_fd) + "," +
                    num(close_in_child) + ")");
  if (int e = r.outcome("exec_child")) {
    *msg = r.exec_msg;
    *err = e;
    return -1;
  }
  return r.next_pid++;
}

inline int rec_close(pex_context *obj, int fd) {
  Recorder &r = rec_of(obj);
  if (fd >= kFirstFakeFd || fd <= 2) {
    r.calls.push_back("close(" + num(fd) + ")");
    return 0;
  }
  r.calls.push_back("close(real)");
  return close(fd);
}

inline int rec_wait(pex_context *obj, int pid, int *status, pex_cpu_time *time,
                    int closing, const char **msg, int *err) {
  Recorder &r = rec_of(obj);
  r.calls.push_back("wait(" + num(pid) + ",time=" +
                    (time != nullptr ? "yes" : "no") + ",closing=" +
                    num(closing) + ")");
  if (int e = r.outcome("wait")) {
    *msg = r.wait_msg;
    *err = e;
    return -1;
  }
  *status = Recorder::status_of(pid);
  if (time != nullptr) *time = Recorder::times_of(pid);
  return 0;
}

inline int rec_pipe(pex_context *obj, int *fds, int binary) {
  Recorder &r = rec_of(obj);
  r.calls.push_back("pipe(" + num(binary) + ")");
  if (int e = r.outcome("pipe")) {
    errno = e;
    return -1;
  }
  fds[0] = r.next_fd++;
  fds[1] = r.next_fd++;
  return 7;  // success is any value of at least 0, not only 0
}

// Streams are real (in memory), so whoever must close them can.
inline FILE *rec_fdopenr(pex_context *obj, int fd, int binary) {
  Recorder &r = rec_of(obj);
  r.calls.push_back("fdopenr(" + num(fd) + "," + num(binary) + ")");
  if (int e = r.outcome("fdopenr")) {
    errno = e;
    return nullptr;
  }
  return fmemopen(nullptr, 64, "w+");
}

inline FILE *rec_fdopenw(pex_context *obj, int fd, int binary) {
  Recorder &r = rec_of(obj);
  r.calls.push_back("fdopenw(" + num(fd) + "," + num(binary) + ")");
  if (int e = r.outcome("fdopenw")) {
    errno = e;
    return nullptr;
  }
  return fmemopen(nullptr, 64, "w+");
}

inline void rec_cleanup(pex_context *obj) {
  rec_of(obj).calls.push_back("cleanup");
}

inline constexpr pex_backend_ops kRecordingOps = {
    rec_open_read, rec_open_write, rec_exec_child, rec_close,  rec_wait,
    rec_pipe,      rec_fdopenr,    rec_fdopenw,    rec_cleanup};

inline constexpr pex_backend_ops kRecordingOpsNoCleanup = {
    rec_open_read, rec_open_write, rec_exec_child, rec_close, rec_wait,
    rec_pipe,      rec_fdopenr,    rec_fdopenw,    nullptr};

using Calls = std::vector<std::string>;

// A fresh temporary directory per test; at the end it must be empty (a
// leftover file is a fault of the code under test) and is removed.
// It is also the working directory during the test, so that relative
// names the core makes land there too.
class CoreFixture : public ::testing::Test {
 public:
  void SetUp() override {
    temp_.emplace("pexcore");
    dir_ = temp_->path();
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    fds_before_ = open_fds();
  }

  static std::vector<int> open_fds() { return kiln_test::open_fds(); }

  void TearDown() override {
    if (ctx_ != nullptr) pex_free(ctx_);
    EXPECT_EQ(open_fds(), fds_before_) << "descriptors leaked";
    ASSERT_EQ(chdir(old_cwd_), 0);
    for (const std::string &n : list_dir(dir_))
      ADD_FAILURE() << "file left behind: " << n;
    temp_.reset();
  }

  // A context on the recording table; TearDown frees it unless the test
  // takes it over with release().
  pex_context *make(int flags, const char *temp_base = nullptr,
                    const pex_backend_ops *ops = &kRecordingOps) {
    ctx_ = pex_init_common(flags, "prog", temp_base, ops);
    ctx_->backend_data = &rec_;
    return ctx_;
  }

  // pex_free under the test's eyes; returns the calls it made.
  Calls release() {
    const std::size_t before = rec_.calls.size();
    pex_free(ctx_);
    ctx_ = nullptr;
    taken_ = rec_.calls.size();
    return Calls(rec_.calls.begin() + long(before), rec_.calls.end());
  }

  // Calls made since the last take().
  Calls take() {
    Calls out(rec_.calls.begin() + long(taken_), rec_.calls.end());
    taken_ = rec_.calls.size();
    return out;
  }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  static bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }

  // A run with a fixed argv; returns the message (null on success).
  const char *run(int flags, const char *outname = nullptr,
                  const char *errname = nullptr, char *const *env = nullptr) {
    static char arg0[] = "tool";
    static char *const argv[] = {arg0, nullptr};
    err_ = -12345;
    return pex_run_in_environment(ctx_, flags, "tool", argv, env, outname,
                                  errname, &err_);
  }

  Recorder rec_;
  pex_context *ctx_ = nullptr;
  std::optional<TempDir> temp_;
  std::string dir_;
  char old_cwd_[4096];
  std::vector<int> fds_before_;
  int err_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace kiln_test

#endif  // KILN_TESTS_PEX_CORE_RECORDER_H
