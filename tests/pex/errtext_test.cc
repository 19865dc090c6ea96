// The error texts of the vfork child's report. The same tests build twice:
// against the library as configured (the C library's strerrordesc_np here)
// and against a copy whose texts come from the table made at build time
// (KILN_FORCE_ERRTEXT_TABLE), so both sources are checked on every run.

#include <climits>
#include <clocale>
#include <cstring>
#include <string>

#include "pex/pex_internal.h"
#include "unix_test_util.h"

#if !defined(KILN_ERRTEXT_SUITE) || !defined(KILN_ERRTEXT_CHILD_SUITE)
#error "KILN_ERRTEXT_SUITE and KILN_ERRTEXT_CHILD_SUITE name this build's suites"
#endif

namespace {

using namespace kiln_test;

// Every number the kernel uses (0..133 on Linux) and numbers without a
// text on both sides of them: the text is strerror's in the C locale.
TEST(KILN_ERRTEXT_SUITE, TextIsStrerrorsInTheCLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  std::vector<int> numbers = {-1, -133, 134, 135, 999, 4242, 65536,
                              INT_MAX, INT_MIN, INT_MIN + 1};
  for (int n = 0; n <= 133; ++n)
    numbers.push_back(n);
  for (int n : numbers) {
    SCOPED_TRACE(n);
    char buffer[PEX_UNIX_ERROR_TEXT_SIZE];
    std::memset(buffer, 'x', sizeof buffer);
    const std::string want = std::strerror(n);
    const char *text = kiln::pex_unix_error_text(n, buffer);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, want);
    // Only a number without a text is written into the buffer.
    const bool unknown = want.rfind("Unknown error ", 0) == 0;
    EXPECT_EQ(text == buffer, unknown);
  }
}

// The child's report of an exec that failed with a number with and without
// a text, through the seam that fails the exec.
int injected_errno = 0;
int fail_exec() { return injected_errno; }

using KILN_ERRTEXT_CHILD_SUITE = PexUnixTest;

TEST_F(KILN_ERRTEXT_CHILD_SUITE, ReportNamesTheTextOrTheNumber) {
  struct Row {
    int errnum;
    int flags;
    const char *line;
  } rows[] = {
      {ENOENT, PEX_PATH_SEARCH, "execvp: No such file or directory"},
      {EACCES, 0, "execv: Permission denied"},
      {4242, 0, "execv: Unknown error 4242"},
      {-7, PEX_PATH_SEARCH, "execvp: Unknown error -7"},
      {INT_MIN, 0, "execv: Unknown error -2147483648"},
  };
  pex_context ctx{};
  ctx.program_name = "kiln-test";
  kiln::pex_unix_exec_fault_hook = fail_exec;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.line);
    injected_errno = row.errnum;
    int err_fd = kiln::pex_unix_open_write(&ctx, path("err").c_str(), 0, 0);
    ASSERT_GE(err_fd, 3);
    Argv argv = {"/bin/true"};
    const char *msg = nullptr;
    int code = 0;
    int pid =
        kiln::pex_unix_exec_child(&ctx, row.flags, "/bin/true", argv.get(),
                                  nullptr, 0, 1, err_fd, -1, &msg, &code);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(describe_status(status), "exit 255");
    EXPECT_EQ(read_file(path("err")),
              std::string("kiln-test: error trying to exec '/bin/true': ") +
                  row.line + "\n");
  }
  kiln::pex_unix_exec_fault_hook = nullptr;
}

}  // namespace
