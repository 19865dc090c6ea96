// Small helpers shared by the benchmark programs.
#ifndef KILN_BENCH_UTIL_H
#define KILN_BENCH_UTIL_H

namespace kiln_bench {

// The smallest of `runs` measurements returned by `op` (in ns): the least
// disturbed run is the best estimate of the code's own cost.
template <typename Op>
double best_ns(int runs, Op op) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    double ns = op();
    if (ns < best) best = ns;
  }
  return best;
}

}  // namespace kiln_bench

#endif  // KILN_BENCH_UTIL_H
