// A C++ program built against the installed library: runs the pipeline
// echo kiln pipeline | tr a-z A-Z through the process-execution library
// and prints what the last stage wrote. Exit status 0 only when both
// stages exited with 0.
#include <kiln/pex.h>
#include <kiln/relocate.h>
#include <kiln/search.h>
#include <kiln/support.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

struct pex_deleter {
  void operator()(pex_context *pex) const noexcept { pex_free(pex); }
};

}  // namespace

int main() {
  std::unique_ptr<pex_context, pex_deleter> pex(
      pex_init(PEX_PIPES, "pipeline-cxx", nullptr));
  char producer_name[] = "echo", word1[] = "kiln", word2[] = "pipeline";
  char filter_name[] = "tr", from[] = "a-z", to[] = "A-Z";
  char *const producer[] = {producer_name, word1, word2, nullptr};
  char *const filter[] = {filter_name, from, to, nullptr};
  int err = 0;
  const char *msg = pex_run(pex.get(), PEX_PATH_SEARCH, "echo", producer,
                            nullptr, nullptr, &err);
  if (msg == nullptr)
    msg = pex_run(pex.get(), PEX_PATH_SEARCH, "tr", filter, nullptr, nullptr,
                  &err);
  if (msg != nullptr) {
    std::cerr << "pipeline-cxx: " << msg << ": " << xstrerror(err) << '\n';
    return 1;
  }
  FILE *out = pex_read_output(pex.get(), 0);
  if (out == nullptr) {
    std::cerr << "pipeline-cxx: no output stream\n";
    return 1;
  }
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;)
    text.push_back(static_cast<char>(c));
  int status[2] = {-1, -1};
  const bool ok = pex_get_status(pex.get(), 2, status) != 0;
  pex.reset();
  std::cout << text;

  std::unique_ptr<char, decltype(&std::free)> joined(
      concat("lib", "/", "kiln", nullptr), &std::free);
  std::cout << lbasename(joined.get()) << ' ' << joined.get() << '\n';
  // Lists live until the process exits; a static keeps this one reachable.
  static path_prefix list;
  prefix_from_string("/nonexistent-kiln-dir", &list);
  std::cout << list.entries->prefix << '\n';

  return ok && status[0] == 0 && status[1] == 0 ? 0 : 1;
}
