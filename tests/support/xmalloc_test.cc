// Checked allocation: zero-size rules, contents, and the out-of-memory exit
// (message, status, clean-up hook), the latter in forked children.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/support.h"
#include "support/support_internal.h"
#include "tests/support/alloc_seam.h"
#include "tests/support/child.h"

extern "C" char **environ;

namespace {

using kiln_test::AllocRecorder;
using kiln_test::emit;
using kiln_test::fail_every_request;
using kiln_test::run_in_child;
using kiln::xmalloc_fault_hook;

// A request that no allocator can satisfy: above PTRDIFF_MAX, which glibc's
// malloc refuses on every word size (SIZE_MAX / 2 alone is 2 GiB - 1 on a
// 32-bit target, which a 32-bit process on a 64-bit kernel may be granted).
// In the sanitizer build the test binary lets ASan return null for it (see
// sanitizer_options.cc).
constexpr size_t kHuge = static_cast<size_t>(PTRDIFF_MAX) + 1;
// A count that overflows size_t when multiplied by 4 on every word size.
constexpr size_t kHugeCount = SIZE_MAX / 2;

// `n`, read back through a volatile: a build with link-time optimisation
// inlines the allocators into the test, and a constant request this large
// would draw -Walloc-size-larger-than from the compiler.
size_t opaque(size_t n) {
  volatile size_t value = n;
  return value;
}

std::string oom_message(const std::string &name, const std::string &size,
                        const std::string &total) {
  return "\n" + name + (name.empty() ? "" : ": ") +
         "out of memory allocating " + size + " bytes after a total of " +
         total + " bytes\n";
}

// True when `err` is exactly the unnamed report for `size`, with any total.
bool is_oom_report(const std::string &err, const std::string &size) {
  const std::string head =
      "\nout of memory allocating " + size + " bytes after a total of ";
  const std::string tail = " bytes\n";
  if (err.size() <= head.size() + tail.size() || err.rfind(head, 0) != 0 ||
      err.compare(err.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string total =
      err.substr(head.size(), err.size() - head.size() - tail.size());
  return total.find_first_not_of("0123456789") == std::string::npos;
}

// ASan, when it returns null for an impossible request, first writes one line
// "==<pid>==WARNING: AddressSanitizer failed to allocate 0x<n> bytes" to
// standard error. That line, and only it, is not ours.
std::string without_asan_warning(std::string err) {
#if KILN_TEST_ASAN
  const size_t nl = err.find('\n');
  if (err.rfind("==", 0) == 0 && nl != std::string::npos &&
      err.find("==WARNING: AddressSanitizer failed to allocate 0x") < nl)
    err.erase(0, nl + 1);
#endif
  return err;
}

TEST(Xmalloc, ZeroSizeGivesDistinctOneByteBlocks) {
  AllocRecorder rec;
  char *p = static_cast<char *>(xmalloc(0));
  char *q = static_cast<char *>(xmalloc(0));
  ASSERT_NE(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_NE(p, q);
  p[0] = 'p';  // the one byte is really there (ASan checks the bound)
  q[0] = 'q';
  EXPECT_EQ(rec.sizes(), (std::vector<size_t>{1, 1}));
  free(p);
  free(q);
}

TEST(Xcalloc, ZeroArgumentsGiveZeroFilledOneByteBlock) {
  struct Row {
    size_t count, size, requested;
  };
  const Row rows[] = {{0, 8, 1}, {8, 0, 1}, {0, 0, 1}, {4, 16, 64}};
  for (const Row &row : rows) {
    SCOPED_TRACE("xcalloc(" + std::to_string(row.count) + ", " +
                 std::to_string(row.size) + ")");
    AllocRecorder rec;
    unsigned char *p =
        static_cast<unsigned char *>(xcalloc(row.count, row.size));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < row.requested; ++i)
      ASSERT_EQ(p[i], 0) << "byte " << i;
    EXPECT_EQ(rec.sizes(), std::vector<size_t>{row.requested});
    free(p);
  }
}

TEST(Xrealloc, NullOldAllocatesAndZeroSizeKeepsFirstByte) {
  AllocRecorder rec;
  char *p = static_cast<char *>(xrealloc(nullptr, 10));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcdefghij", 10);

  p = static_cast<char *>(xrealloc(p, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 'a');

  // Growing again keeps the one byte that survived the shrink.
  p = static_cast<char *>(xrealloc(p, 70000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 'a');
  std::memset(p + 1, 'z', 69999);
  EXPECT_EQ(rec.sizes(), (std::vector<size_t>{10, 1, 70000}));
  free(p);
}

TEST(Xstrdup, CopiesEmptyAndLongTexts) {
  const std::string texts[] = {"", "kiln", std::string(64 * 1024 + 3, 'k')};
  for (const std::string &text : texts) {
    SCOPED_TRACE("length " + std::to_string(text.size()));
    AllocRecorder rec;
    char *copy = xstrdup(text.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text.c_str());
    EXPECT_EQ(std::string(copy), text);
    EXPECT_EQ(rec.sizes(), std::vector<size_t>{text.size() + 1});
    free(copy);
  }
}

// Every allocation failure, real or injected, ends in the same report and
// status 1, with the size after the zero-size adjustment.
TEST(OutOfMemory, ReportsAdjustedSizeAndExitsWithOne) {
  struct Row {
    const char *label;
    std::function<void()> action;
    std::string size;
  };
  const std::string long_text(64 * 1024, 'x');
  const Row rows[] = {
      {"real xmalloc", [] { xmalloc(opaque(kHuge)); }, std::to_string(kHuge)},
      {"real xrealloc of a block",
       [] { xrealloc(xmalloc(16), opaque(kHuge)); }, std::to_string(kHuge)},
      {"real xrealloc of null", [] { xrealloc(nullptr, opaque(kHuge)); },
       std::to_string(kHuge)},
      // calloc refuses the overflowing product; the report shows it wrapped.
      {"real xcalloc", [] { xcalloc(opaque(kHugeCount), 4); },
       std::to_string(static_cast<size_t>(kHugeCount * 4))},
      {"xmalloc(0)", [] { xmalloc_fault_hook = fail_every_request; xmalloc(0); },
       "1"},
      {"xcalloc(0, 8)",
       [] { xmalloc_fault_hook = fail_every_request; xcalloc(0, 8); }, "1"},
      {"xcalloc(8, 0)",
       [] { xmalloc_fault_hook = fail_every_request; xcalloc(8, 0); }, "1"},
      {"xcalloc(3, 5)",
       [] { xmalloc_fault_hook = fail_every_request; xcalloc(3, 5); }, "15"},
      {"xrealloc(p, 0)",
       [] {
         void *p = xmalloc(8);
         xmalloc_fault_hook = fail_every_request;
         xrealloc(p, 0);
       },
       "1"},
      {"xstrdup of 64 KiB",
       [&long_text] {
         xmalloc_fault_hook = fail_every_request;
         xstrdup(long_text.c_str());
       },
       std::to_string(long_text.size() + 1)},
      {"concat", [] {
         xmalloc_fault_hook = fail_every_request;
         concat("ab", "", "cde", nullptr);
       },
       "6"},
      {"reconcat",
       [] {
         char *old = xstrdup("abc");
         xmalloc_fault_hook = fail_every_request;
         reconcat(old, old, "d", nullptr);
       },
       "5"},
      {"direct xmalloc_failed", [] { xmalloc_failed(42); }, "42"},
      // Any nonzero answer of the hook fails the request, a negative one
      // as well.
      {"hook answering -1",
       [] {
         xmalloc_fault_hook = [](size_t) { return -1; };
         xmalloc(24);
       },
       "24"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    auto r = run_in_child(row.action);
    EXPECT_EQ(r.how, "exit 1");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(is_oom_report(without_asan_warning(r.err), row.size))
        << "stderr: [" << r.err << "]";
  }
}

TEST(OutOfMemory, WithoutNameTotalIsMeasuredFromEnviron) {
  auto r = run_in_child([] {
    // Nothing between here and the report moves the break: the seam fails
    // the request before malloc is reached.
    const auto total = reinterpret_cast<std::uintptr_t>(sbrk(0)) -
                       reinterpret_cast<std::uintptr_t>(&environ);
    emit(std::to_string(static_cast<unsigned long>(total)));
    xmalloc_fault_hook = fail_every_request;
    xmalloc(0);
  });
  ASSERT_FALSE(r.out.empty());
  const std::string total = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(r.how, "exit 1");
  EXPECT_EQ(r.err, oom_message("", "1", total));
}

TEST(OutOfMemory, LastNameShownAndTotalFromFirstBreak) {
  auto r = run_in_child([] {
    xmalloc_set_program_name("first");
    // Move the break by hand so the expected total is known exactly.
    if (sbrk(4096) == reinterpret_cast<void *>(-1))
      emit("sbrk failed");
    xmalloc_set_program_name("second");
    if (sbrk(4096) == reinterpret_cast<void *>(-1))
      emit("sbrk failed");
    xmalloc_fault_hook = fail_every_request;
    xmalloc(100);
  });
  EXPECT_EQ(r.how, "exit 1");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, oom_message("second", "100", "8192"));
}

TEST(OutOfMemory, EmptyNameGivesNoColon) {
  auto r = run_in_child([] {
    xmalloc_set_program_name("");
    xmalloc_fault_hook = fail_every_request;
    xmalloc(3);
  });
  EXPECT_EQ(r.how, "exit 1");
  EXPECT_EQ(r.err, oom_message("", "3", "0"));
}

void hook_says_hook() { emit("hook"); }

// The clean-up hook writes to standard output, the report goes to standard
// error, so the order is checked through one stream: the hook also writes
// "hook" to stderr.
void hook_marks_stderr() {
  if (write(STDERR_FILENO, "hook\n", 5) != 5)
    _exit(122);
}

void hook_runs_out_of_memory() {
  hook_marks_stderr();
  xmalloc(5);  // fails too: the fault hook is still set
}

TEST(OutOfMemory, CleanUpHookRunsOnceAfterTheReport) {
  struct Row {
    const char *label;
    void (*hook)(void);
    std::string err;
  };
  const Row rows[] = {
      {"plain hook", hook_marks_stderr,
       "\nout of memory allocating 1 bytes after a total of 0 bytes\nhook\n"},
      // A hook that itself runs out of memory reports that too, but is not
      // run a second time.
      {"hook that runs out of memory", hook_runs_out_of_memory,
       "\nout of memory allocating 1 bytes after a total of 0 bytes\nhook\n"
       "\nout of memory allocating 5 bytes after a total of 0 bytes\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    auto r = run_in_child([&row] {
      xmalloc_set_program_name("");  // total 0: the break does not move
      exit_cleanup_hook = row.hook;
      xmalloc_fault_hook = fail_every_request;
      xmalloc(0);
    });
    EXPECT_EQ(r.how, "exit 1");
    EXPECT_EQ(r.err, row.err);
  }
}

void at_exit_says_atexit() { emit("atexit"); }

TEST(Xexit, RunsHookThenExitHandlersWithStatusUnchanged) {
  struct Row {
    int status;
    void (*hook)(void);
    std::string out;
  };
  const Row rows[] = {
      {7, hook_says_hook, "hook\natexit\n"},
      {0, hook_says_hook, "hook\natexit\n"},
      {3, nullptr, "atexit\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE("status " + std::to_string(row.status) +
                 (row.hook ? " with hook" : " without hook"));
    auto r = run_in_child([&row] {
      if (atexit(at_exit_says_atexit) != 0)
        emit("atexit failed");
      exit_cleanup_hook = row.hook;
      xexit(row.status);
    });
    EXPECT_EQ(r.how, "exit " + std::to_string(row.status));
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
