// Tests of the process-execution core (contexts, stages, reaping, release)
// against a recording operations table: which operations are called, with
// which arguments, in which order, and what happens when one fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "support/support_internal.h"
#include "tests/pex/core_recorder.h"

namespace kiln_test {
namespace {

using CoreTest = CoreFixture;

// The context stays in a local, so ctx_ is null and TearDown does not free it a second time. Input
// starts at descriptor 0 because the first stage reads standard input, while the error pipe starts
// at -1, since 0 would be a valid descriptor there.
TEST_F(CoreTest, InitSetsEveryFieldToItsValueAtCreation) {
  static const char kBase[] = "base";
  pex_context *obj = pex_init_common(PEX_TIMES | PEX_KEEP_TEMPS, "name", kBase,
                                     &kRecordingOps);
  EXPECT_EQ(obj->init_flags, PEX_TIMES | PEX_KEEP_TEMPS);
  EXPECT_STREQ(obj->program_name, "name");
  EXPECT_EQ(obj->temp_base, kBase);  // borrowed, not copied
  EXPECT_EQ(obj->pending_input_fd, 0);
  EXPECT_EQ(obj->pending_input_name, nullptr);
  EXPECT_EQ(obj->pending_input_name_owned, 0);
  EXPECT_EQ(obj->error_pipe_fd, -1);
  EXPECT_EQ(obj->child_count, 0);
  EXPECT_EQ(obj->child_pids, nullptr);
  EXPECT_EQ(obj->status_words, nullptr);
  EXPECT_EQ(obj->cpu_times, nullptr);
  EXPECT_EQ(obj->reaped_count, 0);
  EXPECT_EQ(obj->input_stream, nullptr);
  EXPECT_EQ(obj->output_stream, nullptr);
  EXPECT_EQ(obj->error_stream, nullptr);
  EXPECT_EQ(obj->temp_count, 0);
  EXPECT_EQ(obj->temp_names, nullptr);
  EXPECT_EQ(obj->ops, &kRecordingOps);
  EXPECT_EQ(obj->backend_data, nullptr);
  // rec_cleanup reaches the recorder through backend_data, which creation leaves null, so it must
  // be attached before pex_free calls the operation.
  obj->backend_data = &rec_;
  pex_free(obj);
  EXPECT_EQ(rec_.calls, Calls{"cleanup"});
}

// With no children all three requested words lie past the last child. They must be overwritten
// with 0, which the starting value 7 makes visible.
TEST_F(CoreTest, EmptyContextStatusIsZerosAndCallsNothing) {
  make(PEX_TIMES);
  int statuses[3] = {7, 7, 7};
  EXPECT_EQ(pex_get_status(ctx_, 3, statuses), 1);
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  EXPECT_EQ(statuses[2], 0);
  EXPECT_EQ(rec_.calls, Calls{});
  EXPECT_EQ(release(), Calls{"cleanup"});
}

// The cleanup slot of this table is null, so pex_free has to test the slot before calling it. With
// no child and no pending descriptor, nothing else is left to record.
TEST_F(CoreTest, FreeWithoutCleanupSlotCallsNothing) {
  make(0, nullptr, &kRecordingOpsNoCleanup);
  EXPECT_EQ(release(), Calls{});
}

// The wrappers' road: one final stage on inherited descriptors.
TEST_F(CoreTest, SingleFinalStageInheritsStandardDescriptors) {
  make(0);
  ASSERT_EQ(run(PEX_FINAL | PEX_PATH_SEARCH), nullptr);
  EXPECT_EQ(err_, -12345) << "err is written only on failure";
  // The flags are 0x1 for the final stage plus 0x2 for the path search. The closing -1 says that
  // no pipe was made, so the child has no read end to drop.
  EXPECT_EQ(take(), Calls{"exec_child(0x3,tool,tool,null,0,1,2,-1)"});
  EXPECT_EQ(ctx_->child_count, 1);
  // The final stage leaves no input for a successor. This -1 marks the pipeline as complete, and
  // further runs are then refused.
  EXPECT_EQ(ctx_->pending_input_fd, -1);

  int status = -1;
  ASSERT_EQ(pex_get_status(ctx_, 1, &status), 1);
  EXPECT_EQ(status, Recorder::status_of(kFirstPid));
  EXPECT_EQ(take(), Calls{"wait(100,time=no,closing=0)"});
  // The status call already reaped child 100, so pex_free must not wait for it again: its pid
  // could belong to another process by then.
  EXPECT_EQ(release(), Calls{"cleanup"});
}

TEST_F(CoreTest, EnvironmentAndWholeFlagsWordReachExecChild) {
  make(0);
  static char var[] = "A=1";
  static char *const env[] = {var, nullptr};
  // The word adds up to 0x1 + 0x8 + 0x4000 = 0x4009. The error descriptor still goes out as 2, so
  // joining it to the output is left to exec_child, which learns of it from the flags.
  const int flags = PEX_FINAL | PEX_ERR_TO_OUT | 0x4000;  // unknown bit too
  ASSERT_EQ(run(flags, nullptr, nullptr, env), nullptr);
  EXPECT_EQ(take(), Calls{"exec_child(0x4009,tool,tool,A=1,0,1,2,-1)"});
}

TEST_F(CoreTest, RunAfterFinalStageIsRefusedAndStartsNothing) {
  make(0);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  take();
  for (int flags : {PEX_FINAL, 0}) {
    EXPECT_STREQ(run(flags), "pipeline already complete") << flags;
    // run() presets err_ to -12345, so the 0 proves that the refusal wrote an error code.
    EXPECT_EQ(err_, 0);
  }
  EXPECT_EQ(take(), Calls{});
  EXPECT_EQ(ctx_->child_count, 1);
}

TEST_F(CoreTest, FinalOutputFileNameAndModes) {
  struct Row {
    const char *what;
    const char *temp_base;
    int flags;
    const char *outname;
    std::string open_call;
  };
  // The first two rows take the name as given, even with a temp_base set; PEX_NAME_SUFFIX is what
  // brings temp_base into the name. The binary and append bits arrive as the second and third
  // arguments of open_write.
  const Row rows[] = {
      {"plain name", "base.", PEX_FINAL, "out", "open_write(out,0,0)"},
      {"binary, append", nullptr, PEX_FINAL | PEX_BINARY_OUT | PEX_APPEND_OUT,
       "out", "open_write(out,1,1)"},
      {"suffix joined to temp_base", "base.", PEX_FINAL | PEX_NAME_SUFFIX,
       "out", "open_write(base.out,0,0)"},
      {"suffix without temp_base is the whole name", nullptr,
       PEX_FINAL | PEX_NAME_SUFFIX, "out", "open_write(out,0,0)"},
  };
  for (const Row &row : rows) {
    // A fresh recorder restarts descriptors at 5000 and pids at 100, so one expected text fits
    // every row. taken_ has to go back to 0 with it, or take() would start beyond the end of the
    // new, shorter list.
    Recorder fresh;
    rec_ = fresh;
    taken_ = 0;
    make(0, row.temp_base);
    ASSERT_EQ(run(row.flags, row.outname), nullptr) << row.what;
    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", unsigned(row.flags));
    // No close(5000) follows a successful start: the core leaves the descriptors it passed to
    // exec_child to that operation and closes them itself when the start fails.
    EXPECT_EQ(take(),
              (Calls{row.open_call, "exec_child(" + std::string(hex) +
                                        ",tool,tool,null,0,5000,2,-1)"}))
        << row.what;
    EXPECT_EQ(ctx_->temp_count, 0) << row.what << ": a final file is kept";
    EXPECT_EQ(release(), (Calls{"wait(100,time=no,closing=1)", "cleanup"}))
        << row.what;
  }
}

// A backend may hand out descriptor 0 for a file it opened ("at least 0"
// is success): the run goes on with it as the stage's input or output.
TEST_F(CoreTest, DescriptorZeroFromTheBackendIsADescriptor) {
  make(0, "t");
  rec_.next_fd = 0;
  ASSERT_EQ(run(0, "middle"), nullptr) << "open_write gave 0";
  EXPECT_EQ(take(), (Calls{"open_write(middle,0,0)",
                           "exec_child(0x0,tool,tool,null,0,0,2,-1)"}));
  // The counter moved on to 1 after the first stage, so it is set back to make open_read hand out
  // 0 as well.
  rec_.next_fd = 0;
  ASSERT_EQ(run(PEX_FINAL), nullptr) << "open_read gave 0";
  EXPECT_EQ(take(), (Calls{"wait(100,time=no,closing=0)",
                           "open_read(middle,0)",
                           "exec_child(0x1,tool,tool,null,0,1,2,-1)"}));
  EXPECT_EQ(ctx_->child_count, 2);
  release();
}

TEST_F(CoreTest, ErrorOutputToFileOrPipe) {
  make(PEX_PIPES);
  ASSERT_EQ(run(PEX_FINAL | PEX_BINARY_ERR | PEX_APPEND_ERR, nullptr, "log"),
            nullptr);
  // A final stage makes no output pipe even under PEX_PIPES, so its output stays 1. The log file
  // takes the first descriptor, 5000, and its binary and append modes come from the error flags,
  // not the output flags.
  EXPECT_EQ(take(), (Calls{"open_write(log,1,1)",
                           "exec_child(0x281,tool,tool,null,0,1,5000,-1)"}));
  release();

  // The recorder is kept across the two contexts, so numbering runs on: the error pipe becomes
  // 5001 (read) and 5002 (write), and the child is 101.
  make(0);
  ASSERT_EQ(run(PEX_FINAL | PEX_STDERR_TO_PIPE | PEX_BINARY_ERR), nullptr);
  EXPECT_EQ(take(), (Calls{"pipe(1)",
                           "exec_child(0xc1,tool,tool,null,0,1,5002,-1)"}));
  EXPECT_EQ(ctx_->error_pipe_fd, 5001);
  // Nobody asked for the error stream, so the context still owns the read end 5001 and pex_free
  // has to close it.
  EXPECT_EQ(release(), (Calls{"close(5001)", "wait(101,time=no,closing=1)",
                              "cleanup"}));
}

TEST_F(CoreTest, PipesConnectStagesAndEachChildDropsTheNextReadEnd) {
  make(PEX_PIPES);
  ASSERT_EQ(run(PEX_BINARY_OUT, "ignored"), nullptr);
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  // The first pipe is 5000/5001: child 100 writes to 5001 and drops 5000, which the second stage
  // reads. The second pipe, 5002/5003, links the last two stages in the same way. A child that
  // kept the read end of its own output pipe would get no SIGPIPE when its reader went away. The
  // first pipe is binary because that stage has PEX_BINARY_OUT, and the output name is unused in
  // pipe mode.
  EXPECT_EQ(take(), (Calls{
                        "pipe(1)",
                        "exec_child(0x20,tool,tool,null,0,5001,2,5000)",
                        "pipe(0)",
                        "exec_child(0x0,tool,tool,null,5000,5003,2,5002)",
                        "exec_child(0x1,tool,tool,null,5002,1,2,-1)",
                    }));
  EXPECT_EQ(ctx_->child_count, 3);
  EXPECT_EQ(ctx_->child_pids[0], 100);
  EXPECT_EQ(ctx_->child_pids[2], 102);
  EXPECT_FALSE(exists("ignored"));
}

TEST_F(CoreTest, StatusCountSmallerThanChildrenCopiesOnlyThoseButReapsAll) {
  make(PEX_PIPES);
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  take();
  int statuses[2] = {-1, -1};
  ASSERT_EQ(pex_get_status(ctx_, 1, statuses), 1);
  EXPECT_EQ(statuses[0], Recorder::status_of(100));
  EXPECT_EQ(statuses[1], -1) << "only `count` words are written";
  EXPECT_EQ(take(), (Calls{"wait(100,time=no,closing=0)",
                           "wait(101,time=no,closing=0)",
                           "wait(102,time=no,closing=0)"}));
  int more[5] = {-1, -1, -1, -1, -1};
  ASSERT_EQ(pex_get_status(ctx_, 5, more), 1);
  EXPECT_EQ(take(), Calls{}) << "a child is waited for once";
  // The recorder reports pid * 3, so children 100 to 102 give 300, 303 and 306. The last two slots
  // have no child and become 0.
  const int want[5] = {300, 303, 306, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(more[i], want[i]) << "index " << i;
  EXPECT_EQ(release(), Calls{"cleanup"});
}

// A child whose wait failed has no status, and nothing may stand in for
// it: the failure stays in every later pex_get_status and pex_get_times
// (nothing copied, no operation called), and the word the context keeps
// decodes as no result at all, never as "exited with 0".
TEST_F(CoreTest, FailedWaitStaysAFailure) {
  for (const int failing : {0, 1}) {
    SCOPED_TRACE("the wait of child " + num(failing) + " fails");
    rec_ = Recorder();
    taken_ = 0;
    // Pipe mode starts the second stage without reaping the first, so both waits happen inside
    // pex_get_status, where one of them can be made to fail.
    make(PEX_PIPES | PEX_TIMES);
    ASSERT_EQ(run(0), nullptr);
    ASSERT_EQ(run(PEX_FINAL), nullptr);
    take();
    // Scripted outcomes are used up in order, one per call. To fail the wait of child 1, a success
    // for child 0 must be queued ahead of the failure.
    if (failing == 1) rec_.succeed_next("wait");
    rec_.fail_next("wait", ECHILD);
    int statuses[2] = {-7, -7};
    EXPECT_EQ(pex_get_status(ctx_, 2, statuses), 0);
    EXPECT_EQ(take(), (Calls{"wait(100,time=yes,closing=0)",
                             "wait(101,time=yes,closing=0)"}))
        << "the loop goes on after a failed wait";
    for (int again = 1; again <= 2; ++again) {
      SCOPED_TRACE("later call " + num(again));
      EXPECT_EQ(pex_get_status(ctx_, 2, statuses), 0);
      pex_cpu_time times[2] = {{-7, -7, -7, -7}, {-7, -7, -7, -7}};
      EXPECT_EQ(pex_get_times(ctx_, 2, times), 0);
      EXPECT_EQ(take(), Calls{}) << "a child is waited for once";
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(statuses[i], -7) << "nothing is copied, index " << i;
        EXPECT_EQ(times[i].user_seconds, -7) << "index " << i;
      }
    }
    const int word = ctx_->status_words[failing];
    // All bits set match none of the three forms on Linux: the low seven bits are 0x7f, not 0, so
    // it is no exit; 0x7f is also excluded as a signal number; and the low byte is 0xff, while a
    // stopped child has 0x7f. A word of 0 would read as a successful exit.
    EXPECT_EQ(word, -1);
    EXPECT_FALSE(WIFEXITED(word));
    EXPECT_FALSE(WIFSIGNALED(word));
    EXPECT_FALSE(WIFSTOPPED(word));
    const int other = 1 - failing;
    EXPECT_EQ(ctx_->status_words[other], Recorder::status_of(100 + other));
    // A failed wait still counts the child as reaped, so pex_free does not wait for it again.
    EXPECT_EQ(release(), Calls{"cleanup"});
  }

  // A temporary-file stage whose reaping failed can be run again (its
  // predecessor has ended either way), but the lost status stays lost.
  rec_ = Recorder();
  taken_ = 0;
  make(0, "t");
  ASSERT_EQ(run(0), nullptr);
  rec_.fail_next("wait", ECHILD);
  // The second stage must reap the first before reading its file, so the failed wait ends this run
  // before any open or start. The retry finds the child already counted and goes on to the file.
  EXPECT_STREQ(run(PEX_FINAL), "wait");
  EXPECT_EQ(err_, ECHILD);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  int statuses[2] = {-7, -7};
  // The wait for the second child succeeds here, yet the call reports failure because the first
  // child's status was lost.
  EXPECT_EQ(pex_get_status(ctx_, 2, statuses), 0);
  EXPECT_EQ(statuses[1], -7);
  EXPECT_EQ(ctx_->reaped_count, 2);
}

TEST_F(CoreTest, StatusAndTimeReportsTheLastFailedWait) {
  make(PEX_PIPES);
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  // Both failures carry the same message, so the error code is what shows which one was reported:
  // ECHILD of the third wait replaces EINTR of the first. The count of 3 shows that failed waits
  // are counted too.
  rec_.fail_next("wait", EINTR);
  rec_.succeed_next("wait");
  rec_.fail_next("wait", ECHILD);
  const char *msg = nullptr;
  int err = 0;
  EXPECT_EQ(kiln::pex_get_status_and_time(ctx_, 0, &msg, &err), 0);
  EXPECT_STREQ(msg, "wait");
  EXPECT_EQ(err, ECHILD);
  EXPECT_EQ(ctx_->reaped_count, 3);
  EXPECT_EQ(ctx_->cpu_times, nullptr) << "no PEX_TIMES, no time records";
}

// Success is 1, as pex_read_output, pex_get_times and the runs of
// temporary-file mode take it: with every wait succeeding, and when there
// is nothing left to reap (then no operation is called). Message and error
// code are left alone.
TEST_F(CoreTest, StatusAndTimeReturnsOneWhenEveryWaitSucceeds) {
  make(PEX_PIPES);
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  take();
  const char *msg = "untouched";
  int err = 12345;
  EXPECT_EQ(kiln::pex_get_status_and_time(ctx_, 0, &msg, &err), 1);
  EXPECT_EQ(take(), (Calls{"wait(100,time=no,closing=0)",
                           "wait(101,time=no,closing=0)"}));
  // Both children are counted as reaped now, so the loop has nothing to do, and an empty round is
  // a success as well.
  EXPECT_EQ(kiln::pex_get_status_and_time(ctx_, 0, &msg, &err), 1);
  EXPECT_EQ(take(), Calls{});
  EXPECT_STREQ(msg, "untouched");
  EXPECT_EQ(err, 12345);
}

// Every child still unreaped at pex_free gets the same closing treatment,
// whether or not earlier children were reaped: in temporary-file mode the
// second stage reaped the first, and the last stage is still terminated.
TEST_F(CoreTest, FreeTerminatesChildrenWhoseStatusWasNeverCollected) {
  make(PEX_PIPES | PEX_TIMES);
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  take();
  // The closing waits ask for no times even under PEX_TIMES, since the records are about to be
  // freed with the context.
  EXPECT_EQ(release(), (Calls{"wait(100,time=no,closing=1)",
                              "wait(101,time=no,closing=1)", "cleanup"}));

  // Pids run on from the context before, which used 100 and 101, so these three stages are 102 to
  // 104.
  make(PEX_TIMES, "t");
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  take();
  EXPECT_EQ(release(), (Calls{"wait(104,time=no,closing=1)", "cleanup"}))
      << "the stages reaped 102 and 103; 104 is terminated like any other";

  // The two stages here are 105 and 106. Collecting a status while the pipeline is still open
  // reaps 105 and leaves 106 to pex_free.
  make(PEX_PIPES | PEX_TIMES);
  ASSERT_EQ(run(0), nullptr);
  int status;
  ASSERT_EQ(pex_get_status(ctx_, 1, &status), 1);
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  take();
  EXPECT_EQ(release(), (Calls{"wait(106,time=no,closing=1)", "cleanup"}))
      << "a status collected earlier changes nothing for a later child";
}

TEST_F(CoreTest, FreeClosesPendingReadEndAndErrorPipeBeforeReaping) {
  make(PEX_PIPES);
  ASSERT_EQ(run(PEX_STDERR_TO_PIPE), nullptr);  // pipeline left open
  // The output pipe is made first and gets 5000/5001, then the error pipe gets 5002/5003. The
  // child writes to 5001 and 5003, and the context keeps the two read ends.
  EXPECT_EQ(take(), (Calls{"pipe(0)", "pipe(0)",
                           "exec_child(0x40,tool,tool,null,0,5001,5003,5000)"}));
  // With the read ends closed first, a child blocked on a full pipe gets a write error or SIGPIPE
  // and does not stay stuck while the parent waits for it.
  EXPECT_EQ(release(),
            (Calls{"close(5000)", "close(5002)", "wait(100,time=no,closing=1)",
                   "cleanup"}));
}

// Temporary-file mode: the second stage reaps the first before it opens
// its file; pex_free terminates and reaps the rest and deletes the file.
TEST_F(CoreTest, TemporaryFileStagesReapBeforeReadingAndFreeDeletesFile) {
  const std::string base = path("stage");
  make(PEX_TIMES, base.c_str());
  ASSERT_EQ(run(0), nullptr);
  ASSERT_EQ(ctx_->temp_count, 1);
  // The name is copied because pex_free releases the list that holds it, and the test still needs
  // it afterwards to look for the file.
  const std::string file = ctx_->temp_names[0];
  EXPECT_EQ(file.size(), base.size() + 6);
  EXPECT_EQ(file.compare(0, base.size(), base), 0) << file;
  EXPECT_TRUE(exists(file)) << "mkstemps made the file";
  // Both fields point at the same allocation, which belongs to the list. The owned flag must stay
  // 0, or the name would be freed twice.
  EXPECT_EQ(ctx_->pending_input_name, ctx_->temp_names[0]);
  EXPECT_EQ(ctx_->pending_input_name_owned, 0);
  // The descriptor from mkstemps is closed at once and the file is opened again by name, so that
  // the backend's own open_write supplies the descriptor, 5000, with the stage's binary mode.
  EXPECT_EQ(take(), (Calls{"close(real)", "open_write(" + file + ",0,0)",
                           "exec_child(0x0,tool,tool,null,0,5000,2,-1)"}));

  // Waiting first ensures that the writer has finished; otherwise this stage could read a partial
  // file. PEX_BINARY_IN makes the flags 0x11 and the open binary.
  ASSERT_EQ(run(PEX_FINAL | PEX_BINARY_IN), nullptr);
  EXPECT_EQ(take(), (Calls{"wait(100,time=yes,closing=0)",
                           "open_read(" + file + ",1)",
                           "exec_child(0x11,tool,tool,null,5001,1,2,-1)"}));
  EXPECT_EQ(ctx_->pending_input_name, nullptr);
  EXPECT_EQ(release(), (Calls{"wait(101,time=no,closing=1)", "cleanup"}));
  EXPECT_FALSE(exists(file)) << "pex_free deletes the intermediate file";
}

TEST_F(CoreTest, KeepTempsLeavesIntermediateFilesAndFreesMadeNames) {
  const std::string base = path("keep");
  make(PEX_KEEP_TEMPS, base.c_str());
  ASSERT_EQ(run(0), nullptr);
  // A kept file is not listed for deletion, so the pending name is the sole holder of the
  // allocated text. Hence the owned flag is 1 and pex_free releases the text but leaves the file.
  EXPECT_EQ(ctx_->temp_count, 0);
  ASSERT_NE(ctx_->pending_input_name, nullptr);
  EXPECT_EQ(ctx_->pending_input_name_owned, 1);
  const std::string file = ctx_->pending_input_name;
  release();
  EXPECT_TRUE(exists(file));
  // The fixture reports any file left in its directory, so the test removes the one it asked to
  // keep.
  unlink(file.c_str());
}

TEST_F(CoreTest, CallersOutnameForMiddleStageIsTreatedAsTemporary) {
  const std::string out = path("middle.out");
  // The recorder's open_write creates nothing, so the file is made here; otherwise its absence
  // after pex_free would prove nothing.
  write_file(out, "x");
  make(0);
  ASSERT_EQ(run(0, out.c_str()), nullptr);
  ASSERT_EQ(ctx_->temp_count, 1);
  // The list frees its entries and may outlast the caller's string, so it must hold a copy of its
  // own.
  EXPECT_NE(ctx_->temp_names[0], out.c_str()) << "listed as a copy";
  EXPECT_EQ(std::string(ctx_->temp_names[0]), out);
  EXPECT_EQ(take(), (Calls{"open_write(" + out + ",0,0)",
                           "exec_child(0x0,tool,tool,null,0,5000,2,-1)"}));
  release();
  EXPECT_FALSE(exists(out));

  make(PEX_KEEP_TEMPS);
  ASSERT_EQ(run(0, out.c_str()), nullptr);
  // Without a list entry no copy is made. The caller has to keep the string alive until the next
  // stage has opened the file, and the context must not free it.
  EXPECT_EQ(ctx_->pending_input_name, out.c_str()) << "the caller's text";
  EXPECT_EQ(ctx_->pending_input_name_owned, 0);
  release();
}

TEST_F(CoreTest, TempFileChoosesNamesByItsFourCases) {
  make(0);
  static const char kGiven[] = "given.o";
  // The comparison is of addresses: the result is the caller's own pointer, so unlike the names
  // made below it must not be freed.
  EXPECT_EQ(kiln::temp_file(ctx_, 0, kGiven), kGiven)
      << "case 1: the caller's text";
  EXPECT_EQ(take(), Calls{});

  // Case 2 without temp_base and case 3: make_temp_file in the temporary
  // directory, file created.
  struct Made {
    const char *name;
    const char *suffix;
  };
  for (Made m : {Made{".s", ".s"}, Made{nullptr, ""}}) {
    char *name = kiln::temp_file(ctx_, PEX_NAME_SUFFIX, m.name);
    ASSERT_NE(name, nullptr);
    const std::string s = name;
    EXPECT_TRUE(exists(s)) << s;
    // The length is checked first because a name shorter than the suffix would make the
    // subtraction wrap around, and compare throws on a start beyond the end.
    EXPECT_EQ(s.size() >= strlen(m.suffix) &&
                  s.compare(s.size() - strlen(m.suffix), std::string::npos,
                            m.suffix) == 0,
              true)
        << s;
    unlink(name);
    free(name);
  }

  // Case 2 with temp_base: joined, no file made.
  const std::string base = path("b");
  ctx_->temp_base = base.c_str();
  char *joined = kiln::temp_file(ctx_, PEX_NAME_SUFFIX, ".i");
  EXPECT_EQ(std::string(joined), base + ".i");
  EXPECT_FALSE(exists(joined));
  free(joined);

  // Case 4: the template, by the temp_base's ending and length (names
  // relative to the test directory, the working directory).
  struct Row {
    const char *temp_base;
    std::size_t added;  // X characters appended to form the template
  };
  // A base that ends in six X characters serves as the template itself; any other gets six more.
  // Five X are not enough and grow to eleven, X characters before a final y do not count, and "ab"
  // is shorter than the ending it is tested for.
  const Row rows[] = {
      {"plain", 6}, {"endsXXXXXX", 0}, {"XXXXXX", 0},
      {"XXXXX", 6}, {"ab", 6},         {"XXXXXXy", 6},
  };
  for (const Row &row : rows) {
    ctx_->temp_base = row.temp_base;
    take();
    char *name = kiln::temp_file(ctx_, 0, nullptr);
    ASSERT_NE(name, nullptr) << row.temp_base;
    const std::string s = name;
    const std::string b = row.temp_base;
    EXPECT_EQ(s.size(), b.size() + row.added) << row.temp_base << ": " << s;
    // This is the part before the six filled characters: "endsXXXXXX" gives 10 + 0 - 6 = 4, which
    // is "ends", and "plain" gives 5 + 6 - 6 = 5, the whole base.
    const std::size_t kept = b.size() + row.added - 6;
    EXPECT_EQ(s.compare(0, kept, b, 0, kept), 0) << row.temp_base << ": " << s;
    EXPECT_NE(s.substr(kept), "XXXXXX") << "mkstemps filled the template";
    EXPECT_TRUE(exists(s)) << s;
    EXPECT_EQ(take(), Calls{"close(real)"}) << row.temp_base;
    unlink(name);
    free(name);
  }
  ctx_->temp_base = nullptr;
}

TEST_F(CoreTest, TempFileUnderMissingDirectoryYieldsNullWithErrno) {
  const std::string base = path("missing/dir/t");
  make(0, base.c_str());
  errno = 0;
  EXPECT_EQ(kiln::temp_file(ctx_, 0, nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // mkstemps returned no descriptor, so there is none to close, and its errno must reach the
  // caller unchanged.
  EXPECT_EQ(take(), Calls{});
}

// A stream whose fclose fails, to reach "closing pipeline input file".
ssize_t no_read(void *, char *, size_t) { return 0; }
// Claiming that all bytes were written keeps writes from failing, so the close callback is the one
// source of an error.
ssize_t no_write(void *, const char *, size_t n) { return ssize_t(n); }
int failing_close(void *) {
  errno = EIO;
  return -1;
}

// The failure table: message, error code, and which descriptors are
// closed. Each row prepares a context, scripts the operations and makes
// one failing run; `calls` are the operations of that run alone.
TEST_F(CoreTest, EveryRunFailureReportsItsMessageAndClosesWhatItTook) {
  struct Row {
    const char *message;
    int init_flags;
    // The table is built before any context exists, so each row brings a function that works on
    // the fixture after make() has run for that row.
    std::function<void(CoreTest &)> prepare;  // earlier stages, scripts
    int flags;
    const char *outname;
    const char *errname;
    int err;
    Calls calls;
  };
  // This leaves read end 5000 pending, which explains the close(5000) in the pipe rows. The file
  // variant uses up 5000 for its output, so a later open_read yields 5001.
  auto pipe_stage = [](CoreTest &t) { ASSERT_EQ(t.run(0), nullptr); };
  auto file_stage = [](CoreTest &t) { ASSERT_EQ(t.run(0, "s1"), nullptr); };
  // The rows follow the steps of a run: close the input stream, reap, open the input, set up the
  // output, set up the errors, start the child. A failure at one step leaves the later operations
  // uncalled, and the closes come in the order input, output, error.
  const Row rows[] = {
      {"closing pipeline input file", 0,
       [](CoreTest &t) {
         t.ctx_->input_stream = fopencookie(
             nullptr, "w",
             cookie_io_functions_t{no_read, no_write, nullptr, failing_close});
       },
       PEX_FINAL, nullptr, nullptr, EIO, {}},
      {"wait", 0,
       [&](CoreTest &t) {
         file_stage(t);
         t.rec_.fail_next("wait", ECHILD);
       },
       PEX_FINAL, nullptr, nullptr, ECHILD, {"wait(100,time=no,closing=0)"}},
      {"open temporary file", 0,
       [&](CoreTest &t) {
         file_stage(t);
         t.rec_.fail_next("open_read", ENOENT);
       },
       PEX_FINAL, nullptr, nullptr, ENOENT,
       {"wait(100,time=no,closing=0)", "open_read(s1,0)"}},
      {"could not create temporary file", 0,
       [&](CoreTest &t) {
         file_stage(t);
         // The base is changed after the first stage has run, so just the second stage fails to
         // make a name. Its input 5001 is already open by then and has to be closed.
         t.ctx_->temp_base = "/nonexistent-kiln-dir/t";
       },
       0, nullptr, nullptr, 0,
       {"wait(100,time=no,closing=0)", "open_read(s1,0)", "close(5001)"}},
      {"pipe", PEX_PIPES,
       [&](CoreTest &t) {
         pipe_stage(t);
         // The failure is queued after the earlier stage has run, or that stage's own pipe call
         // would use it up.
         t.rec_.fail_next("pipe", EMFILE);
       },
       0, nullptr, nullptr, EMFILE, {"pipe(0)", "close(5000)"}},
      {"open temporary output file", PEX_PIPES,
       [&](CoreTest &t) {
         pipe_stage(t);
         t.rec_.fail_next("open_write", EACCES);
       },
       PEX_FINAL | PEX_NAME_SUFFIX, "out", nullptr, EACCES,
       {"open_write(out,0,0)", "close(5000)"}},
      {"open temporary output file", 0,
       [](CoreTest &t) { t.rec_.fail_next("open_write", ENOSPC); }, 0, "mid",
       nullptr, ENOSPC, {"open_write(mid,0,0)"}},
      {"both ERRNAME and PEX_STDERR_TO_PIPE specified.", PEX_PIPES,
       pipe_stage, PEX_FINAL | PEX_STDERR_TO_PIPE, "out", "log", 0,
       {"open_write(out,0,0)", "close(5000)", "close(5002)"}},
      {"both ERRNAME and PEX_STDERR_TO_PIPE specified.", PEX_PIPES,
       pipe_stage, PEX_STDERR_TO_PIPE, nullptr, "log", 0,
       {"pipe(0)", "close(5000)", "close(5003)"}},
      {"PEX_STDERR_TO_PIPE used in the middle of pipeline", PEX_PIPES,
       [](CoreTest &t) { ASSERT_EQ(t.run(PEX_STDERR_TO_PIPE), nullptr); },
       PEX_FINAL, nullptr, nullptr, 0, {"close(5000)"}},
      {"open error file", 0,
       [](CoreTest &t) {
         // Output and error files share one operation name, so a success is queued for the first
         // and the failure hits the second.
         t.rec_.succeed_next("open_write");
         t.rec_.fail_next("open_write", EISDIR);
       },
       PEX_FINAL, "out", "log", EISDIR,
       {"open_write(out,0,0)", "open_write(log,0,0)", "close(5000)"}},
      {"pipe", PEX_PIPES,
       [&](CoreTest &t) {
         pipe_stage(t);
         t.rec_.succeed_next("pipe");
         t.rec_.fail_next("pipe", ENFILE);
       },
       PEX_STDERR_TO_PIPE, nullptr, nullptr, ENFILE,
       {"pipe(0)", "pipe(0)", "close(5000)", "close(5003)"}},
      {"vfork", PEX_PIPES,
       [&](CoreTest &t) {
         // By the time the start fails, three descriptors are held for the child: input 5000,
         // output 5003 and error 5005. All three are closed by the core because no child took them
         // over.
         pipe_stage(t);
         t.rec_.fail_next("exec_child", EAGAIN);
       },
       PEX_STDERR_TO_PIPE, nullptr, nullptr, EAGAIN,
       {"pipe(0)", "pipe(0)",
        "exec_child(0x40,tool,tool,null,5000,5003,5005,5002)", "close(5000)",
        "close(5003)", "close(5005)"}},
      {"vfork", 0, [](CoreTest &t) { t.rec_.fail_next("exec_child", EAGAIN); },
       PEX_FINAL, nullptr, nullptr, EAGAIN,
       {"exec_child(0x1,tool,tool,null,0,1,2,-1)"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.message);
    rec_ = Recorder();
    taken_ = 0;
    make(row.init_flags);
    row.prepare(*this);
    const int children = ctx_->child_count;
    // Drops the calls of the preparation, so that what follows is the failing run alone.
    take();
    const char *msg = run(row.flags, row.outname, row.errname);
    EXPECT_STREQ(msg, row.message);
    EXPECT_EQ(err_, row.err);
    EXPECT_EQ(take(), row.calls);
    EXPECT_EQ(ctx_->child_count, children) << "no child is recorded";
    // fclose ends a stream even when it reports an error, so a pointer kept here would lead
    // pex_free to close it twice.
    EXPECT_EQ(ctx_->input_stream, nullptr);
    release();
  }
}

// The read end that a failed stage closed as its input must not be closed
// again, nor handed to a later stage.
TEST_F(CoreTest, ClosedPipeInputIsForgotten) {
  make(PEX_PIPES);
  ASSERT_EQ(run(0), nullptr);
  rec_.fail_next("pipe", EMFILE);
  EXPECT_STREQ(run(0), "pipe");
  take();
  // The failed stage closed 5000 and left no pending input, which is the same state as after a
  // final stage, hence this message.
  EXPECT_STREQ(run(PEX_FINAL), "pipeline already complete");
  // There is no close(5000) here. Closing the number again could hit an unrelated descriptor that
  // had since been given the same number.
  EXPECT_EQ(release(),
            (Calls{"wait(100,time=no,closing=1)", "cleanup"}));
}

// What the context holds survives a failed run: the stage's input file and
// the intermediate file list stay for a retry and for pex_free.
TEST_F(CoreTest, FailedRunKeepsPendingFileForRetry) {
  const std::string out = path("s1");
  write_file(out, "");
  make(0);
  ASSERT_EQ(run(0, out.c_str()), nullptr);
  rec_.fail_next("open_read", EMFILE);
  EXPECT_STREQ(run(PEX_FINAL), "open temporary file");
  ASSERT_NE(ctx_->pending_input_name, nullptr);
  take();
  ASSERT_EQ(run(PEX_FINAL), nullptr);
  // The retry gets 5001 because the failed open_read used up no number; 5000 went to the first
  // stage's output.
  EXPECT_EQ(take(), (Calls{"open_read(" + out + ",0)",
                           "exec_child(0x1,tool,tool,null,5001,1,2,-1)"}))
      << "the first child was reaped by the failed attempt";
  release();
  EXPECT_FALSE(exists(out));
}

// Every allocation the core asks for shows up as "alloc" among the
// operations, so its place relative to exec_child can be checked.
Recorder *alloc_log = nullptr;
// Returning 0 lets the allocation go ahead, so the hook logs without disturbing the runs.
int log_alloc(size_t) {
  alloc_log->calls.push_back("alloc");
  return 0;
}

// Once a child exists nothing may end the process for want of memory: the
// caller would exit while its program runs on, never waited for. So a run
// allocates before its exec_child, and reaping allocates nothing.
TEST_F(CoreTest, NothingIsAllocatedOnceAChildExists) {
  struct Row {
    const char *what;
    int init_flags;
    int stages;  // the last one final
  };
  const Row rows[] = {
      {"one final stage", 0, 1},
      {"timed pipeline", PEX_PIPES | PEX_TIMES, 3},
      {"timed temporary files", PEX_TIMES, 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    rec_ = Recorder();
    taken_ = 0;
    make(row.init_flags, row.init_flags & PEX_PIPES ? nullptr : "t");
    // The hook writes through this pointer, so it must be set before the hook is installed.
    alloc_log = &rec_;
    kiln::xmalloc_fault_hook = log_alloc;
    for (int i = 1; i <= row.stages; ++i) {
      take();
      ASSERT_EQ(run(i == row.stages ? PEX_FINAL : 0), nullptr);
      const Calls calls = take();
      ASSERT_FALSE(calls.empty());
      // Searching backwards from position 0 tests for a prefix. If the last entry is the start of
      // the child, no allocation can have come after it.
      EXPECT_EQ(calls.back().rfind("exec_child(", 0), 0u)
          << "stage " << i << " ends with its start: " << calls.back();
      EXPECT_GT(std::count(calls.begin(), calls.end(), "alloc"), 0)
          << "stage " << i << " made room for its child";
    }
    int statuses[3];
    pex_cpu_time times[3];
    ASSERT_EQ(pex_get_status(ctx_, row.stages, statuses), 1);
    // Times are available just for contexts made with PEX_TIMES, so the first row expects 0 even
    // though its child was reaped without error.
    EXPECT_EQ(pex_get_times(ctx_, row.stages, times),
              row.init_flags & PEX_TIMES ? 1 : 0);
    const Calls reaping = take();
    EXPECT_EQ(std::count(reaping.begin(), reaping.end(), "alloc"), 0)
        << "reaping allocates";
    // The hook is global, so it is removed before the next row replaces the recorder and before
    // other tests run.
    kiln::xmalloc_fault_hook = nullptr;
    release();
  }
}

}  // namespace
}  // namespace kiln_test
