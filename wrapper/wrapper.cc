// wrapper.cc - entry of kiln-ar, kiln-nm and kiln-ranlib.
//
// One source, built three times. The build supplies the personality:
//   WRAPPER_NAME          "kiln-ar", "kiln-nm" or "kiln-ranlib"
//   WRAPPED_TOOL          "ar", "nm" or "ranlib"
//   WRAPPER_LEADING_DASH  1 in kiln-ar (put "-" before a first argument
//                         that lacks one), 0 elsewhere
// and the install layout: INSTALL_BINDIR, INSTALL_LIBDIR,
// INSTALL_LIBEXECDIR, BUILD_TARGET_TRIPLE, BUILD_TARGET_VERSION.
//
// A run: find the install directories relative to where this program
// really lies, take the optional -B prefix off the command line, find
// libkeel_plugin.so and the tool, run the tool with "--plugin <path>" in
// front of the user's arguments, and exit with the tool's exit status.
// Everything this program prints goes to standard error; it writes nothing
// to standard output and opens no descriptor, so the tool inherits exactly
// the descriptors the wrapper was started with.
//
// Nothing is freed: every text lives until the process exits. The texts
// are kept in `run` (program-wide) rather than in locals so that they stay
// reachable to the end, which keeps leak checkers quiet without free().

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pex/pex.h"
#include "relocate/relocate.h"
#include "search/search.h"
#include "support/support.h"

#if !defined(WRAPPER_NAME) || !defined(WRAPPED_TOOL) || \
    !defined(WRAPPER_LEADING_DASH)
#error "the build must define WRAPPER_NAME, WRAPPED_TOOL, WRAPPER_LEADING_DASH"
#endif
#if !defined(INSTALL_BINDIR) || !defined(INSTALL_LIBDIR) || \
    !defined(INSTALL_LIBEXECDIR) || !defined(BUILD_TARGET_TRIPLE) || \
    !defined(BUILD_TARGET_VERSION)
#error "the build must define the install layout"
#endif

namespace {

constexpr char kPluginName[] = "libkeel_plugin.so";
constexpr char kUsage[] = "Usage: kiln-ar [-B prefix] ar arguments ...\n";
// From <libdir>/<triple>/<version>/ back to the root of the tree.
constexpr char kUpToRoot[] = "../../../../";

path_prefix target_prefixes;  // install directories: plug-in, plain tool name
path_prefix path_prefixes;    // PATH: the target-prefixed tool name

struct {
  const char *program_path;    // where relocation starts from
  char *relocated_libdir;      // library prefix after relocation
  char *relocated_libexec;     // libexec prefix after relocation
  char *relocated_libexecdir;  // libexec search directory built from it
  char *tool_dir;              // <libdir><triple>/<version>/../../../../<triple>/bin
  char *option_prefix;         // -B value with a '/' added, when one was added
  char *plugin_path;           // as found (made explicit, see below)
  char *prefixed_tool;         // <triple>-<tool>
  char *tool_path;             // as found (made explicit, see below)
  char *dashed_first;          // first argument with its added "-"
  char **tool_argv;            // the tool's argument vector
  char *run_name;              // "kiln-" + tool_path
} run;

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

// `dir` re-expressed relative to where this program lies, or `dir` itself.
// make_relative_prefix() answers with a path relative to the current
// directory when the program's own path names no existing file (a bare
// argv[0] that is not on PATH, say): a guess, and one that would let
// whatever lies next to the current directory supply the tool and the
// plug-in. Only an absolute answer is used.
char *relocated(const char *dir) {
  char *r = make_relative_prefix(run.program_path, INSTALL_BINDIR, dir);
  if (r != nullptr && r[0] != '/') {
    free(r);
    r = nullptr;
  }
  return r != nullptr ? r : const_cast<char *>(dir);
}

// Take element i out of the null-terminated vector `argv` of n elements.
void remove_arg(char **argv, int i, int *n) {
  memmove(&argv[i], &argv[i + 1],
          static_cast<size_t>(*n - i) * sizeof(char *));  // null included
  --*n;
}

}  // namespace

int main(int argc, char **argv) {
  // Messages name the program by argv[0]. A caller may pass no argv[0] at
  // all (Linux 5.18 and later then supply an empty one): the messages use
  // the build name instead of printing nothing before the colon.
  const char *self = (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0')
                         ? argv[0]
                         : WRAPPER_NAME;
  int n = argc > 0 ? argc : 0;

  // Directories and search lists.
  const char *exec_prefix = getenv("KILN_EXEC_PREFIX");
  run.program_path = exec_prefix != nullptr
                         ? concat(exec_prefix, WRAPPER_NAME, nullptr)
                         : (argc > 0 ? argv[0] : nullptr);

  run.relocated_libdir = relocated(INSTALL_LIBDIR);
  run.relocated_libexec = relocated(INSTALL_LIBEXECDIR);

  run.tool_dir = concat(run.relocated_libdir, BUILD_TARGET_TRIPLE, "/",
                        BUILD_TARGET_VERSION, "/", kUpToRoot,
                        BUILD_TARGET_TRIPLE, "/", "bin", nullptr);
  prefix_from_string(run.tool_dir, &target_prefixes);
  run.relocated_libexecdir =
      concat(run.relocated_libexec, BUILD_TARGET_TRIPLE, "/",
             BUILD_TARGET_VERSION, "/", nullptr);
  prefix_from_string(run.relocated_libexecdir, &target_prefixes);
  prefix_from_env("PATH", &path_prefixes);

  // The -B option: only the first argument that starts with it counts.
  for (int i = 1; i < n; ++i) {
    if (strncmp(argv[i], "-B", 2) != 0) continue;
    char *value = argv[i] + 2;  // joined form: -B<prefix>
    remove_arg(argv, i, &n);
    if (*value == '\0') {  // separate form: -B <prefix>
      if (argv[i] == nullptr) {  // "-B" was the last argument
        fwrite(kUsage, 1, sizeof kUsage - 1, stderr);
        exit(1);
      }
      value = argv[i];
      remove_arg(argv, i, &n);
    }
    const char *prefix = value;
    size_t len = strlen(value);
    if (len > 0 && value[len - 1] != '/')
      prefix = run.option_prefix = concat(value, "/", nullptr);
    add_prefix_begin(&path_prefixes, prefix);
    add_prefix_begin(&target_prefixes, prefix);
    break;
  }

  // Plug-in and tool.
  run.plugin_path =
      explicit_path(find_a_file(&target_prefixes, kPluginName, 4));
  if (run.plugin_path == nullptr) {
    fprintf(stderr, "%s: Cannot find plugin '%s'\n", self, kPluginName);
    exit(1);
  }
  run.tool_path = find_a_file(&target_prefixes, WRAPPED_TOOL, 1);
  if (run.tool_path == nullptr) {
    run.prefixed_tool = concat(BUILD_TARGET_TRIPLE, "-", WRAPPED_TOOL, nullptr);
    run.tool_path = find_a_file(&path_prefixes, run.prefixed_tool, 1);
    if (run.tool_path == nullptr) {
      fprintf(stderr, "%s: Cannot find binary '%s'\n", self,
              run.prefixed_tool);
      exit(1);
    }
  }
  run.tool_path = explicit_path(run.tool_path);

  // The tool's argument vector: path, --plugin, plug-in, user arguments.
  // n + 4 entries, the last ones null.
  run.tool_argv = static_cast<char **>(xcalloc(n + 4, sizeof(char *)));
  run.tool_argv[0] = run.tool_path;
  run.tool_argv[1] = const_cast<char *>("--plugin");
  run.tool_argv[2] = run.plugin_path;
  // ar's traditional dashless key letters belong first on its command
  // line; with "--plugin" in front of them the dash makes them an ordinary
  // option, read wherever it stands.
  if (WRAPPER_LEADING_DASH && n > 1 && argv[1][0] != '-')
    argv[1] = run.dashed_first = concat("-", argv[1], nullptr);
  for (int i = 1; i < n; ++i) run.tool_argv[i + 2] = argv[i];

  // Run it and pass its status on.
  run.run_name = concat("kiln-", run.tool_path, nullptr);
  int status = 0;
  int err = 0;
  const char *msg = pex_one(PEX_FINAL | PEX_PATH_SEARCH, run.tool_path,
                            run.tool_argv, run.run_name, nullptr, nullptr,
                            &status, &err);
  if (msg != nullptr) {
    fprintf(stderr, "Error running %s: %s\n", run.tool_path, msg);
    return 1;
  }
  if (status == 0) return 0;
  int sig = status & 0x7f;
  if (sig == 0) return (status >> 8) & 0xff;
  if (sig != 0x7f) {
    fprintf(stderr, "%s terminated with signal %d [%s]%s\n", run.tool_path,
            sig, strsignal(sig), (status & 0x80) != 0 ? ", core dumped" : "");
  }
  return 1;  // killed, or stopped
}
