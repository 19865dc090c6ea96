// End-to-end checks of the core and its stream operations with real
// children through the POSIX operations: data really flows through pipes
// and temporary files, and no child outlives its context.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/pex/core_recorder.h"

namespace kiln_test {
namespace {

using PosixCoreTest = CoreFixture;

char kSh[] = "sh";
char kDashC[] = "-c";

// A stage running `script` under /bin/sh.
const char *sh(pex_context *obj, int flags, const char *script,
               const char *outname = nullptr) {
  static std::string text;
  text = script;
  char *const argv[] = {kSh, kDashC, text.data(), nullptr};
  int err = 0;
  const char *msg = pex_run(obj, flags, "/bin/sh", argv, outname, nullptr, &err);
  if (msg != nullptr) ADD_FAILURE() << script << ": " << msg << " " << err;
  return msg;
}

std::string slurp(FILE *f) {
  std::string out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(char(c));
  return out;
}

// The input pipe's write end must stay out of the children, or the first
// stage would never see the end of its input and this test would hang.
TEST_F(PosixCoreTest, InputPipeThroughTwoStagesIntoOutputStream) {
  ctx_ = pex_init(PEX_PIPES, "pexcore", nullptr);
  FILE *in = pex_input_pipe(ctx_, 0);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(sh(ctx_, 0, "cat"), nullptr);
  ASSERT_EQ(sh(ctx_, 0, "tr a-z A-Z"), nullptr);
  FILE *out = pex_read_output(ctx_, 0);
  ASSERT_NE(out, nullptr);
  fputs("hello\n", in);
  fclose(in);
  EXPECT_EQ(slurp(out), "HELLO\n");
  int statuses[2] = {-1, -1};
  ASSERT_EQ(pex_get_status(ctx_, 2, statuses), 1);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
}

// Temporary-file mode: the file written by one stage is read by the next
// and by pex_read_output; pex_free deletes both intermediate files (the
// fixture fails on a leftover).
TEST_F(PosixCoreTest, TemporaryFilesCarryDataAndAreDeleted) {
  const std::string base = path("stage");
  ctx_ = pex_init(PEX_TIMES, "pexcore", base.c_str());
  ASSERT_EQ(sh(ctx_, 0, "echo one; echo two"), nullptr);
  ASSERT_EQ(sh(ctx_, 0, "tr a-z A-Z"), nullptr);
  ASSERT_EQ(ctx_->temp_count, 2);
  FILE *out = pex_read_output(ctx_, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(slurp(out), "ONE\nTWO\n");
  pex_cpu_time times[2];
  EXPECT_EQ(pex_get_times(ctx_, 2, times), 1);
  EXPECT_GE(times[1].user_microseconds, 0);
  EXPECT_LT(times[1].user_microseconds, 1000000);
}

TEST_F(PosixCoreTest, ErrorPipeCarriesTheStageStandardError) {
  ctx_ = pex_init(0, "pexcore", nullptr);
  ASSERT_EQ(sh(ctx_, PEX_FINAL | PEX_STDERR_TO_PIPE, "echo oops >&2; exit 3"),
            nullptr);
  FILE *err = pex_read_err(ctx_, 0);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(slurp(err), "oops\n");
  int status = 0;
  ASSERT_EQ(pex_get_status(ctx_, 1, &status), 1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// After a temporary-file stage reaped its predecessor, the later child is
// still reaped by pex_free; a child whose status nobody collected is
// terminated first.
TEST_F(PosixCoreTest, NoChildOutlivesItsContext) {
  // Reaps `pid`'s context and checks that nothing is left to reap.
  auto free_and_check = [this](int pid) {
    pex_free(ctx_);
    ctx_ = nullptr;
    errno = 0;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
    EXPECT_EQ(errno, ECHILD);
  };

  const std::string base = path("t");
  ctx_ = pex_init(0, "pexcore", base.c_str());
  ASSERT_EQ(sh(ctx_, 0, "true"), nullptr);
  ASSERT_EQ(sh(ctx_, PEX_FINAL, "exit 0"), nullptr);
  ASSERT_EQ(ctx_->reaped_count, 1) << "the first child was reaped";
  free_and_check(ctx_->child_pids[1]);

  ctx_ = pex_init(PEX_PIPES, "pexcore", nullptr);
  ASSERT_EQ(sh(ctx_, PEX_FINAL, "exec sleep 300"), nullptr);
  free_and_check(ctx_->child_pids[0]);  // terminated, not waited out
}

}  // namespace
}  // namespace kiln_test
