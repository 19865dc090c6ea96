// The concat family: results, exact allocation sizes, and reconcat's
// release of the old string.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"
#include "tests/support/alloc_seam.h"

#if KILN_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

using kiln_test::AllocRecorder;

// A list that is only the null pointer is valid, but the sentinel attribute
// wants a null among the variable arguments; these two calls pass the empty
// list exactly as a caller would, so the warning is silenced for them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wsentinel"
#endif
char *copy_empty_list(char *dst) { return concat_copy(dst, nullptr); }
char *reconcat_empty_list(char *old) { return reconcat(old, nullptr); }
#pragma GCC diagnostic pop

// Every routine of the family on one list of up to four pieces; a null
// piece ends the list early, so rows can be shorter.
TEST(Concat, EveryRoutineJoinsTheSameList) {
  const std::string big1(64 * 1024, 'a');
  const std::string big2(64 * 1024 + 1, 'b');
  struct Row {
    const char *label;
    const char *p[4];
    std::string want;
  };
  const Row rows[] = {
      {"empty list", {nullptr, nullptr, nullptr, nullptr}, ""},
      {"a, empty, bc", {"a", "", "bc", nullptr}, "abc"},
      {"only empty pieces", {"", "", "", ""}, ""},
      {"one piece", {"kiln", nullptr, nullptr, nullptr}, "kiln"},
      {"four pieces", {"/usr", "/lib", "/", "x.so"}, "/usr/lib/x.so"},
      {"stops at the first null", {"a", nullptr, "never", "seen"}, "a"},
      {"two 64 KiB pieces", {big1.c_str(), "-", big2.c_str(), nullptr},
       big1 + "-" + big2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    const char *const *p = row.p;

    EXPECT_EQ(concat_length(p[0], p[1], p[2], p[3], nullptr), row.want.size());

    // Exactly the documented room, on the heap so ASan sees any overrun.
    std::vector<char> dst(row.want.size() + 1, '#');
    EXPECT_EQ(concat_copy(dst.data(), p[0], p[1], p[2], p[3], nullptr),
              dst.data());
    EXPECT_EQ(std::string(dst.data()), row.want);

    std::vector<char> target(row.want.size() + 1, '#');
    concat_target = target.data();
    EXPECT_EQ(concat_copy2(p[0], p[1], p[2], p[3], nullptr), target.data());
    EXPECT_EQ(std::string(target.data()), row.want);
    concat_target = nullptr;

    {
      AllocRecorder rec;
      char *joined = concat(p[0], p[1], p[2], p[3], nullptr);
      EXPECT_EQ(std::string(joined), row.want);
      // One request of exactly the final size.
      EXPECT_EQ(rec.sizes(), std::vector<size_t>{row.want.size() + 1});
      free(joined);
    }
    {
      AllocRecorder rec;
      char *joined = reconcat(nullptr, p[0], p[1], p[2], p[3], nullptr);
      EXPECT_EQ(std::string(joined), row.want);
      EXPECT_EQ(rec.sizes(), std::vector<size_t>{row.want.size() + 1});
      free(joined);
    }
  }
}

TEST(Concat, CopyOfEmptyListOverwritesOnlyTheFirstByte) {
  char dst[4] = {'x', 'y', 'z', '\0'};
  EXPECT_EQ(copy_empty_list(dst), dst);
  EXPECT_EQ(dst[0], '\0');
  EXPECT_EQ(dst[1], 'y');
}

// Whether reconcat() released `old` is visible only to AddressSanitizer,
// which poisons (and quarantines) a freed block; the normal build checks the
// result only. A missing free would also show as a leak in that build.
TEST(Reconcat, FreesOldAfterCopyingIt) {
  struct Row {
    const char *label;
    bool old_as_first_piece;
    std::string want;
  };
  const Row rows[] = {
      {"old is the first piece", true, "abcx"},
      {"old is not a piece", false, "x"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    char *old = xstrdup("abc");
    char *r = row.old_as_first_piece ? reconcat(old, old, "x", nullptr)
                                     : reconcat(old, "x", nullptr);
    EXPECT_EQ(std::string(r), row.want);
#if KILN_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(old));
#endif
    free(r);
  }
}

TEST(Reconcat, EmptyListGivesEmptyStringAndFreesOld) {
  char *old = xstrdup("abc");
  AllocRecorder rec;
  char *r = reconcat_empty_list(old);
  EXPECT_STREQ(r, "");
  EXPECT_EQ(rec.sizes(), std::vector<size_t>{1});
#if KILN_TEST_ASAN
  EXPECT_TRUE(__asan_address_is_poisoned(old));
#endif
  free(r);
}

}  // namespace
