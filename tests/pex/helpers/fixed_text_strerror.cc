// strerror of a made-up C library for a copy of the error-table generator
// (linked with -Wl,--wrap=strerror): like musl, it answers one fixed text
// for every number it has no text for, instead of "Unknown error N". Its
// own texts hold what the generator must escape (quote, backslash, a
// control character, DEL, bytes of 0x80 and above), the last printable
// byte, which it must not, and one that sorts before the fixed text.
#include <cstring>

extern "C" char *__wrap_strerror(int n) {
  static char texts[][32] = {
      "No error information",      // 0 has no text of its own
      "Operation not permitted",   // 1
      "Say \"no\" \\ twice",       // 2
      "Caf\xc3\xa9 closed",        // 3
      "No error information",      // 4
      "A text first in order",     // 5
      "No error information",      // 6
      "Tab\there",                 // 7
      "Tilde~ and DEL\x7f",         // 8: the last printable byte, then DEL
  };
  const int count = static_cast<int>(sizeof texts / sizeof texts[0]);
  return texts[n >= 0 && n < count ? n : 0];
}
