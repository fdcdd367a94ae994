/*
 * Answers attribute queries by scanning a constant table for the type code and picking one field
 * of the matching row.
 */
#include "platform/BitmapAttributes.h"

#include <cstddef>

namespace platform {
namespace {

struct PixelType {
  uint32_t type;
  uint8_t bits;
  uint8_t red;
  uint8_t green;
  uint8_t blue;
  uint8_t alpha;
};

// The bit count is stored because the channel sizes need not add up to it: 0x1400 has 32 bits but
// 8 + 8 + 8 + 0 = 24. For row 197, attribute 9 gives 6.
constexpr PixelType kPixelTypes[] = {
    {69, 8, 0, 0, 0, 0},      {197, 16, 5, 6, 5, 0},    {1024, 16, 0, 0, 0, 0},
    {4096, 24, 8, 8, 8, 0},   {0x1400, 32, 8, 8, 8, 0}, {0x1800, 32, 8, 8, 8, 0},
    {0x1C00, 32, 8, 8, 8, 8}, {0x2000, 32, 8, 8, 8, 8}, {0x2400, 32, 8, 8, 8, 8},
    {0x2800, 32, 8, 8, 8, 8}, {0x3800, 16, 0, 0, 0, 0}, {0x4000, 12, 0, 0, 0, 0},
    {0x5400, 24, 8, 8, 8, 0}, {0x5C00, 32, 8, 8, 8, 8}, {0x6000, 32, 8, 8, 8, 8},
};

}  // namespace

uint32_t osBitmapGetAttribute(uint32_t type, uint32_t attribute) {
  for (const PixelType& p : kPixelTypes) {
    // Type codes are unique in the table, and each case below returns, so the first match ends the
    // search.
    if (p.type != type) continue;
    switch (attribute) {
      case kBitmapBitsPerPixel:
        return p.bits;
      case kBitmapRedSize:
        return p.red;
      case kBitmapGreenSize:
        return p.green;
      case kBitmapBlueSize:
        return p.blue;
      case kBitmapAlphaSize:
        return p.alpha;
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace platform
