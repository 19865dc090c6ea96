// wrapper_bench.cc - what kiln-ar costs on top of the tool it runs.
//
// In one run, alternating case by case in every round, it starts:
//   a  kiln-ar (static and dynamic builds)  kiln-ar t x.a
//   b  the bare launcher (static, dynamic)  launcher TOOL --plugin PLUGIN -t x.a
//   c  a two-line shell script              script -t x.a
//   d  the tool itself                      TOOL --plugin PLUGIN -t x.a
//   e  kiln-ar hardened, static, not PIE    kiln-ar t x.a
//   f  kiln-ar without hardening flags      kiln-ar t x.a
//   g  the launcher without hardening flags launcher TOOL --plugin PLUGIN -t x.a
// (a and b get the build's hardening flags; e, f and g show what the
// hardening and the position-independent static link cost, against the
// floor of an unhardened static launcher.)
// with TOOL and PLUGIN the very paths that kiln-ar finds, so every case runs
// the same tool with the same arguments. Sets of these cases: a tiny static
// tool that does nothing (the wrapper's own cost shows), the host's real ar
// on a small archive with a stub plug-in, and, with LLVM's gold plug-in as
// PLUGIN and isolated copies of the host's ar, nm and ranlib as the tools,
// "ar t" on an archive of 15 LTO objects and "ar rcs" writing that archive
// (the plug-in loaded and reading every member). A last set builds a small
// client project from clean with clang -flto, once through kiln-ar, kiln-nm
// and kiln-ranlib, once through two-line shell scripts, once through the
// launcher, and twice with
// AR="ar --plugin PLUGIN" (and NM, RANLIB alike; the second time shows how
// far two runs of one build differ).
//
// Each child is started with fork + execve and reaped with wait4; wall time
// is taken around the whole (CLOCK_MONOTONIC), peak resident memory is the
// ru_maxrss that wait4 reports, CPU time is its user + system time (the
// child and its own children: wrapper plus tool). Linux carries the peak of the memory image
// a process had before execve into ru_maxrss, so the harness keeps its own
// writable memory small (samples go to a file, not to arrays) and prints
// that floor: a fork of the harness that exits at once. Work that resets a
// case's state (removing the archive, a fresh copy of the project) runs
// before the timed start.
//
// Usage: wrapper_bench [rounds-tiny [rounds-ar [rounds-create [rounds-build]]]]
//        (defaults 2000, 300, 200 and 30)

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const std::string kTriple = BENCH_TRIPLE;

struct Case {
  const char *label;
  std::vector<std::string> argv;  // argv[0] is also the file executed
  std::string before = {};        // shell command run before each (untimed)
};

int devnull = -1;
FILE *samples = nullptr;  // per sample: set, case, round, wall ns, maxrss KiB, cpu us

bool sh(const std::string &cmd) { return system(cmd.c_str()) == 0; }

void copy_exec(const std::string &from, const std::string &to) {
  // rm first: the copy replaces the name, it never writes through a link.
  if (!sh("rm -f '" + to + "' && cp -L '" + from + "' '" + to + "' && chmod 755 '" + to + "'")) {
    fprintf(stderr, "wrapper_bench: cannot copy %s\n", from.c_str());
    exit(2);
  }
}

// Run one case; returns false when it did not exit with 0.
bool run_once(const Case &c, long *ns, long *maxrss, long *cpu_us) {
  if (!c.before.empty() && !sh(c.before)) {
    fprintf(stderr, "wrapper_bench: %s: '%s' failed\n", c.label, c.before.c_str());
    exit(2);
  }
  std::vector<char *> argv;
  for (auto &a : c.argv) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  static char *const envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  int status = 0;
  rusage ru;
  wait4(pid, &status, 0, &ru);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  *ns = (t1.tv_sec - t0.tv_sec) * 1000000000L + (t1.tv_nsec - t0.tv_nsec);
  *maxrss = ru.ru_maxrss;
  *cpu_us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000L + ru.ru_utime.tv_usec +
            ru.ru_stime.tv_usec;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long floor_rss() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status;
  rusage ru;
  wait4(pid, &status, 0, &ru);
  return ru.ru_maxrss;
}

struct Stats {
  double median_us = 0, mean_us = 0, p10_us = 0, p90_us = 0, cpu_us = 0;
  long rss_kib = 0;
  std::vector<long> ns_by_round;  // wall time of each round, in round order
};

double pct(std::vector<long> &v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))] / 1000.0;
}

// Runs every case once per round, in an order that rotates, and prints a
// table with ratios against the case base[k] for case k.
std::vector<Stats> measure(int set, const char *title, std::vector<Case> &cases, int rounds,
                           const std::vector<size_t> &base, int warm_rounds) {
  for (int warm = 0; warm < warm_rounds; ++warm)
    for (auto &c : cases) {
      long ns, rss, cpu;
      if (!run_once(c, &ns, &rss, &cpu)) {
        fprintf(stderr, "wrapper_bench: case %s failed\n", c.label);
        exit(1);
      }
    }
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < cases.size(); ++k) {
      // Rotate the order so that no case always follows the same one.
      size_t i = (k + static_cast<size_t>(r)) % cases.size();
      long ns, rss, cpu;
      if (!run_once(cases[i], &ns, &rss, &cpu)) {
        fprintf(stderr, "wrapper_bench: case %s failed\n", cases[i].label);
        exit(1);
      }
      fprintf(samples, "%d %zu %d %ld %ld %ld\n", set, i, r, ns, rss, cpu);
    }
  fflush(samples);

  std::vector<std::vector<long>> ns(cases.size()), rss(cases.size()), cpu(cases.size());
  std::vector<Stats> st(cases.size());
  for (auto &x : st) x.ns_by_round.assign(static_cast<size_t>(rounds), 0);
  rewind(samples);
  int s, round;
  size_t i;
  long n, m, u;
  while (fscanf(samples, "%d %zu %d %ld %ld %ld", &s, &i, &round, &n, &m, &u) == 6)
    if (s == set) {
      ns[i].push_back(n);
      rss[i].push_back(m);
      cpu[i].push_back(u);
      st[i].ns_by_round[static_cast<size_t>(round)] = n;
    }
  fseek(samples, 0, SEEK_END);

  for (size_t k = 0; k < cases.size(); ++k) {
    double sum = 0;
    for (long v : ns[k]) sum += v;
    st[k].mean_us = sum / ns[k].size() / 1000.0;
    st[k].p10_us = pct(ns[k], 0.10);
    st[k].median_us = pct(ns[k], 0.50);
    st[k].p90_us = pct(ns[k], 0.90);
    std::sort(rss[k].begin(), rss[k].end());
    st[k].rss_kib = rss[k][rss[k].size() / 2];
    st[k].cpu_us = pct(cpu[k], 0.50) * 1000.0;
  }
  printf("\n%s (%d rounds)\n", title, rounds);
  printf("%-24s %9s %9s %9s %9s %9s %9s %7s %7s %7s\n", "case", "median", "mean", "p10", "p90",
         "cpu", "maxrss", "wall/b", "cpu/b", "rss/b");
  printf("%-24s %9s %9s %9s %9s %9s %9s\n", "", "us", "us", "us", "us", "us", "KiB");
  for (size_t k = 0; k < cases.size(); ++k) {
    const Stats &b = st[base[k]];
    printf("%-24s %9.1f %9.1f %9.1f %9.1f %9.0f %9ld %7.3f %7.3f %7.3f\n", cases[k].label,
           st[k].median_us, st[k].mean_us, st[k].p10_us, st[k].p90_us, st[k].cpu_us,
           st[k].rss_kib, st[k].median_us / b.median_us, st[k].cpu_us / b.cpu_us,
           double(st[k].rss_kib) / b.rss_kib);
  }
  return st;
}

// Case i over case j round by round: both ran within the same round, close
// in time, so the ratio is the least disturbed by the load on the machine.
// Prints the median and the quartiles of the per-round ratios.
void print_paired(const char *what, const std::vector<Stats> &st, size_t i, size_t j) {
  std::vector<double> ratios;
  for (size_t r = 0; r < st[i].ns_by_round.size(); ++r)
    ratios.push_back(double(st[i].ns_by_round[r]) / double(st[j].ns_by_round[r]));
  std::sort(ratios.begin(), ratios.end());
  auto q = [&](double p) { return ratios[static_cast<size_t>(p * (ratios.size() - 1))]; };
  printf("%s wall per round: median %.3f, quartiles %.3f-%.3f\n", what, q(0.5), q(0.25),
         q(0.75));
}

// The six cases a, a', b, b', c, d: ratios against the launcher of the same
// link mode (dynamic for the dynamic wrapper, static for everything else).
// The sets that also hold e, f, g (hardening variants) compare those with
// the static launcher too.
const std::vector<size_t> kSixBases = {2, 3, 2, 3, 2, 2};

void measure_six(int set, const std::string &title, std::vector<Case> &cases, int rounds) {
  std::vector<size_t> bases = kSixBases;
  bases.resize(cases.size(), 2);
  auto st = measure(set, title.c_str(), cases, rounds, bases, 20);
  printf("a/b static  wall %.3f (mean %.3f)  maxrss %.3f\n", st[0].median_us / st[2].median_us,
         st[0].mean_us / st[2].mean_us, double(st[0].rss_kib) / st[2].rss_kib);
  printf("a/b dynamic wall %.3f (mean %.3f)  maxrss %.3f\n", st[1].median_us / st[3].median_us,
         st[1].mean_us / st[3].mean_us, double(st[1].rss_kib) / st[3].rss_kib);
  printf("a(static)/c wall %.3f   a(static)/d wall %.3f (mean %.3f)\n",
         st[0].median_us / st[4].median_us, st[0].median_us / st[5].median_us,
         st[0].mean_us / st[5].mean_us);
  print_paired("a/b static ", st, 0, 2);
  print_paired("a(static)/c", st, 0, 4);
  print_paired("a(static)/d", st, 0, 5);
  if (st.size() < 9) return;
  // Against the unhardened static launcher, the floor of any wrapper.
  const Stats &g = st[8];
  printf("against g: a wall %.3f (mean %.3f) cpu %.3f maxrss %.3f;  e wall %.3f;  f wall %.3f;"
         "  b wall %.3f\n",
         st[0].median_us / g.median_us, st[0].mean_us / g.mean_us, st[0].cpu_us / g.cpu_us,
         double(st[0].rss_kib) / g.rss_kib, st[6].median_us / g.median_us,
         st[7].median_us / g.median_us, st[2].median_us / g.median_us);
  print_paired("a/g        ", st, 0, 8);
}

// Whether an archive has an index: its first member is named "/".
bool has_index(const std::string &archive) {
  char head[10] = {};
  FILE *f = fopen(archive.c_str(), "rb");
  if (f == nullptr) return false;
  size_t got = fread(head, 1, sizeof head, f);
  fclose(f);
  return got == sizeof head && memcmp(head, "!<arch>\n/ ", 10) == 0;
}

std::string join(const std::vector<std::string> &v) {
  std::string out;
  for (auto &x : v) out += (out.empty() ? "" : " ") + ("'" + x + "'");
  return out;
}

// One C file of a dozen small functions, different in every unit.
void write_unit(const std::string &path, int k) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) exit(2);
  fprintf(f, "static int mix(int x) { return (x * %d + 7) ^ (x >> %d); }\n", 31 + k, 1 + k % 5);
  fprintf(f, "int unit%d_table[64] = {%d, %d, %d};\n", k, k, 2 * k, 3 * k);
  for (int j = 0; j < 12; ++j) {
    fprintf(f,
            "int unit%d_f%d(const int *v, int n) {\n"
            "  int s = %d;\n"
            "  for (int i = 0; i < n; ++i) s += mix(v[i] + unit%d_table[(i + %d) & 63]);\n"
            "  return s;\n"
            "}\n",
            k, j, j, k, j);
  }
  fclose(f);
}

// The sets with LLVM's gold plug-in; false when clang or the plug-in is
// missing or the copies of the host's tools are not isolated.
bool measure_lto(const std::string &tmp, const std::string &root, const std::string &tool,
                 const std::string &plugin, const std::string &plugdir,
                 const std::string &tooldir, int rounds_ar, int rounds_create,
                 int rounds_build) {
  const std::string lto_plugin = BENCH_LTO_PLUGIN;
  if (access(lto_plugin.c_str(), R_OK) != 0 || access("/usr/bin/clang", X_OK) != 0) {
    printf("\n(no /usr/bin/clang or no %s: the sets with the real plug-in are skipped; "
           "bash scripts/setup.sh lto installs them)\n",
           lto_plugin.c_str());
    return false;
  }
  // Isolated copies: binutils would load by itself every plug-in in
  // <prefix>/lib/bfd-plugins; beside the copies there is none.
  for (const char *t : {"ar", "nm", "ranlib"}) {
    unlink((tooldir + "/" + t).c_str());
    copy_exec("/usr/bin/" + kTriple + "-" + t, tooldir + "/" + t);
  }
  unlink((plugdir + "/libkeel_plugin.so").c_str());
  if (symlink(lto_plugin.c_str(), (plugdir + "/libkeel_plugin.so").c_str()) != 0) return false;

  const std::string lto = tmp + "/lto";
  std::vector<std::string> objects;
  sh("mkdir -p '" + lto + "'");
  for (int k = 1; k <= 15; ++k) {
    const std::string c = lto + "/unit" + std::to_string(k) + ".c";
    const std::string o = lto + "/unit" + std::to_string(k) + ".o";
    write_unit(c, k);
    if (!sh("/usr/bin/clang -O2 -flto -c -o '" + o + "' '" + c + "'")) return false;
    objects.push_back(o);
  }
  const std::string plain = lto + "/plain.a", archive = lto + "/lto.a";
  sh("cd '" + lto + "' && '" + tool + "' rc '" + plain + "' " + join(objects) + " && '" + tool +
     "' --plugin '" + plugin + "' rc '" + archive + "' " + join(objects));
  if (has_index(plain) || !has_index(archive)) {
    fprintf(stderr,
            "wrapper_bench: the copy of ar wrote %s index without the plug-in and %s with it; "
            "the real plug-in sets would measure nothing\n",
            has_index(plain) ? "an" : "no", has_index(archive) ? "one" : "none");
    return false;
  }
  printf("\nLTO objects: 15 (clang -O2 -flto), archive %s; plug-in %s;\n"
         "tools: copies of /usr/bin/%s-ar, -nm, -ranlib in T/bin/ (no index without "
         "the plug-in: checked)\n",
         archive.c_str(), lto_plugin.c_str(), kTriple.c_str());

  auto six = [&](const std::vector<std::string> &args_wrapper,
                 const std::vector<std::string> &args_tool, const std::string &before) {
    auto with = [](std::vector<std::string> head, const std::vector<std::string> &tail) {
      head.insert(head.end(), tail.begin(), tail.end());
      return head;
    };
    return std::vector<Case>{
        {"a  kiln-ar (static)", with({root + "/bin/kiln-ar"}, args_wrapper), before},
        {"a' kiln-ar (dynamic)", with({root + "/bin/kiln-ar.dyn"}, args_wrapper), before},
        {"b  launcher (static)", with({BENCH_LAUNCHER_STATIC, tool, "--plugin", plugin}, args_tool),
         before},
        {"b' launcher (dynamic)",
         with({BENCH_LAUNCHER_DYNAMIC, tool, "--plugin", plugin}, args_tool), before},
        {"c  two-line sh script", with({root + "/sh-wrapper"}, args_tool), before},
        {"d  tool directly", with({tool, "--plugin", plugin}, args_tool), before},
    };
  };

  auto listing = six({"t", archive}, {"-t", archive}, "");
  measure_six(2, "ar t on the archive of 15 LTO objects, LLVMgold.so as the plug-in", listing,
              rounds_ar);

  const std::string created = lto + "/new.a";
  std::vector<std::string> wrapper_args = {"rcs", created}, tool_args = {"-rcs", created};
  wrapper_args.insert(wrapper_args.end(), objects.begin(), objects.end());
  tool_args.insert(tool_args.end(), objects.begin(), objects.end());
  auto creating = six(wrapper_args, tool_args, "rm -f '" + created + "'");
  measure_six(3, "ar rcs: a new archive of the 15 LTO objects (the plug-in reads each)", creating,
              rounds_create);
  if (!has_index(created)) {
    fprintf(stderr, "wrapper_bench: the archive written last has no index\n");
    return false;
  }

  // A clean build of the plain-make client project: a fresh copy of its
  // sources before every run.
  const std::string client = BENCH_CLIENT_DIR, proj = tmp + "/client";
  const std::string fresh = "rm -rf '" + proj + "' && cp -r '" + client + "' '" + proj + "'";
  const std::string kiln_bin = root + "/bin/";
  copy_exec(BENCH_KILN_NM, kiln_bin + "kiln-nm");
  copy_exec(BENCH_KILN_RANLIB, kiln_bin + "kiln-ranlib");
  // Two-line scripts for nm and ranlib too (the one for ar exists).
  for (const char *t : {"nm", "ranlib"}) {
    const std::string script = root + "/sh-wrapper-" + t;
    FILE *f = fopen(script.c_str(), "w");
    if (f == nullptr) return false;
    fprintf(f, "#!/bin/sh\nexec '%s/%s' --plugin '%s' \"$@\"\n", tooldir.c_str(), t,
            plugin.c_str());
    fclose(f);
    chmod(script.c_str(), 0755);
  }
  auto make = [&](const std::string &ar, const std::string &nm, const std::string &ranlib) {
    return std::vector<std::string>{
        "/usr/bin/make",
        "-C",
        proj,
        "-f",
        "plain.mk",
        "CC=/usr/bin/clang",
        "CFLAGS=-O2 -flto -fuse-ld=gold -Wno-unused-command-line-argument",
        "AR=" + ar,
        "NM=" + nm,
        "RANLIB=" + ranlib};
  };
  const std::string with_plugin = " --plugin " + plugin;
  std::vector<Case> builds = {
      {"w  kiln-ar, -nm, -ranlib",
       make(kiln_bin + "kiln-ar", kiln_bin + "kiln-nm", kiln_bin + "kiln-ranlib"), fresh},
      {"s  two-line sh scripts",
       make(root + "/sh-wrapper", root + "/sh-wrapper-nm", root + "/sh-wrapper-ranlib"), fresh},
      {"l  launcher + tools",
       make(std::string(BENCH_LAUNCHER_STATIC) + " " + tool + with_plugin,
            std::string(BENCH_LAUNCHER_STATIC) + " " + tooldir + "/nm" + with_plugin,
            std::string(BENCH_LAUNCHER_STATIC) + " " + tooldir + "/ranlib" + with_plugin),
       fresh},
      {"p  tools --plugin P",
       make(tool + with_plugin, tooldir + "/nm" + with_plugin, tooldir + "/ranlib" + with_plugin),
       fresh},
      // The same build again: how far two runs of one build differ here.
      {"p' the same again",
       make(tool + with_plugin, tooldir + "/nm" + with_plugin, tooldir + "/ranlib" + with_plugin),
       fresh},
  };
  // Without the plug-in the same build must fail at the link, or the set
  // would not measure a build that needs it.
  Case plain_build = {"plain tools", make(tool, tooldir + "/nm", tooldir + "/ranlib"), fresh};
  long ns, rss, cpu;
  if (run_once(plain_build, &ns, &rss, &cpu)) {
    fprintf(stderr, "wrapper_bench: the client project built with the plain tools\n");
    return false;
  }
  auto st = measure(4, "Clean build of the plain-make client (clang -O2 -flto, gold, serial make)",
                    builds, rounds_build, {3, 3, 3, 3, 3}, 2);
  // Cases: 0 w, 1 s, 2 l, 3 p, 4 p'.
  printf("w/p wall: medians %.3f, means %.3f; CPU: medians %.3f\n",
         st[0].median_us / st[3].median_us, st[0].mean_us / st[3].mean_us,
         st[0].cpu_us / st[3].cpu_us);
  printf("w/l wall: medians %.3f, means %.3f; CPU: medians %.3f\n",
         st[0].median_us / st[2].median_us, st[0].mean_us / st[2].mean_us,
         st[0].cpu_us / st[2].cpu_us);
  printf("p'/p wall: medians %.3f, means %.3f; CPU: medians %.3f (the same build twice)\n",
         st[4].median_us / st[3].median_us, st[4].mean_us / st[3].mean_us,
         st[4].cpu_us / st[3].cpu_us);
  print_paired("w/p ", st, 0, 3);
  print_paired("w/l ", st, 0, 2);
  print_paired("w/s ", st, 0, 1);
  print_paired("l/p ", st, 2, 3);
  print_paired("s/p ", st, 1, 3);
  print_paired("p'/p", st, 4, 3);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds_tiny = argc > 1 ? atoi(argv[1]) : 2000;
  int rounds_ar = argc > 2 ? atoi(argv[2]) : 300;
  int rounds_create = argc > 3 ? atoi(argv[3]) : 200;
  int rounds_build = argc > 4 ? atoi(argv[4]) : 30;
  devnull = open("/dev/null", O_RDWR | O_CLOEXEC);

  char dir[] = "/tmp/kiln-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  const std::string tmp = dir;
  const std::string root = tmp + "/tc";
  const std::string libdir = root + "/lib/kiln/" + kTriple + "/8";
  const std::string plugdir = root + "/libexec/kiln/" + kTriple + "/8";
  const std::string tooldir = root + "/" + kTriple + "/bin";
  if (!sh("mkdir -p '" + root + "/bin' '" + libdir + "' '" + plugdir + "' '" + tooldir + "'"))
    return 2;
  copy_exec(BENCH_WRAPPER_STATIC, root + "/bin/kiln-ar");
  copy_exec(BENCH_WRAPPER_DYNAMIC, root + "/bin/kiln-ar.dyn");
  copy_exec(BENCH_WRAPPER_NOPIE, root + "/bin/kiln-ar.nopie");
  copy_exec(BENCH_WRAPPER_PLAIN, root + "/bin/kiln-ar.plain");
  copy_exec(BENCH_PLUGIN, plugdir + "/libkeel_plugin.so");
  copy_exec(BENCH_TINY_TOOL, tooldir + "/ar");
  // The paths exactly as kiln-ar builds them.
  const std::string tool = root + "/bin/../lib/kiln/" + kTriple + "/8/../../../../" + kTriple +
                           "/bin/ar";
  const std::string plugin = root + "/bin/../libexec/kiln/" + kTriple + "/8/libkeel_plugin.so";
  {
    FILE *f = fopen((root + "/sh-wrapper").c_str(), "w");
    fprintf(f, "#!/bin/sh\nexec '%s' --plugin '%s' \"$@\"\n", tool.c_str(), plugin.c_str());
    fclose(f);
    chmod((root + "/sh-wrapper").c_str(), 0755);
  }
  const std::string archive = tmp + "/x.a";
  if (!sh("cd '" + tmp + "' && printf 'one\\n' >m1.txt && printf 'two\\n' >m2.txt && "
          "ar rc x.a m1.txt m2.txt"))
    return 2;
  samples = tmpfile();

  auto cases = [&]() {
    return std::vector<Case>{
        {"a  kiln-ar (static)", {root + "/bin/kiln-ar", "t", archive}},
        {"a' kiln-ar (dynamic)", {root + "/bin/kiln-ar.dyn", "t", archive}},
        {"b  launcher (static)", {BENCH_LAUNCHER_STATIC, tool, "--plugin", plugin, "-t", archive}},
        {"b' launcher (dynamic)", {BENCH_LAUNCHER_DYNAMIC, tool, "--plugin", plugin, "-t", archive}},
        {"c  two-line sh script", {root + "/sh-wrapper", "-t", archive}},
        {"d  tool directly", {tool, "--plugin", plugin, "-t", archive}},
        {"e  kiln-ar (static,nopie)", {root + "/bin/kiln-ar.nopie", "t", archive}},
        {"f  kiln-ar (unhardened)", {root + "/bin/kiln-ar.plain", "t", archive}},
        {"g  launcher (unhardened)", {BENCH_LAUNCHER_PLAIN, tool, "--plugin", plugin, "-t", archive}},
    };
  };

  printf("Method (docs/bench-wrapper.md): every case of a set runs once a round, in an order\n"
         "that rotates; wall = fork to wait4, CPU = user + system time and maxrss = peak\n"
         "resident memory from wait4 (the child and its children); medians over the rounds.\n"
         "Ratios x/b: against the launcher of the same link mode (a/b: kiln-ar against the\n"
         "least a program can do to run the tool); per round: the ratio of two cases run in\n"
         "the same round, median and quartiles over the rounds.\n");
  printf("harness floor (fork + _exit): maxrss %ld KiB\n", floor_rss());
  auto tiny = cases();
  measure_six(0, "Tiny static tool", tiny, rounds_tiny);

  const std::string real_ar = "/usr/bin/" + kTriple + "-ar";
  unlink((tooldir + "/ar").c_str());
  if (access(real_ar.c_str(), X_OK) == 0) {
    // A copy: the host's ar in /usr/bin would load the plug-ins in
    // /usr/lib/bfd-plugins by itself whenever it reads a member.
    copy_exec(real_ar, tooldir + "/ar");
    auto real = cases();
    measure_six(1, "Host ar t on a small archive (" + real_ar + ")", real, rounds_ar);
  } else {
    printf("\n(no %s: real-ar set skipped)\n", real_ar.c_str());
  }
  measure_lto(tmp, root, tool, plugin, plugdir, tooldir, rounds_ar, rounds_create, rounds_build);
  fclose(samples);
  sh("rm -rf '" + tmp + "'");
  return 0;
}
