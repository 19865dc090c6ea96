// Fault injection over whole wrapper runs: a test-only build of kiln-ar
// (wrapper.cc plus fault_seam.cc) fails the k-th allocation, the k-th
// allocation of the relocation, or vfork, as its environment asks.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rel_util.h"

namespace {

// "\nout of memory allocating <n> bytes after a total of <t> bytes\n": no
// program name is set in the wrappers, so the line starts right after the
// line break.
constexpr char kOutOfMemory[] =
    "\nout of memory allocating [0-9]+ bytes after a total of [0-9]+ bytes\n";

class WrapperFaults : public ::testing::Test {
 protected:
  kiln_test::TempDir dir{"rel"};
  rel::InstallTree tree{dir / "tc", KILN_REL_FAULT_AR, "kiln-ar",
                        KILN_REL_STUB_PLUGIN};
  std::string mark = dir / "tool-ran";

  void SetUp() override {
    // The tool records that it ran, then succeeds without a word.
    tree.tool_script("ar", ": > '" + mark + "'");
  }

  rel::Result run_wrapper(std::vector<std::string> env_changes) {
    rel::RunOptions opt;
    opt.inherit_env = false;
    opt.env = rel::wrapper_env(std::move(env_changes));
    unlink(mark.c_str());
    return rel::run({tree.wrapper, "rcs", dir / "x.a", dir / "y.o"}, opt);
  }

  // Checked allocations and relocation allocations in one clean run.
  std::pair<long, long> count_allocations() {
    const std::string count_file = dir / "count";
    const rel::Result r = run_wrapper({"KILN_COUNT_ALLOC_FILE=" + count_file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(rel::exists(mark));
    long checked = 0, relocate = 0;
    std::istringstream(rel::read_file(count_file)) >> checked >> relocate;
    return {checked, relocate};
  }
};

TEST_F(WrapperFaults, EveryAllocationFailureGivesOnlyTheOutOfMemoryExit) {
  const long total = count_allocations().first;
  ASSERT_GT(total, 5) << "a wrapper run builds lists, texts and a vector";
  std::printf("checked allocations in one kiln-ar run: %ld\n", total);
  for (long k = 1; k <= total + 1; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " +
                 std::to_string(total));
    const rel::Result r =
        run_wrapper({"KILN_FAIL_ALLOC_AT=" + std::to_string(k)});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    if (k > total) {  // past the last allocation: a normal run
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(rel::exists(mark));
      continue;
    }
    EXPECT_EQ(r.exit_code(), 1) << "status word " << r.status;
    EXPECT_TRUE(rel::full_match(r.err, kOutOfMemory)) << "stderr: " << r.err;
  }
}

// The tool must not be started by a run that then fails: every allocation
// a run needs has to be made before the child exists. Otherwise the wrapper
// reports failure and exits while the tool goes on writing the archive,
// unwaited-for.
TEST_F(WrapperFaults, NoAllocationFailsAfterTheToolStarted) {
  const long total = count_allocations().first;
  std::vector<long> ran;
  for (long k = 1; k <= total; ++k) {
    // run() returns only when every holder of the output pipes has closed
    // them, the tool included, so its mark is final here.
    const rel::Result r =
        run_wrapper({"KILN_FAIL_ALLOC_AT=" + std::to_string(k)});
    ASSERT_FALSE(r.timed_out);
    if (rel::exists(mark)) ran.push_back(k);
  }
  EXPECT_TRUE(ran.empty()) << "the tool ran although allocation "
                           << ::testing::PrintToString(ran) << " of " << total
                           << " failed";
}

// The relocation reports running out of memory by a null result; the
// wrapper then uses that configured directory unchanged, which holds
// nothing here: a failure in the first call loses the tool directory, one
// in the second the plug-in directory. PATH names an empty directory, so
// that the host's own target-prefixed tools cannot stand in.
TEST_F(WrapperFaults, RelocationOutOfMemoryFallsBackToTheConfiguredTree) {
  const long total = count_allocations().second;
  ASSERT_GT(total, 0);
  std::printf("relocation allocations in one kiln-ar run: %ld\n", total);
  rel::make_dirs(dir / "empty");
  const std::string no_tool = tree.wrapper + ": Cannot find binary '" +
                              KILN_REL_TRIPLE + "-ar'\n";
  const std::string no_plugin =
      tree.wrapper + ": Cannot find plugin 'libkeel_plugin.so'\n";
  for (long k = 1; k <= total; ++k) {
    SCOPED_TRACE("relocation allocation " + std::to_string(k));
    const rel::Result r =
        run_wrapper({"KILN_FAIL_RELOCATE_ALLOC_AT=" + std::to_string(k),
                     "PATH=" + (dir / "empty")});
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err == no_tool || r.err == no_plugin) << r.err;
    EXPECT_FALSE(rel::exists(mark));
  }
}

// The one real sleep of 1 s in the fast set: the sleep seam is never set
// in a wrapper.
TEST_F(WrapperFaults, VforkFailingOnceIsRetried) {
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const rel::Result r = run_wrapper({"KILN_FAIL_VFORK=1"});
  clock_gettime(CLOCK_MONOTONIC, &end);
  // In 64 bits: a long of nanoseconds overflows after 2 s on 32-bit targets.
  EXPECT_GE(std::int64_t{end.tv_sec - start.tv_sec} * 1000000000 +
                (end.tv_nsec - start.tv_nsec),
            std::int64_t{1000000000})
      << "a real sleep of 1 s";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(rel::exists(mark));
}

// Four failed attempts with 1 + 2 + 4 + 8 s of real sleep in between (the
// other tests check the schedule through the sleep seam): the one slow
// test of this file, left out of the fast set.
TEST_F(WrapperFaults, VforkFailsEveryAttempt) {
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const rel::Result r = run_wrapper({"KILN_FAIL_VFORK=4"});
  clock_gettime(CLOCK_MONOTONIC, &end);
  EXPECT_GE(end.tv_sec - start.tv_sec, 15) << "sleeps of 1, 2, 4 and 8 s";
  EXPECT_EQ(r.exit_code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(rel::full_match(r.err, "Error running .*/ar: vfork\n"))
      << r.err;
  EXPECT_FALSE(rel::exists(mark));
}

}  // namespace
