// Cost of pex_one against bare process creation, and its memory and
// descriptor use over a long run. Method and figures: docs/bench-pex.md.
//
//   pex_one_bench [spawns-per-variant [rounds [long-run-calls]]]
//
// The speed run starts a tiny static program spawns-per-variant times with each
// of four variants: pex_one; vfork + execv + waitpid; fork + execv +
// waitpid; posix_spawn + waitpid. The spawns are cut into rounds, and each
// round runs every variant in turn, starting with a different one each
// round, so that drift of the machine (frequency, other load) falls on all
// variants alike. The long run calls pex_one long-run-calls times in one
// process and compares VmRSS, VmHWM and the number of open descriptors
// before and after.

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pex/pex.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char *const kProgram = KILN_PEX_ONE_TRUE;
char program_copy[] = KILN_PEX_ONE_TRUE;
char *const child_argv[] = {program_copy, nullptr};

[[noreturn]] void fail(const char *what, int code) {
  std::fprintf(stderr, "pex_one_bench: %s failed (%d: %s)\n", what, code,
               std::strerror(code));
  std::exit(1);
}

void check_status(const char *variant, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "pex_one_bench: %s: child status %#x\n", variant,
                 status);
    std::exit(1);
  }
}

void run_pex_one() {
  int status = 0, err = 0;
  const char *msg = pex_one(PEX_FINAL, kProgram, child_argv, "pex_one_bench",
                            nullptr, nullptr, &status, &err);
  if (msg != nullptr)
    fail(msg, err);
  check_status("pex_one", status);
}

void reap(const char *variant, pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) < 0)
    fail("waitpid", errno);
  check_status(variant, status);
}

void run_vfork() {
  pid_t pid = vfork();
  if (pid == 0) {
    execv(kProgram, child_argv);
    _exit(127);
  }
  if (pid < 0)
    fail("vfork", errno);
  reap("vfork", pid);
}

void run_fork() {
  pid_t pid = fork();
  if (pid == 0) {
    execv(kProgram, child_argv);
    _exit(127);
  }
  if (pid < 0)
    fail("fork", errno);
  reap("fork", pid);
}

void run_posix_spawn() {
  pid_t pid;
  int rc = posix_spawn(&pid, kProgram, nullptr, nullptr, child_argv, environ);
  if (rc != 0)
    fail("posix_spawn", rc);
  reap("posix_spawn", pid);
}

struct Variant {
  const char *name;
  void (*run)();
  double seconds;
};

// A field of /proc/self/status in kB.
long status_kb(const char *field) {
  FILE *file = std::fopen("/proc/self/status", "r");
  if (file == nullptr)
    return -1;
  char line[256];
  long value = -1;
  size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, file) != nullptr)
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      value = std::strtol(line + length + 1, nullptr, 10);
  std::fclose(file);
  return value;
}

int open_descriptors() {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr)
    return -1;
  int count = 0;
  while (const dirent *entry = readdir(dir))
    if (entry->d_name[0] != '.')
      ++count;
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

}  // namespace

int main(int argc, char **argv) {
  long spawns = argc > 1 ? std::atol(argv[1]) : 2000;
  long rounds = argc > 2 ? std::atol(argv[2]) : 20;
  long long_run = argc > 3 ? std::atol(argv[3]) : 100000;
  if (spawns <= 0 || rounds <= 0 || spawns % rounds != 0 || long_run < 0) {
    std::fprintf(stderr, "usage: pex_one_bench [spawns [rounds [calls]]] "
                         "(spawns a multiple of rounds)\n");
    return 2;
  }

  Variant variants[] = {
      {"pex_one", run_pex_one, 0},
      {"vfork+execv+waitpid", run_vfork, 0},
      {"fork+execv+waitpid", run_fork, 0},
      {"posix_spawn+waitpid", run_posix_spawn, 0},
  };
  constexpr int count = sizeof variants / sizeof variants[0];
  for (Variant &v : variants)  // warm caches and the page cache
    for (int i = 0; i < 50; ++i)
      v.run();

  long per_round = spawns / rounds;
  for (long round = 0; round < rounds; ++round) {
    for (int k = 0; k < count; ++k) {
      Variant &v = variants[(round + k) % count];
      auto start = Clock::now();
      for (long i = 0; i < per_round; ++i)
        v.run();
      v.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
  }

  std::printf("program: %s\n", kProgram);
  std::printf("%ld spawns per variant in %ld alternating rounds\n", spawns,
              rounds);
  std::printf("%-22s %10s %12s\n", "variant", "total s", "us/spawn");
  for (const Variant &v : variants)
    std::printf("%-22s %10.3f %12.1f\n", v.name, v.seconds,
                v.seconds / static_cast<double>(spawns) * 1e6);
  double pex = variants[0].seconds, bare = variants[1].seconds,
         forked = variants[2].seconds, spawned = variants[3].seconds;
  std::printf("pex_one / vfork:        %.3f (goal: at most 1.10)\n",
              pex / bare);
  std::printf("pex_one / fork:         %.3f (goal: below 1)\n", pex / forked);
  std::printf("pex_one / posix_spawn:  %.3f (reference)\n", pex / spawned);

  if (long_run > 0) {
    for (int i = 0; i < 1000; ++i)
      run_pex_one();
    // One reading before the baseline, so that the buffers of the readers
    // themselves (fopen, opendir) are already in the figures.
    status_kb("VmRSS");
    open_descriptors();
    std::printf("%ld pex_one calls after 1000 warm-up calls:\n", long_run);
    std::printf("%10s %10s %10s %12s %8s\n", "calls", "seconds", "VmRSS kB",
                "VmHWM kB", "fds");
    long rss0 = status_kb("VmRSS"), hwm0 = status_kb("VmHWM");
    int fds0 = open_descriptors();
    std::printf("%10d %10.1f %10ld %12ld %8d\n", 0, 0.0, rss0, hwm0, fds0);
    long rss = rss0, hwm = hwm0;
    int fds = fds0;
    auto start = Clock::now();
    for (long i = 1; i <= long_run; ++i) {
      run_pex_one();
      if (i % (long_run >= 10 ? long_run / 10 : 1) == 0 || i == long_run) {
        double seconds =
            std::chrono::duration<double>(Clock::now() - start).count();
        rss = status_kb("VmRSS");
        hwm = status_kb("VmHWM");
        fds = open_descriptors();
        std::printf("%10ld %10.1f %10ld %12ld %8d\n", i, seconds, rss, hwm,
                    fds);
        std::fflush(stdout);
      }
    }
    std::printf("growth: VmRSS %+ld kB, VmHWM %+ld kB, descriptors %+d\n",
                rss - rss0, hwm - hwm0, fds - fds0);
  }
  return 0;
}
