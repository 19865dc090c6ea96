// Fuzz target: lbasename(), unix_lbasename() and dos_lbasename().
//
// The input is one text (cut at its first NUL byte). Each result must point
// into the argument and match a model: lbasename is everything after the
// last '/'; dos_lbasename also cuts at '\\' and skips a drive prefix made of
// an ASCII letter and ':' (a digit or a byte of 0x80 and above is no drive
// letter).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "relocate/relocate.h"

namespace {

std::size_t model_unix(const std::string &name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

bool ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t model_dos(const std::string &name) {
  const std::size_t start =
      name.size() >= 2 && ascii_letter(name[0]) && name[1] == ':' ? 2 : 0;
  const std::size_t sep = name.find_last_of("/\\");
  return sep == std::string::npos || sep < start ? start : sep + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string name(reinterpret_cast<const char *>(data),
                         strnlen(reinterpret_cast<const char *>(data), size));
  const char *text = name.c_str();

  if (lbasename(text) != text + model_unix(name))
    std::abort();
  if (unix_lbasename(text) != text + model_unix(name))
    std::abort();
  if (dos_lbasename(text) != text + model_dos(name))
    std::abort();
  return 0;
}
