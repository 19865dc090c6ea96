// String building from a null-terminated list of pieces.
//
// Each builder walks the list twice, once to measure and once to copy, so
// the result is allocated once at its final size and each piece is copied
// with one memcpy of its known length; the result is never rescanned.

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/support.h"

namespace {

size_t pieces_length(const char *first, va_list args) noexcept {
  size_t total = 0;
  for (const char *piece = first; piece != nullptr;
       piece = va_arg(args, const char *))
    total += std::strlen(piece);
  return total;
}

// `dst` must hold pieces_length() + 1 bytes.
char *pieces_copy(char *dst, const char *first, va_list args) noexcept {
  char *end = dst;
  for (const char *piece = first; piece != nullptr;
       piece = va_arg(args, const char *)) {
    const size_t n = std::strlen(piece);
    std::memcpy(end, piece, n);
    end += n;
  }
  *end = '\0';
  return dst;
}

// One block of exactly the joined length + 1, filled from the list. `args`
// is walked twice, so the length pass works on a copy.
char *pieces_join(const char *first, va_list args) noexcept {
  va_list measure;
  va_copy(measure, args);
  const size_t total = pieces_length(first, measure);
  va_end(measure);
  return pieces_copy(static_cast<char *>(xmalloc(total + 1)), first, args);
}

}  // namespace

extern "C" {

char *concat_target = nullptr;

size_t concat_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  const size_t total = pieces_length(first, args);
  va_end(args);
  return total;
}

char *concat_copy(char *dst, const char *first, ...) {
  va_list args;
  va_start(args, first);
  pieces_copy(dst, first, args);
  va_end(args);
  return dst;
}

char *concat_copy2(const char *first, ...) {
  va_list args;
  va_start(args, first);
  pieces_copy(concat_target, first, args);
  va_end(args);
  return concat_target;
}

char *concat(const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = pieces_join(first, args);
  va_end(args);
  return result;
}

char *reconcat(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  char *result = pieces_join(first, args);
  va_end(args);
  // Freed only now: `old` may have been one of the pieces.
  std::free(old);
  return result;
}

}  // extern "C"
