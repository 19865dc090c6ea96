// Fuzz target: split_directories() and make_relative_prefix_ignore_links().
//
// The input holds up to three texts separated by NUL bytes: the program's
// path, bin_dir and prefix_dir (missing ones are empty). Each text is split
// and the components are checked against a separate model of the rule
// (a stretch of non-'/' bytes with the whole run of '/' after it, a leading
// run standing alone, joining gives the input back). The relative prefix is
// checked against a model assembled from those components: the program's
// directory as spelled, one "../" for each bin_dir component beyond the
// common ones, then prefix_dir's remaining components; null when the
// program lies in bin_dir or bin_dir and prefix_dir share nothing.
//
// PATH is removed from the environment at start-up, so a bare program name
// is never looked up and the run touches no file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relocate/relocate.h"
#include "relocate/relocate_internal.h"

namespace {

std::vector<std::string> model_split(std::string_view path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < path.size()) {
    const std::size_t run = path.find('/', pos);
    if (run == std::string_view::npos) {
      out.emplace_back(path.substr(pos));
      break;
    }
    std::size_t after = path.find_first_not_of('/', run);
    if (after == std::string_view::npos)
      after = path.size();
    out.emplace_back(path.substr(pos, after - pos));
    pos = after;
  }
  return out;
}

std::vector<std::string> checked_split(const std::string &path) {
  int count = -1;
  char **dirs = kiln::split_directories(path.c_str(), &count);
  if (dirs == nullptr)
    std::abort();  // no allocation fails here
  const std::vector<std::string> want = model_split(path);
  if (count != static_cast<int>(want.size()) || dirs[count] != nullptr)
    std::abort();
  std::vector<std::string> got;
  std::string joined;
  for (int i = 0; i < count; ++i) {
    got.emplace_back(dirs[i]);
    joined += dirs[i];
    if (got.back().empty())
      std::abort();
  }
  kiln::free_split_directories(dirs);
  if (got != want || joined != path)
    std::abort();
  return got;
}

std::optional<std::string> model_relative(const std::vector<std::string> &prog,
                                          const std::vector<std::string> &bin,
                                          const std::vector<std::string> &prefix,
                                          std::size_t *up_steps) {
  std::vector<std::string> prog_dir = prog;
  if (!prog_dir.empty())
    prog_dir.pop_back();
  if (prog_dir == bin)
    return std::nullopt;
  std::size_t common = 0;
  while (common < bin.size() && common < prefix.size() &&
         bin[common] == prefix[common])
    ++common;
  if (common == 0)
    return std::nullopt;
  std::string out;
  for (const std::string &c : prog_dir)
    out += c;
  *up_steps = bin.size() - common;
  for (std::size_t i = 0; i < *up_steps; ++i)
    out += "../";
  for (std::size_t i = common; i < prefix.size(); ++i)
    out += prefix[i];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  unsetenv("PATH");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string parts[3];
  std::size_t at = 0;
  for (std::string &part : parts) {
    if (at > size)
      break;
    const char *start = reinterpret_cast<const char *>(data) + at;
    const std::size_t len = strnlen(start, size - at);
    part.assign(start, len);
    at += len + 1;
  }
  const std::string &program = parts[0], &bin_dir = parts[1],
                    &prefix_dir = parts[2];

  const std::vector<std::string> prog = checked_split(program);
  const std::vector<std::string> bin = checked_split(bin_dir);
  const std::vector<std::string> prefix = checked_split(prefix_dir);

  std::size_t up_steps = 0;
  const std::optional<std::string> want =
      model_relative(prog, bin, prefix, &up_steps);
  char *got = make_relative_prefix_ignore_links(
      program.c_str(), bin_dir.c_str(), prefix_dir.c_str());
  if (want.has_value() != (got != nullptr))
    std::abort();
  if (got != nullptr) {
    const std::string result(got);
    std::free(got);
    if (result != *want)
      std::abort();
    // Shape: the program's directory, then exactly up_steps "../", then the
    // tail of prefix_dir; the depth of the program never adds steps.
    std::string prog_dir;
    for (std::size_t i = 0; i + 1 < prog.size(); ++i)
      prog_dir += prog[i];
    if (result.compare(0, prog_dir.size(), prog_dir) != 0)
      std::abort();
    std::string steps;
    for (std::size_t i = 0; i < up_steps; ++i)
      steps += "../";
    if (result.compare(prog_dir.size(), steps.size(), steps) != 0)
      std::abort();
  }
  return 0;
}
