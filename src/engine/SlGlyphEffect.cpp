// The standard glyph effects. Every effect works on a canvas of its own (8-bit coverage, or
// straight-alpha ARGB words for the coloured codes) made from the glyph's mask read as 8-bit
// coverage, and is stored into the glyph's new bitmap at the end; the glyph keeps its bitmap
// until everything has succeeded.
#include "src/engine/SlGlyphEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "src/fonts/SlFontFace.h"
#include "src/fonts/SlTextEngine.h"
#include "src/unicode/SlUnicode.h"

namespace {

constexpr int64_t kMaxBytes = 0x7fffffff;

// The library's division by 255 of a product of two bytes.
inline uint32_t div255(uint32_t x) { return (x + (x >> 8) + 127) >> 8; }

// Rounds a 16.16 quantity to whole pixels, at least 1.
int32_t roundAtLeast(int64_t value, int32_t least) {
  const int64_t v = (value + 0x8000) >> 16;
  return static_cast<int32_t>(std::max<int64_t>(least, std::min<int64_t>(v, 0x7fffffff)));
}

// Width and height fit, and so does a buffer of `bytes` per pixel.
bool fits(int64_t width, int64_t height, int64_t bytes) {
  return width >= 0 && height >= 0 && width <= kMaxBytes && height <= kMaxBytes &&
         (width == 0 || height <= kMaxBytes / (width * bytes));
}

// A work canvas: 8-bit values, or ARGB words with straight alpha in the top byte.
struct Canvas {
  int32_t width = 0;
  int32_t height = 0;
  bool colour = false;
  uint8_t* a = nullptr;
  uint32_t* argb = nullptr;

  Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  ~Canvas() {
    slFree(a);
    slFree(argb);
  }
  // Zeroed (transparent); 1 when the size does not fit or memory fails.
  SlResult make(int64_t w, int64_t h, bool asColour) {
    if (!fits(w, h, asColour ? 4 : 1)) return kSlErrNoMemory;
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    colour = asColour;
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (colour) {
      argb = static_cast<uint32_t*>(slMalloc(n * 4 + 4));
      if (argb == nullptr) return kSlErrNoMemory;
      std::memset(argb, 0, n * 4);
    } else {
      a = static_cast<uint8_t*>(slMalloc(n + 1));
      if (a == nullptr) return kSlErrNoMemory;
      std::memset(a, 0, n);
    }
    return kSlOk;
  }
};

// Straight ARGB of a colour in the library's internal form (alpha byte inverted).
uint32_t straight(uint32_t internal) { return (internal ^ 0xff000000u); }

// The glyph's mask as 8-bit coverage; sub-pixel glyphs at three samples a pixel.
SlResult readMask(const SlBitmap& bitmap, Canvas* mask) {
  SlBitmap view = bitmap;
  const bool subpixel = (bitmap.format & kSlBitmapSubpixel) != 0;
  if (subpixel) slBitmapFromTriplets(&view);
  if (SlResult r = mask->make(view.width, view.height, false)) return r;
  const int32_t bits = slFormatBits(view.format);
  for (int32_t y = 0; y < view.height; ++y) {
    uint8_t* out = mask->a + static_cast<int64_t>(y) * mask->width;
    const uint8_t* row = view.pixels + static_cast<int64_t>(y) * view.stride;
    if (bits == 8) {
      std::memcpy(out, row, static_cast<size_t>(view.width));
      continue;
    }
    for (int32_t x = 0; x < view.width; ++x) {
      const uint32_t v = slBitmapPixel(view, {x, y});
      out[x] = static_cast<uint8_t>(bits == 1   ? (v != 0 ? 255 : 0)
                                    : bits == 4 ? v * 17
                                                : std::min<uint32_t>(v, 255));
    }
  }
  return kSlOk;
}

// Draws the mask at (dx, dy): 8-bit canvases take the larger coverage.
void stampMax(Canvas* c, const Canvas& m, int32_t dx, int32_t dy) {
  const int32_t x0 = std::max(0, -dx), x1 = std::min(m.width, c->width - dx);
  const int32_t y0 = std::max(0, -dy), y1 = std::min(m.height, c->height - dy);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* s = m.a + static_cast<int64_t>(y) * m.width;
    uint8_t* d = c->a + static_cast<int64_t>(y + dy) * c->width + dx;
    for (int32_t x = x0; x < x1; ++x) d[x] = std::max(d[x], s[x]);
  }
}

// Paints `colour` (straight ARGB; 8-bit canvases use its blue byte as the level) through the
// mask at (dx, dy).
void paint(Canvas* c, const Canvas& m, int32_t dx, int32_t dy, uint32_t colour) {
  const int32_t x0 = std::max(0, -dx), x1 = std::min(m.width, c->width - dx);
  const int32_t y0 = std::max(0, -dy), y1 = std::min(m.height, c->height - dy);
  const uint32_t level = colour & 0xff, alpha = colour >> 24;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* s = m.a + static_cast<int64_t>(y) * m.width;
    const int64_t base = static_cast<int64_t>(y + dy) * c->width + dx;
    for (int32_t x = x0; x < x1; ++x) {
      const uint32_t cover = s[x];
      if (cover == 0) continue;
      if (!c->colour) {
        uint8_t& d = c->a[base + x];
        d = static_cast<uint8_t>(div255(d * (255 - cover) + level * cover));
        continue;
      }
      uint32_t& d = c->argb[base + x];
      const uint32_t sa = div255(alpha * cover);
      if (sa == 0) continue;
      const uint32_t da = div255((d >> 24) * (255 - sa));
      const uint32_t oa = sa + da;
      uint32_t out = oa << 24;
      for (int32_t shift = 0; shift < 24; shift += 8) {
        const uint32_t sc = (colour >> shift) & 0xff, dc = (d >> shift) & 0xff;
        out |= ((sc * sa + dc * da + oa / 2) / oa) << shift;
      }
      d = out;
    }
  }
}

// The halo of the mask at (l, r) with radius r: the mask stamped at every offset of the disc.
void halo(Canvas* c, const Canvas& m, int32_t l, int32_t top, int32_t r, int32_t xScale) {
  for (int32_t i = -r; i <= r; ++i) {
    for (int32_t j = -r; j <= r; ++j) {
      if ((i == 0 && j == 0) || i * i + j * j > r * r) continue;
      stampMax(c, m, xScale * (l + j), top + i);
    }
  }
}

// Straight ARGB canvas from an 8-bit coverage canvas in `colour` (its opacity scaled by the
// coverage).
void colourFromCoverage(Canvas* out, const Canvas& coverage, uint32_t colour) {
  const int64_t n = static_cast<int64_t>(coverage.width) * coverage.height;
  const uint32_t alpha = colour >> 24;
  for (int64_t i = 0; i < n; ++i)
    out->argb[i] = (div255(coverage.a[i] * alpha) << 24) | (colour & 0xffffff);
}

// Smears every row n samples to the right (the canvas is n samples wider than its content).
void smear(Canvas* c, int32_t n) {
  for (int32_t y = 0; y < c->height; ++y) {
    if (!c->colour) {
      uint8_t* row = c->a + static_cast<int64_t>(y) * c->width;
      for (int32_t x = c->width - 1; x >= 0; --x) {
        uint8_t v = row[x];
        for (int32_t s = 1; s <= n && s <= x; ++s) v = std::max(v, row[x - s]);
        row[x] = v;
      }
    } else {
      uint32_t* row = c->argb + static_cast<int64_t>(y) * c->width;
      for (int32_t x = c->width - 1; x >= 0; --x) {
        uint32_t v = row[x];
        for (int32_t s = 1; s <= n && s <= x; ++s)
          if ((row[x - s] >> 24) > (v >> 24)) v = row[x - s];
        row[x] = v;
      }
    }
  }
}

// A copy of `c` inside a canvas n samples wider.
SlResult widen(const Canvas& c, int32_t n, Canvas* out) {
  if (SlResult r = out->make(int64_t{c.width} + n, c.height, c.colour)) return r;
  for (int32_t y = 0; y < c.height; ++y) {
    const int64_t s = static_cast<int64_t>(y) * c.width;
    const int64_t d = static_cast<int64_t>(y) * out->width;
    if (c.colour)
      std::memcpy(out->argb + d, c.argb + s, static_cast<size_t>(c.width) * 4);
    else
      std::memcpy(out->a + d, c.a + s, static_cast<size_t>(c.width));
  }
  return kSlOk;
}

// Screens the glow of every covered sample of `m` (placed at (dx, dy)) into the 8-bit canvas.
void screenGlow(Canvas* c, const Canvas& m, int32_t dx, int32_t dy, const uint8_t* kernel,
                int32_t r) {
  const int32_t side = 2 * r + 1;
  const int32_t divisor = std::max(1, r * r / 2);
  uint8_t scaled[256];
  for (int32_t w = 0; w < 256; ++w) scaled[w] = static_cast<uint8_t>(w / divisor);
  for (int32_t y = 0; y < m.height; ++y) {
    for (int32_t x = 0; x < m.width; ++x) {
      const uint32_t cover = m.a[static_cast<int64_t>(y) * m.width + x];
      if (cover == 0) continue;
      const uint32_t weight = std::min<uint32_t>(255, cover * 2);
      const int32_t cx = dx + x - r, cy = dy + y - r;
      const int32_t ky0 = std::max(0, -cy), ky1 = std::min(side, c->height - cy);
      const int32_t kx0 = std::max(0, -cx), kx1 = std::min(side, c->width - cx);
      for (int32_t ky = ky0; ky < ky1; ++ky) {
        const uint8_t* k = kernel + ky * side;
        uint8_t* d = c->a + static_cast<int64_t>(cy + ky) * c->width + cx;
        for (int32_t kx = kx0; kx < kx1; ++kx) {
          const uint32_t v = scaled[div255(k[kx] * weight)];
          if (v == 0) continue;
          d[kx] = static_cast<uint8_t>(255 - div255((255 - d[kx]) * (255 - v)));
        }
      }
    }
  }
}

// Stores an 8-bit or ARGB canvas into a bitmap of the glyph formats (1, 4 and 8 bits a pixel,
// or format 63).
void store(const Canvas& c, SlBitmap* out) {
  const int32_t bits = slFormatBits(out->format);
  for (int32_t y = 0; y < c.height && y < out->height; ++y) {
    uint8_t* row = out->pixels + static_cast<int64_t>(y) * out->stride;
    const int64_t base = static_cast<int64_t>(y) * c.width;
    if (c.colour) {
      for (int32_t x = 0; x < c.width && x < out->width; ++x) {
        const uint32_t v = c.argb[base + x];
        uint8_t* p = row + x * 4;
        if ((v >> 24) == 0) {
          p[0] = 0xff, p[1] = 0xff, p[2] = 0xff, p[3] = 0xff;
        } else {
          p[0] = static_cast<uint8_t>(255 - (v >> 24));
          p[1] = static_cast<uint8_t>(v >> 16);
          p[2] = static_cast<uint8_t>(v >> 8);
          p[3] = static_cast<uint8_t>(v);
        }
      }
      continue;
    }
    if (bits == 8) {
      std::memcpy(row, c.a + base, static_cast<size_t>(std::min(c.width, out->width)));
      continue;
    }
    for (int32_t x = 0; x < c.width && x < out->width; ++x) {
      const uint32_t v = c.a[base + x];
      slPutPixel(out, {x, y}, bits == 1 ? (v >= 128 ? 1 : 0) : (v * 15 + 127) / 255, kSlPutReplace);
    }
  }
}

// What one effect made: the canvas and how the glyph's placement follows it.
struct Result {
  Canvas canvas;
  int32_t shift = 0;    // pixels the left bearing moves left (replaceBitmap's shift)
  int32_t raise = 0;    // pixels the top moves up beyond the centring of replaceBitmap
  bool hollow = false;  // the outline only: 1-bit glyphs stay 1-bit
  bool done = false;    // some canvas was made
};

struct Inputs {
  SlFixed size;
  const Canvas* mask;  // 8-bit coverage, three samples a pixel for sub-pixel glyphs
  int32_t xScale;      // 3 for sub-pixel glyphs
  int32_t left;        // the glyph's left bearing
  int32_t width;       // the glyph bitmap's width in pixels
  int32_t shaping;     // slScriptShapingFlags of the glyph's character
  uint32_t first;      // the face's colours, straight ARGB
  uint32_t second;
};

void haloMargins(const Inputs& in, int32_t r, int32_t* l, int32_t* extra) {
  slHaloMargins(r, in.shaping, in.left, in.width, l, extra);
}

SlResult haloEffect(const Inputs& in, uint32_t code, Result* out) {
  const int32_t r = slHaloRadius(in.size);
  int32_t l, extra;
  haloMargins(in, r, &l, &extra);
  const Canvas& m = *in.mask;
  const int64_t w = m.width + int64_t{in.xScale} * extra, h = m.height + 2 * int64_t{r};
  Canvas cover;
  if (SlResult e = cover.make(w, h, false)) return e;
  halo(&cover, m, l, r, r, in.xScale);
  const int32_t gx = in.xScale * l;
  out->shift = l;
  if (code == kSlEffectHollow) {
    for (int32_t y = 0; y < m.height; ++y)
      for (int32_t x = 0; x < m.width; ++x)
        if (m.a[static_cast<int64_t>(y) * m.width + x] != 0)
          cover.a[static_cast<int64_t>(y + r) * cover.width + gx + x] = 0;
    out->hollow = true;
  } else if (code == kSlEffectShadowUp || code == kSlEffectShadowDown) {
    stampMax(&cover, m, gx, r);
    const int32_t sign = code == kSlEffectShadowUp ? 1 : -1;
    out->shift += sign * l;
    out->raise = sign * r;
  } else {
    // Coloured halos: the halo in its colour, the glyph over it.
    const uint32_t haloColour = code == kSlEffectHaloGrey ? 0xffaaaaaau : in.first;
    const uint32_t fill = code == kSlEffectHaloGrey ? 0xff000000u : in.second;
    if (SlResult e = out->canvas.make(w, h, true)) return e;
    // The halo's coverage scales the colour's own opacity, so that a translucent halo fades
    // evenly towards its edge (fully covered pixels get exactly the colour).
    colourFromCoverage(&out->canvas, cover, haloColour);
    paint(&out->canvas, m, gx, r, fill);
    out->done = true;
    return kSlOk;
  }
  out->canvas.width = cover.width;
  out->canvas.height = cover.height;
  out->canvas.a = cover.a;
  cover.a = nullptr;
  out->done = true;
  return kSlOk;
}

SlResult engraveEffect(const Inputs& in, uint32_t code, Result* out) {
  const int32_t c = slEngraveDepth(in.size);
  const Canvas& m = *in.mask;
  const bool colour = code == kSlEffectEngraveColours || code == kSlEffectEmbossColours;
  const bool engrave = code == kSlEffectEngrave || code == kSlEffectEngraveColours;
  if (SlResult e =
          out->canvas.make(m.width + int64_t{in.xScale} * c, int64_t{m.height} + c, colour))
    return e;
  struct Stamp {
    int32_t x, y;
    uint32_t colour;
  };
  const uint32_t grey = 0xff555555u, white = 0xffffffffu, black = 0xff000000u;
  const Stamp stamps[2][3] = {
      {{0, c, colour ? in.second : grey}, {c - 1, 1, white}, {c, 0, colour ? in.first : black}},
      {{c, c, colour ? in.second : grey}, {1, 1, white}, {0, 0, colour ? in.first : black}}};
  for (const Stamp& s : stamps[engrave ? 0 : 1])
    paint(&out->canvas, m, in.xScale * s.x, s.y, s.colour);
  out->done = true;
  return kSlOk;
}

SlResult glowEffect(SlGlowKernel* kernels, const Inputs& in, uint32_t code, Result* out) {
  const int32_t k = slGlowStrength(code);
  const int32_t r = slGlowRadius(in.size, k);
  if (r > kSlGlowMaxRadius) return kSlOk;  // kept without the glow
  const int32_t margin = code >= kSlEffectGlowMargin ? std::max(2, r >> 2) : 0;
  int32_t l, extra;
  haloMargins(in, r, &l, &extra);
  const Canvas& m = *in.mask;
  const int64_t w = m.width + int64_t{in.xScale} * (extra + 2 * int64_t{margin});
  const int64_t h = m.height + 2 * (int64_t{r} + margin);
  if (!fits(w, h, 1)) return kSlErrNoMemory;
  SlResult error;
  const uint8_t* kernel = kernels->get(&error, r, 255);
  if (kernel == nullptr) return error;
  if (SlResult e = out->canvas.make(w, h, false)) return e;
  const int32_t gx = in.xScale * (l + margin), gy = r + margin;
  stampMax(&out->canvas, m, gx, gy);
  screenGlow(&out->canvas, m, gx, gy, kernel, r);
  out->shift = l + margin;
  out->done = true;
  return kSlOk;
}

// The exact area of the disc of radius R about the origin inside [x0, x1] x [y0, y1], all four
// non-negative.
double quadrantArea(double x0, double x1, double y0, double y1, double R) {
  if (y0 >= R || x0 >= R) return 0;
  auto F = [R](double x) {
    x = std::min(x, R);
    return 0.5 * (x * std::sqrt(std::max(0.0, R * R - x * x)) + R * R * std::asin(x / R));
  };
  const double xa = y1 >= R ? 0 : std::sqrt(R * R - y1 * y1);  // f(x) >= y1 up to here
  const double xb = std::sqrt(R * R - y0 * y0);                // f(x) >= y0 up to here
  double area = 0;
  double lo = x0, hi = std::min(x1, xa);
  if (hi > lo) area += (hi - lo) * (y1 - y0);
  lo = std::max(x0, xa);
  hi = std::min(x1, xb);
  if (hi > lo) area += F(hi) - F(lo) - y0 * (hi - lo);
  return area;
}

// Coverage of the pixel (i, j) >= 0 from the centre by the disc of radius R. The area is
// computed exactly: a disc filled from four cubic quarter arcs at 26.6 misses the true coverage
// by several levels at small radii, where the fall-off keeps the edge pixels bright, and the
// kernel is made only once per radius.
double pixelCoverage(int32_t i, int32_t j, double R) {
  auto span = [](int32_t v, double* lo, double* hi) {
    *lo = v == 0 ? 0 : v - 0.5;
    *hi = v + 0.5;
    return v == 0 ? 2.0 : 1.0;
  };
  double x0, x1, y0, y1;
  const double fx = span(i, &x0, &x1), fy = span(j, &y0, &y1);
  return fx * fy * quadrantArea(x0, x1, y0, y1, R);
}

}  // namespace

// ---- parameters ----

int32_t slHaloRadius(SlFixed size) { return roundAtLeast(size / 22, 1); }
int32_t slGlowRadius(SlFixed size, int32_t k) { return roundAtLeast(int64_t{size} * k / 32, 1); }
int32_t slEngraveDepth(SlFixed size) { return roundAtLeast(size / 16, 2); }
int32_t slBoldWidth(SlFixed size) { return roundAtLeast(size / 16, 1); }

void slHaloMargins(int32_t radius, int32_t shapingFlags, int32_t left, int32_t width,
                   int32_t* margin, int32_t* extraWidth) {
  *margin = radius;
  if ((shapingFlags & 2) != 0) *margin = (left < 0 && -left < width) ? -left : 0;
  *extraWidth = (shapingFlags & 4) != 0 ? *margin : *margin + radius;
}

int32_t slGlowStrength(uint32_t code) {
  if (code < kSlEffectGlowFirst || code > kSlEffectGlowLast) return 0;
  const uint32_t base = code >= kSlEffectGlowMargin ? kSlEffectGlowMargin : kSlEffectGlowFirst;
  return static_cast<int32_t>((code - base) >> 8) + 1;
}

// ---- the kernel cache ----

SlGlowKernel::~SlGlowKernel() { slFree(kernel_); }

const uint8_t* SlGlowKernel::get(SlResult* error, int32_t radius, int32_t intensity) {
  *error = kSlOk;
  if (radius < 1 || radius > kSlGlowMaxRadius) {
    *error = kSlErrUnsupported;
    return nullptr;
  }
  intensity = std::clamp(intensity, 0, 255);
  if (kernel_ != nullptr && radius == radius_ && intensity == intensity_) return kernel_;
  const int32_t side = 2 * radius + 1;
  if (!fits(side, side, 1)) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  auto* kernel = static_cast<uint8_t*>(slMalloc(static_cast<size_t>(side) * side));
  if (kernel == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // One octant (0 <= j <= i), mirrored into the other seven.
  const double R = radius + 0.5;
  const double scale = intensity < 255 ? intensity / 255.0 : 1.0;
  for (int32_t i = 0; i <= radius; ++i) {
    for (int32_t j = 0; j <= i; ++j) {
      const double d = std::sqrt(double(i) * i + double(j) * j);
      const double fall = std::max(0.0, radius + 1 - d) / radius;
      const double v = pixelCoverage(i, j, R) * 255.0 * fall * scale;
      const auto byte = static_cast<uint8_t>(std::min(255L, std::lround(v)));
      const int32_t xs[2] = {i, j}, ys[2] = {j, i};
      for (int32_t t = 0; t < 2; ++t) {
        for (int32_t sx = -1; sx <= 1; sx += 2) {
          for (int32_t sy = -1; sy <= 1; sy += 2) {
            const int32_t x = radius + sx * xs[t], y = radius + sy * ys[t];
            kernel[y * side + x] = byte;
          }
        }
      }
    }
  }
  slFree(kernel_);
  kernel_ = kernel;
  radius_ = radius;
  intensity_ = intensity;
  return kernel_;
}

// ---- the standard handler ----

SlResult slApplyStandardEffect(SlGlowKernel* kernels, SlFixed size, SlGlyphImage* glyph,
                               uint32_t wanted, uint32_t* applied, const SlEffectColours* colours) {
  *applied = 0;
  SlBitmapGlyph* target = glyph != nullptr ? glyph->effectTarget() : nullptr;
  if (target == nullptr || target->bitmap == nullptr) return kSlOk;
  const SlBitmap& bitmap = *target->bitmap;
  // Colour glyphs are never changed, and packed rows cannot be read pixel by pixel.
  if ((bitmap.format & (kSlBitmapColour | kSlBitmapPacked | kSlBitmapVertical)) != 0) return kSlOk;
  const uint32_t code = wanted & kSlEffectCodeMask;
  const bool bold = (wanted & kSlEffectBold) != 0;
  const bool known = code >= kSlEffectHollow && code <= kSlEffectGlowLast;
  if (!known && !bold) return kSlOk;

  // Coloured results cannot go back to sub-pixel rows: those codes see a sub-pixel glyph as one
  // coverage value a pixel (the mean of its three samples).
  const bool colourCode = code == kSlEffectHaloGrey || code == kSlEffectHaloColours ||
                          code == kSlEffectEngraveColours || code == kSlEffectEmbossColours;
  const bool subpixel = (bitmap.format & kSlBitmapSubpixel) != 0 && !colourCode;
  Canvas mask;
  if (SlResult e = readMask(bitmap, &mask)) return e;
  if ((bitmap.format & kSlBitmapSubpixel) != 0 && colourCode) {
    const int32_t w = mask.width / 3;
    for (int32_t y = 0; y < mask.height; ++y) {
      const uint8_t* in = mask.a + static_cast<int64_t>(y) * mask.width;
      uint8_t* out = mask.a + static_cast<int64_t>(y) * w;
      for (int32_t x = 0; x < w; ++x)
        out[x] = static_cast<uint8_t>((in[3 * x] + in[3 * x + 1] + in[3 * x + 2] + 1) / 3);
    }
    mask.width = w;
  }
  Inputs in;
  in.size = size;
  in.mask = &mask;
  in.xScale = subpixel ? 3 : 1;
  in.left = target->metrics.left;
  in.width = bitmap.width;
  in.shaping = 0;
  if (glyph->code >= 0) in.shaping = slScriptShapingFlags(glyph->code, slScriptBit(glyph->code));
  in.first = straight(0);
  in.second = straight(0);
  if (colours != nullptr) {
    in.first = straight(colours->first);
    in.second = straight(colours->second);
  } else if (glyph->face != nullptr) {
    in.first = straight(glyph->face->description().instance.colour);
    in.second = straight(glyph->face->description().instance.backgroundColour);
  }

  Result result;
  SlResult error = kSlOk;
  if (code >= kSlEffectHollow && code <= kSlEffectShadowDown)
    error = haloEffect(in, code, &result);
  else if (code >= kSlEffectEngrave && code <= kSlEffectEmbossColours)
    error = engraveEffect(in, code, &result);
  else if (code >= kSlEffectGlowFirst && code <= kSlEffectGlowLast)
    error = glowEffect(kernels, in, code, &result);
  if (error != kSlOk) return error;

  if (!result.done && !bold) {
    // A glow too wide to make: the glyph stays as it is, and the effect counts as done.
    *applied = code;
    return kSlOk;
  }
  const int32_t n = bold ? slBoldWidth(size) : 0;
  Canvas* final = result.done ? &result.canvas : &mask;
  Canvas bolder;
  if (bold) {
    if (SlResult e = widen(*final, in.xScale * n, &bolder)) return e;
    smear(&bolder, in.xScale * n);
    final = &bolder;
  }

  // The new bitmap: sub-pixel glyphs go back to sub-pixel rows.
  SlBitmap* replacement = nullptr;
  if (final->colour) {
    replacement =
        slCreateBitmap(&error, kSlFormatColour32, final->width, final->height, 0, nullptr);
  } else if (subpixel) {
    replacement = slCreateBitmap(&error, kSlFormatMask1, final->width, final->height, 0, nullptr);
  } else {
    replacement = target->makeEffectBitmap(&error, final->width - bitmap.width,
                                           final->height - bitmap.height, result.hollow, false);
  }
  if (replacement == nullptr) return error != kSlOk ? error : kSlErrNoMemory;
  store(*final, replacement);
  if (subpixel) slBitmapToTriplets(replacement);
  target->replaceBitmap(replacement, bold, result.shift);
  if (result.raise != 0) {
    // Shadow masks move beyond the centring that replaceBitmap does.
    target->metrics.top -= result.raise;
    if (target->layoutMetrics != nullptr) target->layoutMetrics->top -= result.raise;
  }
  *applied = bold ? (wanted & 0x3fff) : code;
  return kSlOk;
}

// ---- glow layers ----

SlResult slGlowLayer(const SlBitmap& mask, uint32_t colour, SlFixed radius, SlBitmap** layer,
                     SlPoint* offset) {
  *layer = nullptr;
  const int32_t r = roundAtLeast(radius, 1);
  if (r > kSlGlowMaxRadius) return kSlErrUnsupported;
  if ((mask.format & ~kSlBitmapPacked) != kSlFormatMask8 || (mask.format & kSlBitmapPacked))
    return kSlErrUnsupported;
  Canvas source;
  if (SlResult e = readMask(mask, &source)) return e;
  const uint32_t argb = straight(colour);
  const int32_t intensity = colour == 0 ? 255 : static_cast<int32_t>(argb >> 24);
  SlGlowKernel kernels;
  SlResult error;
  const uint8_t* kernel = kernels.get(&error, r, intensity);
  if (kernel == nullptr) return error;
  Canvas glow;
  if (SlResult e = glow.make(source.width + 2 * int64_t{r}, source.height + 2 * int64_t{r}, false))
    return e;
  screenGlow(&glow, source, r, r, kernel, r);
  SlBitmap* out;
  if (colour == 0) {
    out = slCreateBitmap(&error, kSlFormatMask8, glow.width, glow.height, 0, nullptr);
    if (out == nullptr) return error;
    store(glow, out);
  } else {
    Canvas coloured;
    if (SlResult e = coloured.make(glow.width, glow.height, true)) return e;
    // The kernel carries the colour's opacity already.
    colourFromCoverage(&coloured, glow, argb | 0xff000000u);
    out = slCreateBitmap(&error, kSlFormatColour32, glow.width, glow.height, 0, nullptr);
    if (out == nullptr) return error;
    store(coloured, out);
  }
  *layer = out;
  *offset = {-r, -r};
  return kSlOk;
}

// ---- staircase smoothing ----

namespace {

struct Template {
  uint8_t rows[4];  // most significant of the low four bits leftmost
  int32_t x, y, width, height;
  int32_t targetRow, targetColumn;
};

constexpr Template kTemplates[4] = {
    {{0x3, 0x4, 0xc, 0x8}, 0, 0, 4, 4, 1, 2},
    {{0x0, 0x3, 0x2, 0x4}, 1, 1, 4, 4, 2, 1},
    {{0x0, 0x3, 0x6, 0x4}, 1, 1, 4, 4, 2, 2},
    {{0x0, 0xf, 0xc, 0x8}, 0, 1, 4, 4, 1, 1},
};

}  // namespace

SlResult slSmoothStaircase(SlBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->format != kSlFormatMask1 || bitmap->width > 32 ||
      bitmap->width <= 0 || bitmap->height <= 0)
    return kSlOk;
  const int64_t bytes = slBitmapDataSize(*bitmap);
  auto* copy = static_cast<uint8_t*>(slMalloc(static_cast<size_t>(bytes)));
  if (copy == nullptr) return kSlErrNoMemory;
  std::memcpy(copy, bitmap->pixels, static_cast<size_t>(bytes));
  SlBitmap out = *bitmap;
  out.pixels = copy;
  const int32_t w = bitmap->width, h = bitmap->height;
  auto at = [&](int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && x < w && y < h && slBitmapPixel(*bitmap, {x, y}) != 0;
  };
  for (const Template& t : kTemplates) {
    const int32_t cx1 = std::min(4, t.x + t.width), cy1 = std::min(4, t.y + t.height);
    for (int32_t flip = 0; flip < 4; ++flip) {
      const bool fx = (flip & 1) != 0, fy = (flip & 2) != 0;
      auto mapX = [fx](int32_t v) { return fx ? 3 - v : v; };
      auto mapY = [fy](int32_t v) { return fy ? 3 - v : v; };
      for (int32_t py = -3; py < h; ++py) {
        for (int32_t px = -3; px < w; ++px) {
          bool match = true;
          for (int32_t ry = t.y; ry < cy1 && match; ++ry) {
            for (int32_t rx = t.x; rx < cx1 && match; ++rx) {
              const bool set = ((t.rows[ry] >> (3 - rx)) & 1) != 0;
              match = at(px + mapX(rx), py + mapY(ry)) == set;
            }
          }
          if (match) {
            // The target is given as (row, column) from the window's corner.
            const SlPoint target = {px + mapX(t.x + t.targetColumn), py + mapY(t.y + t.targetRow)};
            slPutPixel(&out, target, 1, kSlPutUnion);
          }
        }
      }
    }
  }
  std::memcpy(bitmap->pixels, copy, static_cast<size_t>(bytes));
  slFree(copy);
  return kSlOk;
}

// ---- the handler the engine installs ----

namespace {

class SlStandardEffectHandler : public SlGlyphEffectHandler {
 public:
  SlResult apply(SlTextEngine* engine, SlFixed pixelSize, SlGlyphImage* glyph, uint32_t wanted,
                 uint32_t* applied, const SlEffectColours* colours) override {
    // The engine's kernel cache; an engine without one (the faces' own tests) uses the handler's.
    SlGlowKernel* kernels = engine != nullptr ? engine->glowKernel() : nullptr;
    return slApplyStandardEffect(kernels != nullptr ? kernels : &own_, pixelSize, glyph, wanted,
                                 applied, colours);
  }

 private:
  SlGlowKernel own_;
};

}  // namespace

SlGlyphEffectHandler* slCreateStandardEffectHandler(SlResult* error) {
  auto* handler = new SlStandardEffectHandler;
  *error = handler != nullptr ? kSlOk : kSlErrNoMemory;
  return handler;
}
