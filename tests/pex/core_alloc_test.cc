// Every block of memory that a context allocates is freed by pex_free: the
// core's names, arrays, the context itself and the streams it opens or
// takes over. This program replaces malloc, calloc, realloc and free with
// counting versions over the C library's own allocator, so a missing free
// fails here in the ordinary build, not only under a leak checker. (The
// sanitizer build does not build it: AddressSanitizer owns the allocator
// there and finds leaks itself.)

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/support.h"
#include "tests/pex/core_recorder.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

// The blocks allocated on the core's account while a check is open, in
// fixed storage: the bookkeeping runs inside malloc and must not allocate.
// Single-threaded, like the code under test.
constexpr int kMaxLive = 1024;
void *live[kMaxLive];
std::size_t live_size[kMaxLive];
int live_count = 0;
bool counting = false;
bool overflowed = false;
int paused = 0;  // nonzero while the recording operations run

void track(void *block, std::size_t size) {
  if (block == nullptr) return;
  if (live_count == kMaxLive) {
    overflowed = true;
    return;
  }
  live[live_count] = block;
  live_size[live_count] = size;
  ++live_count;
}

// True when `block` was tracked (it is forgotten then).
bool forget(void *block) {
  for (int i = 0; i < live_count; ++i) {
    if (live[i] == block) {
      --live_count;
      live[i] = live[live_count];
      live_size[i] = live_size[live_count];
      return true;
    }
  }
  return false;
}

bool on_account() { return counting && paused == 0; }

}  // namespace

extern "C" {

void *malloc(size_t size) {
  void *block = __libc_malloc(size);
  if (on_account()) track(block, size);
  return block;
}

void *calloc(size_t count, size_t size) {
  void *block = __libc_calloc(count, size);
  if (on_account()) track(block, count * size);
  return block;
}

void *realloc(void *block, size_t size) {
  // A tracked block stays tracked where it moves; a new one counts like
  // malloc's.
  const bool was_tracked = counting && block != nullptr && forget(block);
  void *moved = __libc_realloc(block, size);
  if (moved == nullptr) {
    if (was_tracked && size != 0) track(block, size);  // left in place
    return moved;
  }
  if (was_tracked || (block == nullptr && on_account())) track(moved, size);
  return moved;
}

void free(void *block) {
  if (counting && block != nullptr) forget(block);
  __libc_free(block);
}

}  // extern "C"

namespace kiln_test {
namespace {

// The recording operations, with the recorder's own bookkeeping kept off
// the core's account. A stream that fdopenr hands out becomes the
// context's (pex_free must close it), so its record is counted.
struct Pause {
  Pause() { ++paused; }
  ~Pause() { --paused; }
  Pause(const Pause &) = delete;
  Pause &operator=(const Pause &) = delete;
};

int p_open_read(pex_context *o, const char *n, int b) {
  Pause p;
  return rec_open_read(o, n, b);
}
int p_open_write(pex_context *o, const char *n, int b, int a) {
  Pause p;
  return rec_open_write(o, n, b, a);
}
int p_exec_child(pex_context *o, int f, const char *e, char *const *a,
                 char *const *env, int i, int out, int err, int c,
                 const char **m, int *e2) {
  Pause p;
  return rec_exec_child(o, f, e, a, env, i, out, err, c, m, e2);
}
int p_close(pex_context *o, int fd) {
  Pause p;
  return rec_close(o, fd);
}
int p_wait(pex_context *o, int pid, int *s, pex_cpu_time *t, int c,
           const char **m, int *e) {
  Pause p;
  return rec_wait(o, pid, s, t, c, m, e);
}
int p_pipe(pex_context *o, int *fds, int b) {
  Pause p;
  return rec_pipe(o, fds, b);
}
FILE *p_fdopenr(pex_context *o, int fd, int b) {
  FILE *stream;
  {
    Pause p;
    stream = rec_fdopenr(o, fd, b);
  }
  if (on_account()) track(stream, sizeof(FILE));
  return stream;
}
FILE *p_fdopenw(pex_context *o, int fd, int b) {
  Pause p;
  return rec_fdopenw(o, fd, b);
}
void p_cleanup(pex_context *o) {
  Pause p;
  rec_cleanup(o);
}

constexpr pex_backend_ops kCountedOps = {
    p_open_read, p_open_write, p_exec_child, p_close, p_wait,
    p_pipe,      p_fdopenr,    p_fdopenw,    p_cleanup};

class CoreAllocTest : public CoreFixture {
 public:
  void SetUp() override {
    CoreFixture::SetUp();
    // The temporary directory is chosen once per process and kept.
    (void)choose_tmpdir();
    // Under valgrind its own allocator replaces these functions (and its
    // leak check does this work); the counting must be seen to work.
    void *(*volatile allocate)(size_t) = malloc;
    live_count = 0;
    counting = true;
    void *probe = allocate(1);
    counting = false;
    const bool seen = live_count == 1 && live[0] == probe;
    live_count = 0;
    free(probe);
    if (!seen) GTEST_SKIP() << "malloc is not this program's own";
  }

  // Opens the account; `make` is the first thing counted.
  pex_context *open_account(int flags, const char *temp_base = nullptr) {
    live_count = 0;
    overflowed = false;
    counting = true;
    return make(flags, temp_base, &kCountedOps);
  }

  // pex_free, then closes the account; returns what the context left
  // allocated ("" when nothing), and checks that it held something at all
  // (a check that cannot see the context's own record proves nothing).
  std::string free_and_close_account() {
    const int held = live_count;
    pex_free(ctx_);
    ctx_ = nullptr;
    counting = false;
    std::string left;
    for (int i = 0; i < live_count; ++i)
      left += " " + std::to_string(live_size[i]) + " bytes";
    EXPECT_GT(held, 0) << "the account saw no allocation";
    EXPECT_FALSE(overflowed);
    return left;
  }

  void TearDown() override {
    counting = false;
    CoreFixture::TearDown();
  }

  // A scenario step that went wrong; counted, since reporting it at once
  // would allocate on the context's account.
  void counting_fault() { ++faults_; }

  int faults_ = 0;
};

TEST_F(CoreAllocTest, FreeReleasesEverythingTheContextAllocated) {
  struct Row {
    const char *what;
    void (*body)(CoreAllocTest &);
  };
  const Row rows[] = {
      {"empty context",
       [](CoreAllocTest &t) { t.open_account(0); }},
      {"timed pipeline, output and error streams taken, status collected",
       [](CoreAllocTest &t) {
         pex_context *ctx = t.open_account(PEX_PIPES | PEX_TIMES);
         t.run(0);
         t.run(PEX_STDERR_TO_PIPE);
         FILE *out = pex_read_output(ctx, 0);
         FILE *err = pex_read_err(ctx, 0);
         if (out == nullptr || err == nullptr) t.counting_fault();
         int statuses[2];
         pex_cpu_time times[2];
         pex_get_status(ctx, 2, statuses);
         pex_get_times(ctx, 2, times);
       }},
      {"pipeline freed with its children unreaped",
       [](CoreAllocTest &t) {
         t.open_account(PEX_PIPES | PEX_TIMES);
         t.run(0);
         t.run(PEX_FINAL);
       }},
      {"temporary files, listed and deleted, last output read as a file",
       [](CoreAllocTest &t) {
         pex_context *ctx = t.open_account(PEX_TIMES, "stage");
         t.run(0);
         t.run(0, "middle.out");
         t.run(0);
         FILE *out = pex_read_output(ctx, 0);
         if (out == nullptr) t.counting_fault();
       }},
      {"temporary files without a base",
       [](CoreAllocTest &t) {
         t.open_account(0);
         t.run(0);
         t.run(PEX_NAME_SUFFIX, ".s");
       }},
      {"kept intermediate file, its made name pending at pex_free",
       [](CoreAllocTest &t) {
         t.open_account(PEX_KEEP_TEMPS, "kept");
         t.run(0);
       }},
      {"kept intermediate file read as the output",
       [](CoreAllocTest &t) {
         pex_context *ctx = t.open_account(PEX_KEEP_TEMPS, "kept");
         t.run(0);
         if (pex_read_output(ctx, 0) == nullptr) t.counting_fault();
       }},
      {"input file with a made name, consumed by a run",
       [](CoreAllocTest &t) {
         pex_context *ctx = t.open_account(0, "in");
         FILE *in = pex_input_file(ctx, PEX_NAME_SUFFIX, ".txt");
         if (in == nullptr) t.counting_fault();
         fputs("data", in);
         t.run(PEX_FINAL);
       }},
      {"input file with a made name, no run",
       [](CoreAllocTest &t) {
         pex_context *ctx = t.open_account(0, "in");
         FILE *in = pex_input_file(ctx, PEX_NAME_SUFFIX, ".txt");
         if (in == nullptr) t.counting_fault();
         fputs("data", in);
       }},
      {"input file that cannot be opened",
       [](CoreAllocTest &t) {
         pex_context *ctx = t.open_account(0, "missing/in");
         if (pex_input_file(ctx, PEX_NAME_SUFFIX, ".txt") != nullptr)
           t.counting_fault();
       }},
      {"final output name made from a suffix",
       [](CoreAllocTest &t) {
         t.open_account(0, "out");
         t.run(PEX_FINAL | PEX_NAME_SUFFIX, ".o");
       }},
      {"final output name made from a suffix, failing to open",
       [](CoreAllocTest &t) {
         t.rec_.fail_next("open_write", EACCES);  // scripted off account
         t.open_account(0, "out");
         t.run(PEX_FINAL | PEX_NAME_SUFFIX, ".o");
       }},
      {"temporary file that cannot be made",
       [](CoreAllocTest &t) {
         t.open_account(0, "missing/stage");
         t.run(0);
       }},
      {"runs failing after the output was chosen",
       [](CoreAllocTest &t) {
         t.rec_.fail_next("exec_child", EAGAIN);
         t.open_account(PEX_PIPES | PEX_TIMES);
         t.run(0);
         t.run(0, nullptr, "errors");
         t.run(0);
         t.run(PEX_FINAL);
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    rec_ = Recorder();
    taken_ = 0;
    faults_ = 0;
    row.body(*this);
    const std::string left = free_and_close_account();
    EXPECT_EQ(left, "") << "blocks the context left allocated";
    EXPECT_EQ(faults_, 0) << "a step of the scenario did not go as planned";
    // Files that outlive a context by design: the input file and the kept
    // intermediate file ("kept" made unique).
    unlink(path("in.txt").c_str());
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, "kept", 4) == 0)
          unlink(path(e->d_name).c_str());
      closedir(d);
    }
  }
}

}  // namespace
}  // namespace kiln_test
