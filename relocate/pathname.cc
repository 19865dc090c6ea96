// Path-name helpers: the last component of a path (plain and drive-aware)
// and the canonical form of a path.

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "relocate/relocate.h"
#include "relocate/relocate_alloc.h"

void *(*kiln::relocate_malloc_hook)(size_t size) = nullptr;

void *kiln::relocate_malloc(size_t size) {
  return relocate_malloc_hook != nullptr ? relocate_malloc_hook(size)
                                         : std::malloc(size);
}

char *kiln::relocate_strdup(const char *text) {
  std::size_t size = std::strlen(text) + 1;
  char *copy = static_cast<char *>(relocate_malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

namespace {

// Character classes for dos_lbasename(), independent of the C library's
// locale: bytes from 0x80 up belong to no class, so only ASCII letters can
// be drive letters.
constexpr std::uint16_t kLower = 0x0008;
constexpr std::uint16_t kUpper = 0x0080;
constexpr std::uint16_t kAlpha = kLower | kUpper;

constexpr std::array<std::uint16_t, 256> make_class_table() {
  std::array<std::uint16_t, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kLower;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kUpper;
  return table;
}

constexpr std::array<std::uint16_t, 256> kCharClass = make_class_table();

// Indexed by any byte value taken as unsigned.
static_assert(kCharClass.size() == 1u << CHAR_BIT);
static_assert(kAlpha == 0x0088);
static_assert(kCharClass['A'] == kUpper && kCharClass['z'] == kLower);
static_assert(kCharClass['0'] == 0 && kCharClass[':'] == 0 &&
              kCharClass['@'] == 0 && kCharClass['['] == 0 &&
              kCharClass['`'] == 0 && kCharClass['{'] == 0);
static_assert(kCharClass[0xC1] == 0 && kCharClass[0xE1] == 0);

bool is_drive_letter(char c) {
  return (kCharClass[static_cast<unsigned char>(c)] & kAlpha) != 0;
}

// realpath() writes at most this many bytes, terminator included (the
// platform's PATH_MAX); a longer canonical path makes it fail instead.
constexpr std::size_t kRealpathBuffer = 4096;
static_assert(kRealpathBuffer >= PATH_MAX);

}  // namespace

const char *lbasename(const char *name) {
  const char *base = name;
  for (const char *p = name; *p != '\0'; ++p)
    if (*p == '/') base = p + 1;
  return base;
}

const char *unix_lbasename(const char *name) { return lbasename(name); }

const char *dos_lbasename(const char *name) {
  // name[1] is only read when name[0] is a letter, hence not the NUL.
  const char *p = name;
  if (is_drive_letter(name[0]) && name[1] == ':') p += 2;
  const char *base = p;
  for (; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

char *lrealpath(const char *name) {
  char resolved[kRealpathBuffer];
  // Any failure (missing file, loop, a name too long for the buffer)
  // leaves the name as it is.
  const char *source = realpath(name, resolved) != nullptr ? resolved : name;
  return kiln::relocate_strdup(source);
}
