// Scale benchmark: how the cost of the four large workloads of the
// reliability tests grows with their size. Each workload is run at four
// sizes doubling up to the tested one; for linear growth the time per unit
// stays flat, so the last column (time per unit relative to the smallest
// size) stays near 1. Prints a markdown table on stdout.
//
//   bench_scale [--quick]     (--quick: one run per size instead of five)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pex/pex.h"
#include "relocate/relocate.h"
#include "search/search.h"

namespace {

using Clock = std::chrono::steady_clock;

int runs = 5;

// Median wall time of `runs` calls, in seconds.
double median_seconds(const std::function<void()> &op) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    op();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void fail(const char *what) {
  std::fprintf(stderr, "bench_scale: %s\n", what);
  std::exit(1);
}

std::vector<char *> argv_of(std::vector<std::string> &args) {
  std::vector<char *> v;
  v.reserve(args.size() + 1);
  for (std::string &a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

struct Row {
  const char *workload;
  const char *unit;
  long size;
  double seconds;
};

std::vector<Row> rows;

void measure(const char *workload, const char *unit,
             const std::vector<long> &sizes,
             const std::function<void(long)> &op) {
  for (long n : sizes)
    rows.push_back({workload, unit, n, median_seconds([&] { op(n); })});
}

// pex_one of /bin/true with n arguments.
void arguments(long n) {
  std::vector<std::string> args = {"/bin/true"};
  for (long i = 0; i < n; ++i) args.push_back("arg" + std::to_string(i));
  int status = -1, err = 0;
  if (pex_one(PEX_FINAL, "/bin/true", argv_of(args).data(), "bench", nullptr,
              nullptr, &status, &err) != nullptr ||
      status != 0)
    fail("pex_one with many arguments");
}

// make_relative_prefix of a bare name that is on no element of a PATH of
// n KiB: every element is tried.
void path_search(long kib) {
  std::string path;
  for (int i = 0; path.size() < std::size_t(kib) * 1024; ++i)
    path += "/nonexistent/dir" + std::to_string(i) + ":";
  path.resize(std::size_t(kib) * 1024);
  setenv("PATH", path.c_str(), 1);
  char *r = make_relative_prefix("kiln-bench-absent", "/usr/bin/",
                                 "/usr/lib/kiln/");
  std::free(r);
}

// prefix_from_string of n entries, then releasing the list.
void search_list(long n) {
  std::string text;
  for (long i = 0; i < n; ++i) text += "/d" + std::to_string(i) + ":";
  text.pop_back();
  path_prefix list = {nullptr, 0};
  prefix_from_string(text.c_str(), &list);
  long count = 0;
  for (prefix_entry *e = list.entries; e != nullptr;) {
    prefix_entry *next = e->next;
    std::free(e->prefix);
    std::free(e);
    e = next;
    ++count;
  }
  if (count != n) fail("search list lost entries");
}

// n stages of /bin/cat behind /bin/echo, by pipes or temporary files.
void pipeline(long n, int mode, const std::string &temp_base) {
  pex_context *obj = pex_init(mode, "bench", temp_base.c_str());
  std::vector<std::string> echo = {"/bin/echo", "through the pipeline"};
  std::vector<std::string> cat = {"/bin/cat"};
  int err = 0;
  if (pex_run(obj, 0, "/bin/echo", argv_of(echo).data(), nullptr, nullptr,
              &err) != nullptr)
    fail("pipeline source");
  for (long i = 1; i < n; ++i)
    if (pex_run(obj, i + 1 == n ? PEX_FINAL : 0, "/bin/cat",
                argv_of(cat).data(), i + 1 == n ? "/dev/null" : nullptr,
                nullptr, &err) != nullptr)
      fail("pipeline stage");
  std::vector<int> status(std::size_t(n), -1);
  if (!pex_get_status(obj, int(n), status.data())) fail("pipeline status");
  pex_free(obj);
  for (int s : status)
    if (s != 0) fail("pipeline stage status");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) runs = 1;
  char tmpl[] = "/tmp/kiln-bench-scale-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) fail("mkdtemp");
  const std::string base = std::string(tmpl) + "/stage";
  const char *path = getenv("PATH");
  const std::string saved_path = path != nullptr ? path : "";

  measure("pex_one, arguments", "argument", {12500, 25000, 50000, 100000},
          arguments);
  measure("make_relative_prefix, PATH search", "KiB of PATH",
          {16, 32, 64, 128}, path_search);
  setenv("PATH", saved_path.c_str(), 1);
  measure("prefix_from_string, search list", "entry",
          {125000, 250000, 500000, 1000000}, search_list);
  measure("pipeline by pipes", "stage", {25, 50, 100, 200},
          [&](long n) { pipeline(n, PEX_PIPES, base); });
  measure("pipeline by temporary files", "stage", {25, 50, 100, 200},
          [&](long n) { pipeline(n, 0, base); });
  rmdir(tmpl);

  std::printf("| workload | size | unit | time (ms) | per unit (us) | "
              "per unit vs. smallest |\n");
  std::printf("|---|---:|---|---:|---:|---:|\n");
  double first_per_unit = 0;
  const char *current = "";
  for (const Row &r : rows) {
    const double per_unit = r.seconds * 1e6 / double(r.size);
    if (std::strcmp(current, r.workload) != 0) {
      current = r.workload;
      first_per_unit = per_unit;
    }
    std::printf("| %s | %ld | %s | %.2f | %.3f | %.2f |\n", r.workload, r.size,
                r.unit, r.seconds * 1e3, per_unit, per_unit / first_per_unit);
  }
  std::printf("\nMedian of %d run(s) per size on %ld cores.\n", runs,
              sysconf(_SC_NPROCESSORS_ONLN));
  return 0;
}
