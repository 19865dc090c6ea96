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
// the same tool with the same arguments. Two sets: a tiny static tool that
// does nothing (the wrapper's own cost shows), and the host's real ar on a
// small archive with a stub plug-in.
//
// Each child is started with fork + execve and reaped with wait4; wall time
// is taken around the whole (CLOCK_MONOTONIC), peak resident memory is the
// ru_maxrss that wait4 reports, CPU time is its user + system time (the
// child and its own children: wrapper plus tool). Linux carries the peak of the memory image
// a process had before execve into ru_maxrss, so the harness keeps its own
// writable memory small (samples go to a file, not to arrays) and prints
// that floor: a fork of the harness that exits at once.
//
// Usage: wrapper_bench [rounds-tiny [rounds-ar]]   (defaults 2000 and 300)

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
};

int devnull = -1;
FILE *samples = nullptr;  // per sample: set, case, wall ns, maxrss KiB, cpu us

bool sh(const std::string &cmd) { return system(cmd.c_str()) == 0; }

void copy_exec(const std::string &from, const std::string &to) {
  if (!sh("cp '" + from + "' '" + to + "' && chmod 755 '" + to + "'")) {
    fprintf(stderr, "wrapper_bench: cannot copy %s\n", from.c_str());
    exit(2);
  }
}

// Run one case; returns false when it did not exit with 0.
bool run_once(const Case &c, long *ns, long *maxrss, long *cpu_us) {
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
};

double pct(std::vector<long> &v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))] / 1000.0;
}

void measure(int set, const char *title, std::vector<Case> &cases, int rounds) {
  for (int warm = 0; warm < 20; ++warm)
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
      run_once(cases[i], &ns, &rss, &cpu);
      fprintf(samples, "%d %zu %ld %ld %ld\n", set, i, ns, rss, cpu);
    }
  fflush(samples);

  std::vector<std::vector<long>> ns(cases.size()), rss(cases.size()), cpu(cases.size());
  rewind(samples);
  int s;
  size_t i;
  long n, m, u;
  while (fscanf(samples, "%d %zu %ld %ld %ld", &s, &i, &n, &m, &u) == 5)
    if (s == set) {
      ns[i].push_back(n);
      rss[i].push_back(m);
      cpu[i].push_back(u);
    }
  fseek(samples, 0, SEEK_END);

  std::vector<Stats> st(cases.size());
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
  // Cases 0/1: kiln-ar static/dynamic; 2/3: launcher static/dynamic;
  // 4/5: script, tool; 6/7: kiln-ar not PIE, unhardened; 8: launcher
  // unhardened.
  printf("\n%s (%d rounds)\n", title, rounds);
  printf("%-24s %9s %9s %9s %9s %9s %9s %7s %7s %7s\n", "case", "median", "mean", "p10", "p90",
         "cpu", "maxrss", "wall/b", "cpu/b", "rss/b");
  printf("%-24s %9s %9s %9s %9s %9s %9s\n", "", "us", "us", "us", "us", "us", "KiB");
  for (size_t k = 0; k < cases.size(); ++k) {
    // Ratios against the launcher of the same link mode (dynamic for the
    // dynamic wrapper, static for everything else).
    const Stats &b = st[k == 1 || k == 3 ? 3 : 2];
    printf("%-24s %9.1f %9.1f %9.1f %9.1f %9.0f %9ld %7.3f %7.3f %7.3f\n", cases[k].label,
           st[k].median_us, st[k].mean_us, st[k].p10_us, st[k].p90_us, st[k].cpu_us,
           st[k].rss_kib, st[k].median_us / b.median_us, st[k].cpu_us / b.cpu_us,
           double(st[k].rss_kib) / b.rss_kib);
  }
  printf("a/b static  wall %.3f (mean %.3f)  maxrss %.3f\n", st[0].median_us / st[2].median_us,
         st[0].mean_us / st[2].mean_us, double(st[0].rss_kib) / st[2].rss_kib);
  printf("a/b dynamic wall %.3f (mean %.3f)  maxrss %.3f\n", st[1].median_us / st[3].median_us,
         st[1].mean_us / st[3].mean_us, double(st[1].rss_kib) / st[3].rss_kib);
  printf("a(static)/c wall %.3f   a(static)/d wall %.3f\n", st[0].median_us / st[4].median_us,
         st[0].median_us / st[5].median_us);
  // Against the unhardened static launcher, the floor of any wrapper.
  const Stats &g = st[8];
  printf("against g: a wall %.3f (mean %.3f) cpu %.3f maxrss %.3f;  e wall %.3f;  f wall %.3f;"
         "  b wall %.3f\n",
         st[0].median_us / g.median_us, st[0].mean_us / g.mean_us, st[0].cpu_us / g.cpu_us,
         double(st[0].rss_kib) / g.rss_kib, st[6].median_us / g.median_us,
         st[7].median_us / g.median_us, st[2].median_us / g.median_us);
}

}  // namespace

int main(int argc, char **argv) {
  int rounds_tiny = argc > 1 ? atoi(argv[1]) : 2000;
  int rounds_ar = argc > 2 ? atoi(argv[2]) : 300;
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

  printf("harness floor (fork + _exit): maxrss %ld KiB\n", floor_rss());
  auto tiny = cases();
  measure(0, "Tiny static tool", tiny, rounds_tiny);

  const std::string real_ar = "/usr/bin/" + kTriple + "-ar";
  unlink((tooldir + "/ar").c_str());
  if (symlink(real_ar.c_str(), (tooldir + "/ar").c_str()) == 0 && access(real_ar.c_str(), X_OK) == 0) {
    auto real = cases();
    measure(1, ("Host ar t on a small archive (" + real_ar + ")").c_str(), real, rounds_ar);
  } else {
    printf("\n(no %s: real-ar set skipped)\n", real_ar.c_str());
  }
  fclose(samples);
  sh("rm -rf '" + tmp + "'");
  return 0;
}
