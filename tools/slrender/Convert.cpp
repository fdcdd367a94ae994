// Conversions between PNG images and bitmaps for the slrender commands.
#include <cstdlib>
#include <cstring>

#include "src/raster/SlBitmap.h"
#include "src/raster/SlColour.h"
#include "src/raster/SlPixelReader.h"
#include "tools/slrender/Slrender.h"

// Pixels are written into an unpacked bitmap, which is packed at the very end if the format asks
// for it. Returns null when creation or packing fails; otherwise the caller must release the
// result with slDestroyBitmap.
SlBitmap* slrBitmapFromImage(const SlrImage& image, uint32_t format) {
  // Without the packed bit, format 135 is built as format 7.
  const uint32_t plain = format & ~kSlBitmapPacked;
  SlResult error;
  SlBitmap* b = slCreateBitmap(&error, plain, image.width, image.height, 0, nullptr);
  if (b == nullptr) return nullptr;
  const int32_t bits = slFormatBits(plain);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.data[(static_cast<size_t>(y) * image.width + x) * 4];
      const uint32_t r = p[0], g = p[1], bl = p[2], a = p[3];
      uint32_t value;
      if (plain & kSlBitmapColour) {
        const uint32_t internal = ((255 - a) << 24) | (r << 16) | (g << 8) | bl;
        switch (plain) {
          case kSlFormatRgb565:
            value = slReduce565(internal);
            break;
          case kSlFormatArgb:
            value = (a << 24) | (r << 16) | (g << 8) | bl;
            break;
          case kSlFormatXrgb:
            value = 0xff000000u | (r << 16) | (g << 8) | bl;
            break;
          case kSlFormatPremultiplied:
            value = slPremultiply(internal);
            break;
          default:
            // A 24-bit pixel has no room for the transparency byte, so it is masked off.
            value = bits == 24 ? internal & 0xffffff : internal;
            break;
        }
      } else {
        // The weights add up to 256, so the shift by 8 maps white to exactly 255 and black to 0.
        const uint32_t grey = (r * 77 + g * 150 + bl * 29) >> 8;
        // Dark means covered: opaque black gives 255, while white or fully transparent pixels give
        // 0.
        const uint32_t coverage = slMul255(255 - grey, a);
        // Shallow masks keep the top bits: coverage 200 becomes 12 at 4 bits, and at 1 bit 128
        // gives 1 but 127 gives 0.
        value = bits >= 8 ? coverage : coverage >> (8 - bits);
        // Replaces the value above: all three low bits are set from coverage 128 upwards, and none
        // below.
        if (plain == kSlFormatTriplets) value = coverage >= 128 ? 7 : 0;
      }
      slPutPixel(b, {x, y}, value, kSlPutReplace);
    }
  }
  if ((format & kSlBitmapPacked) && slPackBitmap(b) != kSlOk) {
    slDestroyBitmap(b);
    return nullptr;
  }
  return b;
}

// Colour bitmaps become four channels with straight alpha, masks a single channel of coverage.
// Pixels the reader skips stay 0.
SlrImage slrImageFromBitmap(const SlBitmap& bitmap) {
  SlrImage image;
  image.width = bitmap.width;
  image.height = bitmap.height;
  const bool colour = (bitmap.format & kSlBitmapColour) != 0;
  image.channels = colour ? 4 : 1;
  image.data.assign(static_cast<size_t>(image.width) * image.height * image.channels, 0);
  SlPixelReader reader;
  reader.init(bitmap, {0, 0}, nullptr, 255, nullptr, nullptr);
  while (reader.next()) {
    uint8_t* p =
        &image.data[(static_cast<size_t>(reader.y()) * image.width + reader.x()) * image.channels];
    if (!colour) {
      p[0] = static_cast<uint8_t>(reader.coverage());
      continue;
    }
    const uint32_t c = reader.colourValue();
    p[0] = static_cast<uint8_t>(c >> 16);
    p[1] = static_cast<uint8_t>(c >> 8);
    p[2] = static_cast<uint8_t>(c);
    p[3] = static_cast<uint8_t>(255 - (c >> 24));
  }
  return image;
}

// Reads numbers until the text ends and succeeds only if exactly `count` were found. On failure
// `out` may hold the numbers read so far.
bool slrNumbers(const std::string& text, size_t count, std::vector<double>* out) {
  out->clear();
  const char* p = text.c_str();
  while (*p) {
    char* end;
    const double v = std::strncmp(p, "0x", 2) == 0 ? static_cast<double>(std::strtoul(p, &end, 16))
                                                   : std::strtod(p, &end);
    // No character was consumed, so the text is not a number here; going on would loop forever.
    if (end == p) return false;
    out->push_back(v);
    p = end;
    // One separator is skipped, so both "3,4" and "640x480" give two numbers.
    if (*p == ',' || *p == 'x') ++p;
  }
  return out->size() == count;
}
