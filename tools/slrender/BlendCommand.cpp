// slrender blend: draws a mask (from a PNG) onto a target format filled with a ground colour,
// writes the target as a PNG (or its exact bytes with --raw) and, with --ref pixman, composites
// the same through pixman and prints the differences.
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "src/raster/SlBitmap.h"
#include "src/raster/SlColour.h"
#include "src/raster/SlMaskBlit.h"
#include "src/raster/SlPixelReader.h"
#include "tools/slrender/Slrender.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: slrender blend <mask.png> <out.png> [--mask-format 0|3|7|66|128|135]\n"
               "       [--target 47|63|1087|3135|5183] [--colour 0xTTRRGGBB] [--alpha 0..255]\n"
               "       [--ground 0xTTRRGGBB] [--at X,Y] [--size WxH] [--no-cache] [--raw file]\n"
               "       [--ref pixman]\n"
               "  colours in the internal form: transparency (255 - alpha), red, green, blue\n");
  return 2;
}

// The target as R, G, B, A bytes (straight alpha).
SlrImage targetImage(const SlBitmap& t) {
  SlrImage image;
  image.width = t.width;
  image.height = t.height;
  image.data.assign(static_cast<size_t>(t.width) * t.height * 4, 0);
  SlBitmap view = t;
  for (int32_t y = 0; y < t.height; ++y) {
    for (int32_t x = 0; x < t.width; ++x) {
      // A fresh reader is clipped to a single pixel each time, so its first next() either yields
      // the pixel at (x, y) or nothing. In the second case the four bytes keep the zeros of
      // assign, which is transparent black.
      SlPixelReader reader;
      const SlRect one = {x, y, x + 1, y + 1};
      reader.init(view, {0, 0}, nullptr, 255, nullptr, &one);
      if (!reader.next()) continue;
      const uint32_t c = reader.colourValue();
      uint8_t* p = &image.data[(static_cast<size_t>(y) * t.width + x) * 4];
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
      // The top byte of an internal colour is transparency, so it is inverted: 0x00 becomes alpha
      // 255 and 0xff becomes alpha 0.
      p[3] = static_cast<uint8_t>(255 - (c >> 24));
    }
  }
  return image;
}

// The ground comes in the internal form and has to be converted to what the target stores, because
// slPutPixel is handed the finished pixel value.
void fillGround(SlBitmap* t, uint32_t ground) {
  for (int32_t y = 0; y < t->height; ++y) {
    for (int32_t x = 0; x < t->width; ++x) {
      uint32_t v;
      switch (t->format) {
        case kSlFormatRgb565:
          v = slReduce565(ground);
          break;
        case kSlFormatArgb:
          // Only the top byte changes: 0x40112233 has transparency 64, so alpha is 191 and the
          // stored value is 0xbf112233.
          v = ((255 - (ground >> 24)) << 24) | (ground & 0xffffff);
          break;
        case kSlFormatXrgb:
          // The OR forces the top byte to 0xff, so the transparency of the ground has no effect on
          // this format.
          v = 0xff000000u | ground;
          break;
        case kSlFormatPremultiplied:
          v = slPremultiply(ground);
          break;
        default:
          v = ground;
          break;
      }
      slPutPixel(t, {x, y}, v, kSlPutReplace);
    }
  }
}

// The same drawing through pixman: the premultiplied colour through an a8 mask of the mask's
// coverage times the global alpha. Returns false for targets pixman has no format for.
bool pixmanReference(const SlBitmap& mask, SlPoint at, uint32_t colour, uint32_t alpha,
                     SlBitmap* target) {
  pixman_format_code_t code;
  // pixman's a8r8g8b8 holds premultiplied colour, so it matches the premultiplied target only. The
  // straight-alpha and internal formats go to the default branch.
  switch (target->format) {
    case kSlFormatRgb565:
      code = PIXMAN_r5g6b5;
      break;
    case kSlFormatPremultiplied:
      code = PIXMAN_a8r8g8b8;
      break;
    case kSlFormatXrgb:
      code = PIXMAN_x8r8g8b8;
      break;
    default:
      return false;
  }
  // pixman wants row strides in whole 32-bit words, so the width is rounded up to a multiple of 4:
  // 5 becomes 8, and 8 stays 8.
  const int32_t stride = (mask.width + 3) & ~3;
  std::vector<uint8_t> a8(static_cast<size_t>(stride) * mask.height, 0);
  SlPixelReader reader;
  reader.init(mask, {0, 0}, nullptr, 255, nullptr, nullptr);
  while (reader.next()) {
    // The global alpha is folded into the mask here, which leaves only the colour's own alpha for
    // the solid source below. Pixels the reader does not visit keep coverage 0 and draw nothing.
    a8[static_cast<size_t>(reader.y()) * stride + reader.x()] =
        static_cast<uint8_t>(slMul255(reader.coverage(), alpha));
  }
  const uint32_t ca = 255 - (colour >> 24);
  // pixman takes 16-bit premultiplied channels. Multiplying by 257 widens a byte exactly, 255 to
  // 65535. For colour 0x80ff0000, ca is 127, so red 255 becomes 127 and then 32639.
  auto pre = [ca](uint32_t c) { return static_cast<uint16_t>(slMul255(c, ca) * 257); };
  const pixman_color_t pc = {pre((colour >> 16) & 255), pre((colour >> 8) & 255), pre(colour & 255),
                             static_cast<uint16_t>(ca * 257)};
  pixman_image_t* src = pixman_image_create_solid_fill(&pc);
  pixman_image_t* msk = pixman_image_create_bits(PIXMAN_a8, mask.width, mask.height,
                                                 reinterpret_cast<uint32_t*>(a8.data()), stride);
  // The image wraps target->pixels instead of holding its own memory, so the composite below
  // writes straight into the target bitmap.
  pixman_image_t* dst =
      pixman_image_create_bits(code, target->width, target->height,
                               reinterpret_cast<uint32_t*>(target->pixels), target->stride);
  // Source and mask are read from their origins, and the top left of the mask lands at `at`.
  // pixman clips whatever falls outside the destination.
  pixman_image_composite32(PIXMAN_OP_OVER, src, msk, dst, 0, 0, 0, 0, at.x, at.y, mask.width,
                           mask.height);
  // Dropping the references releases only pixman's image objects. The pixel memory was supplied by
  // the caller and remains with a8 and the target.
  pixman_image_unref(src);
  pixman_image_unref(msk);
  pixman_image_unref(dst);
  return true;
}

}  // namespace

// The mask goes through slDrawMask onto one bitmap and, on request, through pixman onto a second
// one. Both are then decoded by targetImage, so the comparison is made on straight-alpha bytes and
// not on stored pixels.
int slrBlendCommand(int argc, char** argv) {
  const SlrOptions options(argc, argv);
  if (options.positional().size() != 2) return usage();
  SlrImage input;
  if (!slrReadPng(options.positional()[0], &input)) return 1;
  const uint32_t maskFormat = static_cast<uint32_t>(options.number("mask-format", 7));
  const uint32_t targetFormat = static_cast<uint32_t>(options.number("target", 47));
  const uint32_t colour = static_cast<uint32_t>(options.number("colour", 0));
  const uint32_t alpha = static_cast<uint32_t>(options.number("alpha", 255));
  // The defaults are opaque because a top byte of 0 means no transparency: colour 0 is opaque
  // black and ground 0xffffff opaque white.
  const uint32_t ground = static_cast<uint32_t>(options.number("ground", 0xffffff));
  std::vector<double> n;
  SlPoint at = {0, 0};
  if (options.has("at")) {
    if (!slrNumbers(options.value("at"), 2, &n)) return usage();
    at = {static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1])};
  }
  SlBitmap* mask = slrBitmapFromImage(input, maskFormat);
  if (mask == nullptr) {
    std::fprintf(stderr, "slrender blend: cannot make a mask of format %u\n", maskFormat);
    return 1;
  }
  // Without --size the target ends where the placed mask ends: a mask 20 wide at x 5 gives width
  // 25, and at x -5 it gives 15, with the left 5 columns cut off.
  int32_t width = mask->width + at.x, height = mask->height + at.y;
  if (options.has("size")) {
    if (!slrNumbers(options.value("size"), 2, &n)) return usage();
    width = static_cast<int32_t>(n[0]), height = static_cast<int32_t>(n[1]);
  }
  SlResult error;
  SlBitmap* target = slCreateBitmap(&error, targetFormat, width, height, 0, nullptr);
  // Creation alone is not enough, since the library also makes mask formats. The colour bit is
  // tested too, and a bitmap without it is destroyed here.
  if (target == nullptr || !(targetFormat & kSlBitmapColour)) {
    std::fprintf(stderr, "slrender blend: cannot make a colour target of format %u\n",
                 targetFormat);
    slDestroyBitmap(mask);
    slDestroyBitmap(target);
    return 1;
  }
  // The fill has to come before the reference is created from target->pixels, and slDrawMask after
  // it, for both drawings to start from the same bare ground.
  fillGround(target, ground);
  SlResult copyError;
  SlBitmap* reference =
      slCreateBitmap(&copyError, targetFormat, width, height, target->stride, target->pixels);
  SlColourCache cache;
  SlBlendState state;
  state.colour = colour;
  state.alpha = alpha;
  // The state holds only a pointer, so the cache must live as long as the state is used for
  // drawing. A null pointer is how --no-cache is passed on.
  state.cache = options.has("no-cache") ? nullptr : &cache;
  int status = 0;
  SlRect drawn;
  // A failed draw sets the status but does not stop the command: the raw file, the PNG and the
  // comparison still follow.
  if (slDrawMask(target, *mask, at, &state, &drawn) != kSlOk) status = 1;
  std::printf("drew %d,%d to %d,%d\n", drawn.left, drawn.top, drawn.right, drawn.bottom);
  if (options.has("raw") && !slrWriteRaw(options.value("raw"), target->pixels,
                                         static_cast<size_t>(slBitmapDataSize(*target)))) {
    status = 1;
  }
  const SlrImage ours = targetImage(*target);
  if (!slrWritePng(options.positional()[1], ours)) status = 1;
  if (options.value("ref") == "pixman" && reference != nullptr) {
    if (pixmanReference(*mask, at, colour, alpha, reference)) {
      // Up to 20 differing pixels are listed. The returned difference is not used, so a mismatch
      // with pixman leaves the exit status unchanged.
      slrCompare(ours, targetImage(*reference), 20);
    } else {
      std::printf("pixman has no format for target %u\n", targetFormat);
    }
  } else if (options.has("ref")) {
    std::fprintf(stderr, "slrender blend: --ref takes pixman\n");
    status = 2;
  }
  slDestroyBitmap(reference);
  slDestroyBitmap(target);
  slDestroyBitmap(mask);
  return status;
}
