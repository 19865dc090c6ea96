// Error texts that are never null.

#include <cstdio>
#include <cstring>

#include "support/support.h"
#include "support/support_internal.h"

namespace {

// "undocumented error #" is 20 bytes; an int needs at most 11 more
// ("-2147483648"), and the terminator one.
constexpr char kUndocumentedPrefix[] = "undocumented error #";
constexpr size_t kIntDigitsMax = 11;
char xstrerror_buf[32];
static_assert(sizeof xstrerror_buf >=
                  sizeof kUndocumentedPrefix - 1 + kIntDigitsMax + 1,
              "error text buffer too small for the longest number");

// A function of our own to point the seam at: the address of a standard
// library function is not something C++ lets us take.
char *libc_strerror(int errnum) noexcept { return std::strerror(errnum); }

}  // namespace

char *(*kiln::xstrerror_libc_text)(int errnum) = libc_strerror;

extern "C" {

const char *xstrerror(int errnum) {
  const char *text = kiln::xstrerror_libc_text(errnum);
  if (text != nullptr)
    return text;
  // The buffer is sized for every int, so this never truncates.
  std::snprintf(xstrerror_buf, sizeof xstrerror_buf, "%s%d",
                kUndocumentedPrefix, errnum);
  return xstrerror_buf;
}

}  // extern "C"
