// Cost of concat: one allocation and one block copy per piece, so the time
// per byte must stay flat as the pieces grow (a builder that rescanned its
// result while growing would rise with n). Prints n (bytes per piece, four
// pieces) and ns per result byte, best of several runs; then the time of a
// call with four short pieces, the wrapper's common case.
//
// Results above glibc's largest mmap threshold (32 MiB: the last row) come as
// fresh pages from the kernel on every call, so that row measures page
// faults more than concat.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/support.h"
#include "bench/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

using kiln_bench::best_ns;

double concat_ns_per_byte(std::size_t n) {
  const std::string a(n, 'a'), b(n, 'b'), c(n, 'c'), d(n, 'd');
  const int reps = n >= (1u << 20) ? 4 : 64;
  return best_ns(5, [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) {
      char *s = concat(a.c_str(), b.c_str(), c.c_str(), d.c_str(), nullptr);
      // Touch the result so the work cannot be dropped.
      if (s[4 * n - 1] != 'd') std::abort();
      std::free(s);
    }
    auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() /
           (static_cast<double>(reps) * 4 * n);
  });
}

double short_concat_ns() {
  const int reps = 100000;
  return best_ns(5, [&] {
    auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) {
      char *s = concat("/usr/lib/", "x86_64-linux-gnu", "/", "bin/", nullptr);
      if (s[0] != '/') std::abort();
      std::free(s);
    }
    auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / reps;
  });
}

}  // namespace

int main() {
  std::printf("concat, 4 pieces of n bytes\n%10s %12s\n", "n", "ns/byte");
  for (std::size_t n = 1024; n <= (std::size_t{16} << 20); n *= 4)
    std::printf("%10zu %12.4f\n", n, concat_ns_per_byte(n));
  std::printf("concat, 4 short pieces: %.1f ns per call\n", short_concat_ns());
  return 0;
}
