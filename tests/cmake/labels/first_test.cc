/*
 * Two GoogleTest cases in one suite that check only std::string values.
 */
#include <gtest/gtest.h>

#include <string>

TEST(First, Plain) { EXPECT_EQ(std::string("first").size(), 5u); }
TEST(First, Native) { EXPECT_NE(std::string("first"), "second"); }
