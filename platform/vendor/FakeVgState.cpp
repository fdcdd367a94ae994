// The fake OpenVG driver's state and its painter (see FakeVgState.h). Everything runs under one
// mutex; the painter builds pixman images over the current pixmap's pixels for each draw.
#include "platform/vendor/FakeVgState.h"

#include <VG/openvg.h>
#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace vgfake {
namespace {

// The first handle of a kind is its base plus one, so the first path is 0x10001 and no handle
// starts out as 0. The gaps between the bases let a handle's value show its kind as long as fewer
// than 0x10000 of that kind are made.
constexpr uint32_t kPathBase = 0x10000, kImageBase = 0x20000, kFontBase = 0x30000;
constexpr uint32_t kPaintBase = 0x40000, kSurfaceBase = 0x5100;
constexpr int32_t kMaxImageSize = 4096;

// A font's own copy of a path or an image, with isPath telling which of the two drawGlyphs()
// paints. Because it is a copy, destroying or changing the source object later does not alter the
// glyph.
struct Glyph {
  bool isPath;
  Path path;
  Image image;
  float origin[2];
  float escapement[2];
};

struct Paint {
  // Straight (not premultiplied) red, green, blue, alpha; a new paint is opaque black.
  float colour[4] = {0, 0, 0, 1};
};

// Everything here is guarded by gMutex. Objects sit in maps keyed by handle, so a reference to one
// entry stays valid while others are added.
struct State {
  std::map<int32_t, std::vector<float>> params;
  // One matrix per matrix mode, indexed by the mode's distance from
  // VG_MATRIX_PATH_USER_TO_SURFACE. The nine floats are in column order, so the translation is in
  // elements 6 and 7.
  float matrices[5][9];
  std::map<uint32_t, Path> paths;
  std::map<uint32_t, Image> images;
  std::map<uint32_t, std::map<uint32_t, Glyph>> fonts;
  std::map<uint32_t, Paint> paints;
  // 0 means no paint is bound, and paintColour() then gives opaque black.
  uint32_t fillPaint = 0, strokePaint = 0;
  std::map<uint32_t, NativePixmap> surfaces;
  // The handle drawn to. It may be 0 or name no surface, in which case Target has no image and
  // draws paint nothing.
  uint32_t current = 0;
  // Handle counters used by nextHandle(): slot 0 paths, 1 images, 2 fonts, 3 paints, 4 surfaces. A
  // reset sets them back to zero, so handle values repeat after it.
  uint32_t next[6] = {};
  std::vector<Upload> uploads;
  std::vector<GlyphRun> runs;
};

// Not recursive: a function that holds it must not call another public function of this namespace
// that locks it too.
std::mutex gMutex;
// A function-local static is built on first use, so the initialiser below can reach it during
// static initialisation.
State& state() {
  static State s;
  return s;
}

void identity(float* m) {
  static const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(m, id, sizeof id);
}

// Replaces the whole state, dropping objects, surfaces, recorded uploads and glyph runs together.
// The matrices and the parameters that draws read must then be given their defaults again. Once
// other threads may run, the caller holds gMutex.
void resetLocked(State& s) {
  s = State();
  for (auto& m : s.matrices) identity(m);
  s.params[VG_MATRIX_MODE] = {static_cast<float>(VG_MATRIX_PATH_USER_TO_SURFACE)};
  s.params[VG_FILL_RULE] = {static_cast<float>(VG_EVEN_ODD)};
  s.params[VG_IMAGE_MODE] = {static_cast<float>(VG_DRAW_IMAGE_NORMAL)};
  s.params[VG_STROKE_CAP_STYLE] = {static_cast<float>(VG_CAP_BUTT)};
  s.params[VG_STROKE_JOIN_STYLE] = {static_cast<float>(VG_JOIN_MITER)};
  s.params[VG_STROKE_LINE_WIDTH] = {1.0f};
  s.params[VG_GLYPH_ORIGIN] = {0.0f, 0.0f};
}

// Gives the state its defaults at program start, so calls made before the first reset() find
// identity matrices. It leaves gLive false.
struct Init {
  Init() { resetLocked(state()); }
} gInit;

// Enum parameters are stored as floats like the rest, so the first value is converted back to an
// integer. A type that was never set, or was set to an empty list, reads as 0.
int32_t param(const State& s, int32_t type) {
  auto it = s.params.find(type);
  return it == s.params.end() || it->second.empty() ? 0 : static_cast<int32_t>(it->second[0]);
}

// An unknown mode is clamped to the first or last matrix, so the returned pointer always lies
// inside the array.
float* modeMatrix(State& s, int32_t mode) {
  int32_t i = mode - VG_MATRIX_PATH_USER_TO_SURFACE;
  return s.matrices[std::clamp(i, 0, 4)];
}

// c = a * b (3 x 3, column order).
void multiply(const float* a, const float* b, float* c) {
  // The product is built in a local array because c may be the same matrix as a, as it is when
  // multMatrix() updates the current matrix in place.
  float r[9];
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row)
      r[col * 3 + row] = a[0 * 3 + row] * b[col * 3 + 0] + a[1 * 3 + row] * b[col * 3 + 1] +
                         a[2 * 3 + row] * b[col * 3 + 2];
  std::memcpy(c, r, sizeof r);
}

// 0 marks an unsupported format; createImage() and imageSubData() rely on that to refuse it before
// sizing any row.
int32_t bitsOf(int32_t format) {
  switch (format) {
    case VG_A_1:
      return 1;
    case VG_A_4:
      return 4;
    case VG_A_8:
    case VG_sL_8:
      return 8;
    case VG_sRGB_565:
      return 16;
    case VG_sARGB_8888:
    case VG_sBGRA_8888:
    case VG_sRGBA_8888:
    case VG_sRGBX_8888:
    case VG_sXRGB_8888:
    case VG_sABGR_8888:
    case VG_sXBGR_8888:
    case VG_sBGRX_8888:
    case VG_sARGB_8888_PRE:
    case VG_sBGRA_8888_PRE:
      return 32;
    default:
      return 0;
  }
}

// Images in these formats carry no colour, so paintImage() uses them as a mask for the fill paint.
bool alphaOnly(int32_t format) { return format == VG_A_1 || format == VG_A_4 || format == VG_A_8; }

// One image pixel as straight (a, r, g, b) bytes.
void pixelOf(const Image& im, int32_t x, int32_t y, uint8_t* argb) {
  // x and y are not checked here; the caller keeps them inside the image. Rows are im.stride bytes
  // apart.
  const uint8_t* row = im.pixels.data() + static_cast<size_t>(y) * im.stride;
  uint32_t w = 0;
  switch (im.format) {
    case VG_A_1:
      // The lowest bit is the leftmost pixel: x = 10 reads bit 2 of byte 1.
      argb[0] = (row[x >> 3] >> (x & 7)) & 1 ? 255 : 0;
      argb[1] = argb[2] = argb[3] = 0;
      return;
    case VG_A_4: {
      // An even x takes the low four bits of the byte and an odd x the high four. Multiplying by
      // 17 spreads 0..15 over 0..255, as 15 * 17 = 255.
      const uint8_t v = (row[x >> 1] >> ((x & 1) * 4)) & 15;
      argb[0] = static_cast<uint8_t>(v * 17);
      argb[1] = argb[2] = argb[3] = 0;
      return;
    }
    case VG_A_8:
      argb[0] = row[x];
      argb[1] = argb[2] = argb[3] = 0;
      return;
    case VG_sL_8:
      argb[0] = 255;
      argb[1] = argb[2] = argb[3] = row[x];
      return;
    case VG_sRGB_565: {
      uint16_t v;
      // Copying the bytes avoids reading them through a pointer of another type or alignment.
      std::memcpy(&v, row + 2 * x, 2);
      argb[0] = 255;
      // Scales five bits to eight so that 31 becomes 255; 16 becomes 131, as the division rounds
      // down.
      argb[1] = static_cast<uint8_t>(((v >> 11) & 31) * 255 / 31);
      argb[2] = static_cast<uint8_t>(((v >> 5) & 63) * 255 / 63);
      argb[3] = static_cast<uint8_t>((v & 31) * 255 / 31);
      return;
    }
    default:
      // The 32-bit formats are read as one word in host byte order, and the shifts below pick
      // channels from that word, not from byte positions.
      std::memcpy(&w, row + 4 * x, 4);
      break;
  }
  auto b = [w](int shift) { return static_cast<uint8_t>(w >> shift); };
  switch (im.format) {
    case VG_sARGB_8888:
    case VG_sARGB_8888_PRE:
      argb[0] = b(24), argb[1] = b(16), argb[2] = b(8), argb[3] = b(0);
      break;
    case VG_sXRGB_8888:
      argb[0] = 255, argb[1] = b(16), argb[2] = b(8), argb[3] = b(0);
      break;
    case VG_sBGRA_8888:
    case VG_sBGRA_8888_PRE:
      argb[0] = b(0), argb[1] = b(8), argb[2] = b(16), argb[3] = b(24);
      break;
    case VG_sBGRX_8888:
      argb[0] = 255, argb[1] = b(8), argb[2] = b(16), argb[3] = b(24);
      break;
    case VG_sRGBA_8888:
      argb[0] = b(0), argb[1] = b(24), argb[2] = b(16), argb[3] = b(8);
      break;
    case VG_sRGBX_8888:
      argb[0] = 255, argb[1] = b(24), argb[2] = b(16), argb[3] = b(8);
      break;
    case VG_sABGR_8888:
      argb[0] = b(24), argb[1] = b(0), argb[2] = b(8), argb[3] = b(16);
      break;
    default:
      argb[0] = 255, argb[1] = b(16), argb[2] = b(8), argb[3] = b(0);
      break;
  }
  // Undoes premultiplication, since callers expect straight colour: alpha 128 with a stored 64
  // gives 64 * 255 / 128 = 127. Zero alpha would divide by zero, so it gives black, and a colour
  // larger than its alpha is capped at 255.
  if (im.format == VG_sARGB_8888_PRE || im.format == VG_sBGRA_8888_PRE) {
    for (int i = 1; i < 4; ++i)
      argb[i] = argb[0] == 0 ? 0 : static_cast<uint8_t>(std::min(255, argb[i] * 255 / argb[0]));
  }
}

// ---- the painter ----

// The current pixmap as a pixman image (over a copy when its rows are not 4-byte aligned).
class Target {
 public:
  // Leaves image_ null when there is no current surface, the pixmap type is not one listed here,
  // the data is null or a row is too short for the width. Callers must test image() before
  // drawing.
  explicit Target(const State& s) {
    auto it = s.surfaces.find(s.current);
    if (it == s.surfaces.end()) return;
    pm_ = it->second;
    pixman_format_code_t format;
    switch (pm_.type) {
      case 197:
        format = PIXMAN_r5g6b5;
        break;
      case 0x1400:
        format = PIXMAN_x8r8g8b8;
        break;
      case 0x1C00:
      case 0x2400:
        format = PIXMAN_a8r8g8b8;
        break;
      default:
        return;
    }
    const int32_t bpp = PIXMAN_FORMAT_BPP(format) / 8;
    // A row must hold at least its visible pixels: 10 pixels of 16 bits need a stride of 20 bytes.
    if (pm_.data == nullptr || pm_.stride < static_cast<uint32_t>(pm_.wide * bpp)) return;
    uint32_t* bits = static_cast<uint32_t*>(pm_.data);
    int32_t stride = static_cast<int32_t>(pm_.stride);
    // pixman takes 32-bit words and a stride that is a multiple of four, so other pixmaps are
    // drawn through a padded copy. Five 16-bit pixels take 10 bytes, which become a stride of 12.
    if (stride % 4 != 0 || reinterpret_cast<uintptr_t>(pm_.data) % 4 != 0) {
      stride = (pm_.wide * bpp + 3) & ~3;
      // The byte size is turned into words, and the extra word covers rounding. It also keeps
      // copy_ from being empty, which is how the destructor knows that a copy was used.
      copy_.resize(static_cast<size_t>(stride) * pm_.high / 4 + 1);
      for (int32_t y = 0; y < pm_.high; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(copy_.data()) + y * stride,
                    static_cast<uint8_t*>(pm_.data) + y * pm_.stride, pm_.wide * bpp);
      bits = copy_.data();
      // Only the visible bytes are written back, so the padding in the caller's rows is left as it
      // was.
      rowBytes_ = pm_.wide * bpp;
      copyStride_ = stride;
    }
    image_ = pixman_image_create_bits(format, pm_.wide, pm_.high, bits, stride);
  }
  // When a copy was used, the drawing reaches the pixmap only here, so a Target must go out of
  // scope before the pixels are read. The image is released first, while the words it points to
  // still exist.
  ~Target() {
    if (image_ == nullptr) return;
    pixman_image_unref(image_);
    if (copy_.empty()) return;
    for (int32_t y = 0; y < pm_.high; ++y)
      std::memcpy(static_cast<uint8_t*>(pm_.data) + y * pm_.stride,
                  reinterpret_cast<uint8_t*>(copy_.data()) + y * copyStride_, rowBytes_);
  }
  pixman_image_t* image() const { return image_; }
  int32_t width() const { return pm_.wide; }
  int32_t height() const { return pm_.high; }

 private:
  NativePixmap pm_{};
  pixman_image_t* image_ = nullptr;
  std::vector<uint32_t> copy_;
  int32_t rowBytes_ = 0, copyStride_ = 0;
};

// pixman wants premultiplied 16-bit channels. Red 1 with alpha 0.5 gives 0.5 * 65535 = 32767.5,
// which rounds to 32768 for both red and alpha.
pixman_color_t pixmanColour(const float* rgba) {
  auto c = [](float v) {
    return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535));
  };
  const float a = std::clamp(rgba[3], 0.0f, 1.0f);
  return pixman_color_t{c(rgba[0] * a), c(rgba[1] * a), c(rgba[2] * a), c(a)};
}

// Exact-area coverage of polygons in pixel space (y down), accumulated as signed area deltas
// per cell and summed along each row.
class Coverage {
 public:
  // Two spare columns per row: an edge clamped to x = w writes to columns w and w + 1, and without
  // them it would spill into the next row.
  Coverage(int32_t width, int32_t height)
      : w_(width), h_(height), acc_(static_cast<size_t>(width + 2) * height, 0.0) {}

  void line(double x0, double y0, double x1, double y1) {
    // Parts left of the target run along its left edge, parts right of it along column w.
    double ts[4] = {0, 1, 1, 1};
    // n counts the parts the line is cut into, and ts holds the n + 1 parameters where they begin
    // and end.
    int n = 1;
    // With w = 10, a line from x = -5 to 15 is cut at t = 0.25 and t = 0.75.
    for (double c : {0.0, static_cast<double>(w_)}) {
      if ((x0 < c && x1 > c) || (x0 > c && x1 < c)) ts[n++] = (c - x0) / (x1 - x0);
    }
    // A line running right to left meets column w first, so its two cuts are found in the wrong
    // order and must be swapped.
    if (n == 3 && ts[2] < ts[1]) std::swap(ts[1], ts[2]);
    ts[n] = 1;
    for (int i = 0; i < n; ++i) {
      const double xa = x0 + ts[i] * (x1 - x0), ya = y0 + ts[i] * (y1 - y0);
      const double xb = x0 + ts[i + 1] * (x1 - x0), yb = y0 + ts[i + 1] * (y1 - y0);
      // Clamping turns an outside part into a vertical edge. On the left it must be kept, because
      // it still changes the winding of the whole row; on the right it lands in columns that
      // mask() does not read.
      clipped(std::clamp(xa, 0.0, double(w_)), ya, std::clamp(xb, 0.0, double(w_)), yb);
    }
  }

  // The 8-bit mask (rows of `w_` bytes).
  std::vector<uint8_t> mask(bool evenOdd) const {
    std::vector<uint8_t> m(static_cast<size_t>(w_) * h_);
    for (int32_t y = 0; y < h_; ++y) {
      double sum = 0;
      const double* row = &acc_[static_cast<size_t>(y) * (w_ + 2)];
      for (int32_t x = 0; x < w_; ++x) {
        // The running sum of the deltas is the signed winding coverage of this pixel; its sign
        // depends only on the direction of the contour.
        sum += row[x];
        double c = std::fabs(sum);
        if (evenOdd) {
          // Folds the winding so that even counts are outside: 1.5 becomes 0.5 and 2 becomes 0.
          // Without this step, the non-zero rule results from capping at 1 below.
          c = std::fmod(c, 2.0);
          if (c > 1) c = 2 - c;
        }
        // Half coverage gives 0.5 * 256 = 128, and full coverage gives 256, which is capped at
        // 255.
        m[static_cast<size_t>(y) * w_ + x] =
            static_cast<uint8_t>(std::min(255.0, std::floor(std::min(c, 1.0) * 256.0)));
      }
    }
    return m;
  }

 private:
  // Adds one edge whose x values already lie in 0..w; y may still reach outside the target and is
  // cut here.
  void clipped(double x0, double y0, double x1, double y1) {
    // A horizontal edge adds no area and would divide by zero in the slope below.
    if (y0 == y1) return;
    double dir = 1;
    // The edge is walked from top to bottom, and dir keeps its original direction as the sign of
    // the area it adds.
    if (y0 > y1) {
      dir = -1;
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const double dxdy = (x1 - x0) / (y1 - y0);
    double x = x0;
    if (y0 < 0) {
      // Moves x along the slope to the top row: starting at y = -2 with a slope of 0.5, x grows by
      // 1.
      x -= y0 * dxdy;
      y0 = 0;
    }
    const double bottom = std::min(y1, static_cast<double>(h_));
    for (int32_t y = static_cast<int32_t>(std::floor(y0)); y < bottom; ++y) {
      double* row = &acc_[static_cast<size_t>(y) * (w_ + 2)];
      // The height of the edge within this row: an edge from y = 2.25 to 5 covers 0.75 of row 2.
      const double dy = std::min(y + 1.0, y1) - std::max(static_cast<double>(y), y0);
      const double xnext = x + dxdy * dy;
      const double d = dy * dir;
      const double lo = std::min(x, xnext), hi = std::max(x, xnext);
      const double lof = std::floor(lo);
      const int32_t l = static_cast<int32_t>(lof);
      const int32_t r = static_cast<int32_t>(std::ceil(hi));
      // The edge stays within one column. A full-height edge at x = 3.25 puts 0.75 in column 3 and
      // 0.25 in column 4, so the running sum is 0.75 at pixel 3 and 1 after it.
      if (r <= l + 1) {
        const double mid = 0.5 * (x + xnext) - lof;
        row[l] += d - d * mid;
        row[l + 1] += d * mid;
      } else {
        // The edge crosses several columns, and s is the share of its height spent per column.
        // From x = 1.5 to 3.5, s is 0.5 and columns 1 to 4 get 0.0625, 0.4375, 0.4375 and 0.0625
        // of d. The shares must add up to 1, or the error would run on to the end of the row.
        const double s = 1.0 / (hi - lo);
        const double f0 = lo - lof;
        const double a0 = 0.5 * s * (1 - f0) * (1 - f0);
        const double f1 = hi - std::ceil(hi) + 1;
        const double am = 0.5 * s * f1 * f1;
        row[l] += d * a0;
        if (r == l + 2) {
          row[l + 1] += d * (1 - a0 - am);
        } else {
          const double a1 = s * (1.5 - f0);
          row[l + 1] += d * (a1 - a0);
          for (int32_t i = l + 2; i < r - 1; ++i) row[i] += d * s;
          const double a2 = a1 + (r - l - 3) * s;
          row[r - 1] += d * (1 - a2 - am);
        }
        row[r] += d * am;
      }
      x = xnext;
    }
  }

  int32_t w_, h_;
  std::vector<double> acc_;
};

// Walks a path's segments in user space, flattened, into `cov` through user -> pixel.
void flatten(const Path& p, const float* m, int32_t height, Coverage* cov) {
  // User space has y going up and pixels have y going down, hence the subtraction from the height:
  // with an identity matrix and height 100, y = 30 becomes 70. The matrix is taken as affine; its
  // bottom row is not read.
  auto map = [&](double x, double y, double* px, double* py) {
    *px = m[0] * x + m[3] * y + m[6];
    *py = height - (m[1] * x + m[4] * y + m[7]);
  };
  double sx = 0, sy = 0, cx = 0, cy = 0;  // subpath start, current point (user)
  double lx = 0, ly = 0;                  // last control point (smooth curves)
  // Adds the edge in pixel space and moves the current point, which stays in user space.
  auto lineTo = [&](double x, double y) {
    double a, b, c, d;
    map(cx, cy, &a, &b);
    map(x, y, &c, &d);
    cov->line(a, b, c, d);
    cx = x;
    cy = y;
  };
  auto curve = [&](int order, const double* pts) {  // pts: control points then end
    // The start point is saved because lineTo() moves cx and cy with each chord.
    double p0x = cx, p0y = cy;
    double len = 0;
    double px = cx, py = cy;
    for (int i = 0; i < order; ++i) {
      len += std::hypot(pts[2 * i] - px, pts[2 * i + 1] - py);
      px = pts[2 * i];
      py = pts[2 * i + 1];
    }
    const float scale = std::max(std::hypot(m[0], m[1]), std::hypot(m[3], m[4]));
    // Takes four chords per pixel of control polygon length, between 4 and 400: a length of 10 at
    // scale 2 gives 80 chords. The polygon is never shorter than the curve, so the count errs on
    // the fine side.
    const int n = std::clamp(static_cast<int>(std::ceil(len * scale)) * 4, 4, 400);
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n, u = 1 - t;
      double x, y;
      if (order == 2) {
        x = u * u * p0x + 2 * u * t * pts[0] + t * t * pts[2];
        y = u * u * p0y + 2 * u * t * pts[1] + t * t * pts[3];
      } else {
        x = u * u * u * p0x + 3 * u * u * t * pts[0] + 3 * u * t * t * pts[2] + t * t * t * pts[4];
        y = u * u * u * p0y + 3 * u * u * t * pts[1] + 3 * u * t * t * pts[3] + t * t * t * pts[5];
      }
      lineTo(x, y);
    }
  };
  size_t k = 0;
  bool open = false;
  for (uint8_t seg : p.segments) {
    // The lowest bit of a segment says relative; the remaining bits are the command.
    const bool rel = (seg & 1) != 0;
    const int cmd = seg & ~1;
    double pts[6];
    // Reads n coordinates, giving 0 for those past the end of the list. In relative segments, even
    // positions are offset by cx and odd ones by cy, from the point where the segment starts.
    auto take = [&](int n) {
      for (int i = 0; i < n; ++i) {
        pts[i] = k < p.coords.size() ? p.coords[k] : 0;
        ++k;
        if (rel) pts[i] += (i % 2 == 0) ? cx : cy;
      }
    };
    switch (cmd) {
      case VG_CLOSE_PATH:
        lineTo(sx, sy);
        open = false;
        break;
      case VG_MOVE_TO:
        if (open) lineTo(sx, sy);
        take(2);
        sx = cx = lx = pts[0];
        sy = cy = ly = pts[1];
        open = true;
        break;
      case VG_LINE_TO:
        take(2);
        lineTo(pts[0], pts[1]);
        lx = cx, ly = cy;
        break;
      case VG_HLINE_TO:
        pts[0] = k < p.coords.size() ? p.coords[k] : 0;
        ++k;
        lineTo(rel ? cx + pts[0] : pts[0], cy);
        lx = cx, ly = cy;
        break;
      case VG_VLINE_TO:
        // Read by hand because take() would treat a lone coordinate as an x and add cx to it.
        pts[0] = k < p.coords.size() ? p.coords[k] : 0;
        ++k;
        lineTo(cx, rel ? cy + pts[0] : pts[0]);
        lx = cx, ly = cy;
        break;
      case VG_QUAD_TO:
        take(4);
        lx = pts[0], ly = pts[1];
        curve(2, pts);
        break;
      case VG_CUBIC_TO:
        take(6);
        lx = pts[2], ly = pts[3];
        curve(3, pts);
        break;
      case VG_SQUAD_TO: {
        take(2);
        // The missing control point is the last one mirrored through the current point: current
        // (10, 0) and control (8, 3) give (12, -3). After a line the last control point equals the
        // current point, so the mirror is that point too.
        double q[4] = {2 * cx - lx, 2 * cy - ly, pts[0], pts[1]};
        // Keeps the mirrored point, so that a following smooth segment continues from it.
        lx = q[0], ly = q[1];
        curve(2, q);
        break;
      }
      case VG_SCUBIC_TO: {
        take(4);
        double c[6] = {2 * cx - lx, 2 * cy - ly, pts[0], pts[1], pts[2], pts[3]};
        lx = pts[0], ly = pts[1];
        curve(3, c);
        break;
      }
      default:  // arcs: their end point only
        take(5);
        lineTo(pts[3], pts[4]);
        lx = cx, ly = cy;
        break;
    }
  }
  // The last subpath is closed for filling. An open contour would leave its rows with a sum that
  // does not return to zero, smearing coverage to the right edge.
  if (open) lineTo(sx, sy);
}

// The pointer leads into the state, so it is valid only while the caller holds gMutex and the
// paint exists.
const float* paintColour(const State& s, uint32_t paint) {
  static const float black[4] = {0, 0, 0, 1};
  auto it = s.paints.find(paint);
  return it == s.paints.end() ? black : it->second.colour;
}

// Turns the path into a coverage mask and composites the fill paint through it. The caller holds
// gMutex, and m maps user space to the surface.
void fill(const State& s, const Path& p, const float* m) {
  Target t(s);
  if (t.image() == nullptr) return;
  Coverage cov(t.width(), t.height());
  flatten(p, m, t.height(), &cov);
  std::vector<uint8_t> mask = cov.mask(param(s, VG_FILL_RULE) == VG_EVEN_ODD);
  // pixman needs rows that are a multiple of four bytes, so a mask 10 pixels wide is copied into
  // rows of 12.
  const int32_t stride = (t.width() + 3) & ~3;
  std::vector<uint32_t> bits(static_cast<size_t>(stride) * t.height() / 4 + 1);
  for (int32_t y = 0; y < t.height(); ++y)
    std::memcpy(reinterpret_cast<uint8_t*>(bits.data()) + y * stride, &mask[y * t.width()],
                t.width());
  // pixman uses these words in place, so bits must outlive m8.
  pixman_image_t* m8 =
      pixman_image_create_bits(PIXMAN_a8, t.width(), t.height(), bits.data(), stride);
  const pixman_color_t colour = pixmanColour(paintColour(s, s.fillPaint));
  pixman_image_t* src = pixman_image_create_solid_fill(&colour);
  pixman_image_composite32(PIXMAN_OP_OVER, src, m8, t.image(), 0, 0, 0, 0, 0, 0, t.width(),
                           t.height());
  pixman_image_unref(src);
  pixman_image_unref(m8);
}

// Draws `im` through user -> surface matrix `m`: alpha images (and `stencil`) as a mask of the
// fill paint, others as their own colours.
void paintImage(const State& s, const Image& im, const float* m, bool stencil) {
  Target t(s);
  if (t.image() == nullptr || im.width <= 0 || im.height <= 0) return;
  const bool mask = stencil || alphaOnly(im.format);
  std::vector<uint32_t> bits(static_cast<size_t>(im.width) * im.height);
  for (int32_t y = 0; y < im.height; ++y) {
    for (int32_t x = 0; x < im.width; ++x) {
      uint8_t p[4];
      pixelOf(im, x, y, p);
      // Premultiplies with rounding: colour 255 at alpha 128 gives (32640 + 127) / 255 = 128.
      auto pre = [&](uint8_t c) { return static_cast<uint32_t>((c * p[0] + 127) / 255); };
      bits[static_cast<size_t>(y) * im.width + x] =
          uint32_t{p[0]} << 24 | pre(p[1]) << 16 | pre(p[2]) << 8 | pre(p[3]);
    }
  }
  pixman_image_t* source =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, im.width, im.height, bits.data(), im.width * 4);
  // pixel (px, py) -> surface (px, h - py) -> image = m^-1.
  const double a = m[0], b = m[1], c = m[3], d = m[4], e = m[6], f = m[7];
  const double det = a * d - b * c;
  // A singular matrix flattens the image to no area and has no inverse, so nothing is drawn.
  if (det == 0) {
    pixman_image_unref(source);
    return;
  }
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  // The inverse translation: a matrix that only moves by (5, 7) gives -5 and -7.
  const double ie = -(ia * e + ic * f), iff = -(ib * e + id * f);
  // image.x = ia * sx + ic * sy + ie with sx = px, sy = h - py.
  const double h = t.height();
  pixman_transform_t tr;
  // pixman transforms go from target to source, hence the inverse. Putting h - py for sy negates
  // the y terms and adds h to the constants. With an identity matrix and h = 100, the pixel centre
  // 99.5 maps to 0.5, so image row 0 is drawn at the bottom.
  const double rows[2][3] = {{ia, -ic, ic * h + ie}, {ib, -id, id * h + iff}};
  for (int r = 0; r < 2; ++r)
    for (int col = 0; col < 3; ++col) tr.matrix[r][col] = pixman_double_to_fixed(rows[r][col]);
  tr.matrix[2][0] = tr.matrix[2][1] = 0;
  tr.matrix[2][2] = pixman_fixed_1;
  pixman_image_set_transform(source, &tr);
  // Takes the nearest source pixel without blending neighbours. No repeat is set, so points
  // outside the image are transparent.
  pixman_image_set_filter(source, PIXMAN_FILTER_NEAREST, nullptr, 0);
  if (mask) {
    const pixman_color_t colour = pixmanColour(paintColour(s, s.fillPaint));
    pixman_image_t* src = pixman_image_create_solid_fill(&colour);
    // Only the alpha of the image acts as the mask, so a stencilled colour image loses its own
    // colours.
    pixman_image_set_component_alpha(source, false);
    pixman_image_composite32(PIXMAN_OP_OVER, src, source, t.image(), 0, 0, 0, 0, 0, 0, t.width(),
                             t.height());
    pixman_image_unref(src);
  } else {
    pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, t.image(), 0, 0, 0, 0, 0, 0,
                             t.width(), t.height());
  }
  pixman_image_unref(source);
}

// The counter only goes up, so a destroyed handle is not given out again before a reset.
uint32_t nextHandle(State& s, int kind, uint32_t base) { return base + ++s.next[kind]; }

}  // namespace

// Atomic, so live() can be asked without taking gMutex.
std::atomic<bool> gLive{false};

void reset() {
  std::lock_guard<std::mutex> lock(gMutex);
  resetLocked(state());
  gLive.store(true);
}

bool live() { return gLive.load(); }

// A count of zero or less stores an empty list, which param() reads as 0.
void setParam(int32_t type, int32_t count, const float* values) {
  std::lock_guard<std::mutex> lock(gMutex);
  state().params[type].assign(values, values + std::max(count, 0));
}

// Returns the number of values stored, which may be more than the count copied, so a caller can
// find out the size it needs.
int32_t getParam(int32_t type, int32_t count, float* values) {
  std::lock_guard<std::mutex> lock(gMutex);
  const std::vector<float>& v = state().params[type];
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(v.size()); ++i) values[i] = v[i];
  return static_cast<int32_t>(v.size());
}

// Replaces the matrix chosen by the VG_MATRIX_MODE parameter, so that must be set first.
void loadMatrix(const float* m) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  std::memcpy(modeMatrix(s, param(s, VG_MATRIX_MODE)), m, 9 * sizeof(float));
}

void getMatrix(float* m) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  std::memcpy(m, modeMatrix(s, param(s, VG_MATRIX_MODE)), 9 * sizeof(float));
}

void multMatrix(const float* m) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  float* cur = modeMatrix(s, param(s, VG_MATRIX_MODE));
  // The new matrix goes on the right, so it acts on points before the current one does.
  multiply(cur, m, cur);
}

// Reads a matrix by its mode directly, without using or changing VG_MATRIX_MODE.
void matrixOf(int32_t mode, float* m) {
  std::lock_guard<std::mutex> lock(gMutex);
  std::memcpy(m, modeMatrix(state(), mode), 9 * sizeof(float));
}

uint32_t createPath(int32_t datatype, int32_t capabilities, int32_t* error) {
  std::lock_guard<std::mutex> lock(gMutex);
  *error = VG_NO_ERROR;
  // Only float coordinates are accepted, which is what lets appendPath() read its data as floats.
  if (datatype != VG_PATH_DATATYPE_F) {
    *error = VG_UNSUPPORTED_PATH_FORMAT_ERROR;
    return VG_INVALID_HANDLE;
  }
  State& s = state();
  const uint32_t h = nextHandle(s, 0, kPathBase);
  s.paths[h].capabilities = capabilities;
  return h;
}

int32_t clearPath(uint32_t path, int32_t capabilities) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = state().paths.find(path);
  if (it == state().paths.end()) return VG_BAD_HANDLE_ERROR;
  // The handle stays valid while its segments and coordinates are dropped. Glyphs made from the
  // path keep their copies.
  it->second = Path();
  it->second.capabilities = capabilities;
  return VG_NO_ERROR;
}

int32_t destroyPath(uint32_t path) {
  std::lock_guard<std::mutex> lock(gMutex);
  return state().paths.erase(path) != 0 ? VG_NO_ERROR : VG_BAD_HANDLE_ERROR;
}

int32_t appendPath(uint32_t path, int32_t count, const uint8_t* segments, const void* data) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = state().paths.find(path);
  if (it == state().paths.end()) return VG_BAD_HANDLE_ERROR;
  if (count <= 0 || segments == nullptr || data == nullptr) return VG_ILLEGAL_ARGUMENT_ERROR;
  if ((it->second.capabilities & VG_PATH_CAPABILITY_APPEND_TO) == 0)
    return VG_PATH_CAPABILITY_ERROR;
  // Coordinates per command, indexed by the segment without its relative bit: a move, a line and a
  // close take 2 + 2 + 0 = 4 floats.
  static const int kCoords[13] = {0, 2, 2, 1, 1, 4, 6, 2, 4, 5, 5, 5, 5};
  size_t n = 0;
  // The segments are counted and checked before anything is stored, so a bad command leaves the
  // path unchanged.
  for (int32_t i = 0; i < count; ++i) {
    const int cmd = (segments[i] >> 1) & 15;
    if (cmd > 12) return VG_ILLEGAL_ARGUMENT_ERROR;
    n += kCoords[cmd];
  }
  const float* f = static_cast<const float*>(data);
  it->second.segments.insert(it->second.segments.end(), segments, segments + count);
  it->second.coords.insert(it->second.coords.end(), f, f + n);
  return VG_NO_ERROR;
}

int32_t drawPath(uint32_t path, uint32_t paintModes) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  auto it = s.paths.find(path);
  if (it == s.paths.end()) return VG_BAD_HANDLE_ERROR;
  if ((paintModes & ~uint32_t{VG_FILL_PATH | VG_STROKE_PATH}) != 0 || paintModes == 0)
    return VG_ILLEGAL_ARGUMENT_ERROR;
  // Uses the path matrix whatever VG_MATRIX_MODE currently selects.
  if (paintModes & VG_FILL_PATH) fill(s, it->second, modeMatrix(s, VG_MATRIX_PATH_USER_TO_SURFACE));
  return VG_NO_ERROR;
}

bool path(uint32_t handle, Path* out) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = state().paths.find(handle);
  if (it == state().paths.end()) return false;
  *out = it->second;
  return true;
}

// Pixmap surfaces are not included; pixmapSurfaceCount() gives those.
int32_t liveObjects() {
  std::lock_guard<std::mutex> lock(gMutex);
  const State& s = state();
  return static_cast<int32_t>(s.paths.size() + s.images.size() + s.fonts.size() + s.paints.size());
}

uint32_t createPaint() {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  const uint32_t h = nextHandle(s, 3, kPaintBase);
  s.paints[h] = Paint();
  return h;
}

int32_t destroyPaint(uint32_t paint) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  if (s.paints.erase(paint) == 0) return VG_BAD_HANDLE_ERROR;
  // Unbinds the paint, so later fills use the black default instead of a handle that is gone.
  if (s.fillPaint == paint) s.fillPaint = 0;
  if (s.strokePaint == paint) s.strokePaint = 0;
  return VG_NO_ERROR;
}

int32_t setPaint(uint32_t paint, uint32_t paintModes) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  // Paint 0 is accepted and unbinds; an unknown handle is refused before either binding changes.
  if (paint != 0 && s.paints.count(paint) == 0) return VG_BAD_HANDLE_ERROR;
  if (paintModes & VG_FILL_PATH) s.fillPaint = paint;
  if (paintModes & VG_STROKE_PATH) s.strokePaint = paint;
  return VG_NO_ERROR;
}

int32_t setColor(uint32_t paint, uint32_t rgba) {
  // Red is in the highest byte: 0xFF000080 gives red 1, no green or blue, and alpha 128 / 255,
  // about 0.5. The lock is left to setPaintColor(), as taking it here as well would deadlock.
  const float c[4] = {(rgba >> 24) / 255.0f, ((rgba >> 16) & 255) / 255.0f,
                      ((rgba >> 8) & 255) / 255.0f, (rgba & 255) / 255.0f};
  return setPaintColor(paint, 4, c);
}

int32_t setPaintColor(uint32_t paint, int32_t count, const float* rgba) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = state().paints.find(paint);
  if (it == state().paints.end()) return VG_BAD_HANDLE_ERROR;
  if (count != 4 || rgba == nullptr) return VG_ILLEGAL_ARGUMENT_ERROR;
  std::memcpy(it->second.colour, rgba, sizeof it->second.colour);
  return VG_NO_ERROR;
}

uint32_t createImage(int32_t format, int32_t width, int32_t height, int32_t* error) {
  std::lock_guard<std::mutex> lock(gMutex);
  *error = VG_NO_ERROR;
  const int32_t bits = bitsOf(format);
  if (bits == 0) {
    *error = VG_UNSUPPORTED_IMAGE_FORMAT_ERROR;
    return VG_INVALID_HANDLE;
  }
  if (width <= 0 || height <= 0 || width > kMaxImageSize || height > kMaxImageSize) {
    *error = VG_ILLEGAL_ARGUMENT_ERROR;
    return VG_INVALID_HANDLE;
  }
  State& s = state();
  const uint32_t h = nextHandle(s, 1, kImageBase);
  Image& im = s.images[h];
  im.format = format;
  im.width = width;
  im.height = height;
  // Rows are rounded up to whole bytes with no other padding: 10 one-bit pixels take 2 bytes and 5
  // four-bit pixels take 3.
  im.stride = (width * bits + 7) / 8;
  im.pixels.assign(static_cast<size_t>(im.stride) * height, 0);
  return h;
}

int32_t destroyImage(uint32_t image) {
  std::lock_guard<std::mutex> lock(gMutex);
  return state().images.erase(image) != 0 ? VG_NO_ERROR : VG_BAD_HANDLE_ERROR;
}

int32_t imageSubData(uint32_t image, const void* data, int32_t stride, int32_t format, int32_t x,
                     int32_t y, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  auto it = s.images.find(image);
  if (it == s.images.end()) return VG_BAD_HANDLE_ERROR;
  Image& im = it->second;
  if (bitsOf(format) == 0) return VG_UNSUPPORTED_IMAGE_FORMAT_ERROR;
  if (data == nullptr || width <= 0 || height <= 0) return VG_ILLEGAL_ARGUMENT_ERROR;
  const int32_t rowBytes = (width * bitsOf(format) + 7) / 8;
  Upload up{image, format, stride, width, height, {}};
  for (int32_t r = 0; r < height; ++r) {
    // The offset is signed, so a negative stride walks backwards from the row that data points to.
    const uint8_t* row = static_cast<const uint8_t*>(data) + static_cast<ptrdiff_t>(r) * stride;
    // Rows are recorded tightly packed, without the caller's padding; the copy below counts on
    // steps of rowBytes.
    up.bytes.insert(up.bytes.end(), row, row + rowBytes);
  }
  // Uploads that pass the checks are recorded even when their pixels are not stored in the image
  // below.
  s.uploads.push_back(up);
  // Whole-image uploads in the image's own format are kept as pixels (what the tests use).
  if (format == im.format && x == 0 && y == 0) {
    const int32_t rows = std::min(height, im.height);
    // The smaller of the two sizes is copied, so neither the recorded row nor the image row is
    // overrun.
    const int32_t bytes = std::min(rowBytes, im.stride);
    for (int32_t r = 0; r < rows; ++r)
      std::memcpy(&im.pixels[static_cast<size_t>(r) * im.stride], &up.bytes[r * rowBytes], bytes);
  }
  return VG_NO_ERROR;
}

int32_t drawImage(uint32_t image) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  auto it = s.images.find(image);
  if (it == s.images.end()) return VG_BAD_HANDLE_ERROR;
  paintImage(s, it->second, modeMatrix(s, VG_MATRIX_IMAGE_USER_TO_SURFACE),
             param(s, VG_IMAGE_MODE) == VG_DRAW_IMAGE_STENCIL);
  return VG_NO_ERROR;
}

// Only images are looked up, so another kind of object gives a bad handle error. The result is 0
// on failure, so read *error first.
int32_t objectParam(uint32_t object, int32_t type, int32_t* error) {
  std::lock_guard<std::mutex> lock(gMutex);
  *error = VG_NO_ERROR;
  auto it = state().images.find(object);
  if (it == state().images.end()) {
    *error = VG_BAD_HANDLE_ERROR;
    return 0;
  }
  switch (type) {
    case VG_IMAGE_FORMAT_QUERY:
      return it->second.format;
    case VG_IMAGE_WIDTH:
      return it->second.width;
    case VG_IMAGE_HEIGHT:
      return it->second.height;
    default:
      *error = VG_ILLEGAL_ARGUMENT_ERROR;
      return 0;
  }
}

// Returns a copy, so the caller can examine it without the lock. The list grows until reset().
std::vector<Upload> uploads() {
  std::lock_guard<std::mutex> lock(gMutex);
  return state().uploads;
}

uint32_t createFont() {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  const uint32_t h = nextHandle(s, 2, kFontBase);
  // Indexing the map inserts an empty glyph table, which is what makes the handle valid.
  s.fonts[h];
  return h;
}

int32_t destroyFont(uint32_t font) {
  std::lock_guard<std::mutex> lock(gMutex);
  return state().fonts.erase(font) != 0 ? VG_NO_ERROR : VG_BAD_HANDLE_ERROR;
}

int32_t setGlyphToPath(uint32_t font, uint32_t index, uint32_t path, const float* origin,
                       const float* escapement) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  auto f = s.fonts.find(font);
  if (f == s.fonts.end()) return VG_BAD_HANDLE_ERROR;
  if (origin == nullptr || escapement == nullptr) return VG_ILLEGAL_ARGUMENT_ERROR;
  Glyph g{true, {}, {}, {origin[0], origin[1]}, {escapement[0], escapement[1]}};
  // An invalid handle is allowed and makes a glyph with no outline, such as a space: it paints
  // nothing but still advances the origin.
  if (path != VG_INVALID_HANDLE) {
    auto p = s.paths.find(path);
    if (p == s.paths.end()) return VG_BAD_HANDLE_ERROR;
    g.path = p->second;  // the font keeps its own reference: the caller may destroy the handle
  }
  f->second[index] = g;
  return VG_NO_ERROR;
}

int32_t setGlyphToImage(uint32_t font, uint32_t index, uint32_t image, const float* origin,
                        const float* escapement) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  auto f = s.fonts.find(font);
  if (f == s.fonts.end()) return VG_BAD_HANDLE_ERROR;
  if (origin == nullptr || escapement == nullptr) return VG_ILLEGAL_ARGUMENT_ERROR;
  Glyph g{false, {}, {}, {origin[0], origin[1]}, {escapement[0], escapement[1]}};
  if (image != VG_INVALID_HANDLE) {
    auto im = s.images.find(image);
    if (im == s.images.end()) return VG_BAD_HANDLE_ERROR;
    // Copies the pixels as they are now; a later upload to the image does not reach the glyph.
    g.image = im->second;
  }
  f->second[index] = g;
  return VG_NO_ERROR;
}

int32_t clearGlyph(uint32_t font, uint32_t index) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto f = state().fonts.find(font);
  if (f == state().fonts.end()) return VG_BAD_HANDLE_ERROR;
  return f->second.erase(index) != 0 ? VG_NO_ERROR : VG_ILLEGAL_ARGUMENT_ERROR;
}

int32_t drawGlyphs(uint32_t font, int32_t count, const uint32_t* glyphs, const float* dx,
                   const float* dy, uint32_t paintModes) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  auto f = s.fonts.find(font);
  if (f == s.fonts.end()) return VG_BAD_HANDLE_ERROR;
  if (count <= 0 || glyphs == nullptr) return VG_ILLEGAL_ARGUMENT_ERROR;
  // The indices are checked first, so a missing glyph fails the call before anything is recorded,
  // painted or moved.
  for (int32_t i = 0; i < count; ++i)
    if (f->second.count(glyphs[i]) == 0) return VG_ILLEGAL_ARGUMENT_ERROR;
  // A reference to the stored parameter, so the advances below persist and the next call continues
  // where this one ended.
  std::vector<float>& origin = s.params[VG_GLYPH_ORIGIN];
  // Guarantees two values to read, filling in zeros if fewer were set.
  origin.resize(2);
  // Records the origin before it advances, so the run shows where the text began.
  GlyphRun run{font,       std::vector<uint32_t>(glyphs, glyphs + count),
               {},         {},
               paintModes, {origin[0], origin[1]}};
  if (dx != nullptr) run.dx.assign(dx, dx + count);
  if (dy != nullptr) run.dy.assign(dy, dy + count);
  s.runs.push_back(run);
  const float* gm = modeMatrix(s, VG_MATRIX_GLYPH_USER_TO_SURFACE);
  for (int32_t i = 0; i < count; ++i) {
    const Glyph& g = f->second[glyphs[i]];
    // Moves the glyph so that its own origin lands on the current one: 50 with a glyph origin of 2
    // gives a shift of 48. Multiplying on the right of gm keeps this shift in user space.
    const float move[9] = {1, 0, 0, 0, 1, 0, origin[0] - g.origin[0], origin[1] - g.origin[1], 1};
    float m[9];
    multiply(gm, move, m);
    if (paintModes & VG_FILL_PATH) {
      if (g.isPath) {
        fill(s, g.path, m);
      } else {
        // Image glyphs are stencilled, so they take the fill paint like outlines do.
        paintImage(s, g.image, m, true);
      }
    }
    // The adjustment for glyph i applies after it is drawn: origin 50, escapement 8 and dx 1 put
    // the next glyph at 59. The advance happens even when no fill is asked for.
    origin[0] += g.escapement[0] + (dx != nullptr ? dx[i] : 0);
    origin[1] += g.escapement[1] + (dy != nullptr ? dy[i] : 0);
  }
  return VG_NO_ERROR;
}

std::vector<GlyphRun> glyphRuns() {
  std::lock_guard<std::mutex> lock(gMutex);
  return state().runs;
}

int32_t glyphCount(uint32_t font) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto f = state().fonts.find(font);
  // -1 tells an unknown font from an empty one, which gives 0.
  return f == state().fonts.end() ? -1 : static_cast<int32_t>(f->second.size());
}

uint32_t createPixmapSurface(const void* nativePixmap) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  const uint32_t h = nextHandle(s, 4, kSurfaceBase);
  NativePixmap pm{};
  // Copies the descriptor but not the pixels it points to, so those must stay alive while the
  // surface is drawn to. A null pixmap leaves a zeroed descriptor: the handle is valid, but draws
  // on it paint nothing.
  if (nativePixmap != nullptr) std::memcpy(&pm, nativePixmap, sizeof pm);
  s.surfaces[h] = pm;
  return h;
}

bool destroySurface(uint32_t surface) {
  std::lock_guard<std::mutex> lock(gMutex);
  State& s = state();
  // Clears the current surface so that later draws do not look for one that is gone.
  if (s.current == surface) s.current = 0;
  return s.surfaces.erase(surface) != 0;
}

bool isPixmapSurface(uint32_t surface) {
  std::lock_guard<std::mutex> lock(gMutex);
  return state().surfaces.count(surface) != 0;
}

// The handle is not checked. With 0 or an unknown one, draws with valid arguments still succeed
// but change no pixels.
void setCurrentSurface(uint32_t surface) {
  std::lock_guard<std::mutex> lock(gMutex);
  state().current = surface;
}

int32_t pixmapSurfaceCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<int32_t>(state().surfaces.size());
}

}  // namespace vgfake
