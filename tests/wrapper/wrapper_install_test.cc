// wrapper_install_test.cc - the programs in an installed tree: relocation
// for real (moved tree, symbolic link, bare name along PATH,
// KILN_EXEC_PREFIX), and end to end with the host's ar, nm and ranlib and a
// plug-in that records each load.

#include <sys/stat.h>

#include <sstream>

#include "wrapper_harness.h"

namespace kiln_test {
namespace {

class RelocationTest : public TreeTest {
 protected:
  RunResult run_as(const std::string &exe, const std::string &argv0, const std::string &path,
                   std::vector<std::string> extra_env = {}) {
    RunSpec spec;
    spec.exe = exe;
    spec.argv = {argv0, "t", "x.a"};
    spec.env = base_env(path);
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    spec.env.insert(spec.env.end(), extra_env.begin(), extra_env.end());
    spec.cwd = tmp.path();
    fs::remove(log);
    return run(spec);
  }

  // The tool that ran, or "" when none did.
  std::string ran_tool() {
    auto rec = read_record(log);
    return rec && !rec->argv.empty() ? rec->argv[0] : "";
  }
};

TEST_F(RelocationTest, MovedTreeFindsItsOwnDirectories) {
  RunResult r = run_as((root / "bin/kiln-ar").string(), (root / "bin/kiln-ar").string(), "/usr/bin");
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(ran_tool(), found_tool(root, "ar"));

  // Moved on, from place to place. A ':' in a directory name is no list
  // separator: the install directories are whole entries.
  fs::path at = root;
  for (const char *place : {"elsewhere/deeper", "a:b/tc", ":/tc", "x:/tc", "a::b:/:c"}) {
    fs::path moved = fs::path(tmp.path()) / "moves" / place;
    fs::create_directories(moved.parent_path());
    fs::rename(at, moved);
    at = moved;
    r = run_as((moved / "bin/kiln-ar").string(), (moved / "bin/kiln-ar").string(), "/usr/bin");
    EXPECT_EQ(r.code(), 0) << place << ": " << r.err;
    EXPECT_EQ(ran_tool(), found_tool(moved, "ar")) << place;
  }
}

TEST_F(RelocationTest, ReachedThroughSymbolicLinks) {
  fs::path links = tmp / "links";
  fs::create_directories(links);
  fs::create_symlink(root / "bin/kiln-nm", links / "kiln-nm");
  fs::create_symlink("../tc/bin/kiln-nm", links / "relative-kiln-nm");
  fs::create_symlink(links / "kiln-nm", links / "chain");
  fs::create_symlink(root / "bin", tmp / "bindir-link");
  struct Row {
    const char *name;
    fs::path program;
  } rows[] = {
      {"absolute link", links / "kiln-nm"},
      {"relative link", links / "relative-kiln-nm"},
      {"link to a link", links / "chain"},
      {"linked directory", tmp / "bindir-link/kiln-nm"},
  };
  for (auto &row : rows) {
    RunResult r = run_as(row.program.string(), row.program.string(), "/usr/bin");
    EXPECT_EQ(r.code(), 0) << row.name << ": " << r.err;
    EXPECT_EQ(ran_tool(), found_tool(root, "nm")) << row.name;
  }
  // Run by bare name through a link directory on PATH.
  RunResult r = run_as((links / "chain").string(), "chain", "/nonexistent:" + links.string());
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(ran_tool(), found_tool(root, "nm"));
}

TEST_F(RelocationTest, BareNameAlongPath) {
  const std::string exe = (root / "bin/kiln-ar").string();
  RunResult r = run_as(exe, "kiln-ar", "/nonexistent::" + (root / "bin").string() + "/");
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(ran_tool(), found_tool(root, "ar"));

  // A PATH of 128 KiB (the kernel's limit for one environment string):
  // thousands of elements before the program's own directory, and the tool
  // found under its target-prefixed name in the very last element.
  fs::remove(tool_dir(root) / "ar");
  fs::path pathdir = tmp / "pathdir";
  fs::create_directories(pathdir);
  copy_exec(KILN_TEST_FAKE_TOOL, pathdir / (kTriple + "-ar"));
  std::string tail = ":" + (root / "bin").string() + ":" + pathdir.string();
  std::string path;
  while (path.size() + tail.size() < 131072 - 6 - 20) path += "/nonexistent/dir:";
  path += std::string(131072 - 6 - path.size() - tail.size(), 'x');
  path += tail;
  ASSERT_EQ(path.size() + 6, 131072u);  // "PATH=" + value + NUL
  r = run_as(exe, "kiln-ar", path);
  EXPECT_EQ(r.code(), 0) << r.err.substr(0, 300);
  EXPECT_EQ(ran_tool(), pathdir.string() + "/" + kTriple + "-ar");
}

TEST_F(RelocationTest, ExecPrefixOverridesTheProgramLocation) {
  const std::string exe = (root / "bin/kiln-ar").string();
  const std::string bin = (root / "bin").string();
  // Relocation starts from $KILN_EXEC_PREFIX + "kiln-ar", whatever argv[0] is.
  RunResult r = run_as(exe, "/nowhere/kiln-ar", "/usr/bin", {"KILN_EXEC_PREFIX=" + bin + "/"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(ran_tool(), found_tool(root, "ar"));

  // An empty value leaves the bare name "kiln-ar", found along PATH.
  r = run_as(exe, "/nowhere/x", "/nonexistent:" + bin, {"KILN_EXEC_PREFIX="});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(ran_tool(), found_tool(root, "ar"));

  // The messages still name argv[0].
  fs::remove(plugin_dir(root) / "libkeel_plugin.so");
  r = run_as(exe, "/nowhere/my-ar", "/usr/bin", {"KILN_EXEC_PREFIX=" + bin + "/"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, "/nowhere/my-ar: Cannot find plugin 'libkeel_plugin.so'\n");

  // A prefix that leads nowhere: the configured directories serve, and here
  // they hold no plug-in. (Absolute: a relative one is the user's choice and
  // used as it is, see ExecPrefixRelativeToTheCurrentDirectory.)
  r = run_as(exe, exe, "/usr/bin", {"KILN_EXEC_PREFIX=/nonexistent/"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.err, exe + ": Cannot find plugin 'libkeel_plugin.so'\n");
}

// A relative KILN_EXEC_PREFIX is what the user asked for: the directories
// are worked out from it relative to the current directory, as for any
// relative path, whether or not a program lies there. Run from another
// complete tree, so that a value passed over would show as that tree's
// tool.
TEST_F(RelocationTest, ExecPrefixRelativeToTheCurrentDirectory) {
  fs::path stage = tmp / "stage";
  make_tree(stage);
  for (const char *t : {"ar", "nm", "ranlib"})
    fs::remove(stage / KILN_TEST_BIN_DIR / (std::string("kiln-") + t));
  const std::string exe = (root / "bin/kiln-ar").string();
  const std::string lib_tail = "bin/../lib/kiln/" + kTriple + "/8/../../../../" + kTriple + "/bin/ar";
  const std::string plugin_tail = "bin/../libexec/kiln/" + kTriple + "/8/libkeel_plugin.so";
  struct Row {
    const char *name;
    std::string value;
    fs::path cwd;
    std::string tool, plugin;
  } rows[] = {
      {"relative, no program there", "stage/bin/", tmp.path(), "stage/" + lib_tail,
       "stage/" + plugin_tail},
      {"dot-relative", "./stage/bin/", tmp.path(), "./stage/" + lib_tail, "./stage/" + plugin_tail},
      {"with a '..'", "../stage/bin/", tmp / "stage", "../stage/" + lib_tail,
       "../stage/" + plugin_tail},
      // Empty: the bare name, not on PATH and not in the current directory,
      // so the current directory stands for bin/.
      {"empty, run from bin/", "", stage / "bin", lib_tail.substr(4), plugin_tail.substr(4)},
  };
  for (auto &row : rows) {
    RunSpec spec;
    spec.exe = exe;
    spec.argv = {exe, "t", "x.a"};
    spec.env = base_env("/nonexistent");
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    spec.env.push_back("KILN_EXEC_PREFIX=" + row.value);
    spec.cwd = row.cwd;
    fs::remove(log);
    RunResult r = run(spec);
    EXPECT_EQ(r.code(), 0) << row.name << ": " << r.err;
    auto rec = read_record(log);
    ASSERT_TRUE(rec) << row.name;
    ASSERT_GE(rec->argv.size(), 3u) << row.name;
    EXPECT_EQ(rec->argv[0], row.tool) << row.name;
    EXPECT_EQ(rec->argv[2], row.plugin) << row.name;
  }

  // With a program in the staged bin/ the same relative value is made
  // absolute through it.
  copy_exec(exe, stage / "bin/kiln-ar");
  RunResult r = run_as(exe, exe, "/nonexistent", {"KILN_EXEC_PREFIX=stage/bin/"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(ran_tool(), found_tool(stage, "ar"));
}

// A program path that names no file gives no relocation: the configured
// directories serve, not directories guessed relative to the current one.
TEST_F(RelocationTest, NoGuessingFromTheCurrentDirectory) {
  // What a guess from a bare "kiln-ar" run in work/sub would reach:
  // work/sub/../lib/kiln/T/8/../../../../T/bin and work/sub/../libexec/kiln/T/8.
  fs::path work = tmp / "work";
  make_tree(work);
  fs::create_directories(work / "sub");
  const std::string exe = (root / "bin/kiln-ar").string();
  for (const char *argv0 : {"kiln-ar", "", "no/such/kiln-ar"}) {
    RunSpec spec;
    spec.exe = exe;
    spec.argv = {argv0, "t"};
    spec.env = base_env("/nonexistent");
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    spec.cwd = work / "sub";
    RunResult r = run(spec);
    EXPECT_EQ(r.code(), 1) << "argv[0] '" << argv0 << "'";
    std::string name = *argv0 ? argv0 : "kiln-ar";
    EXPECT_EQ(r.err, name + ": Cannot find plugin 'libkeel_plugin.so'\n") << "argv[0] '" << argv0 << "'";
    EXPECT_FALSE(read_record(log)) << "argv[0] '" << argv0 << "': a tool ran";
  }

  // The guard keeps out a guess, not the current directory: a bare argv[0]
  // not on PATH that names a file there (any file) is made absolute through
  // it, and the tree around the current directory serves.
  write_file(work / "bin/kiln-ar", "not a program\n", 0644);
  RunSpec spec;
  spec.exe = exe;
  spec.argv = {"kiln-ar", "t"};
  spec.env = base_env("/nonexistent");
  spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
  spec.cwd = work / "bin";
  RunResult r = run(spec);
  EXPECT_EQ(r.code(), 0) << r.err;
  auto rec = read_record(log);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv[0], found_tool(work, "ar"));
}

// ---- Installed with the build's own install rules, on the host tools ------

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The target's binutils as the installed wrappers run them along PATH.
std::string host_tool(const std::string &tool) {
  return "/usr/bin/" + kTriple + "-" + tool;
}

// Those binutils come with the tool-chain for the target (Debian's binutils
// for the native one, binutils-<target> for another): when they are not
// there, BUILD_TARGET_TRIPLE names no target this machine has tools for.
std::string missing_tool(const std::string &path) {
  return "no " + path + ": BUILD_TARGET_TRIPLE '" + kTriple +
         "' names a target whose binutils are not installed";
}

class InstalledTreeTest : public ::testing::Test {
 protected:
  TempDir tmp{"wrap"};
  fs::path work = tmp / "work";
  fs::path plugin_log = tmp / "plugin.log";

  // cmake's install script of the wrapper directory alone, into `prefix`.
  void install(const fs::path &prefix) {
    RunSpec spec;
    spec.exe = KILN_TEST_CMAKE;
    spec.argv = {spec.exe, "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-P",
                 KILN_TEST_WRAPPER_INSTALL_SCRIPT};
    spec.env = base_env("/usr/bin:/bin");
    RunResult r = run(spec);
    ASSERT_EQ(r.code(), 0) << r.out << r.err;
  }

  RunResult wrap(const fs::path &prefix, const std::string &tool,
                 std::vector<std::string> args, int deadline_s = 0) {
    RunSpec spec;
    spec.deadline_s = deadline_s;
    spec.exe = (prefix / "bin" / ("kiln-" + tool)).string();
    spec.argv = {spec.exe};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = base_env("/usr/bin:/bin");
    spec.env.push_back("KEEL_PLUGIN_STUB_LOG=" + plugin_log.string());
    spec.env.push_back("LC_ALL=C");
    spec.cwd = work;
    return run(spec);
  }

  // An installed tree with the stand-in plug-in, moved away from where it
  // was installed; the tools are the host's, along PATH.
  fs::path installed_tree() {
    fs::path prefix = tmp / "inst";
    install(prefix);
    replace_file(KILN_TEST_PLUGIN, prefix / KILN_TEST_PLUGIN_DIR / "libkeel_plugin.so");
    fs::path moved = tmp / "moved/tc";
    fs::create_directories(moved.parent_path());
    fs::rename(prefix, moved);
    fs::create_directories(work);
    return moved;
  }

  // The executables that loaded the plug-in since the last call.
  std::vector<std::string> loaders() {
    std::vector<std::string> exes;
    for (auto &l : lines(read_file(plugin_log))) exes.push_back(l.substr(l.rfind(' ') + 1));
    fs::remove(plugin_log);
    return exes;
  }
};

// native-only: the build machine's ar cannot load a stand-in plug-in built for
// another machine.
TEST_F(InstalledTreeTest, LayoutAndHostToolsAfterAMove) {
  fs::path prefix = tmp / "inst";
  install(prefix);
  for (auto dir : {"bin", KILN_TEST_LIB_DIR, KILN_TEST_PLUGIN_DIR, KILN_TEST_TOOL_DIR})
    EXPECT_TRUE(fs::is_directory(prefix / dir)) << dir;
  for (auto prog : {"kiln-ar", "kiln-nm", "kiln-ranlib"})
    EXPECT_EQ(access((prefix / "bin" / prog).c_str(), X_OK), 0) << prog;
  replace_file(KILN_TEST_PLUGIN, prefix / KILN_TEST_PLUGIN_DIR / "libkeel_plugin.so");

  // Move the whole tree; the tools come from PATH as <triple>-ar and so on.
  fs::path moved = tmp / "moved/tc";
  fs::create_directories(moved.parent_path());
  fs::rename(prefix, moved);
  fs::create_directories(work);
  std::vector<std::string> objects;
  std::istringstream list(KILN_TEST_OBJECTS);
  for (std::string o; std::getline(list, o, '|');) {
    fs::path to = work / fs::path(o).filename();
    fs::copy_file(o, to);
    objects.push_back(to.filename().string());
  }
  ASSERT_EQ(objects.size(), 2u);
  const std::string real_ar = host_tool("ar");
  ASSERT_EQ(access(real_ar.c_str(), X_OK), 0) << missing_tool(real_ar);

  // Key letters without a dash: the wrapper adds it, so ar still takes
  // them as its operation with --plugin ahead of them. (ar loads the
  // plug-in when it reads the members' symbols for the index.)
  RunResult r = wrap(moved, "ar", {"rc", "libx.a", objects[0], objects[1]});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> ar_loaded = loaders();

  RunSpec t;
  t.exe = real_ar;
  t.argv = {"ar", "t", (work / "libx.a").string()};
  t.env = {"LC_ALL=C"};
  r = run(t);
  EXPECT_EQ(r.out, objects[0] + "\n" + objects[1] + "\n");

  // An archive without index, made by the host's ar directly; kiln-ranlib
  // must add the index.
  t.argv = {"ar", "rcS", (work / "liby.a").string(), (work / objects[0]).string(),
            (work / objects[1]).string()};
  ASSERT_EQ(run(t).code(), 0);
  RunSpec index = t;
  index.exe = host_tool("nm");
  index.argv = {"nm", "-s", (work / "liby.a").string()};
  EXPECT_EQ(run(index).out.find("Archive index:"), std::string::npos);
  r = wrap(moved, "ranlib", {"liby.a"});
  ASSERT_EQ(r.code(), 0) << r.err;
  std::vector<std::string> ranlib_loaded = loaders();
  r = run(index);
  EXPECT_NE(r.out.find("Archive index:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kiln_demo_beta in " + objects[1]), std::string::npos) << r.out;

  // kiln-nm lists the index that kiln-ar wrote and the symbols.
  r = wrap(moved, "nm", {"-s", "libx.a"});
  ASSERT_EQ(r.code(), 0) << r.err;
  std::vector<std::string> nm_loaded = loaders();
  EXPECT_NE(r.out.find("Archive index:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kiln_demo_alpha in " + objects[0]), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kiln_demo_beta in " + objects[1]), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("T kiln_demo_alpha"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("U kiln_demo_alpha"), std::string::npos) << r.out;

  // Each tool really loaded the plug-in (dlopen + onload), by its own name.
  auto loaded_by = [](const std::vector<std::string> &exes, const std::string &tool) {
    for (auto &e : exes)
      if (fs::path(e).filename().string().find(tool) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(loaded_by(ar_loaded, "-ar")) << ar_loaded.size();
  EXPECT_TRUE(loaded_by(ranlib_loaded, "ranlib")) << ranlib_loaded.size();
  EXPECT_TRUE(loaded_by(nm_loaded, "-nm")) << nm_loaded.size();

  // The tool's own failure passes through: nm on a missing file.
  r = wrap(moved, "nm", {"missing.a"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("missing.a"), std::string::npos) << r.err;
  loaders();

  // With an empty -B the plug-in in the current directory is the one
  // loaded (a bare name would send the tool's dlopen() elsewhere).
  replace_file(KILN_TEST_PLUGIN, work / "libkeel_plugin.so");
  r = wrap(moved, "ar", {"-B", "", "rcs", "liby.a", objects[0]});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(loaded_by(loaders(), "-ar"));
}

// Without arguments each program fails as its tool fails when run by hand,
// with the same output and exit status 1: ar prints its usage, nm looks for
// a.out, ranlib prints its usage (given "--plugin P" alone, ranlib would do
// nothing and exit 0, and an empty list of archives would pass as indexed).
TEST_F(InstalledTreeTest, WithoutArgumentsEachFailsAsItsTool) {
  fs::path tree = installed_tree();
  for (const char *tool : {"ar", "nm", "ranlib"}) {
    SCOPED_TRACE(tool);
    const std::string real = host_tool(tool);
    ASSERT_EQ(access(real.c_str(), X_OK), 0) << missing_tool(real);
    RunSpec by_hand;
    by_hand.exe = real;
    by_hand.argv = {real};
    by_hand.env = {"LC_ALL=C"};
    by_hand.cwd = work;
    RunResult want = run(by_hand);
    RunResult got = wrap(tree, tool, {});
    EXPECT_EQ(want.code(), 1) << want.err;
    EXPECT_EQ(got.code(), want.code());
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    if (tool != std::string("nm")) {
      EXPECT_EQ(got.err.compare(0, 7, "Usage: "), 0) << got.err;
    }
  }
}

// KILN_DEBUG's first line names the program, Kiln's version and the target
// the tree serves; --version itself is the tool's.
TEST_F(InstalledTreeTest, TraceNamesKilnsVersionAndVersionIsTheTools) {
  fs::path tree = installed_tree();
  const std::string real = host_tool("ar");
  ASSERT_EQ(access(real.c_str(), X_OK), 0) << missing_tool(real);
  RunSpec by_hand;
  by_hand.exe = real;
  by_hand.argv = {real, "--version"};
  by_hand.env = {"LC_ALL=C"};
  RunResult want = run(by_hand);
  ASSERT_EQ(want.code(), 0);
  RunSpec spec;
  spec.exe = (tree / "bin/kiln-ar").string();
  spec.argv = {spec.exe, "--version"};
  spec.env = base_env("/usr/bin:/bin");
  spec.env.push_back("LC_ALL=C");
  spec.env.push_back("KILN_DEBUG=1");
  RunResult r = run(spec);
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, want.out);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), spec.exe + kVersionLine);
}

// `ar "" x.a` (from `$(AR) "$(ARFLAGS)" x.a` with ARFLAGS empty) must fail
// as the host's ar fails on it, at once. A "-" in place of the empty
// argument sends ar 2.40 into an endless loop, so the run has a deadline
// (the run takes well under a second, a few on a busy machine).
TEST_F(InstalledTreeTest, HostArOnAnEmptyFirstArgumentFailsAtOnce) {
  const std::string real_ar = host_tool("ar");
  ASSERT_EQ(access(real_ar.c_str(), X_OK), 0) << missing_tool(real_ar);
  fs::path tree = installed_tree();
  RunResult r = wrap(tree, "ar", {"", "x.a"}, 120);
  ASSERT_FALSE(r.timed_out) << "kiln-ar \"\" x.a still ran after 120 s";
  EXPECT_EQ(r.code(), 1) << r.err;
  EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err.substr(0, 300);
  EXPECT_FALSE(fs::exists(work / "x.a"));
}

// Build systems hand long archive command lines over in a response file.
// ar expands "@file" itself, wherever it stands; the wrapper passes it on
// as it is, also as the first argument.
// native-only: the build machine's ar cannot load a stand-in plug-in built for
// another machine.
TEST_F(InstalledTreeTest, HostArReadsAResponseFileOfTenThousandMembers) {
  const std::string real_ar = host_tool("ar");
  ASSERT_EQ(access(real_ar.c_str(), X_OK), 0) << missing_tool(real_ar);
  fs::path tree = installed_tree();
  std::string response = "rc\nlibbig.a\n";
  std::string listing;
  for (int i = 0; i < 10000; ++i) {
    char name[32];
    snprintf(name, sizeof name, "m%05d.o", i);
    write_file(work / name, std::string(name) + "\n", 0644);
    response += std::string(name) + "\n";
    listing += std::string(name) + "\n";
  }
  write_file(work / "args", response, 0644);

  // ar takes about 10 s for this many members on a quiet machine, and up to
  // two minutes on a busy one; the deadline only catches a hang.
  RunResult r = wrap(tree, "ar", {"@args"}, 900);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.code(), 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.out, "");
  // Standard error holds the stand-in plug-in's announcements, nothing else.
  for (auto &l : lines(r.err))
    if (l.find("libkeel_plugin.so (stub): loaded by") != 0) {
      ADD_FAILURE() << "unexpected line on standard error: " << l;
      break;
    }
  EXPECT_FALSE(loaders().empty()) << "ar did not load the plug-in";

  RunSpec t;
  t.exe = real_ar;
  t.argv = {"ar", "t", (work / "libbig.a").string()};
  t.env = {"LC_ALL=C"};
  r = run(t);
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(r.out == listing) << "the archive lists " << lines(r.out).size()
                                << " members, not the 10000 of the response file";
}

}  // namespace
}  // namespace kiln_test
