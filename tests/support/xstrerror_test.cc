// xstrerror: the C library's text, and the module's own text when the C
// library has none. glibc's strerror never returns null, so the fallback is
// reached by pointing the lookup seam at a routine that does.

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/support.h"
#include "support/support_internal.h"

namespace {

TEST(Xstrerror, GivesTheCLibraryText) {
  const int numbers[] = {EINVAL, ENOENT, ENOMEM, 0, -1, 100000};
  for (int errnum : numbers) {
    SCOPED_TRACE("errno " + std::to_string(errnum));
    const char *text = xstrerror(errnum);
    ASSERT_NE(text, nullptr);
    // Copied first: glibc builds the text of an unknown number in a buffer
    // that its next strerror() call frees.
    const std::string got = text;
    EXPECT_EQ(got, std::string(std::strerror(errnum)));
  }
}

char *no_text(int) { return nullptr; }

class XstrerrorWithoutLibcText : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = kiln::xstrerror_libc_text;
    kiln::xstrerror_libc_text = no_text;
  }
  void TearDown() override { kiln::xstrerror_libc_text = saved_; }

 private:
  char *(*saved_)(int) = nullptr;
};

TEST_F(XstrerrorWithoutLibcText, FormatsTheNumber) {
  struct Row {
    int errnum;
    const char *want;
  };
  // INT_MIN is the longest text the buffer must hold.
  const Row rows[] = {
      {-5, "undocumented error #-5"},
      {0, "undocumented error #0"},
      {4242, "undocumented error #4242"},
      {INT_MAX, "undocumented error #2147483647"},
      {INT_MIN, "undocumented error #-2147483648"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.want);
    const char *text = xstrerror(row.errnum);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, row.want);
  }
}

TEST_F(XstrerrorWithoutLibcText, NextCallOverwritesTheBuffer) {
  const char *first = xstrerror(1001);
  const char *second = xstrerror(-7);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "undocumented error #-7");
}

}  // namespace
