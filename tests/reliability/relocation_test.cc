// Relocation corner cases seen through a whole wrapper run: an installed
// tree reached through relative and chained symbolic links, through a hard
// link, at paths with 255-character names, and KILN_EXEC_PREFIX naming a
// directory that does not exist.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rel_util.h"
#include "relocate/relocate.h"

namespace {

class Relocation : public ::testing::Test {
 protected:
  kiln_test::TempDir dir{"rel"};

  // A tree whose nm is the helper program: `kiln-nm mark FILE` shows which
  // tree's tool ran.
  rel::InstallTree make_tree(const std::string &root) {
    rel::InstallTree tree(root, KILN_REL_NM, "kiln-nm", KILN_REL_STUB_PLUGIN);
    rel::copy_file(KILN_REL_HELPER, tree.tool_dir + "/nm", 0755);
    return tree;
  }

  // PATH names an empty directory: a tool can only come from the tree.
  rel::Result run_nm(const std::string &program, const std::string &mark,
                     std::vector<std::string> env = {}) {
    rel::make_dirs(dir / "empty");
    env.push_back("PATH=" + (dir / "empty"));
    rel::RunOptions opt;
    opt.inherit_env = false;
    opt.env = rel::wrapper_env(env);
    return rel::run({program, "mark", mark}, opt);
  }
};

TEST_F(Relocation, RelativeAndChainedSymbolicLinks) {
  rel::InstallTree tree = make_tree(dir / "tc");
  rel::make_dirs(dir / "a/b");
  rel::make_dirs(dir / "c");
  // a/b/kiln-nm -> ../../c/kiln-nm -> (absolute) tc/bin/kiln-nm, and a
  // directory link in front: alias -> a.
  ASSERT_EQ(symlink("../../c/kiln-nm", (dir / "a/b/kiln-nm").c_str()), 0);
  ASSERT_EQ(symlink(tree.wrapper.c_str(), (dir / "c/kiln-nm").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir / "alias").c_str()), 0);
  ASSERT_EQ(symlink("../tc/bin/kiln-nm", (dir / "c/rel-nm").c_str()), 0);
  for (const std::string &via :
       {dir / "a/b/kiln-nm", dir / "alias/b/kiln-nm", dir / "c/rel-nm"}) {
    SCOPED_TRACE(via);
    const std::string mark = dir / "ran";
    unlink(mark.c_str());
    const rel::Result r = run_nm(via, mark);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(rel::exists(mark));
  }
}

// A hard link cannot be traced back: the wrapper belongs to the tree it is
// found in. Linked into a complete second tree it runs that tree's tool;
// linked into a bare directory it finds no plug-in and says so.
TEST_F(Relocation, HardLinkBelongsToTheTreeItLiesIn) {
  rel::InstallTree first = make_tree(dir / "one");
  rel::InstallTree second = make_tree(dir / "two");
  ASSERT_EQ(unlink(second.wrapper.c_str()), 0);
  ASSERT_EQ(link(first.wrapper.c_str(), second.wrapper.c_str()), 0);
  // Mark files named after the tree whose tool must run.
  rel::write_file(second.tool_dir + "/nm",
                  "#!/bin/sh\n: > \"$4.two\"\n", 0755);
  const rel::Result r = run_nm(second.wrapper, dir / "ran");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(rel::exists(dir / "ran.two"));
  EXPECT_FALSE(rel::exists(dir / "ran"));

  rel::make_dirs(dir / "bare/bin");
  ASSERT_EQ(link(first.wrapper.c_str(), (dir / "bare/bin/kiln-nm").c_str()), 0);
  const rel::Result bare = run_nm(dir / "bare/bin/kiln-nm", dir / "ran");
  EXPECT_EQ(bare.exit_code(), 1);
  EXPECT_EQ(bare.err,
            dir / "bare/bin/kiln-nm" + ": Cannot find plugin 'libkeel_plugin.so'\n");
  EXPECT_FALSE(rel::exists(dir / "ran"));
}

// Names of 255 characters (the longest a file system entry may have) at
// every level the relocation walks: above the tree, as the tree's own
// directory, and as the name the wrapper is run by (a link).
TEST_F(Relocation, PathsWithNamesOf255Characters) {
  const std::string long_a(255, 'a'), long_b(255, 'b'), long_c(255, 'c');
  const std::string root = dir / (long_a + "/" + long_b);
  rel::make_dirs(root);
  rel::InstallTree tree = make_tree(root);
  const std::string link_dir = dir / long_c;
  rel::make_dirs(link_dir);
  const std::string link_name = link_dir + "/" + std::string(255, 'n');
  ASSERT_EQ(symlink(tree.wrapper.c_str(), link_name.c_str()), 0);
  for (const std::string &program : {tree.wrapper, link_name}) {
    const std::string mark = dir / "ran";
    unlink(mark.c_str());
    const rel::Result r = run_nm(program, mark);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(rel::exists(mark)) << program.size() << " characters";
  }

  char *prefix = make_relative_prefix(link_name.c_str(), "/usr/bin/",
                                      "/usr/lib/kiln/");
  ASSERT_NE(prefix, nullptr);
  EXPECT_EQ(std::string(prefix), root + "/bin/../lib/kiln/");
  std::free(prefix);
}

// KILN_EXEC_PREFIX replaces the program's own location, whatever it is. A
// missing directory relocates into nothing: the wrapper reports the missing
// plug-in, naming itself by its first argument, and runs nothing.
TEST_F(Relocation, ExecPrefixNamingAMissingDirectory) {
  rel::InstallTree tree = make_tree(dir / "tc");
  const std::string mark = dir / "ran";
  const rel::Result missing =
      run_nm(tree.wrapper, mark, {"KILN_EXEC_PREFIX=" + (dir / "no/such/dir/")});
  EXPECT_EQ(missing.exit_code(), 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            tree.wrapper + ": Cannot find plugin 'libkeel_plugin.so'\n");
  EXPECT_FALSE(rel::exists(mark));

  // The same copy of the wrapper, pointed at the tree from outside it.
  rel::make_dirs(dir / "elsewhere");
  rel::copy_file(tree.wrapper, dir / "elsewhere/kiln-nm", 0755);
  const rel::Result pointed = run_nm(dir / "elsewhere/kiln-nm", mark,
                                     {"KILN_EXEC_PREFIX=" + tree.bin + "/"});
  EXPECT_EQ(pointed.status, 0) << pointed.err;
  EXPECT_TRUE(rel::exists(mark));
}

}  // namespace
