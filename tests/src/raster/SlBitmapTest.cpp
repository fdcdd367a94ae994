// Bitmap records: stride rules, pixel access, put modes and fills.
#include <gtest/gtest.h>

#include "src/raster/SlBitmap.h"

namespace {

TEST(SlBitmap, StrideRules) {
  struct Case {
    uint32_t format;
    int32_t width;
    int32_t stride;
    SlResult error;
    int32_t expected;
  };
  const Case cases[] = {
      {7, 5, 0, kSlOk, 8},
      {0, 9, 0, kSlOk, 2},
      {7, 5, 3, kSlErrBitmapSize, 0},
      {3, 3, 0, kSlOk, 2},
      {47, 3, 0, kSlOk, 6},
      {23, 3, 0, kSlOk, 12},
      {63, 2, 0, kSlOk, 8},
      {295, 1, 0, kSlOk, 4},
      {66, 3, 0, kSlOk, 2},
      {7, 5, 6, kSlOk, 6},
      {0, 9, -1, kSlErrBitmapSize, 0},
  };
  for (const Case& c : cases) {
    SlResult error = -1;
    SlBitmap* b = slCreateBitmap(&error, c.format, c.width, 2, c.stride, nullptr);
    EXPECT_EQ(error, c.error) << c.format << " " << c.width;
    if (b != nullptr) {
      EXPECT_EQ(b->stride, c.expected) << c.format << " " << c.width;
    }
    slDestroyBitmap(b);
  }
}

}  // namespace
