// slrender bitmap: loads a PNG into a bitmap format, applies the operations in the order given
// (--pack, --flip, --embolden H,V, --transform xx,yx,xy,yy,tx,ty, --rotate degrees) and writes
// the result decoded through the pixel reader as a PNG, or its exact bytes with --raw.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "src/raster/SlBitmap.h"
#include "tools/slrender/Slrender.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: slrender bitmap <in.png> <out.png> [--format N] [--pack] [--flip]\n"
               "       [--embolden H,V] [--transform xx,yx,xy,yy,tx,ty] [--rotate degrees]\n"
               "       [--raw file]\n"
               "  formats: 0 1-bit, 3 4-bit, 7 8-bit, 47 RGB565, 63 internal colour, 1087 ARGB,\n"
               "  3135 XRGB, 5183 premultiplied ARGB (128 + format for packed input)\n");
  return 2;
}

// Turns a library result into a flag for the caller's loop and reports a failure under the name of
// the operation, with the code in hex.
bool check(SlResult r, const char* what) {
  if (r == kSlOk) return true;
  std::fprintf(stderr, "slrender bitmap: %s failed with 0x%x\n", what, static_cast<unsigned>(r));
  return false;
}

}  // namespace

// Exit status is 2 for bad arguments, 1 when loading, creating, an operation or writing fails, and
// 0 otherwise. The PNG is decoded from whatever format the operations leave behind.
int slrBitmapCommand(int argc, char** argv) {
  const SlrOptions options(argc, argv);
  if (options.positional().size() != 2) return usage();
  SlrImage input;
  if (!slrReadPng(options.positional()[0], &input)) return 1;
  const uint32_t format = static_cast<uint32_t>(options.number("format", 7));
  SlBitmap* b = slrBitmapFromImage(input, format);
  if (b == nullptr) {
    std::fprintf(stderr, "slrender bitmap: cannot make a bitmap of format %u\n", format);
    return 1;
  }
  bool ok = true;
  // Operations build on one another, since all of them change the same bitmap. Names that match no
  // branch, such as format and raw, leave ok as it was, and the first failure ends the loop before
  // anything is written.
  for (const auto& [name, value] : options.all()) {
    std::vector<double> n;
    if (name == "pack") {
      ok = check(slPackBitmap(b), "pack");
    } else if (name == "flip") {
      ok = check(slFlipBitmap(b), "flip");
    } else if (name == "embolden") {
      if (!slrNumbers(value, 2, &n)) return usage();
      // The casts cut fractions toward zero, so 1.9 emboldens by 1.
      ok = check(slEmboldenBitmap(b, static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1])),
                 "embolden");
    } else if (name == "transform" || name == "rotate") {
      SlMatrix m;
      if (name == "transform") {
        if (!slrNumbers(value, 6, &n)) return usage();
        m.setFromDoubles(n[0], n[1], n[2], n[3], n[4], n[5]);
      } else {
        if (!slrNumbers(value, 1, &n)) return usage();
        const double a = n[0] * M_PI / 180;
        // The arguments follow the order of --transform: xx, yx, xy, yy, tx, ty. For 90 degrees
        // they are about 0, 1, -1, 0 with no translation.
        m.setFromDoubles(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
      }
      ok = check(slTransformBitmap(b, m), "transform");
    }
    if (!ok) break;
  }
  int status = ok ? 0 : 1;
  if (ok) {
    std::printf("format %u, %d x %d, stride %d, %lld bytes\n", b->format, b->width, b->height,
                b->stride, static_cast<long long>(slBitmapDataSize(*b)));
    if (options.has("raw")) {
      // A tagged bitmap is written with 4 bytes more than slBitmapDataSize reports: a data size of
      // 100 gives a 104-byte file, while the line printed above still says 100.
      const int64_t size = slBitmapDataSize(*b) + ((b->format & kSlBitmapTagged) ? 4 : 0);
      if (!slrWriteRaw(options.value("raw"), b->pixels, static_cast<size_t>(size))) status = 1;
    }
    if (!slrWritePng(options.positional()[1], slrImageFromBitmap(*b))) status = 1;
  }
  slDestroyBitmap(b);
  return status;
}
