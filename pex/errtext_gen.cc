// Build-time generator of the error-text table for C libraries without
// strerrordesc_np: writes, into the file named by its argument, an array
// `kErrtextTable` whose entry n is strerror(n) in the C locale, or
// null for a number that has no text of its own, up to the highest
// number with a text. Run on the build machine, so the texts are those of
// the C library the project is built with.
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The highest number looked at; no C library numbers its errors higher.
constexpr int kLimit = 4096;

// What strerror says for a number it has no text for: glibc's and most
// others' "Unknown error N", or one fixed text (musl's "No error
// information").
bool has_text(int n, const std::string &unknown_fixed) {
  const std::string text = std::strerror(n);
  return text != "Unknown error " + std::to_string(n) &&
         text != unknown_fixed;
}

std::string quoted(const char *text) {
  std::string out = "\"";
  for (const char *p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += *p;
    } else if (c < 0x20 || c >= 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    } else {
      out += *p;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::setlocale(LC_ALL, "C");
  std::string unknown_fixed = std::strerror(INT_MAX);
  if (unknown_fixed.find(std::to_string(INT_MAX)) != std::string::npos)
    unknown_fixed.clear();  // a text that names the number: no fixed one

  int last = 0;
  for (int n = 0; n <= kLimit; ++n)
    if (has_text(n, unknown_fixed))
      last = n;

  std::string out =
      "// Made by pex/errtext_gen.cc when the library was built: strerror(n)\n"
      "// in the C locale, null where n has no text. Do not edit.\n"
      "constexpr const char *kErrtextTable[] = {\n";
  for (int n = 0; n <= last; ++n) {
    out += "    /* " + std::to_string(n) + " */ ";
    out += has_text(n, unknown_fixed) ? quoted(std::strerror(n)) : "nullptr";
    out += ",\n";
  }
  out += "};\n";

  FILE *file = std::fopen(argv[1], "w");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1],
                 std::strerror(errno));
    return 1;
  }
  const bool written =
      std::fwrite(out.data(), 1, out.size(), file) == out.size();
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
