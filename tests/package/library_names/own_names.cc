// A C++ program that defines, for itself, every name of the library's
// internals (the generated names.c, compiled as C), uses C++ machinery that
// the library's objects also carry (exceptions, hence the personality
// routine's reference; inline members of std::string_view, which an
// unoptimised library holds as COMDAT copies that must merge with the
// program's), and runs a pipeline through pipes and one through temporary
// files. It must link against both libkiln.a and libkiln.so. Output and
// exit status as own_names.c.
#include <kiln/pex.h>
#include <kiln/support.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern "C" int own_names_check(void);

namespace {

struct pex_deleter {
  void operator()(pex_context *pex) const noexcept { pex_free(pex); }
};

// printf 'kiln pipeline\n' | tr a-z A-Z, with the given pex_init flags;
// throws on any failure.
std::string run_pipeline(int pex_flags) {
  std::unique_ptr<pex_context, pex_deleter> pex(
      pex_init(pex_flags, "own-names-cxx", nullptr));
  std::vector<std::string> words[2] = {{"printf", "kiln pipeline\\n"},
                                       {"tr", "a-z", "A-Z"}};
  for (auto &stage : words) {
    std::vector<char *> argv;
    for (auto &word : stage)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    int err = 0;
    if (const char *msg = pex_run(pex.get(), PEX_PATH_SEARCH, argv[0],
                                  argv.data(), nullptr, nullptr, &err))
      throw std::runtime_error(std::string(msg) + ": " + xstrerror(err));
  }
  FILE *out = pex_read_output(pex.get(), 0);
  if (out == nullptr)
    throw std::runtime_error("no output stream");
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;)
    text.push_back(static_cast<char>(c));
  int status[2] = {-1, -1};
  if (!pex_get_status(pex.get(), 2, status) || status[0] != 0 ||
      status[1] != 0)
    throw std::runtime_error("a stage failed");
  return text;
}

}  // namespace

int main() {
  int failed = own_names_check();
  try {
    const std::string both = run_pipeline(PEX_PIPES) + run_pipeline(0);
    // Line by line through std::string_view, whose inline members the
    // library's objects may carry too (unoptimised builds emit them).
    for (std::string_view rest = both; !rest.empty();) {
      const auto end = rest.find('\n');
      std::cout << rest.substr(0, end) << '\n';
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  } catch (const std::exception &e) {
    std::cerr << "own-names-cxx: " << e.what() << '\n';
    failed = 1;
  }
  std::cout << xstrerror(ENOENT) << '\n';
  return failed;
}
