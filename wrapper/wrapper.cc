// wrapper.cc - entry of kiln-ar, kiln-nm and kiln-ranlib.
//
// One entry, compiled once, linked into the three programs. Each program
// adds its personality, wrapper_self (wrapper.h), from a file of its own:
//   kiln-ar.cc      "kiln-ar", runs "ar", puts "-" before a first argument
//                   that lacks one
//   kiln-nm.cc      "kiln-nm", runs "nm"
//   kiln-ranlib.cc  "kiln-ranlib", runs "ranlib"
// The install layout comes from install_layout.h, which the build
// configures: INSTALL_BINDIR, INSTALL_LIBDIR, INSTALL_LIBEXECDIR,
// BUILD_TARGET_TRIPLE, BUILD_TARGET_VERSION, and Kiln's own KILN_VERSION.
//
// A run is a road of five steps, one function each, called in this order
// by main():
//   find_directories()  the install directories, relative to where this
//                       program really lies, and the two search lists;
//                       a program that wrappers nested too deep stops
//   take_b_option()     the optional -B prefix, off the command line and
//                       in front of both lists
//   find_plugin_and_tool()  (a candidate tool that is this very program
//                       is passed over)
//   build_tool_argv()   tool path, "--plugin", plug-in, user arguments
//   run_tool()          run it, wait, and turn its status into ours (an
//                       ignored SIGCHLD is set back to its default first,
//                       or the tool's status would be lost)
// Everything this program prints goes to standard error; it writes nothing
// to standard output and opens no descriptor, so the tool inherits exactly
// the descriptors the wrapper was started with. The tool's environment is
// the wrapper's with one variable set, KILN_WRAPPER_DEPTH (see
// check_nesting()).
//
// Nothing is freed: every text lives until the process exits.

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install_layout.h"
#include "pex/pex.h"
#include "relocate/relocate.h"
#include "search/search.h"
#include "support/support.h"
#include "wrapper/wrapper.h"

namespace {

constexpr char kPluginName[] = "libkeel_plugin.so";
constexpr char kUsage[] = "Usage: kiln-ar [-B prefix] ar arguments ...\n";
// From <libdir>/<triple>/<version>/ back to the root of the tree.
constexpr char kUpToRoot[] = "../../../../";
// How many wrappers run above the tool, set by each wrapper for its tool.
constexpr char kDepthVariable[] = "KILN_WRAPPER_DEPTH";
// A wrapper may run as the tool of one other wrapper (a tree whose tool is
// another tree's wrapper works: the tool honours the last --plugin, the
// outer wrapper's); a wrapper that finds two above it stops.
constexpr long kMaxDepth = 2;

// The state of the run. It is the one program-wide variable, and main()
// owns it: each step below writes the fields listed under its name and
// only reads those of the steps before it. It is program-wide rather than
// local so that every text stays reachable until exit (nothing is freed;
// leak checkers then stay quiet).
struct {
  // main()
  const char *self;  // the program's name in messages: argv[0], or the
                     // build name when argv[0] is missing or empty

  // find_directories()
  bool tracing;              // KILN_DEBUG asked for the search's trace
  long depth;                // wrappers above this one (KILN_WRAPPER_DEPTH)
  const char *program_path;  // where the relocation starts from
  bool location_given;       // program_path came from KILN_EXEC_PREFIX
  char *lib_prefix;          // INSTALL_LIBDIR, relocated
  char *libexec_prefix;      // INSTALL_LIBEXECDIR, relocated
  char *tool_dir;     // <lib_prefix><triple>/<version>/../../../../<triple>/bin/
  char *libexec_dir;  // <libexec_prefix><triple>/<version>/
  path_prefix target_prefixes;  // tool_dir, libexec_dir: the plug-in and
                                // the tool under its plain name
  path_prefix path_prefixes;    // PATH: the target-prefixed tool name

  // take_b_option()
  char *option_prefix;  // -B value with a '/' added, when one was added

  // find_plugin_and_tool()
  bool self_looked_up;  // self_known, self_dev and self_ino are set
  bool self_known;      // the running program's file could be stat()ed
  dev_t self_dev;       // and is this one
  ino_t self_ino;
  char *plugin_path;    // as found (made explicit, see explicit_path)
  char *prefixed_tool;  // <triple>-<tool>
  char *tool_path;      // as found (made explicit, see explicit_path)

  // build_tool_argv()
  char *dashed_first;  // first argument with its added "-"
  char **tool_argv;    // the tool's argument vector

  // run_tool()
  char *run_name;  // "kiln-" + tool_path
} run;

// Is `path` the file of this running program (through any link, or a hard
// link of it)? The program's file is /proc/self/exe, looked up once. Where
// no /proc is mounted, no candidate counts as this program: the bound on
// nesting (check_nesting) still ends a loop.
bool is_this_program(const char *path) {
  if (!run.self_looked_up) {
    run.self_looked_up = true;
    struct stat self = {};
    run.self_known = stat("/proc/self/exe", &self) == 0;
    run.self_dev = self.st_dev;
    run.self_ino = self.st_ino;
  }
  struct stat st;
  return run.self_known && stat(path, &st) == 0 && st.st_dev == run.self_dev &&
         st.st_ino == run.self_ino;
}

// ---- The trace (KILN_DEBUG) -----------------------------------------------
// With KILN_DEBUG set the run explains itself on standard error: where the
// program took its location from, the install directories, every directory
// each search tried and why a file there was not taken, and the command
// finally run. The search library prints its own lines ("Looking for
// '<name>'", the PATH entries); the lines below fill in between them. The
// functions only explain: what is found and run comes from the searches
// themselves. An untraced run pays one test of run.tracing per step, and
// the code stays out of the hot path.

// Why `candidate` (the list entry `dir` followed by the name) was not
// taken, in the terms of find_a_file() (search.h): missing, a directory,
// or failing the access test; or, in the tool's search, this program.
[[gnu::cold]] const char *why_not_taken(const char *dir, const char *candidate,
                                        int mode) {
  struct stat st;
  if (stat(candidate, &st) != 0) {
    int err = errno;
    if (err != ENOENT && err != ENOTDIR) return xstrerror(err);
    // The directory of an empty entry (an empty -B value) is the current one.
    struct stat dir_st;
    if (stat(dir[0] != '\0' ? dir : ".", &dir_st) != 0 || !S_ISDIR(dir_st.st_mode))
      return "no such directory";
    return "no such file";
  }
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (access(candidate, mode) == 0 && is_this_program(candidate))
    return "this program itself, passed over";
  return mode == 4 ? "not readable" : "not executable";
}

// One line per entry of `list` that the search for `name` tried: the
// candidate and why it was not taken, up to the one it found; or, when it
// found nothing, a closing line that says so.
[[gnu::cold, gnu::noinline]] void trace_search(const path_prefix *list,
                                               const char *name, int mode,
                                               const char *found) {
  int tried = 0;
  for (const prefix_entry *e = list->entries; e != nullptr; e = e->next) {
    char *candidate = concat(e->prefix, name, nullptr);
    ++tried;
    if (found != nullptr && strcmp(candidate, found) == 0) {
      fprintf(stderr, "  - '%s': found\n", candidate);
      free(candidate);
      return;
    }
    fprintf(stderr, "  - '%s': %s\n", candidate,
            why_not_taken(e->prefix, candidate, mode));
    free(candidate);
  }
  if (tried > 0)
    fprintf(stderr, "  - not found in the %d director%s above\n", tried,
            tried == 1 ? "y" : "ies");
}

// Where the install directories are worked out from. A KILN_EXEC_PREFIX
// without its closing '/' is joined to the program's name all the same
// ("/opt/kiln/bin" gives "/opt/kiln/binkiln-ar", a program in /opt/kiln/),
// which is rarely what was meant: the trace says so.
[[gnu::cold, gnu::noinline]] void trace_location(const char *exec_prefix) {
  if (exec_prefix == nullptr) {
    fprintf(stderr, "Program location '%s' (as run)\n",
            run.program_path != nullptr ? run.program_path : "");
    return;
  }
  fprintf(stderr, "Program location '%s' (KILN_EXEC_PREFIX '%s')\n",
          run.program_path, exec_prefix);
  size_t len = strlen(exec_prefix);
  if (len > 0 && exec_prefix[len - 1] != '/')
    fprintf(stderr,
            "  - KILN_EXEC_PREFIX does not end in '/': it is joined to '%s' "
            "as it is; for the directory '%s' set it to '%s/'\n",
            wrapper_self.name, exec_prefix, exec_prefix);
}

// Is `c` printed bare in a command line that a shell reads back unchanged?
bool shell_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || strchr("_-+=.,/:@%", c) != nullptr;
}

// The tool's command line as one line a shell can run again: arguments
// with other characters than shell_safe() ones (or empty) in single quotes.
[[gnu::cold, gnu::noinline]] void trace_command(char *const *argv) {
  fputs("Run:", stderr);
  for (; *argv != nullptr; ++argv) {
    const char *a = *argv;
    bool bare = a[0] != '\0';
    for (const char *p = a; *p != '\0' && bare; ++p) bare = shell_safe(*p);
    fputc(' ', stderr);
    if (bare) {
      fputs(a, stderr);
      continue;
    }
    fputc('\'', stderr);
    for (const char *p = a; *p != '\0'; ++p) {
      if (*p == '\'')
        fputs("'\\''", stderr);
      else
        fputc(*p, stderr);
    }
    fputc('\'', stderr);
  }
  fputc('\n', stderr);
}

// ---- Directories and search lists -----------------------------------------

// `dir` re-expressed relative to where this program lies, or `dir` itself.
// make_relative_prefix() answers with a path relative to the current
// directory when the program's path is relative and names no existing
// file. From a KILN_EXEC_PREFIX that the user set to a relative value that
// is what was asked for, and it is used. From argv[0] (a bare name not on
// PATH, an empty or made-up one) it is a guess: only an absolute answer is
// used then. The guard does not keep the current directory out: a bare
// argv[0] that names a file there is made absolute through that file.
char *relocated(const char *dir) {
  char *r = make_relative_prefix(run.program_path, INSTALL_BINDIR, dir);
  if (r != nullptr && r[0] != '/' && !run.location_given) {
    free(r);
    r = nullptr;
  }
  if (r == nullptr && run.tracing)
    fprintf(stderr, "  - no directory relative to the program: '%s' as configured\n", dir);
  return r != nullptr ? r : const_cast<char *>(dir);
}

// One install directory as one list entry. A directory name may hold ':'
// (a tree moved under /tmp/a:b), so it is not cut like a PATH text; it
// already ends in '/', as an entry must.
void add_install_dir(const char *dir) {
  if (run.tracing) fprintf(stderr, "Add install directory '%s'\n", dir);
  add_prefix(&run.target_prefixes, dir);
}

// Wrappers that find each other as their tools (two trees whose tools are
// links to the other tree's wrappers, a copy of a wrapper among the tools)
// would run one another without end, each waiting for the next. Each
// wrapper tells its tool how many wrappers run above it; one that finds
// kMaxDepth above it stops before it searches anything. The value's
// leading digits count, at most nine of them (none: 0).
void check_nesting() {
  const char *value = getenv(kDepthVariable);
  if (value == nullptr) return;
  long depth = 0;
  for (int i = 0; i < 9 && value[i] >= '0' && value[i] <= '9'; ++i)
    depth = depth * 10 + (value[i] - '0');
  if (depth == 0) return;
  if (run.tracing) fprintf(stderr, "Run by %ld wrapper%s (%s=%s)\n", depth,
                           depth == 1 ? "" : "s", kDepthVariable, value);
  if (depth >= kMaxDepth) {
    fprintf(stderr,
            "%s: Run by %ld wrappers in a row (%s=%s): a wrapper was found "
            "as the tool\n",
            run.self, depth, kDepthVariable, value);
    exit(1);
  }
  run.depth = depth;
}

void find_directories(const char *argv0) {
  const char *debug = getenv("KILN_DEBUG");
  run.tracing = debug != nullptr && debug[0] != '\0';
  if (run.tracing) {
    fprintf(stderr, "%s: Kiln %s for %s\n", run.self, KILN_VERSION,
            BUILD_TARGET_TRIPLE);
    find_file_set_debug(1);
  }
  check_nesting();

  const char *exec_prefix = getenv("KILN_EXEC_PREFIX");
  run.location_given = exec_prefix != nullptr;
  run.program_path = run.location_given
                         ? concat(exec_prefix, wrapper_self.name, nullptr)
                         : argv0;
  if (run.tracing) trace_location(exec_prefix);

  run.lib_prefix = relocated(INSTALL_LIBDIR);
  run.libexec_prefix = relocated(INSTALL_LIBEXECDIR);

  // The tool directory is searched before the libexec directory.
  run.tool_dir = concat(run.lib_prefix, BUILD_TARGET_TRIPLE, "/",
                        BUILD_TARGET_VERSION, "/", kUpToRoot,
                        BUILD_TARGET_TRIPLE, "/bin/", nullptr);
  add_install_dir(run.tool_dir);
  run.libexec_dir = concat(run.libexec_prefix, BUILD_TARGET_TRIPLE, "/",
                           BUILD_TARGET_VERSION, "/", nullptr);
  add_install_dir(run.libexec_dir);
  prefix_from_env("PATH", &run.path_prefixes);
}

// ---- The -B option ---------------------------------------------------------

// Take element i out of the null-terminated vector `argv` of n elements.
void remove_arg(char **argv, int i, int *n) {
  memmove(&argv[i], &argv[i + 1],
          static_cast<size_t>(*n - i) * sizeof(char *));  // null included
  --*n;
}

// Only the first argument that starts with "-B" is the option; it and its
// value leave the vector, whose count *n drops with them.
void take_b_option(char **argv, int *n) {
  for (int i = 1; i < *n; ++i) {
    if (strncmp(argv[i], "-B", 2) != 0) continue;
    char *value = argv[i] + 2;  // joined form: -B<prefix>
    remove_arg(argv, i, n);
    if (*value == '\0') {        // separate form: -B <prefix>
      if (argv[i] == nullptr) {  // "-B" was the last argument
        fwrite(kUsage, 1, sizeof kUsage - 1, stderr);
        exit(1);
      }
      value = argv[i];
      remove_arg(argv, i, n);
    }
    const char *prefix = value;
    size_t len = strlen(value);
    if (len > 0 && value[len - 1] != '/')
      prefix = run.option_prefix = concat(value, "/", nullptr);
    if (run.tracing) fprintf(stderr, "Add -B prefix '%s' in front\n", prefix);
    add_prefix_begin(&run.path_prefixes, prefix);
    add_prefix_begin(&run.target_prefixes, prefix);
    return;
  }
}

// ---- Finding the plug-in and the tool -------------------------------------

// A path that find_a_file() built from an empty prefix (an empty -B value)
// has no '/' in it. The tool would then hand it to dlopen(), and the child
// to execvp(): both look a name without '/' up in their own search path
// (library path, PATH) instead of the current directory where the file was
// found, so another plug-in or another tool could be the one that runs.
// Naming the found file explicitly keeps "what was found" and "what runs"
// the same.
char *explicit_path(char *found) {
  if (found == nullptr || strchr(found, '/') != nullptr) return found;
  char *named = concat("./", found, nullptr);
  free(found);
  return named;
}

// find_a_file() for the tool, passing over every candidate that is this
// program itself: a link of the tool's name to the wrapper (on PATH, in the
// tool directory, in a -B directory) would otherwise make the wrapper run
// itself, again and again. The search goes on behind the entry that gave
// such a candidate, with the search library's trace off (trace_search()
// explains the whole list afterwards).
char *find_tool(const path_prefix *list, const char *name) {
  path_prefix rest = *list;
  const size_t name_len = strlen(name);
  for (;;) {
    char *found = find_a_file(&rest, name, 1);
    if (found == nullptr || !is_this_program(found)) {
      if (run.tracing) find_file_set_debug(1);
      return found;
    }
    // `found` is the first entry of `rest` whose prefix followed by the
    // name makes it (find_a_file() joins them with nothing between).
    const size_t prefix_len = strlen(found) - name_len;
    const prefix_entry *e = rest.entries;
    while (strlen(e->prefix) != prefix_len || memcmp(e->prefix, found, prefix_len) != 0)
      e = e->next;
    free(found);
    rest.entries = e->next;
    find_file_set_debug(0);
  }
}

// The plug-in first: without it the tool is not looked for. The plain tool
// name is looked for in the install directories only, the target-prefixed
// one along PATH only.
void find_plugin_and_tool() {
  run.plugin_path = find_a_file(&run.target_prefixes, kPluginName, 4);
  if (run.tracing)
    trace_search(&run.target_prefixes, kPluginName, 4, run.plugin_path);
  run.plugin_path = explicit_path(run.plugin_path);
  if (run.plugin_path == nullptr) {
    fprintf(stderr, "%s: Cannot find plugin '%s'\n", run.self, kPluginName);
    exit(1);
  }
  run.tool_path = find_tool(&run.target_prefixes, wrapper_self.tool);
  if (run.tracing)
    trace_search(&run.target_prefixes, wrapper_self.tool, 1, run.tool_path);
  if (run.tool_path == nullptr) {
    run.prefixed_tool =
        concat(BUILD_TARGET_TRIPLE, "-", wrapper_self.tool, nullptr);
    run.tool_path = find_tool(&run.path_prefixes, run.prefixed_tool);
    if (run.tracing)
      trace_search(&run.path_prefixes, run.prefixed_tool, 1, run.tool_path);
    if (run.tool_path == nullptr) {
      fprintf(stderr, "%s: Cannot find binary '%s'\n", run.self,
              run.prefixed_tool);
      exit(1);
    }
  }
  run.tool_path = explicit_path(run.tool_path);
}

// ---- The tool's argument vector -------------------------------------------

// ar's traditional dashless key letters belong first on its command line;
// with "--plugin" in front of them a dash makes them an ordinary option,
// read wherever it stands. Two first arguments keep their form: an empty
// one, which ar rejects at once (a lone "-" sends ar into an endless
// loop), and "@file", a response file that ar expands itself ("-@file" is
// an invalid option).
bool wants_dash(const char *first) {
  return first[0] != '-' && first[0] != '\0' && first[0] != '@';
}

// argv holds n elements after the -B option left it. The vector gets n + 4
// entries: tool path, "--plugin", plug-in, the n - 1 user arguments, and
// nulls after them. Without user arguments, a personality that asks for it
// (ranlib's) gets the tool path alone, so that the tool prints its usage
// and fails as it does when run by hand.
void build_tool_argv(char **argv, int n) {
  run.tool_argv = static_cast<char **>(xcalloc(n + 4, sizeof(char *)));
  run.tool_argv[0] = run.tool_path;
  if (n <= 1 && wrapper_self.bare_without_arguments) return;
  run.tool_argv[1] = const_cast<char *>("--plugin");
  run.tool_argv[2] = run.plugin_path;
  if (wrapper_self.leading_dash && n > 1 && wants_dash(argv[1]))
    argv[1] = run.dashed_first = concat("-", argv[1], nullptr);
  for (int i = 1; i < n; ++i) run.tool_argv[i + 2] = argv[i];
}

// ---- Running the tool ------------------------------------------------------

// Our exit status for the tool's status word: its exit code, or 1 with a
// line on standard error when a signal ended it, or 1 for a stopped child.
int exit_status(int status) {
  if (status == 0) return 0;
  int sig = status & 0x7f;
  if (sig == 0) return (status >> 8) & 0xff;
  if (sig != 0x7f) {
    fprintf(stderr, "%s terminated with signal %d [%s]%s\n", run.tool_path,
            sig, strsignal(sig), (status & 0x80) != 0 ? ", core dumped" : "");
  }
  return 1;  // killed, or stopped
}

// A SIGCHLD that this program was started with ignored (exec keeps
// SIG_IGN; some supervisors and runtimes leave it so) makes the kernel
// reap the tool by itself: the wait for it then fails and the tool's
// status is lost. The default action is put back; no handler is
// installed, and the tool starts with SIGCHLD at its default, as ar, nm
// and ranlib expect. Any other disposition is left as it is.
void restore_default_sigchld() {
  struct sigaction current = {};
  sigaction(SIGCHLD, nullptr, &current);  // a query; SIGCHLD is valid
  if (current.sa_handler == SIG_IGN) signal(SIGCHLD, SIG_DFL);
}

// The tool learns how many wrappers run above it (check_nesting()): one
// digit, since run.depth stays below kMaxDepth. The entry takes the place
// of the variable's first entry in the environment, or is added behind the
// last one in a copy of the array; getenv() finds the first entry, as the
// tool will. putenv() would do the same, but costs the untraced run the
// pages of glibc's environment code (about 36 KiB of peak memory in the
// static program), and formatting the entry those of printf.
static_assert(kMaxDepth <= 9, "the depth given to the tool is one digit");
char depth_entry[] = "KILN_WRAPPER_DEPTH=0";

void set_depth_for_tool() {
  depth_entry[sizeof depth_entry - 2] = static_cast<char>('0' + run.depth + 1);
  constexpr size_t kNameAndSign = sizeof kDepthVariable;  // "NAME="
  size_t n = 0;
  if (environ != nullptr) {
    for (; environ[n] != nullptr; ++n) {
      if (strncmp(environ[n], depth_entry, kNameAndSign) == 0) {
        environ[n] = depth_entry;
        return;
      }
    }
  }
  char **grown = static_cast<char **>(xcalloc(n + 2, sizeof(char *)));
  if (n > 0) memcpy(grown, environ, n * sizeof(char *));
  grown[n] = depth_entry;
  environ = grown;
}

int run_tool() {
  restore_default_sigchld();
  set_depth_for_tool();
  run.run_name = concat("kiln-", run.tool_path, nullptr);
  if (run.tracing) trace_command(run.tool_argv);
  int status = 0;
  int err = 0;  // not shown: the message names the call that failed
  const char *msg = pex_one(PEX_FINAL | PEX_PATH_SEARCH, run.tool_path,
                            run.tool_argv, run.run_name, nullptr, nullptr,
                            &status, &err);
  if (msg != nullptr) {
    fprintf(stderr, "Error running %s: %s\n", run.tool_path, msg);
    return 1;
  }
  return exit_status(status);
}

}  // namespace

int main(int argc, char **argv) {
  // A caller may pass no argv[0] at all (Linux 5.18 and later then supply
  // an empty one): the messages use the build name instead of printing
  // nothing before the colon.
  run.self = (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0')
                 ? argv[0]
                 : wrapper_self.name;
  int n = argc > 0 ? argc : 0;

  find_directories(argc > 0 ? argv[0] : nullptr);
  take_b_option(argv, &n);
  find_plugin_and_tool();
  build_tool_argv(argv, n);
  return run_tool();
}
