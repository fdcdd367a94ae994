#include <gtest/gtest.h>
TEST(BreakIterator, Placeholder) {}
