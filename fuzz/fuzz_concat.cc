// Fuzz target: the concat family.
//
// The input is cut at NUL bytes into up to eight pieces (an input ending in
// NUL gives a last empty piece). concat, reconcat, concat_copy, concat_copy2
// and concat_length must all agree with a plain std::string join. Buffers
// are sized exactly (length + 1), so AddressSanitizer reports any write past
// the terminator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

constexpr std::size_t kMaxPieces = 8;

// Calls fn with the pieces followed by null slots; the family stops at the
// first null pointer, so unused slots end the list.
template <typename Fn>
auto with_pieces(const std::vector<std::string> &pieces, Fn fn) {
  const char *p[kMaxPieces + 1] = {};
  for (std::size_t i = 0; i < pieces.size(); ++i)
    p[i] = pieces[i].c_str();
  return fn(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> pieces;
  const char *text = reinterpret_cast<const char *>(data);
  std::size_t at = 0;
  while (at < size && pieces.size() < kMaxPieces) {
    const std::size_t len = strnlen(text + at, size - at);
    pieces.emplace_back(text + at, len);
    at += len + 1;
  }
  std::string want;
  for (const std::string &s : pieces)
    want += s;

  const std::size_t length = with_pieces(pieces, [](const char **p) {
    return concat_length(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                         static_cast<const char *>(nullptr));
  });
  if (length != want.size())
    std::abort();

  char *joined = with_pieces(pieces, [](const char **p) {
    return concat(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                  static_cast<const char *>(nullptr));
  });
  if (want != joined)
    std::abort();

  std::vector<char> dst(want.size() + 1, '\x7f');
  char *copied = with_pieces(pieces, [&](const char **p) {
    return concat_copy(dst.data(), p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                       p[7], static_cast<const char *>(nullptr));
  });
  if (copied != dst.data() || want != copied)
    std::abort();

  std::vector<char> target(want.size() + 1, '\x7f');
  concat_target = target.data();
  char *copied2 = with_pieces(pieces, [](const char **p) {
    return concat_copy2(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                        static_cast<const char *>(nullptr));
  });
  concat_target = nullptr;
  if (copied2 != target.data() || want != copied2)
    std::abort();

  // reconcat with the old string as its own first piece appends the rest
  // to it and frees it after the copy.
  char *appended = with_pieces(pieces, [&](const char **p) {
    return reconcat(joined, joined, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                    p[7], static_cast<const char *>(nullptr));
  });
  if (want + want != appended)
    std::abort();
  std::free(appended);

  // reconcat with a null old string is concat.
  char *fresh = with_pieces(pieces, [](const char **p) {
    return reconcat(nullptr, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                    static_cast<const char *>(nullptr));
  });
  if (want != fresh)
    std::abort();
  std::free(fresh);
  return 0;
}
