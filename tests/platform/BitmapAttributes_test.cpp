/*
 * Checks osBitmapGetAttribute against a table of type codes: selector 0 gives the bits per pixel,
 * and 7, 9, 11 and 13 give the red, green, blue and alpha sizes. Other selectors and unknown types
 * must give 0.
 */
#include "platform/BitmapAttributes.h"

#include <gtest/gtest.h>

namespace {

using platform::osBitmapGetAttribute;

TEST(BitmapAttributes, BitsPerPixelAndChannelSizesByType) {
  struct Row {
    uint32_t type, bits, red, green, blue, alpha;
  };
  // Bits per pixel is not always the sum of the channels: 5120 has 32 bits, but its channels add
  // up to 24. Codes are matched exactly, so 5121 is unknown although 5120 is not.
  const Row rows[] = {
      {197, 16, 5, 6, 5, 0},
      {5120, 32, 8, 8, 8, 0},
      {6144, 32, 8, 8, 8, 0},
      {7168, 32, 8, 8, 8, 8},
      {8192, 32, 8, 8, 8, 8},
      {9216, 32, 8, 8, 8, 8},
      {10240, 32, 8, 8, 8, 8},
      {0x5C00, 32, 8, 8, 8, 8},
      {0x6000, 32, 8, 8, 8, 8},
      {69, 8, 0, 0, 0, 0},
      {1024, 16, 0, 0, 0, 0},
      {4096, 24, 8, 8, 8, 0},
      {0x5400, 24, 8, 8, 8, 0},
      {0x3800, 16, 0, 0, 0, 0},
      {0x4000, 12, 0, 0, 0, 0},
      // Unknown codes have no bits, so the stack treats them as unsupported.
      {0, 0, 0, 0, 0, 0},
      {196, 0, 0, 0, 0, 0},
      {5121, 0, 0, 0, 0, 0},
      {0xFFFFFFFF, 0, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(osBitmapGetAttribute(r.type, 0), r.bits) << r.type;
    EXPECT_EQ(osBitmapGetAttribute(r.type, 7), r.red) << r.type;
    EXPECT_EQ(osBitmapGetAttribute(r.type, 9), r.green) << r.type;
    EXPECT_EQ(osBitmapGetAttribute(r.type, 11), r.blue) << r.type;
    EXPECT_EQ(osBitmapGetAttribute(r.type, 13), r.alpha) << r.type;
    // These selectors lie beside and between the valid ones, and must give 0 even for a known
    // type.
    for (uint32_t other : {1u, 6u, 8u, 14u, 1000u})
      EXPECT_EQ(osBitmapGetAttribute(r.type, other), 0u);
  }
}

}  // namespace
