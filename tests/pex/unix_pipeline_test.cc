// Pipelines through pex_init() and the core, with real children: pipes and
// temporary files between stages, redirections, the error pipe, and what
// descriptors each child holds.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "pex/pex.h"
#include "unix_test_util.h"

namespace {

using namespace kiln_test;

using PexUnixPipeline = PexUnixTest;

// Splits `text` at each "--\n" line.
std::vector<std::string> sections(const std::string &text) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t mark = text.find("--\n", at);
    if (mark == std::string::npos) {
      parts.push_back(text.substr(at));
      return parts;
    }
    parts.push_back(text.substr(at, mark - at));
    at = mark + 3;
  }
}

TEST_F(PexUnixPipeline, StagesConnectedByPipesOrByTemporaryFiles) {
  struct Row {
    const char *name;
    int init_flags;
    size_t kept_files;
  } rows[] = {
      {"pipes", PEX_PIPES, 0},
      {"temporary files", 0, 0},
      {"temporary files kept", PEX_KEEP_TEMPS, 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string base = path("stage");
    pex_context *ctx = pex_init(row.init_flags, "kiln-test", base.c_str());
    Argv first = {child_path(), "out", "hello\n"};
    Argv second = {"cat"};
    Argv third = {"tr", "a-z", "A-Z"};
    std::string result = path("result");
    int err = 0;
    EXPECT_EQ(pex_run(ctx, 0, child_path(), first.get(), nullptr, nullptr,
                      &err),
              nullptr);
    EXPECT_EQ(pex_run(ctx, PEX_PATH_SEARCH, "cat", second.get(), nullptr,
                      nullptr, &err),
              nullptr);
    EXPECT_EQ(pex_run(ctx, PEX_FINAL | PEX_PATH_SEARCH, "tr", third.get(),
                      result.c_str(), nullptr, &err),
              nullptr);
    int statuses[3] = {-1, -1, -1};
    EXPECT_EQ(pex_get_status(ctx, 3, statuses), 1);
    pex_free(ctx);
    for (int status : statuses)
      EXPECT_EQ(describe_status(status), "exit 0");
    EXPECT_EQ(read_file(result), "HELLO\n");
    std::vector<std::string> names = entries();
    EXPECT_EQ(names.size(), 1 + row.kept_files) << "temporary files left";
    for (const std::string &name : names)
      if (name != "result")
        std::remove(path(name).c_str());
    std::remove(result.c_str());
  }
}

TEST_F(PexUnixPipeline, OutputAndErrorGoToFiles) {
  struct Row {
    const char *name;
    int flags;
    bool with_errname;
    const char *want_out, *want_err;
  } rows[] = {
      {"both truncated", 0, true, "O", "E"},
      {"output appended", PEX_APPEND_OUT, true, "old\nO", "E"},
      {"error appended", PEX_APPEND_ERR, true, "O", "olderr\nE"},
      {"error to output", PEX_ERR_TO_OUT, false, "OE", "olderr\n"},
      // The error file is opened (so truncated), then replaced by stdout.
      {"error to output over errname", PEX_ERR_TO_OUT, true, "OE", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::string out = path("out"), err_file = path("err");
    write_file(out, "old\n");
    write_file(err_file, "olderr\n");
    pex_context *ctx = pex_init(0, "kiln-test", nullptr);
    Argv argv = {child_path(), "out", "O", "err", "E"};
    int err = 0;
    EXPECT_EQ(pex_run(ctx, PEX_FINAL | row.flags, child_path(), argv.get(),
                      out.c_str(), row.with_errname ? err_file.c_str() : nullptr,
                      &err),
              nullptr);
    int status = -1;
    EXPECT_EQ(pex_get_status(ctx, 1, &status), 1);
    pex_free(ctx);
    EXPECT_EQ(describe_status(status), "exit 0");
    EXPECT_EQ(read_file(out), row.want_out);
    EXPECT_EQ(read_file(err_file), row.want_err);
  }
}

// Each child holds its three standard descriptors and whatever the caller
// itself left inheritable, nothing else: not the write end of the input
// pipe, not the read end of the pipe to the next stage, not the read end
// of the error pipe. A leaked write end would also keep the first stage
// waiting for end of input for ever; the alarm turns that into a failure.
TEST_F(PexUnixPipeline, ChildrenHoldOnlyStandardAndCallerDescriptors) {
  int left_open = open("/dev/null", O_RDONLY);  // inheritable on purpose
  ASSERT_GE(left_open, 3);
  std::set<int> want = expected_child_fds();
  ASSERT_EQ(want.count(left_open), 1u);

  pex_context *ctx = pex_init(PEX_PIPES, "kiln-test", nullptr);
  FILE *input = pex_input_pipe(ctx, 0);
  ASSERT_NE(input, nullptr);
  Argv first = {child_path(), "fds", "out", "--\n", "cat"};
  Argv second = {child_path(), "cat", "out", "--\n", "fds", "err", "E"};
  std::string out = path("out");
  int err = 0;
  alarm(60);
  EXPECT_EQ(pex_run(ctx, 0, child_path(), first.get(), nullptr, nullptr, &err),
            nullptr);
  EXPECT_EQ(pex_run(ctx, PEX_FINAL | PEX_STDERR_TO_PIPE, child_path(),
                    second.get(), out.c_str(), nullptr, &err),
            nullptr);
  EXPECT_GE(std::fputs("fed\n", input), 0);
  std::fclose(input);
  FILE *errors = pex_read_err(ctx, 0);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(drain(fileno(errors)), "E");
  int statuses[2] = {-1, -1};
  EXPECT_EQ(pex_get_status(ctx, 2, statuses), 1);
  pex_free(ctx);
  alarm(0);
  close(left_open);

  EXPECT_EQ(describe_status(statuses[0]), "exit 0");
  EXPECT_EQ(describe_status(statuses[1]), "exit 0");
  std::vector<std::string> parts = sections(read_file(out));
  ASSERT_EQ(parts.size(), 3u) << read_file(out);
  EXPECT_EQ(parse_fds(parts[0]), want) << "first stage";
  EXPECT_EQ(parts[1], "fed\n");
  EXPECT_EQ(parse_fds(parts[2]), want) << "second stage";
}

// Children whose status nobody collected are terminated and reaped by
// pex_free; it does not wait the 300 seconds the first child would sleep
// (the bound of 60 s is far from both, also on a slow, busy machine).
// The "r" read through the last pipe shows that both children run their
// program (not the moment between fork and exec, as under valgrind).
TEST_F(PexUnixPipeline, FreeTerminatesAndReapsUncollectedChildren) {
  pex_context *ctx = pex_init(PEX_TIMES | PEX_PIPES, "kiln-test", nullptr);
  Argv first = {child_path(), "out", "r", "sleep", "300000"};
  Argv second = {"cat"};
  int err = 0;
  EXPECT_EQ(pex_run(ctx, 0, child_path(), first.get(), nullptr, nullptr, &err),
            nullptr);
  EXPECT_EQ(pex_run(ctx, PEX_PATH_SEARCH, "cat", second.get(), nullptr,
                    nullptr, &err),
            nullptr);
  FILE *output = pex_read_output(ctx, 0);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(std::fgetc(output), 'r');
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pex_free(ctx);
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_LT(end.tv_sec - start.tv_sec, 60);
  // The fixture checks that no child is left.
}

double seconds_since(const timespec &start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec - start.tv_sec) +
         double(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Every child that pex_free finds unreaped is terminated, in both modes:
// also in temporary-file mode, where the second stage has already reaped
// the first one. The last stage would sleep 300 s; the bound of 60 s only
// tells a terminated child from one that was waited out. The "r" it writes first
// shows that it runs its program (under valgrind, fork stands in for
// vfork and a signal before exec would be lost). The temporary file is
// gone and the fixture checks that no child is left.
TEST_F(PexUnixPipeline, FreeTerminatesALongLastStageInEitherMode) {
  struct Row {
    const char *name;
    int flags;
  };
  const Row rows[] = {{"pipes", PEX_PIPES}, {"temporary files", 0}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string base = path("t");
    pex_context *ctx = pex_init(row.flags, "kiln-test", base.c_str());
    Argv first = {child_path(), "out", "x"};
    Argv last = {child_path(), "err", "r", "sleep", "300000"};
    int err = 0;
    ASSERT_EQ(
        pex_run(ctx, 0, child_path(), first.get(), nullptr, nullptr, &err),
        nullptr);
    ASSERT_EQ(pex_run(ctx, PEX_FINAL | PEX_STDERR_TO_PIPE, child_path(),
                      last.get(), nullptr, nullptr, &err),
              nullptr);
    FILE *error = pex_read_err(ctx, 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::fgetc(error), 'r');
    if (row.flags == 0) {
      EXPECT_EQ(entries().size(), 1u) << "the intermediate file exists";
    }
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pex_free(ctx);
    EXPECT_LT(seconds_since(start), 60.0) << "the last stage was waited out";
    EXPECT_EQ(entries(), std::vector<std::string>{});
    int status;
    errno = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child is left over";
  }
}

// Runs `body` in a child process of its own and reports how it ended:
// "ok", "failed" or, when it is still running after `limit` seconds (it is
// then killed), "hung". A test that would hang fails instead.
std::string outcome_within(int limit, const std::function<bool()> &body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) _exit(body() ? 0 : 1);
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (seconds_since(start) > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung";
    }
    usleep(10000);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "failed";
}

// pex_free closes the streams it handed out before it reaps. The last
// stage survives SIGTERM and is blocked writing into a full pipe that the
// caller stopped reading; only closing the stream (the writer then dies of
// SIGPIPE) lets the wait end. Reaping first would wait forever.
TEST_F(PexUnixPipeline, FreeClosesStreamsBeforeItReaps) {
  const std::string flood(120000, 'x');  // more than a pipe holds
  struct Row {
    const char *name;
    int init_flags;
    int last_flags;
    const char *command;
  };
  const Row rows[] = {
      {"output pipe", PEX_PIPES, 0, "out"},
      {"error pipe after a reaped stage", 0, PEX_FINAL | PEX_STDERR_TO_PIPE,
       "err"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string base = path("t");
    // Well under a second; 120 s holds on a slow, busy machine too.
    const std::string result = outcome_within(120, [&] {
      pex_context *ctx = pex_init(row.init_flags, "kiln-test", base.c_str());
      Argv first = {child_path(), "out", "x"};
      Argv last = {child_path(), "catchterm", row.command, flood};
      int err = 0;
      if (pex_run(ctx, 0, child_path(), first.get(), nullptr, nullptr,
                  &err) != nullptr ||
          pex_run(ctx, row.last_flags, child_path(), last.get(), nullptr,
                  nullptr, &err) != nullptr)
        return false;
      FILE *stream = (row.last_flags & PEX_STDERR_TO_PIPE) != 0
                         ? pex_read_err(ctx, 0)
                         : pex_read_output(ctx, 0);
      // One byte read: the writer is past "catchterm" and now blocked.
      if (stream == nullptr || std::fgetc(stream) != 'x') return false;
      pex_free(ctx);
      return true;
    });
    EXPECT_EQ(result, "ok");
    EXPECT_EQ(entries(), std::vector<std::string>{});
  }
}

// How a stream's descriptor would reach a child: "above 2, close-on-exec"
// is the only answer that keeps it out of every child.
std::string descriptor_of(FILE *stream) {
  if (stream == nullptr) return "no stream";
  const int fd = fileno(stream);
  return (fd > 2 ? std::string("above 2") : "descriptor " + std::to_string(fd)) +
         (has_cloexec(fd) ? ", close-on-exec" : ", inheritable");
}

// The calls of StreamsOfInputFileAndReadOutputStayOutOfChildren, made in
// a child process with some standard descriptors closed; returns what it
// saw. The files are named after `dir`; `want` receives what this process
// leaves inheritable (the test runner's descriptors), which the unrelated
// child may hold besides its standard ones.
std::string use_streams(const std::string &dir, std::string &want) {
  const std::set<int> at_start = open_fds();
  for (int fd : open_fds(true)) want += std::to_string(fd) + "\n";
  std::string seen;
  int err = 0, status = -1;
  const std::string input = dir + "/input", listing = dir + "/listing",
                    fed = dir + "/fed";
  pex_context *reader = pex_init(0, "kiln-test", nullptr);
  FILE *in = pex_input_file(reader, 0, input.c_str());
  seen += "input file: " + descriptor_of(in) + "\n";
  if (in != nullptr) std::fputs("caller's line\n", in);

  const std::string base = dir + "/stage";
  pex_context *writer = pex_init(0, "kiln-test", base.c_str());
  Argv made = {child_path(), "out", "made\n"};
  pex_run(writer, 0, child_path(), made.get(), nullptr, nullptr, &err);
  FILE *out = pex_read_output(writer, 0);
  seen += "read output: " + descriptor_of(out) + "\n";
  char line[16] = {};
  if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr)
    seen += std::string("read: ") + line;

  // Started while both streams are open.
  Argv fds = {child_path(), "fds"};
  pex_one(PEX_FINAL, child_path(), fds.get(), "kiln-test",
          listing.c_str(), nullptr, &status, &err);
  Argv cat = {child_path(), "cat"};
  if (pex_run(reader, PEX_FINAL, child_path(), cat.get(),
              fed.c_str(), nullptr, &err) != nullptr ||
      pex_get_status(reader, 1, &status) != 1)
    seen += "the first stage did not run\n";
  pex_free(writer);
  pex_free(reader);

  // No descriptor above 2 left: the stream cannot be moved, so there is
  // none, and nothing stays open.
  rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  rlimit three = limit;
  three.rlim_cur = 3;
  setrlimit(RLIMIT_NOFILE, &three);
  pex_context *full = pex_init(0, "kiln-test", nullptr);
  errno = 0;
  in = pex_input_file(full, 0, input.c_str());
  const int input_errno = errno;
  pex_free(full);
  setrlimit(RLIMIT_NOFILE, &limit);
  if (at_start.count(0) == 0 || at_start.count(1) == 0 ||
      at_start.count(2) == 0)
    seen += "no room above 2: " + descriptor_of(in) + ", " +
            std::strerror(input_errno) + "\n";

  if (open_fds() != at_start) seen += "descriptors left open\n";
  return seen;
}

// The streams of pex_input_file and pex_read_output are close-on-exec and
// numbered 3 or above, like every descriptor the backend makes. With a
// standard descriptor closed they must not take its number, or every
// child started meanwhile gets the file as that standard descriptor; with
// 0, 1 and 2 open an inherited copy would reach every child. An unrelated
// child started while both streams are open holds only its standard
// descriptors, and the moved streams still carry their data. Each case
// runs in a child process, so that the test runner's standard descriptors
// stay open; it writes what it saw into a report.
TEST_F(PexUnixPipeline, StreamsOfInputFileAndReadOutputStayOutOfChildren) {
  const std::string clean =
      "input file: above 2, close-on-exec\n"
      "read output: above 2, close-on-exec\n"
      "read: made\n";
  const std::string no_room =
      std::string("no room above 2: no stream, ") + std::strerror(EMFILE) + "\n";
  struct Row {
    const char *name;
    std::vector<int> closed;
    std::set<int> standard;  // what the unrelated child gets of 0, 1, 2
    std::string report;
  } rows[] = {
      {"0, 1 and 2 closed", {0, 1, 2}, {1}, clean + no_room},  // 1: its file
      {"2 closed", {2}, {0, 1}, clean + no_room},
      {"0, 1 and 2 open", {}, {0, 1, 2}, clean},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int fd : row.closed) close(fd);
      std::string want;
      const std::string seen = use_streams(dir_, want);
      for (const auto &[name, text] :
           {std::pair{path("report"), seen}, std::pair{path("want"), want}}) {
        FILE *file = std::fopen(name.c_str(), "we");
        if (file == nullptr) _exit(1);
        std::fputs(text.c_str(), file);
        if (std::fclose(file) != 0) _exit(2);
      }
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(describe_status(status), "exit 0");
    EXPECT_EQ(read_file(path("report")), row.report);
    std::set<int> holds = parse_fds(read_file(path("want")));
    holds.insert(row.standard.begin(), row.standard.end());
    EXPECT_EQ(parse_fds(read_file(path("listing"))), holds)
        << "the unrelated child's descriptors";
    EXPECT_EQ(read_file(path("fed")), "caller's line\n")
        << "the first stage's input";
    for (const std::string &name : entries()) std::remove(path(name).c_str());
  }
}

// A stage that fails once its output pipe is made closes its input, the
// previous stage's read end, and leaves the new pipe's read end pending:
// the next run reads it (end of input at once, as its write end is gone)
// and pex_free closes what is left. Descriptor numbers come in no
// particular order; here the new read end gets a lower number than the
// input it replaces, and must not be mistaken for it.
TEST_F(PexUnixPipeline, FailedStageLeavesItsNewPipeToTheNextRun) {
  std::vector<int> fillers;  // hold low numbers during the first run
  for (int i = 0; i < 8; ++i) fillers.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  pex_context *ctx = pex_init(PEX_PIPES, "kiln-test", nullptr);
  Argv quiet = {child_path(), "exit", "0"};
  int err = 0;
  ASSERT_EQ(pex_run(ctx, 0, child_path(), quiet.get(), nullptr, nullptr, &err),
            nullptr);
  const int first_read_end = ctx->pending_input_fd;
  for (int fd : fillers) close(fd);

  const std::string errname = path("err"), out = path("out");
  Argv cat = {child_path(), "cat"};
  err = -1;
  EXPECT_STREQ(pex_run(ctx, PEX_STDERR_TO_PIPE, child_path(), cat.get(),
                       nullptr, errname.c_str(), &err),
               "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
  EXPECT_EQ(err, 0);
  const int new_read_end = ctx->pending_input_fd;
  ASSERT_GT(new_read_end, 2);
  ASSERT_LT(new_read_end, first_read_end) << "the case this test is about";
  EXPECT_FALSE(is_open(first_read_end)) << "the failed stage's input";
  EXPECT_TRUE(has_cloexec(new_read_end));

  EXPECT_EQ(pex_run(ctx, PEX_FINAL, child_path(), cat.get(), out.c_str(),
                    nullptr, &err),
            nullptr);
  int statuses[2] = {-1, -1};
  EXPECT_EQ(pex_get_status(ctx, 2, statuses), 1);
  pex_free(ctx);
  EXPECT_EQ(describe_status(statuses[0]), "exit 0");
  EXPECT_EQ(describe_status(statuses[1]), "exit 0");
  EXPECT_EQ(read_file(out), "");
  // The fixture checks that no descriptor is left open.
}

// Taking the output of a temporary-file pipeline completes it, as with
// pipes: a further run is refused and starts nothing (it would read the
// caller's standard input), and a second pex_read_output gets nothing (it
// would replace the first stream, which then leaked past pex_free).
// The fixture checks that every descriptor is closed after pex_free.
TEST_F(PexUnixPipeline, ReadOutputOfTemporaryFileCompletesThePipeline) {
  const std::string base = path("stage");
  pex_context *ctx = pex_init(0, "kiln-test", base.c_str());
  Argv first = {child_path(), "out", "first\n"};
  int err = 0;
  ASSERT_EQ(pex_run(ctx, 0, child_path(), first.get(), nullptr, nullptr, &err),
            nullptr);
  FILE *out = pex_read_output(ctx, 0);
  ASSERT_NE(out, nullptr);
  Argv second = {child_path(), "cat"};
  err = -1;
  EXPECT_STREQ(pex_run(ctx, 0, child_path(), second.get(), nullptr, nullptr,
                       &err),
               "pipeline already complete");
  EXPECT_EQ(err, 0);
  EXPECT_EQ(ctx->child_count, 1) << "no second child";
  errno = 0;
  EXPECT_EQ(pex_read_output(ctx, 0), nullptr);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(ctx->output_stream, out) << "the first stream is the one kept";
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  EXPECT_STREQ(line, "first\n");
  int status = -1;
  EXPECT_EQ(pex_get_status(ctx, 1, &status), 1);
  EXPECT_EQ(describe_status(status), "exit 0");
  pex_free(ctx);
  EXPECT_EQ(entries(), std::vector<std::string>{}) << "temporary file left";
}

// With SIGCHLD ignored the system reaps children itself and every wait
// fails (ECHILD). A child that exited with 3 must never read as having
// exited with 0: each call for its status fails, not only the first.
TEST_F(PexUnixPipeline, LostStatusNeverReadsAsSuccess) {
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  pex_context *ctx = pex_init(0, "kiln-test", nullptr);
  Argv argv = {child_path(), "exit", "3"};
  int err = 0;
  EXPECT_EQ(pex_run(ctx, PEX_FINAL, child_path(), argv.get(), nullptr,
                    nullptr, &err),
            nullptr);
  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    int status = -7;
    EXPECT_EQ(pex_get_status(ctx, 1, &status), 0);
    EXPECT_EQ(status, -7) << describe_status(status);
  }
  pex_free(ctx);
  sigaction(SIGCHLD, &old, nullptr);
}

}  // namespace
