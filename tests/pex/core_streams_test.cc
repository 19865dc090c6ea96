// Tests of the pipeline stream operations (input file or pipe for the
// first stage, reading the last stage's output and error, CPU times)
// against the recording operations table, with real files where the
// operations use the C library's fopen.

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <cerrno>
#include <functional>
#include <string>

#include "tests/pex/core_recorder.h"

namespace kiln_test {
namespace {

using StreamsTest = CoreFixture;

// Stored in errno before calls that must leave it alone. Because it is not 0, a stray write of 0
// is caught as well as a stray error code.
constexpr int kUntouched = 12345;  // errno value no operation here sets

// The first stage's input can be chosen once. Each row makes that choice another way, then both
// pex_input_file and pex_input_pipe must fail with EINVAL before they call an operation or create
// a file.
TEST_F(StreamsTest, InputOperationsRefuseOnceInputOrChildExists) {
  struct Row {
    const char *what;
    // Makes the earlier choice; returns a stream the test must close.
    std::function<FILE *(StreamsTest &)> before;
  };
  const Row rows[] = {
      {"after a first run",
       [](StreamsTest &t) -> FILE * {
         // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in
         // a lambda that returns a FILE pointer.
         EXPECT_EQ(t.run(0), nullptr);
         return nullptr;
       }},
      {"after pex_input_file",
       [](StreamsTest &t) -> FILE * {
         EXPECT_NE(pex_input_file(t.ctx_, 0, "in"), nullptr);
         return nullptr;  // the context's to close
       }},
      {"after pex_input_pipe",
       [](StreamsTest &t) -> FILE * {
         FILE *piped = pex_input_pipe(t.ctx_, 0);
         EXPECT_NE(piped, nullptr);
         return piped;
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // A new Recorder has an empty call list and starts its numbering again, so taken_ is set back
    // together with it.
    rec_ = Recorder();
    taken_ = 0;
    make(PEX_PIPES);
    FILE *mine = row.before(*this);
    // Drops the calls made by the row's setup, so that the later take() shows the refused calls
    // alone.
    take();
    errno = 0;
    EXPECT_EQ(pex_input_file(ctx_, 0, "other"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // Without this reset the second check would pass on the EINVAL left by the first call.
    errno = 0;
    EXPECT_EQ(pex_input_pipe(ctx_, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(take(), Calls{});
    EXPECT_FALSE(exists("other"));
    if (mine != nullptr) fclose(mine);
    release();
    // The pex_input_file row is the one that made this file. For the other rows unlink fails, and
    // its result is ignored.
    unlink("in");
  }
}

TEST_F(StreamsTest, InputFileIsClosedByTheFirstRunAndKept) {
  make(0);
  FILE *in = pex_input_file(ctx_, PEX_BINARY_OUT, "input.txt");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ctx_->pending_input_name_owned, 0) << "the caller's name";
  fputs("data", in);  // buffered until the run closes the stream
  ASSERT_EQ(run(PEX_FINAL | PEX_BINARY_IN), nullptr);
  // The run closes the stream before its child reads the file. Otherwise "data" could still sit in
  // the buffer and the child would find an empty file.
  EXPECT_EQ(ctx_->input_stream, nullptr);
  EXPECT_EQ(read_file("input.txt"), "data");
  // The writing stream came from fopen and leaves no entry here. PEX_BINARY_IN shows up as the 1
  // in open_read and as the 0x10 in 0x11, and the 5000 that open_read returned becomes the child's
  // input.
  EXPECT_EQ(take(), (Calls{"open_read(input.txt,1)",
                           "exec_child(0x11,tool,tool,null,5000,1,2,-1)"}));
  release();
  EXPECT_EQ(read_file("input.txt"), "data") << "the context never deletes it";
  unlink("input.txt");
}

TEST_F(StreamsTest, InputFileNamesMadeForItAreFreedFilesStay) {
  struct Row {
    const char *what;
    const char *temp_base;
    int flags;
    const char *name;
    std::string want;  // the file's name, or its prefix before 6 random
  };
  const Row rows[] = {
      {"unique under temp_base", "in", 0, nullptr, "in"},
      {"suffix joined to temp_base", "in", PEX_NAME_SUFFIX, ".c", "in.c"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    make(0, row.temp_base);
    FILE *in = pex_input_file(ctx_, row.flags, row.name);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(ctx_->pending_input_name, nullptr);
    // Copied, because release() frees the name while the file still has to be found and deleted.
    const std::string file = ctx_->pending_input_name;
    EXPECT_EQ(ctx_->pending_input_name_owned, 1);
    EXPECT_EQ(ctx_->temp_count, 0) << "never deleted by the context";
    // A prefix test: the first row's name is "in" followed by six characters that mkstemps picks,
    // so it cannot be compared whole.
    EXPECT_EQ(file.compare(0, row.want.size(), row.want), 0) << file;
    fputs("x", in);
    release();  // no run: pex_free closes the stream, flushing it
    EXPECT_EQ(read_file(file), "x") << file;
    unlink(file.c_str());
  }
}

TEST_F(StreamsTest, InputFileThatCannotBeOpenedLeavesContextAlone) {
  make(0, "base");
  static const char kMissing[] = "no/such/dir/in";
  errno = 0;
  EXPECT_EQ(pex_input_file(ctx_, 0, kMissing), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // The name belongs to the caller, so the failure path must neither change nor free it.
  EXPECT_STREQ(kMissing, "no/such/dir/in");
  EXPECT_EQ(ctx_->pending_input_name, nullptr);
  errno = 0;
  // Suffix and temp_base join to "base/no/such/dir". That is a new string the context has to free
  // when the open fails, unlike the caller's name above.
  EXPECT_EQ(pex_input_file(ctx_, PEX_NAME_SUFFIX, "/no/such/dir"), nullptr);
  EXPECT_EQ(errno, ENOENT) << "the made name is freed (leak check)";
  // A pointer left here after the name was freed would be freed again by pex_free.
  EXPECT_EQ(ctx_->pending_input_name, nullptr);
  // The same with the suffix on the stack, above the heap: the made name
  // is told from the caller's by identity, not by address order.
  char on_stack[] = "/no/such/dir";
  errno = 0;
  EXPECT_EQ(pex_input_file(ctx_, PEX_NAME_SUFFIX, on_stack), nullptr);
  EXPECT_EQ(errno, ENOENT) << "the made name is freed (leak check)";
  EXPECT_STREQ(on_stack, "/no/such/dir");
  EXPECT_EQ(ctx_->pending_input_name, nullptr);

  // temp_base is a borrowed pointer, so a literal can be put in its place. The template becomes
  // "no/such/dir/tXXXXXX", whose directory does not exist.
  ctx_->temp_base = "no/such/dir/t";  // mkstemps fails
  errno = 0;
  EXPECT_EQ(pex_input_file(ctx_, 0, nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(take(), Calls{});
}

TEST_F(StreamsTest, InputPipeFeedsFirstStage) {
  make(0);
  errno = 0;
  // Without PEX_PIPES the call is refused before the pipe operation, so there is nothing to close
  // afterwards.
  EXPECT_EQ(pex_input_pipe(ctx_, 0), nullptr) << "needs PEX_PIPES";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(take(), Calls{}) << "no pipe is made";
  release();

  make(PEX_PIPES);
  // Any nonzero value would do for binary: the 9 reaches both pipe and fdopenw as 1.
  // pex_read_output, by contrast, hands its argument on unchanged.
  FILE *in = pex_input_pipe(ctx_, 9);
  ASSERT_NE(in, nullptr);
  // The pipe gave 5000 as read end and 5001 as write end. The read end waits here for the first
  // run, which passes it to the child as its input, while 5001 goes into the caller's stream.
  EXPECT_EQ(ctx_->pending_input_fd, 5000);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  EXPECT_EQ(take(), (Calls{"pipe(1)", "fdopenw(5001,1)",
                           "exec_child(0x1,tool,tool,null,5000,1,2,-1)"}));
  fclose(in);  // the caller's to close
}

TEST_F(StreamsTest, InputPipeFailuresCloseWhatWasMade) {
  make(PEX_PIPES);
  // A failed pipe hands out no descriptors, so there is nothing to close, and the second attempt
  // still gets 5000 and 5001.
  rec_.fail_next("pipe", EMFILE);
  errno = 0;
  EXPECT_EQ(pex_input_pipe(ctx_, 0), nullptr);
  EXPECT_EQ(errno, EMFILE);
  rec_.fail_next("fdopenw", ENOMEM);
  errno = 0;
  EXPECT_EQ(pex_input_pipe(ctx_, 0), nullptr);
  EXPECT_EQ(errno, ENOMEM) << "kept across the closes";
  // Back to the starting value, standard input. A leftover 5000 would make the next run use a
  // descriptor that is already closed.
  EXPECT_EQ(ctx_->pending_input_fd, 0);
  EXPECT_EQ(take(), (Calls{"pipe(0)", "pipe(0)", "fdopenw(5001,0)",
                           "close(5000)", "close(5001)"}));
}

TEST_F(StreamsTest, ReadOutputAndErrWithNothingPendingLeaveErrnoAlone) {
  make(PEX_PIPES);
  // Null has two meanings for the read functions: with errno unchanged there was nothing to read,
  // with errno set something failed. A caller can tell them apart only if the first case leaves
  // errno alone.
  errno = kUntouched;
  EXPECT_EQ(pex_read_output(ctx_, 0), nullptr);
  EXPECT_EQ(pex_read_err(ctx_, 0), nullptr);
  EXPECT_EQ(errno, kUntouched);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  EXPECT_EQ(pex_read_output(ctx_, 0), nullptr) << "final output is not ours";
  EXPECT_EQ(errno, kUntouched);
  EXPECT_EQ(take(), Calls{"exec_child(0x1,tool,tool,null,0,1,2,-1)"});
}

TEST_F(StreamsTest, ReadOutputTakesLastPipeAndCompletesPipeline) {
  make(PEX_PIPES);
  ASSERT_EQ(run(0), nullptr);
  take();
  FILE *out = pex_read_output(ctx_, 2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ctx_->output_stream, out);
  // The descriptor now belongs to the stream. The -1 keeps pex_free from closing it a second time
  // and makes the later run report a complete pipeline.
  EXPECT_EQ(ctx_->pending_input_fd, -1);
  EXPECT_EQ(take(), Calls{"fdopenr(5000,2)"}) << "binary passed unchanged";
  EXPECT_EQ(pex_read_output(ctx_, 0), nullptr) << "taken once";
  EXPECT_STREQ(run(PEX_FINAL), "pipeline already complete");
  EXPECT_EQ(release(), (Calls{"wait(100,time=no,closing=1)", "cleanup"}))
      << "the stream is pex_free's to close (leak check), the read end too";
}

TEST_F(StreamsTest, ReadOutputPipeThatCannotBeWrappedIsClosed) {
  make(PEX_PIPES);
  ASSERT_EQ(run(0), nullptr);
  take();
  rec_.fail_next("fdopenr", EMFILE);
  errno = 0;
  EXPECT_EQ(pex_read_output(ctx_, 0), nullptr);
  EXPECT_EQ(errno, EMFILE);
  // The read end is closed at once when no stream can take it over. The release below therefore
  // shows no second close(5000).
  EXPECT_EQ(take(), (Calls{"fdopenr(5000,0)", "close(5000)"}));
  EXPECT_EQ(release(), (Calls{"wait(100,time=no,closing=1)", "cleanup"}));
}

// Temporary-file mode: the stream opens only after every child ended, and
// pex_free closes it before it deletes the file.
TEST_F(StreamsTest, ReadOutputOfTemporaryFileReapsFirst) {
  make(PEX_TIMES, "out");
  ASSERT_EQ(run(0), nullptr);
  // Copied before pex_read_output clears the pending name, since the test needs it again after the
  // release.
  const std::string file = ctx_->pending_input_name;
  // No real program runs behind the recorder, so the test writes the stage's output itself.
  write_file(file, "result\n");
  take();
  FILE *out = pex_read_output(ctx_, 1);
  ASSERT_NE(out, nullptr);
  // The wait is an ordinary one (closing=0) and asks for times because of PEX_TIMES. The file is
  // opened with fopen, so no open_read follows.
  EXPECT_EQ(take(), Calls{"wait(100,time=yes,closing=0)"});
  char line[16] = {};
  ASSERT_NE(fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, "result\n");
  EXPECT_EQ(ctx_->pending_input_name, nullptr);
  EXPECT_EQ(release(), Calls{"cleanup"});
  EXPECT_FALSE(exists(file));
}

TEST_F(StreamsTest, ReadOutputOfTemporaryFileFailures) {
  // With PEX_KEEP_TEMPS the made name is held by pending_input_name alone and not by the list of
  // temporary files, so the failing open below has to free it.
  make(PEX_KEEP_TEMPS, "out");
  ASSERT_EQ(run(0), nullptr);
  const std::string file = ctx_->pending_input_name;
  rec_.fail_next("wait", ECHILD);
  errno = 0;
  EXPECT_EQ(pex_read_output(ctx_, 0), nullptr);
  EXPECT_EQ(errno, ECHILD) << "the wait operation's error code";
  // A failed wait does not use up the output. The name stays, so the caller can ask again, and the
  // next call goes on to the fopen.
  EXPECT_NE(ctx_->pending_input_name, nullptr) << "still pending";

  unlink(file.c_str());
  errno = 0;
  EXPECT_EQ(pex_read_output(ctx_, 0), nullptr);
  EXPECT_EQ(errno, ENOENT) << "fopen's";
  EXPECT_EQ(ctx_->pending_input_name, nullptr) << "made name freed";
  EXPECT_EQ(ctx_->output_stream, nullptr);
  // The output was taken, if unreadable: the pipeline is complete, and a
  // further run does not fall back to the caller's standard input.
  take();
  EXPECT_STREQ(run(0), "pipeline already complete");
  EXPECT_EQ(err_, 0);
  EXPECT_EQ(take(), Calls{});
}

TEST_F(StreamsTest, ReadErrTakesErrorPipeOnce) {
  make(0);
  ASSERT_EQ(run(PEX_FINAL | PEX_STDERR_TO_PIPE), nullptr);
  take();
  FILE *err = pex_read_err(ctx_, 3);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(ctx_->error_stream, err);
  // The read end has moved into the stream, so the release at the end shows no close(5000).
  EXPECT_EQ(ctx_->error_pipe_fd, -1);
  errno = kUntouched;
  EXPECT_EQ(pex_read_err(ctx_, 0), nullptr);
  EXPECT_EQ(errno, kUntouched);
  EXPECT_EQ(take(), Calls{"fdopenr(5000,3)"});
  EXPECT_EQ(release(), (Calls{"wait(100,time=no,closing=1)", "cleanup"}));
}

TEST_F(StreamsTest, ReadErrPipeThatCannotBeWrappedIsClosed) {
  make(0);
  ASSERT_EQ(run(PEX_FINAL | PEX_STDERR_TO_PIPE), nullptr);
  take();
  rec_.fail_next("fdopenr", EMFILE);
  errno = 0;
  EXPECT_EQ(pex_read_err(ctx_, 0), nullptr);
  EXPECT_EQ(errno, EMFILE);
  // As with the output pipe, the read end that could not be wrapped is closed here once and does
  // not turn up again in the release.
  EXPECT_EQ(take(), (Calls{"fdopenr(5000,0)", "close(5000)"}));
  EXPECT_EQ(release(), (Calls{"wait(100,time=no,closing=1)", "cleanup"}));
}

TEST_F(StreamsTest, TimesNeedTimesFlagAndAReapedChild) {
  make(PEX_TIMES);
  pex_cpu_time none[1];
  // With no child the two getters differ: times report failure with 0, while the status call
  // succeeds with 1.
  EXPECT_EQ(pex_get_times(ctx_, 1, none), 0) << "no child reaped";
  int status[1] = {-1};
  EXPECT_EQ(pex_get_status(ctx_, 1, status), 1);
  EXPECT_EQ(take(), Calls{});

  ASSERT_EQ(run(PEX_FINAL), nullptr);
  take();
  pex_cpu_time times[2];
  // Filled with garbage so that the zeros expected in times[1] prove that pex_get_times clears the
  // entries beyond the one child.
  memset(times, 0x5a, sizeof times);
  ASSERT_EQ(pex_get_times(ctx_, 2, times), 1);
  EXPECT_EQ(take(), Calls{"wait(100,time=yes,closing=0)"});
  const pex_cpu_time want = Recorder::times_of(100);
  EXPECT_EQ(times[0].user_seconds, want.user_seconds);
  EXPECT_EQ(times[0].user_microseconds, want.user_microseconds);
  EXPECT_EQ(times[0].system_seconds, want.system_seconds);
  EXPECT_EQ(times[0].system_microseconds, want.system_microseconds);
  EXPECT_EQ(times[1].user_seconds, 0);
  EXPECT_EQ(times[1].user_microseconds, 0);
  EXPECT_EQ(times[1].system_seconds, 0);
  EXPECT_EQ(times[1].system_microseconds, 0);
  // The second call is answered from the stored records, without another wait.
  ASSERT_EQ(pex_get_times(ctx_, 1, times), 1);
  EXPECT_EQ(take(), Calls{}) << "reaped once";
}

TEST_F(StreamsTest, TimesWithoutTimesFlagStillReap) {
  make(0);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  take();
  pex_cpu_time times[1];
  // The result is 0 because no times were recorded, yet the child is reaped on the way. The status
  // call below then finds its word ready and needs no wait.
  EXPECT_EQ(pex_get_times(ctx_, 1, times), 0);
  EXPECT_EQ(take(), Calls{"wait(100,time=no,closing=0)"});
  int status = -1;
  ASSERT_EQ(pex_get_status(ctx_, 1, &status), 1);
  EXPECT_EQ(status, Recorder::status_of(100));
  EXPECT_EQ(take(), Calls{}) << "already reaped";
  EXPECT_EQ(release(), Calls{"cleanup"});
}

TEST_F(StreamsTest, TimesFailWhenReapingFailsWithoutTouchingErrno) {
  make(PEX_TIMES);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  rec_.fail_next("wait", ECHILD);
  pex_cpu_time times[1];
  // Unlike pex_read_output, which puts the wait's error code into errno, pex_get_times reports
  // this failure by its 0 alone.
  errno = kUntouched;
  EXPECT_EQ(pex_get_times(ctx_, 1, times), 0);
  EXPECT_EQ(errno, kUntouched);
}

}  // namespace
}  // namespace kiln_test
