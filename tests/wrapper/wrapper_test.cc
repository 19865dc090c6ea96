// wrapper_test.cc - kiln-ar, kiln-nm and kiln-ranlib run as child processes
// around the fake tool: the tool's argument vector, the -B option, the
// search order, every failure message and exit status, signals, a tool
// that cannot be started, descriptors, standard streams, and bad input.

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <map>

#include "wrapper_harness.h"

namespace kiln_test {
namespace {

class WrapperTest : public TreeTest {
 protected:
  // Run bin/kiln-<tool> of the tree with `args` after the program name.
  RunResult wrap(const std::string &tool, std::vector<std::string> args,
                 std::vector<std::string> extra_env = {}, fs::path cwd = {}) {
    RunSpec spec;
    spec.exe = (root / "bin" / ("kiln-" + tool)).string();
    spec.argv = {spec.exe};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = base_env("/usr/bin:/bin");
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    spec.env.insert(spec.env.end(), extra_env.begin(), extra_env.end());
    spec.cwd = cwd.empty() ? fs::path(tmp.path()) : cwd;
    return run(spec);
  }
};

std::string show(const std::vector<std::string> &v) {
  std::string s = "[";
  for (auto &a : v) s += "\"" + a + "\" ";
  return s + "]";
}

// The tool's argument vector: path, --plugin, plug-in, then the user's
// arguments with the -B option taken out and (kiln-ar only) a dash added;
// kiln-ranlib without arguments runs the tool alone (its usage, as by
// hand). The tool's environment is the wrapper's, with KILN_WRAPPER_DEPTH
// added.
TEST_F(WrapperTest, ToolArgumentVector) {
  fs::path opt = tmp / "opt-tc";  // a -B directory with nothing in it
  fs::create_directories(opt);
  const std::string o = opt.string();
  struct Row {
    const char *name;
    const char *tool;
    std::vector<std::string> args, want;
    bool bare = false;  // the tool path alone, without the plug-in
  } rows[] = {
      {"ar key letters get a dash", "ar", {"rcs", "libx.a", "a.o"}, {"-rcs", "libx.a", "a.o"}},
      {"ar dashed key unchanged", "ar", {"-t", "libx.a"}, {"-t", "libx.a"}},
      {"nm unchanged", "nm", {"libx.a"}, {"libx.a"}},
      {"ranlib unchanged", "ranlib", {"libx.a"}, {"libx.a"}},
      {"ar no arguments", "ar", {}, {}},
      {"ranlib no arguments: the tool alone", "ranlib", {}, {}, true},
      {"ranlib only -B: the tool alone", "ranlib", {"-B", o}, {}, true},
      {"nm no arguments", "nm", {}, {}},
      {"ranlib one argument", "ranlib", {"-t"}, {"-t"}},
      // An empty first argument stays empty: ar rejects "" at once, while a
      // lone "-" sends it into an endless loop.
      {"ar empty first argument kept", "ar", {"", "x"}, {"", "x"}},
      // A response file is expanded by ar itself; "-@args" would be an
      // invalid option.
      {"ar response file kept", "ar", {"@args", "x"}, {"@args", "x"}},
      {"ar lone @ kept", "ar", {"@"}, {"@"}},
      {"ar @ later in the key letters", "ar", {"t@", "x"}, {"-t@", "x"}},
      {"ar later @ argument untouched", "ar", {"rc", "@list"}, {"-rc", "@list"}},
      {"-B taken out before the first argument is judged", "ar", {"-B", o, "@args"}, {"@args"}},
      {"nm response file", "nm", {"@args"}, {"@args"}},
      {"ar only the first argument", "ar", {"t", "x"}, {"-t", "x"}},
      {"ar first character below '@' gets a dash", "ar", {"1x", "?y"}, {"-1x", "?y"}},
      {"-B separate", "ar", {"-B", o, "rcs", "x.a"}, {"-rcs", "x.a"}},
      {"-B joined", "ar", {"-B" + o, "rcs", "x.a"}, {"-rcs", "x.a"}},
      {"-B in the middle", "ar", {"rcs", "-B", o, "x.a"}, {"-rcs", "x.a"}},
      {"second -B separate reaches the tool", "ar", {"-B", o, "t", "-B", "/q"}, {"-t", "-B", "/q"}},
      {"second -B joined reaches the tool", "ar", {"-B" + o, "t", "-B/q"}, {"-t", "-B/q"}},
      {"-B in nm", "nm", {"x.a", "-B", o}, {"x.a"}},
      {"-B value starting with a dash", "nm", {"-B", "-x", "y"}, {"y"}},
      {"bytes passed as they are", "ar", {"t", "a\nb", "\xff\xfe\x80", " sp ", "", "--"},
       {"-t", "a\nb", "\xff\xfe\x80", " sp ", "", "--"}},
      {"newline in the key", "ar", {"t\n"}, {"-t\n"}},
  };
  for (auto &row : rows) {
    fs::remove(log);
    RunResult r = wrap(row.tool, row.args);
    EXPECT_EQ(r.code(), 0) << row.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << row.name;
    EXPECT_EQ(r.err, "") << row.name;
    auto rec = read_record(log);
    ASSERT_TRUE(rec) << row.name << ": the tool did not run";
    std::vector<std::string> want = {found_tool(root, row.tool)};
    if (!row.bare) want.insert(want.end(), {"--plugin", found_plugin(root)});
    want.insert(want.end(), row.want.begin(), row.want.end());
    EXPECT_EQ(rec->argv, want) << row.name << ": got " << show(rec->argv);
    // Taking the option out of the vector must not reach past its end
    // into the environment that follows it in memory.
    std::vector<std::string> env = base_env("/usr/bin:/bin");
    env.push_back("FAKE_TOOL_LOG=" + log.string());
    env.push_back("KILN_WRAPPER_DEPTH=1");
    EXPECT_EQ(rec->env, env) << row.name << ": got " << show(rec->env);
  }
}

// The -B prefix comes first in both lists and is tried with both names.
TEST_F(WrapperTest, BPrefixIsSearchedFirst) {
  fs::path dir = tmp / "d:1";  // ':' is no separator in a -B value
  fs::create_directories(dir);
  copy_exec(KILN_TEST_FAKE_TOOL, dir / "ar");
  fs::copy_file(KILN_TEST_PLUGIN, dir / "libkeel_plugin.so");
  fs::path pre = tmp / "prefixed";
  fs::create_directories(pre);
  copy_exec(KILN_TEST_FAKE_TOOL, pre / (kTriple + "-ar"));
  fs::copy_file(KILN_TEST_PLUGIN, pre / "libkeel_plugin.so");
  const std::string d = dir.string(), p = pre.string();
  struct Row {
    const char *name;
    std::vector<std::string> args;
    fs::path cwd;
    std::string tool, plugin;
  } rows[] = {
      {"separate, '/' added", {"-B", d, "t"}, {}, d + "/ar", d + "/libkeel_plugin.so"},
      {"joined", {"-B" + d, "t"}, {}, d + "/ar", d + "/libkeel_plugin.so"},
      {"trailing '/' kept as is", {"-B", d + "/", "t"}, {}, d + "/ar", d + "/libkeel_plugin.so"},
      {"'.' becomes ./", {"-B", ".", "t"}, dir, "./ar", "./libkeel_plugin.so"},
      {"missing directory: install tree", {"-B", d + "/none", "t"}, {}, found_tool(root, "ar"),
       found_plugin(root)},
      // An empty value searches the current directory by bare name. The
      // found files are named "./..." so that the tool really is the one in
      // this directory (PATH holds /usr/bin/ar) and so is the plug-in.
      {"empty value: current directory", {"-B", "", "t"}, dir, "./ar", "./libkeel_plugin.so"},
  };
  for (auto &row : rows) {
    fs::remove(log);
    RunResult r = wrap("ar", row.args, {}, row.cwd);
    EXPECT_EQ(r.code(), 0) << row.name << ": " << r.err;
    auto rec = read_record(log);
    ASSERT_TRUE(rec) << row.name << ": the tool did not run";
    ASSERT_GE(rec->argv.size(), 4u) << row.name;
    EXPECT_EQ(rec->argv[0], row.tool) << row.name;
    EXPECT_EQ(rec->argv[2], row.plugin) << row.name;
    EXPECT_EQ(rec->argv[3], "-t") << row.name;
  }

  // Without a plain-named tool anywhere in the install list, the prefix is
  // tried with the target-prefixed name too, ahead of PATH.
  for (const char *t : {"ar", "nm", "ranlib"}) fs::remove(tool_dir(root) / t);
  fs::remove(log);
  RunResult r = wrap("ar", {"-B", p, "t"});
  EXPECT_EQ(r.code(), 0) << r.err;
  auto rec = read_record(log);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv[0], p + "/" + kTriple + "-ar");
  EXPECT_EQ(rec->argv[2], p + "/libkeel_plugin.so");
}

// Plain name in the install directories only, tool directory before
// libexec, executable files only; target-prefixed name along PATH only; a
// plain name along PATH is never taken.
TEST_F(WrapperTest, ToolSearchOrder) {
  fs::path pathdir = tmp / "pathdir";
  fs::create_directories(pathdir);
  const fs::path libexec = plugin_dir(root);
  const std::string libexec_ar =
      root.string() + "/bin/../libexec/kiln/" + kTriple + "/8/ar";
  const std::string prefixed = kTriple + "-ar";
  enum Mode { kNone, kExec, kNoExec };  // an "ar" file: absent, 0755, 0644
  struct Row {
    const char *name;
    Mode tool_dir, libexec;
    bool prefixed_in_tree;
    Mode prefixed_on_path;
    bool plain_on_path;
    std::string want;  // tool path, or "" for "Cannot find binary"
  } rows[] = {
      {"tree beats PATH", kExec, kNone, false, kExec, false, found_tool(root, "ar")},
      {"tool directory before libexec", kExec, kExec, false, kExec, false,
       found_tool(root, "ar")},
      {"libexec when the tool directory has none", kNone, kExec, false, kExec, false, libexec_ar},
      // Also as root: access(X_OK) wants an execute bit even there.
      {"0644 ar in the tool directory passed over", kNoExec, kNone, false, kExec, false,
       (pathdir / prefixed).string()},
      {"0644 ar in the tool directory, libexec's taken", kNoExec, kExec, false, kExec, false,
       libexec_ar},
      {"0644 ar alone is no tool", kNoExec, kNoExec, false, kNone, false, ""},
      {"PATH when the tree has none", kNone, kNone, false, kExec, true,
       (pathdir / prefixed).string()},
      {"0644 prefixed name on PATH is no tool", kNone, kNone, false, kNoExec, false, ""},
      {"plain name on PATH is not used", kNone, kNone, false, kNone, true, ""},
      {"prefixed name in the install directories is not used", kNone, kNone, true, kNone, false,
       ""},
      {"prefixed name: PATH's, not the install directories'", kNone, kNone, true, kExec, false,
       (pathdir / prefixed).string()},
  };
  auto place = [](const fs::path &file, Mode mode) {
    fs::remove(file);
    if (mode == kNone) return;
    fs::copy_file(KILN_TEST_FAKE_TOOL, file);
    fs::permissions(file, fs::perms(mode == kExec ? 0755 : 0644));
  };
  for (auto &row : rows) {
    fs::remove(log);
    place(tool_dir(root) / "ar", row.tool_dir);
    place(libexec / "ar", row.libexec);
    place(tool_dir(root) / prefixed, row.prefixed_in_tree ? kExec : kNone);
    place(libexec / prefixed, row.prefixed_in_tree ? kExec : kNone);
    place(pathdir / prefixed, row.prefixed_on_path);
    place(pathdir / "ar", row.plain_on_path ? kExec : kNone);
    RunSpec spec;
    spec.exe = (root / "bin/kiln-ar").string();
    spec.argv = {spec.exe, "t"};
    spec.env = base_env("/nonexistent:" + pathdir.string());
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    RunResult r = run(spec);
    auto rec = read_record(log);
    if (row.want.empty()) {
      EXPECT_EQ(r.code(), 1) << row.name;
      EXPECT_EQ(r.err, spec.exe + ": Cannot find binary '" + prefixed + "'\n") << row.name;
      EXPECT_FALSE(rec) << row.name;
    } else {
      EXPECT_EQ(r.code(), 0) << row.name << ": " << r.err;
      ASSERT_TRUE(rec) << row.name;
      EXPECT_EQ(rec->argv[0], row.want) << row.name;
    }
  }
}

// The plug-in is looked for in the install directories, tool directory
// first, and must be readable; PATH is never searched for it.
TEST_F(WrapperTest, PluginSearchOrder) {
  fs::path pathdir = tmp / "pathdir";
  fs::create_directories(pathdir);
  const std::string in_tool_dir = found_tool(root, "libkeel_plugin.so");
  struct Row {
    const char *name;
    bool in_tool_dir, in_libexec, on_path;
    std::string want;  // plug-in path, or "" for "Cannot find plugin"
  } rows[] = {
      {"tool directory before libexec", true, true, false, in_tool_dir},
      {"tool directory alone", true, false, false, in_tool_dir},
      {"libexec alone", false, true, false, found_plugin(root)},
      {"not along PATH", false, false, true, ""},
  };
  for (auto &row : rows) {
    fs::remove(log);
    for (const fs::path &dir : {tool_dir(root), plugin_dir(root), pathdir})
      fs::remove(dir / "libkeel_plugin.so");
    if (row.in_tool_dir) fs::copy_file(KILN_TEST_PLUGIN, tool_dir(root) / "libkeel_plugin.so");
    if (row.in_libexec) fs::copy_file(KILN_TEST_PLUGIN, plugin_dir(root) / "libkeel_plugin.so");
    if (row.on_path) fs::copy_file(KILN_TEST_PLUGIN, pathdir / "libkeel_plugin.so");
    RunSpec spec;
    spec.exe = (root / "bin/kiln-nm").string();
    spec.argv = {spec.exe, "x"};
    spec.env = base_env(pathdir.string());
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    RunResult r = run(spec);
    auto rec = read_record(log);
    if (row.want.empty()) {
      EXPECT_EQ(r.code(), 1) << row.name;
      EXPECT_EQ(r.err, spec.exe + ": Cannot find plugin 'libkeel_plugin.so'\n") << row.name;
      EXPECT_FALSE(rec) << row.name;
    } else {
      EXPECT_EQ(r.code(), 0) << row.name << ": " << r.err;
      ASSERT_TRUE(rec) << row.name;
      ASSERT_GE(rec->argv.size(), 3u) << row.name;
      EXPECT_EQ(rec->argv[2], row.want) << row.name;
    }
  }
}

// The wrapper's own failures: one line on standard error, exit status 1,
// nothing on standard output, and the tool not run.
TEST_F(WrapperTest, FailureMessages) {
  struct Row {
    const char *name;
    const char *tool;
    std::vector<std::string> args;
    bool plugin, tools;
    std::string want_err;  // "%0" stands for argv[0]
  } rows[] = {
      {"-B last", "ar", {"t", "-B"}, true, true, kUsage},
      {"-B last, before any search", "ar", {"t", "-B"}, false, false, kUsage},
      {"-B alone", "ar", {"-B"}, true, true, kUsage},
      {"usage text the same in nm", "nm", {"-B"}, true, true, kUsage},
      {"usage text the same in ranlib", "ranlib", {"x", "-B"}, true, true, kUsage},
      {"no plug-in", "ar", {"t"}, false, true, "%0: Cannot find plugin 'libkeel_plugin.so'\n"},
      {"no plug-in and no tool: plug-in only", "nm", {}, false, false,
       "%0: Cannot find plugin 'libkeel_plugin.so'\n"},
      {"no tool", "ar", {"t"}, true, false, "%0: Cannot find binary '" + kTriple + "-ar'\n"},
      {"no tool, nm", "nm", {}, true, false, "%0: Cannot find binary '" + kTriple + "-nm'\n"},
      {"no tool, ranlib", "ranlib", {}, true, false,
       "%0: Cannot find binary '" + kTriple + "-ranlib'\n"},
  };
  for (auto &row : rows) {
    fs::remove(log);
    fs::remove_all(root);
    make_tree(root, {row.plugin, row.tools});
    RunSpec spec;
    spec.exe = (root / "bin" / (std::string("kiln-") + row.tool)).string();
    spec.argv = {spec.exe};
    spec.argv.insert(spec.argv.end(), row.args.begin(), row.args.end());
    spec.env = base_env("/nonexistent");  // no host tool either
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    RunResult r = run(spec);
    std::string want = row.want_err;
    if (auto at = want.find("%0"); at != std::string::npos) want.replace(at, 2, spec.exe);
    EXPECT_EQ(r.code(), 1) << row.name;
    EXPECT_EQ(r.err, want) << row.name;
    EXPECT_EQ(r.out, "") << row.name;
    EXPECT_FALSE(read_record(log)) << row.name << ": the tool ran";
  }
}

// Without a name in argv[0] (an empty one is what Linux supplies when a
// caller passes none) the messages use the program's build name.
TEST_F(WrapperTest, MessagesWithoutArgv0UseTheBuildName) {
  fs::remove(plugin_dir(root) / "libkeel_plugin.so");
  for (const char *tool : {"ar", "nm", "ranlib"}) {
    RunSpec spec;
    spec.exe = (root / "bin" / (std::string("kiln-") + tool)).string();
    spec.argv = {""};
    spec.env = base_env("/nonexistent");
    RunResult r = run(spec);
    EXPECT_EQ(r.code(), 1) << tool;
    EXPECT_EQ(r.err, std::string("kiln-") + tool + ": Cannot find plugin 'libkeel_plugin.so'\n")
        << tool;
  }
}

// KILN_DEBUG with any non-empty value shows the search on standard error:
// the program's location, the install directories, the -B prefix, the
// search library's own trace and the wrapper's explanation of each search.
// The wrapper's messages stay exactly as they are, and without the
// variable (or with it empty) nothing else is printed.
TEST_F(WrapperTest, DebugTraceShowsTheSearch) {
  fs::remove(plugin_dir(root) / "libkeel_plugin.so");
  const std::string exe = (root / "bin/kiln-ar").string();
  const std::string tool_entry =
      root.string() + "/bin/../lib/kiln/" + kTriple + "/8/../../../../" + kTriple + "/bin/";
  const std::string libexec_entry = root.string() + "/bin/../libexec/kiln/" + kTriple + "/8/";
  const std::string message = exe + ": Cannot find plugin 'libkeel_plugin.so'\n";
  const std::string trace = exe + kVersionLine + "Program location '" + exe + "' (as run)\n" +
                            "Add install directory '" + tool_entry + "'\n" +
                            "Add install directory '" + libexec_entry + "'\n" +
                            "Convert string '/usr/bin:/bin' into prefixes, separator = ':'\n"
                            "  - add prefix: /usr/bin/\n"
                            "  - add prefix: /bin/\n";
  const std::string no_plugin = "Looking for 'libkeel_plugin.so'\n  - '" + tool_entry +
                                "libkeel_plugin.so': no such file\n  - '" + libexec_entry +
                                "libkeel_plugin.so': no such file\n";
  const std::string two_tried = "  - not found in the 2 directories above\n";
  struct Row {
    const char *name;
    std::vector<std::string> env, args;
    std::string want_err;
  } rows[] = {
      {"unset", {}, {"t"}, message},
      {"empty", {"KILN_DEBUG="}, {"t"}, message},
      {"1", {"KILN_DEBUG=1"}, {"t"}, trace + no_plugin + two_tried + message},
      {"0 is non-empty too", {"KILN_DEBUG=0"}, {"t"}, trace + no_plugin + two_tried + message},
      {"first byte 0x80 and above", {"KILN_DEBUG=\xc3\xa9"}, {"t"},
       trace + no_plugin + two_tried + message},
      {"with -B", {"KILN_DEBUG=yes"}, {"-B", "/nowhere", "t"},
       trace + "Add -B prefix '/nowhere/' in front\nLooking for 'libkeel_plugin.so'\n" +
           "  - '/nowhere/libkeel_plugin.so': no such directory\n" +
           no_plugin.substr(no_plugin.find('\n') + 1) +
           "  - not found in the 3 directories above\n" + message},
  };
  for (auto &row : rows) {
    RunResult r = wrap("ar", row.args, row.env);
    EXPECT_EQ(r.code(), 1) << row.name;
    EXPECT_EQ(r.out, "") << row.name;
    EXPECT_EQ(r.err, row.want_err) << row.name;
  }

  // A run that finds everything traces the tool's search and the command
  // as well, and leaves the tool's own output alone.
  fs::copy_file(KILN_TEST_PLUGIN, plugin_dir(root) / "libkeel_plugin.so");
  RunResult r = wrap("ar", {"t"}, {"KILN_DEBUG=1", "FAKE_TOOL_SAY=out\n"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, trace + "Looking for 'libkeel_plugin.so'\n  - '" + tool_entry +
                       "libkeel_plugin.so': no such file\n  - '" + libexec_entry +
                       "libkeel_plugin.so': found\nLooking for 'ar'\n  - '" + tool_entry +
                       "ar': found\nRun: " + found_tool(root, "ar") + " --plugin " +
                       found_plugin(root) + " -t\n");
}

// What the trace says in the cases a user meets: each directory tried for
// the plug-in and the tool with why a file there was not taken, where the
// tool came from (the tree or PATH), what KILN_EXEC_PREFIX made of the
// program's location, and the command finally run, quoted for a shell.
TEST_F(WrapperTest, DebugTraceExplainsEachSearch) {
  const fs::path pathdir = tmp / "pathdir";
  fs::create_directories(pathdir);
  copy_exec(KILN_TEST_FAKE_TOOL, pathdir / (kTriple + "-ar"));
  const std::string r_ = root.string(), exe = r_ + "/bin/kiln-ar";
  const std::string tool_entry = r_ + "/bin/../lib/kiln/" + kTriple + "/8/../../../../" + kTriple + "/bin/";
  const std::string libexec_entry = r_ + "/bin/../libexec/kiln/" + kTriple + "/8/";
  const std::string path_ar = (pathdir / (kTriple + "-ar")).string();
  // The install directories of a program taken to lie in r_/bin/, after
  // the location line(s), and the PATH entries /nonexistent and pathdir.
  auto head = [&](const std::string &location) {
    return location + "Add install directory '" + tool_entry + "'\nAdd install directory '" +
           libexec_entry + "'\nConvert string '/nonexistent:" + pathdir.string() +
           "' into prefixes, separator = ':'\n  - add prefix: /nonexistent/\n  - add prefix: " +
           pathdir.string() + "/\n";
  };
  const std::string as_run = "Program location '" + exe + "' (as run)\n";
  const std::string plugin_found = "Looking for 'libkeel_plugin.so'\n  - '" + tool_entry +
                                   "libkeel_plugin.so': no such file\n  - '" + libexec_entry +
                                   "libkeel_plugin.so': found\n";
  const std::string run_tree = "Run: " + found_tool(root, "ar") + " --plugin " + found_plugin(root);
  // KILN_EXEC_PREFIX without its '/': r_/bin is joined to kiln-ar as it
  // is, so the program is taken to lie in r_/ and the tree above it is
  // searched, where nothing is.
  const std::string up = r_ + "/../";
  const std::string stale_tool = up + "lib/kiln/" + kTriple + "/8/../../../../" + kTriple + "/bin/";
  const std::string stale_libexec = up + "libexec/kiln/" + kTriple + "/8/";

  // Relative to tmp/sub, where nothing lies, an empty KILN_EXEC_PREFIX
  // leaves the bare name, which stands for a program in tmp/sub itself.
  const fs::path sub = tmp / "sub";
  fs::create_directories(sub);
  const std::string rel_tool = "../lib/kiln/" + kTriple + "/8/../../../../" + kTriple + "/bin/";
  const std::string rel_libexec = "../libexec/kiln/" + kTriple + "/8/";
  const std::string no_tool_in_tree = "Looking for 'ar'\n  - '" + tool_entry +
                                      "ar': no such file\n  - '" + libexec_entry +
                                      "ar': no such file\n  - not found in the 2 directories above\n";

  enum Setup { kFull, kNoPlugin, kNoTools, kOddFiles, kNoLibDir, kLibDirAFile, kToolIsSelf };
  // A -B directory whose plug-in is a symbolic link to itself: stat()
  // fails with another error than "no such file", which the trace names.
  const fs::path loop = tmp / "loop";
  fs::create_directories(loop);
  fs::create_symlink("libkeel_plugin.so", loop / "libkeel_plugin.so");
  struct Row {
    const char *name;
    Setup setup;
    std::vector<std::string> env, args;
    int code;
    std::string want_err;
    fs::path cwd = {};      // empty: tmp
    std::string path = {};  // empty: /nonexistent:<pathdir>
  } rows[] = {
      {"plug-in and tool from the tree", kFull, {}, {"t"}, 0,
       head(as_run) + plugin_found + "Looking for 'ar'\n  - '" + tool_entry + "ar': found\n" +
           run_tree + " -t\n"},
      {"plug-in not found", kNoPlugin, {}, {"t"}, 1,
       head(as_run) + "Looking for 'libkeel_plugin.so'\n  - '" + tool_entry +
           "libkeel_plugin.so': no such file\n  - '" + libexec_entry +
           "libkeel_plugin.so': no such file\n  - not found in the 2 directories above\n" + exe +
           ": Cannot find plugin 'libkeel_plugin.so'\n"},
      {"tool from PATH", kNoTools, {}, {"t"}, 0,
       head(as_run) + plugin_found + "Looking for 'ar'\n  - '" + tool_entry +
           "ar': no such file\n  - '" + libexec_entry +
           "ar': no such file\n  - not found in the 2 directories above\nLooking for '" +
           kTriple + "-ar'\n  - '/nonexistent/" + kTriple + "-ar': no such directory\n  - '" +
           path_ar + "': found\nRun: " + path_ar + " --plugin " + found_plugin(root) + " -t\n"},
      {"a directory and a file without execute bit passed over", kOddFiles, {}, {"t"}, 0,
       head(as_run) + "Looking for 'libkeel_plugin.so'\n  - '" + tool_entry +
           "libkeel_plugin.so': a directory\n  - '" + libexec_entry +
           "libkeel_plugin.so': found\nLooking for 'ar'\n  - '" + tool_entry +
           "ar': not executable\n  - '" + libexec_entry +
           "ar': no such file\n  - not found in the 2 directories above\nLooking for '" +
           kTriple + "-ar'\n  - '/nonexistent/" + kTriple + "-ar': no such directory\n  - '" +
           path_ar + "': found\nRun: " + path_ar + " --plugin " + found_plugin(root) + " -t\n"},
      // A copy that left out the empty lib/kiln/T/8/: the tool directory,
      // reached through it, is not there, and PATH's tool runs.
      {"tree copied without lib/kiln/T/8", kNoLibDir, {}, {"t"}, 0,
       head(as_run) + "Looking for 'libkeel_plugin.so'\n  - '" + tool_entry +
           "libkeel_plugin.so': no such directory\n  - '" + libexec_entry +
           "libkeel_plugin.so': found\nLooking for 'ar'\n  - '" + tool_entry +
           "ar': no such directory\n  - '" + libexec_entry +
           "ar': no such file\n  - not found in the 2 directories above\nLooking for '" +
           kTriple + "-ar'\n  - '/nonexistent/" + kTriple + "-ar': no such directory\n  - '" +
           path_ar + "': found\nRun: " + path_ar + " --plugin " + found_plugin(root) + " -t\n"},
      {"KILN_EXEC_PREFIX with '/'", kFull, {"KILN_EXEC_PREFIX=" + r_ + "/bin/"}, {"t"}, 0,
       head("Program location '" + exe + "' (KILN_EXEC_PREFIX '" + r_ + "/bin/')\n") +
           plugin_found + "Looking for 'ar'\n  - '" + tool_entry + "ar': found\n" + run_tree +
           " -t\n"},
      {"KILN_EXEC_PREFIX without '/'", kFull, {"KILN_EXEC_PREFIX=" + r_ + "/bin"}, {"t"}, 1,
       "Program location '" + r_ + "/binkiln-ar' (KILN_EXEC_PREFIX '" + r_ + "/bin')\n" +
           "  - KILN_EXEC_PREFIX does not end in '/': it is joined to 'kiln-ar' as it is; for "
           "the directory '" + r_ + "/bin' set it to '" + r_ + "/bin/'\n" +
           "Add install directory '" + stale_tool + "'\nAdd install directory '" +
           stale_libexec + "'\nConvert string '/nonexistent:" + pathdir.string() +
           "' into prefixes, separator = ':'\n  - add prefix: /nonexistent/\n  - add prefix: " +
           pathdir.string() + "/\nLooking for 'libkeel_plugin.so'\n  - '" + stale_tool +
           "libkeel_plugin.so': no such directory\n  - '" + stale_libexec +
           "libkeel_plugin.so': no such directory\n  - not found in the 2 directories above\n" +
           exe + ": Cannot find plugin 'libkeel_plugin.so'\n"},
      {"command line quoted for a shell", kFull, {}, {"t", "a b", "it's", "", "x.a", "_+=,:@%"}, 0,
       head(as_run) + plugin_found + "Looking for 'ar'\n  - '" + tool_entry + "ar': found\n" +
           run_tree + " -t 'a b' 'it'\\''s' '' x.a _+=,:@%\n"},
      // lib/kiln/T/8 a file: the tool directory's path runs through it.
      {"lib/kiln/T/8 not a directory", kLibDirAFile, {}, {"t"}, 0,
       head(as_run) + "Looking for 'libkeel_plugin.so'\n  - '" + tool_entry +
           "libkeel_plugin.so': no such directory\n  - '" + libexec_entry +
           "libkeel_plugin.so': found\nLooking for 'ar'\n  - '" + tool_entry +
           "ar': no such directory\n  - '" + libexec_entry +
           "ar': no such file\n  - not found in the 2 directories above\nLooking for '" +
           kTriple + "-ar'\n  - '/nonexistent/" + kTriple + "-ar': no such directory\n  - '" +
           path_ar + "': found\nRun: " + path_ar + " --plugin " + found_plugin(root) + " -t\n"},
      {"no tool anywhere, one PATH entry", kNoTools, {}, {"t"}, 1,
       as_run + "Add install directory '" + tool_entry + "'\nAdd install directory '" +
           libexec_entry +
           "'\nConvert string '/nonexistent' into prefixes, separator = ':'\n"
           "  - add prefix: /nonexistent/\n" +
           plugin_found + no_tool_in_tree + "Looking for '" + kTriple + "-ar'\n  - '/nonexistent/" +
           kTriple + "-ar': no such directory\n  - not found in the 1 directory above\n" + exe +
           ": Cannot find binary '" + kTriple + "-ar'\n",
       {}, "/nonexistent"},
      // T/bin/ar a link to kiln-ar: passed over, and the search goes on,
      // into PATH, with each name looked for once.
      {"tool directory's ar is the program", kToolIsSelf, {}, {"t"}, 0,
       head(as_run) + plugin_found + "Looking for 'ar'\n  - '" + tool_entry +
           "ar': this program itself, passed over\n  - '" + libexec_entry +
           "ar': no such file\n  - not found in the 2 directories above\nLooking for '" +
           kTriple + "-ar'\n  - '/nonexistent/" + kTriple + "-ar': no such directory\n  - '" +
           path_ar + "': found\nRun: " + path_ar + " --plugin " + found_plugin(root) + " -t\n"},
      {"a candidate that stat() cannot follow", kFull, {}, {"-B", loop.string(), "t"}, 0,
       head(as_run) + "Add -B prefix '" + loop.string() + "/' in front\nLooking for "
           "'libkeel_plugin.so'\n  - '" + loop.string() + "/libkeel_plugin.so': " +
           strerror(ELOOP) + "\n  - '" + tool_entry + "libkeel_plugin.so': no such file\n  - '" +
           libexec_entry + "libkeel_plugin.so': found\nLooking for 'ar'\n  - '" +
           loop.string() + "/ar': no such file\n  - '" + tool_entry + "ar': found\n" + run_tree +
           " -t\n"},
      // An empty -B value: the current directory, by bare names, first.
      {"-B with an empty value", kFull, {}, {"-B", "", "t"}, 0,
       head(as_run) + "Add -B prefix '' in front\nLooking for 'libkeel_plugin.so'\n"
           "  - 'libkeel_plugin.so': no such file\n  - '" + tool_entry +
           "libkeel_plugin.so': no such file\n  - '" + libexec_entry +
           "libkeel_plugin.so': found\nLooking for 'ar'\n  - 'ar': no such file\n  - '" +
           tool_entry + "ar': found\n" + run_tree + " -t\n",
       sub},
      {"KILN_EXEC_PREFIX empty", kFull, {"KILN_EXEC_PREFIX="}, {"t"}, 1,
       "Program location 'kiln-ar' (KILN_EXEC_PREFIX '')\nAdd install directory '" + rel_tool +
           "'\nAdd install directory '" + rel_libexec + "'\nConvert string '/nonexistent:" +
           pathdir.string() + "' into prefixes, separator = ':'\n  - add prefix: /nonexistent/\n"
           "  - add prefix: " + pathdir.string() + "/\nLooking for 'libkeel_plugin.so'\n  - '" +
           rel_tool + "libkeel_plugin.so': no such directory\n  - '" + rel_libexec +
           "libkeel_plugin.so': no such directory\n  - not found in the 2 directories above\n" +
           exe + ": Cannot find plugin 'libkeel_plugin.so'\n",
       sub},
  };
  for (auto &row : rows) {
    fs::remove_all(root);
    make_tree(root, {row.setup != kNoPlugin, row.setup == kFull || row.setup == kNoPlugin});
    fs::remove(tool_dir(root) / "libkeel_plugin.so");
    if (row.setup == kOddFiles) {
      fs::create_directories(tool_dir(root) / "libkeel_plugin.so");
      replace_file(KILN_TEST_FAKE_TOOL, tool_dir(root) / "ar");
      fs::permissions(tool_dir(root) / "ar", fs::perms(0644));
    }
    if (row.setup == kNoLibDir || row.setup == kLibDirAFile)
      fs::remove_all(root / KILN_TEST_LIB_DIR);
    if (row.setup == kLibDirAFile) write_file(root / KILN_TEST_LIB_DIR, "", 0644);
    if (row.setup == kToolIsSelf) {
      fs::remove(tool_dir(root) / "ar");
      fs::create_symlink("../../bin/kiln-ar", tool_dir(root) / "ar");
    }
    RunSpec spec;
    spec.exe = exe;
    spec.argv = {exe};
    spec.argv.insert(spec.argv.end(), row.args.begin(), row.args.end());
    spec.env = base_env(row.path.empty() ? "/nonexistent:" + pathdir.string() : row.path);
    spec.env.push_back("KILN_DEBUG=1");
    spec.env.insert(spec.env.end(), row.env.begin(), row.env.end());
    spec.cwd = row.cwd.empty() ? fs::path(tmp.path()) : row.cwd;
    RunResult r = run(spec);
    EXPECT_EQ(r.code(), row.code) << row.name;
    EXPECT_EQ(r.err, exe + kVersionLine + row.want_err) << row.name;
  }

  // A bare argv[0] that names no file gives no directories relative to the
  // program: the trace says that the configured ones serve.
  RunSpec spec;
  spec.exe = exe;
  spec.argv = {"kiln-ar", "t"};
  spec.env = base_env("/nonexistent");
  spec.env.push_back("KILN_DEBUG=1");
  spec.cwd = sub;
  RunResult r = run(spec);
  const std::string lib = KILN_TEST_INSTALL_LIBDIR, libexec = KILN_TEST_INSTALL_LIBEXECDIR;
  const std::string want_head =
      "kiln-ar" + kVersionLine + "Program location 'kiln-ar' (as run)\n"
      "  - no directory relative to the program: '" + lib + "' as configured\n"
      "  - no directory relative to the program: '" + libexec + "' as configured\n"
      "Add install directory '" + lib + kTriple + "/8/../../../../" + kTriple + "/bin/'\n"
      "Add install directory '" + libexec + kTriple + "/8/'\n";
  EXPECT_EQ(r.err.substr(0, want_head.size()), want_head);
}

// A tool's name that leads back to a wrapper must not make the wrappers run
// themselves without end. A candidate tool that is the running program's
// own file (a symbolic or hard link of it, anywhere the search looks) is
// passed over and the search goes on; wrappers that are different files
// (a copy, two trees pointing at each other) are stopped by the bound on
// nesting that KILN_WRAPPER_DEPTH carries. Each shape runs with or without
// a real tool further along PATH. The runs count the wrappers started by
// the trace's first line and are killed past three, so that a loop fails
// the test instead of filling the process table (root ignores
// RLIMIT_NPROC).
TEST_F(WrapperTest, NeverRunsItselfAsTheTool) {
  enum Shape { kPathSymlink, kPathHardLink, kCopyInTreeBin, kToolDirLink, kBDirLink,
               kTwoTrees, kTwoTreesOneFile };
  const fs::path shadow = tmp / "shadow", pathdir = tmp / "pathdir", bdir = tmp / "bdir";
  const fs::path other = tmp / "other";  // the second tree
  const std::string exe = root.string() + "/bin/kiln-";  // + the tool
  struct Row {
    const char *name;
    Shape shape;
    const char *tool;
    bool real_tool;  // the fake tool as T-<tool> in a PATH entry after the shape's
    int starts;      // wrappers started
    int plugins;     // --plugin options the tool gets; 0: it must not run
    int code;
    std::string err_end;  // what standard error ends with
  } rows[] = {
      {"symbolic link on PATH", kPathSymlink, "ar", true, 1, 1, 0, ""},
      {"symbolic link on PATH, no tool", kPathSymlink, "ar", false, 1, 0, 1,
       exe + "ar: Cannot find binary '" + kTriple + "-ar'\n"},
      {"symbolic link on PATH, nm", kPathSymlink, "nm", true, 1, 1, 0, ""},
      {"symbolic link on PATH, ranlib", kPathSymlink, "ranlib", false, 1, 0, 1,
       exe + "ranlib: Cannot find binary '" + kTriple + "-ranlib'\n"},
      {"hard link on PATH", kPathHardLink, "ar", true, 1, 1, 0, ""},
      {"hard link on PATH, no tool", kPathHardLink, "ar", false, 1, 0, 1,
       exe + "ar: Cannot find binary '" + kTriple + "-ar'\n"},
      // The copy is another file: it runs, passes over itself and runs the
      // tool with its own plug-in in front of the first wrapper's.
      {"copy in the tree's bin on PATH", kCopyInTreeBin, "ar", true, 2, 2, 0, ""},
      {"copy in the tree's bin on PATH, no tool", kCopyInTreeBin, "ar", false, 2, 0, 1,
       root.string() + "/bin/" + kTriple + "-ar: Cannot find binary '" + kTriple + "-ar'\n"},
      {"T/bin/ar a link to kiln-ar", kToolDirLink, "ar", true, 1, 1, 0, ""},
      {"T/bin/ar a link to kiln-ar, no tool", kToolDirLink, "ar", false, 1, 0, 1,
       exe + "ar: Cannot find binary '" + kTriple + "-ar'\n"},
      {"-B directory whose ar is the wrapper", kBDirLink, "ar", true, 1, 1, 0, ""},
      {"-B directory whose ar is the wrapper, no tool", kBDirLink, "ar", false, 1, 0, 1,
       exe + "ar: Cannot find binary '" + kTriple + "-ar'\n"},
      // Different files that run each other: the third wrapper stops.
      {"two trees running each other", kTwoTrees, "ar", true, 3, 0, 1,
       found_tool(other, "ar") + ": Run by 2 wrappers in a row (KILN_WRAPPER_DEPTH=2): a wrapper was found "
           "as the tool\n"},
      // The same trees with one program file (hard links): the first
      // wrapper passes over the other tree's, which is itself.
      {"two trees, one program file", kTwoTreesOneFile, "ar", true, 1, 1, 0, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    for (const fs::path &d : {root, shadow, pathdir, bdir, other}) fs::remove_all(d);
    fs::remove(log);
    const std::string tool = row.tool, wrapper = "kiln-" + tool;
    const std::string prefixed = kTriple + "-" + tool;
    make_tree(root, {true, row.shape == kBDirLink});
    fs::create_directories(shadow);
    fs::create_directories(pathdir);
    if (row.real_tool) copy_exec(KILN_TEST_FAKE_TOOL, pathdir / prefixed);
    const fs::path self = root / "bin" / wrapper;
    // A shorter entry first: the search goes on behind the right entry.
    std::string path = "/no:" + shadow.string() + ":" + pathdir.string();
    std::vector<std::string> args = {"t"};
    switch (row.shape) {
      case kPathSymlink:
        fs::create_symlink(self, shadow / prefixed);
        break;
      case kPathHardLink:
        fs::create_hard_link(self, shadow / prefixed);
        break;
      case kCopyInTreeBin:
        copy_exec(self, root / "bin" / prefixed);
        path = (root / "bin").string() + ":" + path;
        break;
      case kToolDirLink:
        fs::create_symlink("../../bin/" + wrapper, tool_dir(root) / tool);
        break;
      case kBDirLink:
        fs::create_directories(bdir);
        fs::create_symlink(self, bdir / tool);
        args = {"-B", bdir.string(), "t"};
        if (!row.real_tool) fs::remove(tool_dir(root) / tool);
        break;
      case kTwoTrees:
      case kTwoTreesOneFile:
        make_tree(other, {true, false});
        if (row.shape == kTwoTreesOneFile) {
          fs::remove(other / "bin" / wrapper);
          fs::create_hard_link(self, other / "bin" / wrapper);
        }
        fs::create_symlink(other / "bin" / wrapper, tool_dir(root) / tool);
        fs::create_symlink(self, tool_dir(other) / tool);
        break;
    }
    RunSpec spec;
    spec.exe = self.string();
    spec.argv = {spec.exe};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = base_env(path);
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    spec.env.push_back("KILN_DEBUG=1");
    spec.cwd = tmp.path();
    spec.deadline_s = 120;
    spec.max_starts = 3;
    spec.start_mark = kVersionLine;
    RunResult r = run(spec);
    ASSERT_FALSE(r.stopped) << "more than 3 wrappers started:\n" << r.err.substr(0, 3000);
    ASSERT_FALSE(r.timed_out) << r.err.substr(0, 3000);
    EXPECT_EQ(r.starts, row.starts) << r.err;
    EXPECT_EQ(r.code(), row.code) << r.err;
    const std::string &end = row.err_end;
    EXPECT_TRUE(r.err.size() >= end.size() &&
                r.err.compare(r.err.size() - end.size(), end.size(), end) == 0)
        << "want the end:\n" << end << "got:\n" << r.err;
    // The trace says why each link to the wrapper was not taken.
    if (row.shape == kPathSymlink || row.shape == kPathHardLink) {
      EXPECT_NE(r.err.find("  - '" + (shadow / prefixed).string() +
                           "': this program itself, passed over\n"),
                std::string::npos)
          << r.err;
    }
    auto rec = read_record(log);
    if (row.plugins == 0) {
      EXPECT_FALSE(rec) << "the tool ran";
      continue;
    }
    ASSERT_TRUE(rec) << "the tool did not run: " << r.err;
    std::vector<std::string> want = {(pathdir / prefixed).string()};
    if (row.shape == kBDirLink) want = {found_tool(root, tool)};
    for (int i = 0; i < row.plugins; ++i) want.insert(want.end(), {"--plugin", found_plugin(root)});
    want.push_back(tool == "ar" ? "-t" : "t");
    EXPECT_EQ(rec->argv, want) << show(rec->argv);
    EXPECT_EQ(rec->getenv("KILN_WRAPPER_DEPTH"), std::to_string(row.starts));
  }
}

// KILN_WRAPPER_DEPTH as a wrapper reads it: its leading digits, at most
// nine, count (none: 0); 2 or more stops the program before any search,
// anything less runs the tool with one more. The trace says when another
// wrapper started this one.
TEST_F(WrapperTest, NestingBoundFromKilnWrapperDepth) {
  const std::string exe = (root / "bin/kiln-nm").string();
  const std::string stop = ": a wrapper was found as the tool\n";
  struct Row {
    const char *name;
    std::string value;      // KILN_WRAPPER_DEPTH's; "-": unset
    std::string tool_gets;  // the tool's KILN_WRAPPER_DEPTH; "": stopped
    std::string err;        // all of standard error without KILN_DEBUG
    std::string traced;     // the trace's line on the wrappers above, if any
  } rows[] = {
      {"unset", "-", "1", "", ""},
      {"empty", "", "1", "", ""},
      {"0", "0", "1", "", ""},
      {"no digits", "one", "1", "", ""},
      {"a sign is no digit", "-5", "1", "", ""},
      {"1", "1", "2", "", "Run by 1 wrapper (KILN_WRAPPER_DEPTH=1)\n"},
      {"leading digits", "1x", "2", "", "Run by 1 wrapper (KILN_WRAPPER_DEPTH=1x)\n"},
      {"nine zeros, then a digit not read", "0000000001", "1", "", ""},
      {"2", "2", "", exe + ": Run by 2 wrappers in a row (KILN_WRAPPER_DEPTH=2)" + stop,
       "Run by 2 wrappers (KILN_WRAPPER_DEPTH=2)\n"},
      {"10", "10", "", exe + ": Run by 10 wrappers in a row (KILN_WRAPPER_DEPTH=10)" + stop,
       "Run by 10 wrappers (KILN_WRAPPER_DEPTH=10)\n"},
      {"twelve digits: nine read", "123456789012", "",
       exe + ": Run by 123456789 wrappers in a row (KILN_WRAPPER_DEPTH=123456789012)" + stop,
       "Run by 123456789 wrappers (KILN_WRAPPER_DEPTH=123456789012)\n"},
  };
  for (const Row &row : rows) {
    for (bool traced : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (traced ? ", traced" : ""));
      fs::remove(log);
      std::vector<std::string> env;
      if (row.value != "-") env.push_back("KILN_WRAPPER_DEPTH=" + row.value);
      if (traced) env.push_back("KILN_DEBUG=1");
      RunResult r = wrap("nm", {"x.a"}, env);
      auto rec = read_record(log);
      EXPECT_EQ(r.code(), row.tool_gets.empty() ? 1 : 0) << r.err;
      if (row.tool_gets.empty()) {
        EXPECT_FALSE(rec) << "the tool ran";
      } else {
        ASSERT_TRUE(rec) << r.err;
        EXPECT_EQ(rec->getenv("KILN_WRAPPER_DEPTH"), row.tool_gets);
        // The rest of the environment reaches the tool as it was, in its
        // order: the variable keeps its place, or comes last when unset.
        std::vector<std::string> want = base_env("/usr/bin:/bin");
        want.push_back("FAKE_TOOL_LOG=" + log.string());
        const std::string depth = "KILN_WRAPPER_DEPTH=" + row.tool_gets;
        if (row.value != "-") want.push_back(depth);
        if (traced) want.push_back("KILN_DEBUG=1");
        if (row.value == "-") want.push_back(depth);
        EXPECT_EQ(rec->env, want) << "got " << show(rec->env);
      }
      if (!traced) {
        EXPECT_EQ(r.err, row.err);
        continue;
      }
      // The version line, the line on the wrappers above, then the
      // message at once, or the search.
      const std::string head = exe + kVersionLine + row.traced;
      if (row.tool_gets.empty()) {
        EXPECT_EQ(r.err, head + row.err);
      } else {
        EXPECT_EQ(r.err.substr(0, head.size() + 18), head + "Program location '") << r.err;
      }
    }
  }
}

TEST_F(WrapperTest, ExitCodesArePassedOn) {
  for (int code = 0; code <= 255; ++code) {
    RunResult r = wrap("ar", {"t"}, {"FAKE_TOOL_EXIT=" + std::to_string(code)});
    ASSERT_TRUE(r.exited()) << "code " << code;
    EXPECT_EQ(r.code(), code) << "code " << code;
    EXPECT_EQ(r.err, "") << "code " << code;
  }
}

// Does this machine set the core-dump flag for a process that dumps core?
// Asked of the fake tool itself, in the same directory, without a wrapper.
bool machine_dumps_core(const fs::path &cwd) {
  RunSpec spec;
  spec.exe = KILN_TEST_FAKE_TOOL;
  spec.argv = {spec.exe};
  spec.env = {"FAKE_TOOL_SIGNAL=" + std::to_string(SIGQUIT), "FAKE_TOOL_CORE=1"};
  spec.cwd = cwd;
  RunResult r = run(spec);
  return WIFSIGNALED(r.status) && WCOREDUMP(r.status);
}

// native-only: qemu-user adds its own line about the signal death to standard
// error.
TEST_F(WrapperTest, DeathBySignal) {
  const bool cores = machine_dumps_core(tmp.path());
  struct Row {
    int sig;
    bool core;
  } rows[] = {{SIGKILL, false}, {SIGTERM, false}, {SIGSEGV, false}, {SIGINT, false},
              {SIGPIPE, false}, {SIGQUIT, true},  {SIGABRT, true}};
  for (auto &row : rows) {
    std::vector<std::string> env = {"FAKE_TOOL_SIGNAL=" + std::to_string(row.sig)};
    if (row.core) env.push_back("FAKE_TOOL_CORE=1");
    RunResult r = wrap("nm", {"x"}, env);
    std::string want = found_tool(root, "nm") + " terminated with signal " +
                       std::to_string(row.sig) + " [" + strsignal(row.sig) + "]";
    EXPECT_EQ(r.code(), 1) << "signal " << row.sig;
    EXPECT_EQ(r.out, "") << "signal " << row.sig;
    if (row.core && !cores) {
      // The kernel wrote no core here (core_pattern or limits); the line
      // must then end at the bracket like any other.
      EXPECT_EQ(r.err, want + "\n") << "signal " << row.sig;
      continue;
    }
    EXPECT_EQ(r.err, want + (row.core ? ", core dumped" : "") + "\n") << "signal " << row.sig;
  }
  if (!cores) GTEST_SKIP() << "this machine sets no core-dump flag (core_pattern "
                           << read_file("/proc/sys/kernel/core_pattern")
                           << "); \", core dumped\" was not exercised";
}

// A tool that the child cannot start: the child's own report, exit 255.
TEST_F(WrapperTest, ToolThatCannotBeStarted) {
  const std::string tool = found_tool(root, "ranlib");
  write_file(tool_dir(root) / "ranlib", "#!/nonexistent/interpreter\n", 0755);
  RunResult r = wrap("ranlib", {"x.a"});
  EXPECT_EQ(r.code(), 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kiln-" + tool + ": error trying to exec '" + tool +
                       "': execvp: " + strerror(ENOENT) + "\n");
}

// Started with SIGCHLD ignored (a disposition that survives exec), the
// kernel would reap the tool by itself and its status would be lost. The
// wrapper sets SIGCHLD back to its default first: every outcome reaches
// the caller exactly as without the ignored signal, and the tool starts
// with SIGCHLD at its default.
TEST_F(WrapperTest, IgnoredSigchldLosesNoStatus) {
  struct Row {
    const char *name;
    std::vector<std::string> env;
    int code;
    std::string err;
  } rows[] = {
      {"exit 0", {}, 0, ""},
      {"exit 1", {"FAKE_TOOL_EXIT=1"}, 1, ""},
      {"exit 9 (ar's for a missing archive)", {"FAKE_TOOL_EXIT=9"}, 9, ""},
      {"killed by SIGTERM", {"FAKE_TOOL_SIGNAL=15"}, 1,
       found_tool(root, "ar") + " terminated with signal 15 [" + strsignal(15) + "]\n"},
  };
  for (const Row &row : rows) {
    RunResult results[2];
    for (bool ignored : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (ignored ? ", SIGCHLD ignored" : ""));
      RunSpec spec;
      spec.exe = (root / "bin/kiln-ar").string();
      spec.argv = {spec.exe, "t", "x.a"};
      spec.env = base_env("/usr/bin:/bin");
      spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
      spec.env.push_back("FAKE_TOOL_SIGCHLD=1");
      spec.env.insert(spec.env.end(), row.env.begin(), row.env.end());
      spec.ignore_sigchld = ignored;
      fs::remove(log);
      RunResult &r = results[ignored ? 1 : 0];
      r = run(spec);
      EXPECT_TRUE(r.exited());
      EXPECT_EQ(r.code(), row.code);
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(r.out, "SIGCHLD default\n");
      EXPECT_TRUE(read_record(log)) << "the tool should have run";
    }
    EXPECT_EQ(results[1].status, results[0].status) << row.name;
  }
}

// Standard input, output, error and the environment belong to the tool.
TEST_F(WrapperTest, StreamsAndEnvironmentReachTheTool) {
  std::string input = std::string("line 1\nbinary \0\xff bytes\n", 22);
  input += std::string(300000, 'z');  // more than a pipe holds
  RunSpec spec;
  spec.exe = (root / "bin/kiln-ar").string();
  spec.argv = {spec.exe, "p", "x.a"};
  spec.env = base_env("/usr/bin:/bin");
  spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
  spec.env.push_back("FAKE_TOOL_STDIN=1");
  spec.env.push_back("FAKE_TOOL_SAY=only the tool writes here\n");
  spec.env.push_back("KILN_ODD_VALUE=a\nb\xff");
  spec.input = input;
  RunResult r = run(spec);
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "only the tool writes here\n");
  EXPECT_EQ(r.err, "");
  auto rec = read_record(log);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(rec->input);
  EXPECT_EQ(rec->input->size(), input.size());
  EXPECT_TRUE(*rec->input == input);
  EXPECT_EQ(rec->getenv("KILN_ODD_VALUE"), "a\nb\xff");
  // Nothing lost, one added: how many wrappers run above the tool.
  EXPECT_EQ(rec->env.size(), spec.env.size() + 1);
  EXPECT_EQ(rec->getenv("KILN_WRAPPER_DEPTH"), "1");
}

// The tool gets exactly the descriptors the wrapper was started with: none
// of the wrapper's own, none of the inherited ones lost, closed standard
// descriptors left closed.
TEST_F(WrapperTest, DescriptorsPassThroughUnchanged) {
  struct Row {
    const char *name;
    std::vector<int> closed, extra, want;
  } rows[] = {
      {"standard only", {}, {}, {0, 1, 2}},
      {"inherited pipes kept", {}, {3, 9, 100}, {0, 1, 2, 3, 9, 100}},
      {"stdin closed", {0}, {5}, {1, 2, 5}},
      {"stdout closed", {1}, {}, {0, 2}},
      {"stderr closed", {2}, {4}, {0, 1, 4}},
      {"all three closed", {0, 1, 2}, {6}, {6}},
  };
  for (auto &row : rows) {
    fs::remove(log);
    RunSpec spec;
    spec.exe = (root / "bin/kiln-ar").string();
    spec.argv = {spec.exe, "t"};
    spec.env = base_env("/usr/bin:/bin");
    spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
    spec.close_fds = row.closed;
    spec.extra_fds = row.extra;
    RunResult r = run(spec);
    EXPECT_EQ(r.code(), 0) << row.name << ": " << r.err;
    auto rec = read_record(log);
    ASSERT_TRUE(rec) << row.name << ": the tool did not run";
    std::string got;
    for (auto &[fd, target] : rec->fds) got += std::to_string(fd) + "->" + target + " ";
    EXPECT_EQ(rec->fd_numbers(), row.want) << row.name << ": " << got;
  }
}

// A make jobserver's pipe, given to a "+" recipe, reaches the tool.
TEST_F(WrapperTest, MakeJobserverReachesTheTool) {
  if (system("command -v make >/dev/null 2>&1") != 0) GTEST_SKIP() << "no make";
  write_file(tmp / "Makefile",
             "all: one two\n"
             "one:\n\t+@\"$(WRAP)\" t x.a\n"
             "two:\n\t@:\n",
             0644);
  RunSpec spec;
  spec.exe = "/bin/sh";
  spec.argv = {"sh", "-c", "exec make -j2 -s WRAP=\"$0\"", (root / "bin/kiln-ar").string()};
  spec.env = base_env("/usr/bin:/bin");
  spec.env.push_back("FAKE_TOOL_LOG=" + log.string());
  spec.cwd = tmp.path();
  RunResult r = run(spec);
  ASSERT_EQ(r.code(), 0) << r.err;
  auto rec = read_record(log);
  ASSERT_TRUE(rec);
  auto flags = rec->getenv("MAKEFLAGS");
  ASSERT_TRUE(flags);
  // GNU make: --jobserver-auth=R,W with R and W inherited pipe descriptors
  // (newer makes may use fifo:PATH, which needs no descriptor).
  auto at = flags->find("--jobserver-auth=");
  ASSERT_NE(at, std::string::npos) << *flags;
  std::string auth = flags->substr(at + 17, flags->find(' ', at) - at - 17);
  if (auth.compare(0, 5, "fifo:") == 0) GTEST_SKIP() << "make uses a named fifo: " << auth;
  int rfd = -1, wfd = -1;
  ASSERT_EQ(sscanf(auth.c_str(), "%d,%d", &rfd, &wfd), 2) << auth;
  std::map<int, std::string> fds(rec->fds.begin(), rec->fds.end());
  ASSERT_TRUE(fds.count(rfd)) << "read end " << rfd << " missing";
  ASSERT_TRUE(fds.count(wfd)) << "write end " << wfd << " missing";
  EXPECT_EQ(fds[rfd].compare(0, 5, "pipe:"), 0) << fds[rfd];
  EXPECT_EQ(fds[rfd], fds[wfd]);
}

// Large and odd input.
TEST_F(WrapperTest, HundredThousandArguments) {
  std::vector<std::string> args = {"t"};
  for (int i = 0; i < 100000; ++i) args.push_back(std::to_string(i % 10));
  RunResult r = wrap("ar", args);
  EXPECT_EQ(r.code(), 0) << r.err.substr(0, 200);
  auto rec = read_record(log);
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->argv.size(), args.size() + 3);
  EXPECT_EQ(rec->argv[3], "-t");
  for (size_t i = 1; i < args.size(); ++i)
    if (rec->argv[i + 3] != args[i]) {
      ADD_FAILURE() << "argument " << i << " changed";
      break;
    }
}

TEST_F(WrapperTest, LongBPrefix) {
  // 4 KiB that names no directory (longer than a path may be): the search
  // passes over it and the install tree serves.
  std::string missing = "/" + std::string(4095, 'p');
  RunResult r = wrap("ar", {"-B", missing, "t"});
  EXPECT_EQ(r.code(), 0) << r.err;
  auto rec = read_record(log);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv[0], found_tool(root, "ar"));

  // A real directory whose name is close to 4 KiB holds its own tool: as
  // long as the plug-in's path in it stays shorter than a path may be,
  // however long the temporary directory's own path is.
  const std::string plugin_name = "/libkeel_plugin.so";
  fs::path deep = tmp.path();
  while (deep.string().size() + 201 + plugin_name.size() < PATH_MAX) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  copy_exec(KILN_TEST_FAKE_TOOL, deep / "ar");
  fs::copy_file(KILN_TEST_PLUGIN, deep / "libkeel_plugin.so");
  fs::remove(log);
  r = wrap("ar", {"-B" + deep.string(), "t"});
  EXPECT_EQ(r.code(), 0) << r.err;
  rec = read_record(log);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->argv[0], deep.string() + "/ar");
  EXPECT_EQ(rec->argv[2], deep.string() + "/libkeel_plugin.so");
}

}  // namespace
}  // namespace kiln_test
