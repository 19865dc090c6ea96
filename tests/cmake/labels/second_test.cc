/*
 * Two string checks; the ordering one holds because 'f' sorts before 's'.
 */
#include <gtest/gtest.h>

#include <string>

TEST(Second, One) { EXPECT_EQ(std::string("second").size(), 6u); }
TEST(Second, Two) { EXPECT_LT(std::string("first"), "second"); }
