// Scale: 100,000 arguments, a PATH of 128 KiB, a search list of 1,000,000
// entries, and pipelines of 200 stages by pipes and by temporary files.
// Each must complete with the right result; how the time grows with the
// size is measured by bench/scale, not here.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pex/pex.h"
#include "rel_util.h"
#include "search/search.h"

namespace {

class Scale : public ::testing::Test {
 protected:
  kiln_test::TempDir dir{"rel"};
};

// 100,000 arguments after the program name: through pex_one directly, and
// through a wrapper, which puts three texts in front of them.
TEST_F(Scale, HundredThousandArguments) {
  std::vector<std::string> user;
  std::string want;
  for (int i = 0; i < 100000; ++i) {
    user.push_back("arg" + std::to_string(i));
    want += user.back() + "\n";
  }

  std::vector<std::string> args = {KILN_REL_HELPER, "args"};
  args.insert(args.end(), user.begin(), user.end());
  const std::string out = dir / "out";
  int word = -1, err = 0;
  ASSERT_EQ(pex_one(PEX_FINAL, KILN_REL_HELPER, rel::argv_of(args).data(), "rel",
                    out.c_str(), nullptr, &word, &err),
            nullptr);
  EXPECT_EQ(word, 0);
  EXPECT_TRUE(rel::read_file(out) == want) << "arguments lost or reordered";

  rel::InstallTree tree(dir / "tc", KILN_REL_NM, "kiln-nm", KILN_REL_STUB_PLUGIN);
  rel::copy_file(KILN_REL_HELPER, tree.tool_dir + "/nm", 0755);
  std::vector<std::string> wrapper_args = {tree.wrapper, "args"};
  wrapper_args.insert(wrapper_args.end(), user.begin(), user.end());
  rel::RunOptions opt;
  opt.inherit_env = false;
  opt.env = rel::wrapper_env();
  const rel::Result r = rel::run(wrapper_args, opt);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_TRUE(r.out == want) << "arguments lost or reordered";
}

// PATH as long as one environment string may be (128 KiB with its name):
// the wrapper is started by its bare name, finds itself along PATH for the
// relocation (a candidate buffer far beyond the stack one) and its tool
// under the target-prefixed name, both in the last element.
TEST_F(Scale, PathOf128KiB) {
  rel::InstallTree tree(dir / "tc", KILN_REL_NM, "kiln-nm", KILN_REL_STUB_PLUGIN);
  rel::make_dirs(dir / "tools");
  rel::copy_file(KILN_REL_HELPER,
                 dir / (std::string("tools/") + KILN_REL_TRIPLE + "-nm"), 0755);
  const std::string tail = ":" + tree.bin + ":" + (dir / "tools");
  const std::size_t value_size = std::size_t{128} * 1024 - std::string("PATH=").size() - 1;
  std::string path;
  for (int i = 0; path.size() + tail.size() < value_size; ++i)
    path += dir / ("missing/" + std::to_string(i)) + ":";
  path.resize(value_size - tail.size(), 'x');
  path += tail;
  ASSERT_EQ(path.size(), value_size);

  rel::RunOptions opt;
  opt.inherit_env = false;
  opt.env = rel::wrapper_env({"PATH=" + path});
  // /usr/bin/env does the PATH search that a shell would do.
  const std::string mark = dir / "ran";
  const rel::Result r = rel::run({"/usr/bin/env", "kiln-nm", "mark", mark}, opt);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_TRUE(rel::exists(mark));
}

// A list of 1,000,000 entries built from one text, searched to its end.
TEST_F(Scale, SearchListOfOneMillionEntries) {
  constexpr int kEntries = 1000000;
  rel::make_dirs(dir / "last");
  rel::write_file(dir / "last/needle", "", 0644);
  std::string text;
  for (int i = 0; i + 1 < kEntries; ++i) text += "/nonexistent/" + std::to_string(i) + ":";
  text += dir / "last";
  path_prefix list = {nullptr, 0};
  prefix_from_string(text.c_str(), &list);
  int count = 0;
  const prefix_entry *last = nullptr;
  for (const prefix_entry *e = list.entries; e != nullptr; e = e->next) {
    ++count;
    last = e;
  }
  EXPECT_EQ(count, kEntries);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::string(last->prefix), dir / "last/");
  EXPECT_EQ(std::string(list.entries->prefix), "/nonexistent/0/");
  char *found = find_a_file(&list, "needle", 4);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(std::string(found), dir / "last/needle");
  std::free(found);
  // Lists are never released by the library; this one is ours to free.
  for (prefix_entry *e = list.entries; e != nullptr;) {
    prefix_entry *next = e->next;
    std::free(e->prefix);
    std::free(e);
    e = next;
  }
}

// 200 stages: a source, 198 copies, a last copy into a file. By pipes the
// parent holds only a pipe end or two at a time, so the descriptor limit is
// no bound; by temporary files each stage waits for the one before, and
// all 199 intermediate files are gone after pex_free.
TEST_F(Scale, PipelineOfTwoHundredStages) {
  constexpr int kStages = 200;
  constexpr std::size_t kBytes = std::size_t{256} * 1024;
  for (int mode : {PEX_PIPES, 0}) {
    SCOPED_TRACE(mode == PEX_PIPES ? "pipes" : "temporary files");
    const std::string work = dir / (mode == PEX_PIPES ? "pipes" : "files");
    rel::make_dirs(work);
    const std::vector<int> fds_before = rel::open_fds();
    const std::string base = work + "/stage";
    pex_context *obj = pex_init(mode, "rel", base.c_str());
    std::vector<std::string> source = {KILN_REL_HELPER, "spew", "1",
                                       std::to_string(kBytes)};
    std::vector<std::string> cat = {KILN_REL_HELPER, "cat"};
    int err = 0;
    ASSERT_EQ(pex_run(obj, 0, KILN_REL_HELPER, rel::argv_of(source).data(), nullptr,
                      nullptr, &err),
              nullptr);
    for (int i = 1; i < kStages - 1; ++i)
      ASSERT_EQ(pex_run(obj, 0, KILN_REL_HELPER, rel::argv_of(cat).data(), nullptr,
                        nullptr, &err),
                nullptr)
          << "stage " << i << " errno " << err;
    const std::string out = work + "/result";
    ASSERT_EQ(pex_run(obj, PEX_FINAL, KILN_REL_HELPER, rel::argv_of(cat).data(),
                      out.c_str(), nullptr, &err),
              nullptr);
    std::vector<int> words(kStages, -1);
    ASSERT_TRUE(pex_get_status(obj, kStages, words.data()));
    pex_free(obj);
    EXPECT_EQ(words, std::vector<int>(kStages, 0));
    EXPECT_TRUE(rel::read_file(out) == std::string(kBytes, 'k'));
    EXPECT_EQ(rel::list_dir(work), std::vector<std::string>{"result"})
        << "intermediate files left";
    EXPECT_EQ(rel::open_fds(), fds_before);
  }
  EXPECT_TRUE(rel::no_children_left());
}

}  // namespace
