/*
 * Checks a growable array: how its capacity grows, which edits it refuses, and how insert,
 * replace, overwrite and remove reshape it. Most cases go through the int32_t wrapper, while the
 * untyped SlArray serves for a huge element size and for cloning. A refused call must leave the
 * contents as they were, so the tests compare the whole array after the failures.
 */
#include "src/base/SlArray.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

std::vector<int32_t> contents(const SlArrayOf<int32_t>& array) {
  return std::vector<int32_t>(array.items(), array.items() + array.count());
}

TEST(SlArray, GrowthSteps) {
  struct Row {
    int32_t step;
    std::vector<int32_t> capacities;  // after 1, 6, 11, 17, 33 appends
  };
  // Step 0 starts at 16 and doubles. A positive step grows by multiples of itself, so with step 5
  // the 33rd element needs 35 places.
  const Row rows[] = {{0, {16, 16, 16, 32, 64}}, {5, {5, 10, 15, 20, 35}}};
  const int marks[] = {1, 6, 11, 17, 33};
  for (const Row& row : rows) {
    SlArrayOf<int32_t> array(row.step);
    int appended = 0;
    for (size_t m = 0; m < 5; ++m) {
      while (appended < marks[m]) ASSERT_EQ(array.push(appended++), kSlOk);
      EXPECT_EQ(array.capacity(), row.capacities[m]) << row.step << " after " << marks[m];
    }
  }
}

TEST(SlArray, RangeChecksRefuseNegativeAndOverflowingRanges) {
  SlArrayOf<int32_t> array;
  const int32_t seed[] = {1, 2, 3, 4};
  ASSERT_EQ(array.insert(seed, 0, 4), kSlOk);
  const int32_t one[] = {9};
  struct Row {
    const char* what;
    SlResult result;
  };
  // The calls run in order while this table is built, all on the same four elements, so one
  // wrongly accepted edit would also disturb the rows after it. In "remove overflowing sum", 3 +
  // INT32_MAX does not fit in 32 bits, so a plain index + count test could be fooled.
  const Row rows[] = {
      {"insert past count", array.insert(one, 5, 1)},
      {"insert negative index", array.insert(one, -1, 1)},
      {"insert negative count", array.insert(one, 0, -1)},
      {"overwrite negative count", array.overwrite(one, 1, -2)},
      {"overwrite overflowing sum", array.overwrite(one, 2, INT32_MAX)},
      {"overwrite past count", array.overwrite(one, 4, 1)},
      {"remove negative count", array.remove(1, -1)},
      {"remove overflowing sum", array.remove(3, INT32_MAX)},
      {"remove negative index", array.remove(-1, 1)},
      {"replace negative old count", array.replace(2, -1, one, 1)},
      {"replace negative new count", array.replace(2, 1, one, -1)},
      {"replace overflowing sum", array.replace(1, INT32_MAX, one, 1)},
      {"reserve negative", array.reserve(-5)},
  };
  for (const Row& row : rows) EXPECT_EQ(row.result, kSlErrIndexRange) << row.what;
  EXPECT_EQ(contents(array), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(SlArray, CapacityArithmeticDoesNotWrap) {
  SlArrayOf<int32_t> array;
  ASSERT_EQ(array.push(1), kSlOk);
  EXPECT_EQ(array.reserve(INT32_MAX), kSlErrNoMemory);
  const int32_t one[] = {9};
  // The replaced range itself is valid; it is the new count, 1 + INT32_MAX, that cannot be held,
  // so the result is out of memory and not a range error.
  EXPECT_EQ(array.replace(0, 0, one, INT32_MAX), kSlErrNoMemory);
  EXPECT_EQ(array.capacity(), 16);
  EXPECT_EQ(contents(array), (std::vector<int32_t>{1}));
  // Elements of 2^20 bytes times 2^12 make 2^32 bytes, which would wrap to 0 in 32-bit arithmetic.
  SlArray huge(1 << 20, 0);
  EXPECT_EQ(huge.reserve(1 << 12), kSlErrNoMemory);  // 4 GB is beyond any budget
  EXPECT_EQ(huge.capacity(), 0);
}

TEST(SlArray, EditRows) {
  SlArrayOf<int32_t> array;
  const int32_t seed[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(array.insert(seed, 0, 5), kSlOk);
  const int32_t pair[] = {8, 9};
  ASSERT_EQ(array.insert(pair, 5, 2), kSlOk);  // at count: appends
  EXPECT_EQ(contents(array), (std::vector<int32_t>{1, 2, 3, 4, 5, 8, 9}));
  ASSERT_EQ(array.replace(1, 3, pair, 1), kSlOk);
  EXPECT_EQ(contents(array), (std::vector<int32_t>{1, 8, 5, 8, 9}));
  ASSERT_EQ(array.replace(0, 1, pair, 2), kSlOk);
  EXPECT_EQ(contents(array), (std::vector<int32_t>{8, 9, 8, 5, 8, 9}));
  // Positions 4 and 5 already hold 8 and 9, so this leaves the contents unchanged. removeValue
  // then takes out only the first of the three eights.
  ASSERT_EQ(array.overwrite(pair, 4, 2), kSlOk);
  const int32_t eight = 8;
  ASSERT_EQ(array.removeValue(&eight), kSlOk);
  EXPECT_EQ(contents(array), (std::vector<int32_t>{9, 8, 5, 8, 9}));
  const int32_t seven = 7;
  EXPECT_EQ(array.removeValue(&seven), kSlErrNotFound);
  SlArray* copy = array.clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->equals(array));
  ASSERT_EQ(array.remove(0, array.count()), kSlOk);
  EXPECT_EQ(array.count(), 0);
  // The clone has its own storage, so emptying the original does not empty it.
  EXPECT_FALSE(copy->equals(array));
  delete copy;
}

}  // namespace
