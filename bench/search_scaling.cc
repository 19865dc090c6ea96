// Scaling of list building and PATH search: the cost per element must stay
// flat as n grows. Prints one table per operation: n and ns per element
// (best of several runs).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "relocate/relocate.h"
#include "search/search.h"
#include "bench/bench_util.h"

namespace {

using Clock = std::chrono::steady_clock;

void free_list(path_prefix *list) {
  for (prefix_entry *e = list->entries; e != nullptr;) {
    prefix_entry *next = e->next;
    std::free(e->prefix);
    std::free(e);
    e = next;
  }
  *list = path_prefix{};
}

using kiln_bench::best_ns;

// prefix_from_string on a text of n elements made of `element` joined by
// ':' (an empty `element` gives n - 1 colons).
double from_string_ns(std::size_t n, const std::string &element) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) text += ':';
    text += element;
  }
  return best_ns(3, [&] {
    path_prefix list{};
    auto t0 = Clock::now();
    prefix_from_string(text.c_str(), &list);
    auto t1 = Clock::now();
    free_list(&list);
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
  });
}

// make_relative_prefix for a bare name that is on no element of a PATH of
// `bytes` bytes, so that every element is tried.
double path_search_ns(std::size_t bytes) {
  std::string path;
  while (path.size() + 8 <= bytes) path += "/nx/dir:";
  path.resize(bytes, 'x');
  setenv("PATH", path.c_str(), 1);
  return best_ns(3, [] {
    auto t0 = Clock::now();
    char *r = make_relative_prefix("kiln-bench-absent", "/usr/bin/",
                                   "/usr/lib/kiln/");
    auto t1 = Clock::now();
    std::free(r);
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
  });
}

void table(const char *title, const char *unit,
           double (*measure)(std::size_t, const std::string &),
           const std::string &arg) {
  std::printf("\n%s\n%10s  %14s\n", title, "n", unit);
  for (std::size_t n = 1000; n <= 1000000; n *= 10)
    std::printf("%10zu  %14.1f\n", n, measure(n, arg) / double(n));
}

}  // namespace

int main() {
  table("prefix_from_string, text of n ':' characters (n + 1 entries)",
        "ns/element",
        [](std::size_t n, const std::string &) {
          return from_string_ns(n + 1, "");
        },
        "");
  table("prefix_from_string, n elements \"/usr/local/bin\"", "ns/element",
        [](std::size_t n, const std::string &e) { return from_string_ns(n, e); },
        "/usr/local/bin");

  std::printf("\n%s\n%10s  %14s\n",
              "make_relative_prefix, bare name absent from a PATH of n bytes",
              "n", "ns/byte");
  for (std::size_t n : {1000u, 10000u, 100000u, 131072u, 1000000u})
    std::printf("%10zu  %14.2f\n", n, path_search_ns(n) / double(n));
  return 0;
}
