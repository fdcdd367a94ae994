// Mask and image blits into bitmaps: per-target writers, RGB565 paths with the colour cache,
// the mask-to-mask combination and the reader-driven generic paths.
#include "src/raster/SlMaskBlit.h"

#include <algorithm>
#include <cstring>

#include "src/raster/SlColour.h"
#include "src/raster/SlPixelReader.h"

namespace {

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store16(uint8_t* p, uint32_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
// Whole-word forms of the two above.
inline uint32_t fromBig32(uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#else
  return __builtin_bswap32(v);
#endif
}
inline uint32_t loadBig32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void storeBig32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Signed x * y / 255 with the library's rounding, symmetric around zero.
inline int32_t mul255s(int32_t x, uint32_t y) {
  return x >= 0 ? static_cast<int32_t>(slMul255(static_cast<uint32_t>(x), y))
                : -static_cast<int32_t>(slMul255(static_cast<uint32_t>(-x), y));
}

inline uint8_t* rowOf(const SlBitmap& b, int32_t y) {
  return b.pixels + static_cast<int64_t>(y) * b.stride;
}

bool isColour32(uint32_t format) {
  return (format & kSlBitmapColour) && slFormatBits(format) == 32 && !(format & kSlBitmapPacked);
}

// The state's colour blended into one pixel of a 32-bit colour target at coverage v (after the
// coverage table).
class Writer32 {
 public:
  Writer32(uint32_t format, uint32_t colour, uint32_t alpha)
      : format_(format), colour_(colour), alpha_(alpha) {
    m_ = slMul255(255 - (colour >> 24), alpha);
    premultiplied_ = slPremultiply(colour);
  }

  void apply(uint8_t* p, uint32_t v) const {
    switch (format_) {
      case kSlFormatArgb:
        straight(p, v);
        return;
      case kSlFormatXrgb:
        opaque(p, v);
        return;
      case kSlFormatPremultiplied:
        premultiplied(p, v);
        return;
      default:
        storeBig32(p, slBlendColor(colour_, loadBig32(p), alpha_, v));
        return;
    }
  }

 private:
  void straight(uint8_t* p, uint32_t v) const {
    const uint32_t k = slMul255(v, m_);
    // Nothing to add: also keeps a transparent pixel from a division by a zero alpha.
    if (k == 0) return;
    if (k == 255) {
      store32(p, 0xff000000u | (colour_ & 0xffffff));
      return;
    }
    const uint32_t pixel = load32(p);
    const int32_t c = static_cast<int32_t>(pixel >> 24);
    const int32_t ki = static_cast<int32_t>(k);
    const int32_t e = ki + c - ((ki * c + ((ki * c) >> 8)) >> 8);
    uint32_t out = static_cast<uint32_t>(e > 255 ? 255 : e) << 24;
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
      out |= slBlendChannel(static_cast<int32_t>((colour_ >> shift) & 255),
                            static_cast<int32_t>((pixel >> shift) & 255), c, ki, e)
             << shift;
    }
    store32(p, out);
  }

  void opaque(uint8_t* p, uint32_t v) const {
    const uint32_t k = slMul255(v, m_);
    if (k == 0) return;
    if (k == 255) {
      store32(p, 0xff000000u | (colour_ & 0xffffff));
      return;
    }
    const uint32_t pixel = load32(p);
    uint32_t out = 0xff000000u;
    for (int32_t shift = 16; shift >= 0; shift -= 8) {
      const int32_t d = static_cast<int32_t>((pixel >> shift) & 255);
      const int32_t s = static_cast<int32_t>((colour_ >> shift) & 255);
      out |= static_cast<uint32_t>(d + mul255s(s - d, k)) << shift;
    }
    store32(p, out);
  }

  // The premultiplied colour weighted by coverage and global alpha only: it carries its own
  // alpha already.
  void premultiplied(uint8_t* p, uint32_t v) const {
    const uint32_t weight = alpha_ == 255 ? v : slMul255(v, alpha_);
    if (weight == 0) return;
    const uint32_t pc = premultiplied_;
    if (weight == 255 && (pc >> 24) == 255) {
      store32(p, pc);
      return;
    }
    const uint32_t keep = 255 - slMul255(pc >> 24, weight);
    store32(p, slMul255Pairs(pc, weight) + slMul255Pairs(load32(p), keep));
  }

 public:
  // slMul255 of each byte of `v` by `w`, two bytes at a time in 16-bit lanes (no lane
  // overflows: p + (p >> 8) + 127 stays below 65536). The sum of the colour's share and the
  // pixel's share cannot exceed 255 in any byte: a premultiplied channel is at most its alpha.
  static uint32_t slMul255Pairs(uint32_t v, uint32_t w) {
    uint32_t even = (v & 0x00ff00ffu) * w;
    uint32_t odd = ((v >> 8) & 0x00ff00ffu) * w;
    even = ((even + ((even >> 8) & 0x00ff00ffu) + 0x007f007fu) >> 8) & 0x00ff00ffu;
    odd = (odd + ((odd >> 8) & 0x00ff00ffu) + 0x007f007fu) & 0xff00ff00u;
    return even | odd;
  }

 private:
  uint32_t format_;
  uint32_t colour_;
  uint32_t alpha_;
  uint32_t m_;
  uint32_t premultiplied_;
};

// A 32-bit colour target's pixel in the internal form, and back.
uint32_t readInternal(const SlBitmap& t, int32_t x, int32_t y) {
  const uint8_t* row = rowOf(t, y);
  switch (t.format) {
    case kSlFormatRgb565:
      return slExpand565(load16(row + 2 * x));
    case kSlFormatArgb: {
      const uint32_t v = load32(row + 4 * x);
      return ((255 - (v >> 24)) << 24) | (v & 0xffffff);
    }
    case kSlFormatXrgb:
      return load32(row + 4 * x) & 0xffffff;
    default:
      break;
  }
  const uint32_t v = slBitmapPixel(t, {x, y});
  switch (slFormatBits(t.format)) {
    case 16:
      return slExpand565(v);
    case 24:
      return v & 0xffffff;
    default:
      return v;
  }
}

void writeInternal(SlBitmap* t, int32_t x, int32_t y, uint32_t c) {
  uint8_t* row = rowOf(*t, y);
  switch (t->format) {
    case kSlFormatRgb565:
      store16(row + 2 * x, slReduce565(c));
      return;
    case kSlFormatArgb:
      store32(row + 4 * x, ((255 - (c >> 24)) << 24) | (c & 0xffffff));
      return;
    case kSlFormatXrgb:
      store32(row + 4 * x, 0xff000000u | (c & 0xffffff));
      return;
    default:
      break;
  }
  const int32_t bits = slFormatBits(t->format);
  slPutPixel(t, {x, y},
             bits == 16   ? slReduce565(c)
             : bits == 24 ? (c & 0xffffff)
                          : c,
             kSlPutReplace);
}

// ---- RGB565 cache ----------------------------------------------------------------------------

inline bool isValid(const SlColourCache& c, int32_t i) { return c.valid[i] != 0; }
inline void setValid(SlColourCache* c, int32_t i) { c->valid[i] = 1; }

void useLowLayout(SlColourCache* c, int32_t layout) {
  if (c->lowLayout != layout) {
    std::memset(c->valid, 0, 16);
    c->lowLayout = layout;
  }
}

// The blended RGB565 value of coverage entry `i` (destination low, result high) for `d`.
template <typename Blend>
inline uint32_t cachedLow(SlColourCache* c, int32_t i, uint32_t d, Blend blend) {
  const uint32_t e = c->entries[i];
  if (isValid(*c, i) && (e & 0xffff) == d) return e >> 16;
  const uint32_t r = blend(d);
  c->entries[i] = d | (r << 16);
  setValid(c, i);
  return r;
}

// The same for the half-byte entries (result low, destination high).
template <typename Blend>
inline uint32_t cachedHigh(SlColourCache* c, int32_t i, uint32_t d, Blend blend) {
  const uint32_t e = c->entries[i];
  if (isValid(*c, i) && (e >> 16) == d) return e & 0xffff;
  const uint32_t r = blend(d);
  c->entries[i] = r | (d << 16);
  setValid(c, i);
  return r;
}

// One entry standing in for the cache when the context has none.
struct LocalEntry {
  uint32_t destination = 0;
  uint32_t result = 0;
  bool valid = false;
};

inline uint32_t unite(uint32_t old, uint32_t k) { return 255 - slMul255(255 - k, 255 - old); }

// ---- mask-to-mask ----------------------------------------------------------------------------

void maskToMask(SlBitmap* t, const SlBitmap& m, SlPoint p, const SlRect& r, int32_t maskMode,
                uint32_t alpha) {
  const bool maximum = maskMode == 1;
  const bool whole =
      r.left == p.x && r.top == p.y && r.right - r.left == m.width && r.bottom - r.top == m.height;
  if (whole && m.format == kSlFormatMask8 && t->format == kSlFormatMask8) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(m, y - p.y);
      uint8_t* d = rowOf(*t, y) + r.left;
      for (int32_t i = 0, n = r.right - r.left; i < n; ++i) {
        uint32_t v = s[i];
        if (maximum) {
          d[i] = static_cast<uint8_t>(std::max<uint32_t>(d[i], v));
        } else {
          if (alpha < 255) v = slMul255(alpha, v);
          d[i] = static_cast<uint8_t>(unite(d[i], v));
        }
      }
    }
    return;
  }
  if (whole && m.format == kSlFormatMask1 && t->format == kSlFormatMask1 && (p.x & 7) == 0 &&
      (m.width & 7) == 0 && (alpha == 255 || maximum)) {
    const int32_t bytes = m.width >> 3;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(m, y - p.y);
      uint8_t* d = rowOf(*t, y) + (p.x >> 3);
      for (int32_t i = 0; i < bytes; ++i) d[i] |= s[i];
    }
    return;
  }
  SlPixelReader reader;
  reader.init(m, p, nullptr, 255, nullptr, &r);
  const int32_t targetBits = slFormatBits(t->format);
  const int32_t sourceBits = reader.subpixel() ? 8 : reader.bits();
  const uint32_t targetMax = targetBits >= 32 ? 0xffffffffu : (1u << targetBits) - 1;
  const uint32_t sourceMax = sourceBits >= 32 ? 0xffffffffu : (1u << sourceBits) - 1;
  while (reader.next()) {
    uint64_t v = reader.subpixel() ? reader.coverage() : reader.value();
    if (sourceBits > targetBits) {
      v >>= sourceBits - targetBits;
    } else if (sourceBits < targetBits) {
      v = v * targetMax / sourceMax;
    }
    if (!maximum && alpha < 255)
      v = v <= 255 ? slMul255(alpha, static_cast<uint32_t>(v)) : v * alpha / 255;
    slPutPixel(t, {reader.x(), reader.y()}, static_cast<uint32_t>(v),
               maximum ? kSlPutMaximum : kSlPutUnion);
  }
}

// ---- RGB565 paths ----------------------------------------------------------------------------

struct Blit565 {
  SlBitmap* target;
  const SlBitmap& mask;
  SlPoint point;
  SlRect r;
  SlBlendState* state;
  uint32_t colour;
  uint32_t alpha;
  const uint8_t* table;
  SlColourCache* cache;
  SlBitmap* alphaBitmap;

  uint32_t blendFull(uint32_t d) const {
    return slReduce565(slBlendColor(colour, slExpand565(d), alpha, 255));
  }

  void mask1() {
    const uint32_t solid = slReduce565(colour);
    const bool store = alpha == 255 && (colour >> 24) == 0;
    LocalEntry local;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(mask, y - point.y);
      uint8_t* d = rowOf(*target, y);
      for (int32_t x = r.left; x < r.right;) {
        const int32_t mx = x - point.x;
        const uint32_t byte = s[mx >> 3];
        if (byte == 0 && (mx & 7) == 0) {
          x += 8;
          continue;
        }
        if ((byte >> (7 - (mx & 7))) & 1) {
          uint8_t* p = d + 2 * x;
          if (store) {
            store16(p, solid);
          } else if (cache != nullptr) {
            store16(p,
                    cachedLow(cache, 255, load16(p), [this](uint32_t v) { return blendFull(v); }));
          } else {
            const uint32_t v = load16(p);
            if (!local.valid || local.destination != v) {
              local = {v, blendFull(v), true};
            }
            store16(p, local.result);
          }
        }
        ++x;
      }
    }
    if (alphaBitmap != nullptr) maskToMask(alphaBitmap, mask, point, r, 0, alpha);
  }

  // A coverage entry computed afresh (kept out of line: on uniform grounds it is rare).
  __attribute__((noinline)) uint32_t miss8(uint32_t c, uint32_t d) {
    const uint32_t result =
        c == 0 ? d : slReduce565(slBlendColor(colour, slExpand565(d), alpha, c));
    cache->entries[c] = d | (result << 16);
    setValid(cache, static_cast<int32_t>(c));
    return result;
  }

  void mask8() {
    useLowLayout(cache, 1);
    const bool opaqueFull = alpha == 255 && (colour >> 24) == 0;
    const uint32_t solid = slReduce565(colour);
    const uint32_t pair = solid | (solid << 16);
    auto pixel = [&](uint8_t * p, uint8_t * ab, uint32_t v) __attribute__((always_inline)) {
      const uint32_t c = table ? table[v] : v;
      if (c == 255 && opaqueFull) {
        store16(p, solid);
        if (ab != nullptr) *ab = 255;
        return;
      }
      const uint32_t dv = load16(p);
      const uint32_t e = cache->entries[c];
      store16(p, (e & 0xffff) == dv && isValid(*cache, static_cast<int32_t>(c)) ? e >> 16
                                                                                : miss8(c, dv));
      if (ab != nullptr)
        *ab = static_cast<uint8_t>(unite(*ab, alpha == 255 ? v : slMul255(alpha, v)));
    };
    const bool plainRuns = opaqueFull && table == nullptr && alphaBitmap == nullptr;
    const uint32_t* const entries = cache->entries;
    const uint8_t* const valid = cache->valid;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(mask, y - point.y) - point.x;
      uint8_t* d = rowOf(*target, y);
      uint8_t* ab = alphaBitmap ? rowOf(*alphaBitmap, y) : nullptr;
      int32_t x = r.left;
      // Glyph rows are mostly runs of empty and of full coverage: four pixels at a time.
      for (; x + 4 <= r.right; x += 4) {
        uint32_t four;
        std::memcpy(&four, s + x, 4);
        if (four == 0) continue;
        if (four == 0xffffffffu && plainRuns) {
          std::memcpy(d + 2 * x, &pair, 4);
          std::memcpy(d + 2 * x + 4, &pair, 4);
          continue;
        }
        if (plainRuns || (table == nullptr && ab == nullptr)) {
          // Every coverage through its entry, 0 included (its entry answers the destination):
          // no branch on the coverage, and on a uniform ground every pixel hits.
          for (int32_t i = x; i < x + 4; ++i) {
            const uint32_t v = s[i];
            uint8_t* p = d + 2 * i;
            const uint32_t dv = load16(p);
            const uint32_t e = entries[v];
            store16(p, (e & 0xffff) == dv && valid[v] ? e >> 16 : miss8(v, dv));
          }
          continue;
        }
        for (int32_t i = x; i < x + 4; ++i) {
          if (s[i] != 0) pixel(d + 2 * i, ab ? ab + i : nullptr, s[i]);
        }
      }
      for (; x < r.right; ++x) {
        if (s[x] != 0) pixel(d + 2 * x, ab ? ab + x : nullptr, s[x]);
      }
    }
  }

  void mask4() {
    useLowLayout(cache, 2);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(mask, y - point.y);
      uint8_t* d = rowOf(*target, y);
      for (int32_t x = r.left; x < r.right; ++x) {
        const int32_t mx = x - point.x;
        // Both pixels of an empty byte at once.
        if ((mx & 1) == 0 && s[mx >> 1] == 0) {
          ++x;
          continue;
        }
        const uint32_t n = (mx & 1) ? s[mx >> 1] & 15 : s[mx >> 1] >> 4;
        if (n == 0) continue;
        const uint32_t c = table ? table[n * 17] : n * 17;
        uint8_t* p = d + 2 * x;
        store16(p, cachedHigh(cache, static_cast<int32_t>(n), load16(p), [this, c](uint32_t dv) {
                  return slReduce565(slBlendColor(colour, slExpand565(dv), alpha, c));
                }));
      }
    }
    if (alphaBitmap != nullptr) maskToMask(alphaBitmap, mask, point, r, 0, alpha);
  }

  void image565() {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(mask, y - point.y) + 2 * (r.left - point.x);
      uint8_t* d = rowOf(*target, y) + 2 * r.left;
      const int32_t n = r.right - r.left;
      if (alpha == 255) {
        std::memmove(d, s, static_cast<size_t>(n) * 2);
        continue;
      }
      for (int32_t i = 0; i < n; ++i) {
        store16(d + 2 * i, slReduce565(slBlendColor(slExpand565(load16(s + 2 * i)),
                                                    slExpand565(load16(d + 2 * i)), alpha, 255)));
      }
    }
  }

  void subpixel() {
    static constexpr uint8_t kFilter[10] = {0, 28, 57, 85, 113, 142, 170, 198, 227, 255};
    const int64_t stripes = static_cast<int64_t>(mask.width) * 3;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(mask, y - point.y);
      uint8_t* d = rowOf(*target, y);
      auto stripe = [s, stripes](int64_t i) -> uint32_t {
        return i < 0 || i >= stripes ? 0 : (s[i >> 3] >> (7 - (i & 7))) & 1;
      };
      for (int32_t x = r.left; x < r.right; ++x) {
        const int64_t first = static_cast<int64_t>(x - point.x) * 3;
        uint32_t key = 0;
        for (int64_t i = first - 2; i <= first + 4; ++i) key = (key << 1) | stripe(i);
        if (key == 0) continue;
        uint8_t* p = d + 2 * x;
        store16(p, cachedLow(cache, 256 + static_cast<int32_t>(key), load16(p), [&](uint32_t dv) {
                  auto b = [key](int32_t n) { return (key >> n) & 1; };
                  uint32_t cr = kFilter[b(6) + 2 * b(5) + 3 * b(4) + 2 * b(3) + b(2)];
                  uint32_t cg = kFilter[b(5) + 2 * b(4) + 3 * b(3) + 2 * b(2) + b(1)];
                  uint32_t cb = kFilter[b(4) + 2 * b(3) + 3 * b(2) + 2 * b(1) + b(0)];
                  if (table) cr = table[cr], cg = table[cg], cb = table[cb];
                  return slReduce565(slBlendColorLcd(colour, slExpand565(dv), alpha, cr, cg, cb));
                }));
      }
    }
  }

  void palette() {
    const uint32_t* colours = slBitmapPalette(mask);
    if (colours == nullptr) return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(mask, y - point.y) - point.x;
      uint8_t* d = rowOf(*target, y);
      for (int32_t x = r.left; x < r.right; ++x) {
        const uint32_t c = colours[s[x]];
        if (c > 0xfeffffffu) continue;
        uint8_t* p = d + 2 * x;
        if ((c >> 24) == 0 && alpha == 255) {
          store16(p, slReduce565(c));
        } else {
          store16(p, slReduce565(slBlendColor(c, slExpand565(load16(p)), alpha, 255)));
        }
      }
    }
  }

  // The pixel's own alpha weighs it once: the blend takes it from the colour.
  void image32() {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* s = rowOf(mask, y - point.y) - 4 * point.x;
      uint8_t* d = rowOf(*target, y);
      for (int32_t x = r.left; x < r.right; ++x) {
        const uint32_t c = loadBig32(s + 4 * x);
        if (c >= 0xff000000u) continue;
        uint8_t* p = d + 2 * x;
        store16(p, slReduce565(slBlendColor(c, slExpand565(load16(p)), alpha, 255)));
      }
    }
  }

  void generic() {
    SlPixelReader reader;
    reader.init(mask, point, &colour, alpha, table, &r);
    while (reader.next()) {
      uint8_t* p = rowOf(*target, reader.y()) + 2 * reader.x();
      store16(p, slReduce565(reader.blend(slExpand565(load16(p)))));
      if (alphaBitmap != nullptr) {
        uint8_t& a = rowOf(*alphaBitmap, reader.y())[reader.x()];
        a = static_cast<uint8_t>(unite(a, reader.coverage()));
      }
    }
  }

  void run() {
    const uint32_t m = mask.format;
    if (m == kSlFormatMask1) return mask1();
    if (cache != nullptr && m == kSlFormatMask8) return mask8();
    if (cache != nullptr && m == kSlFormatMask4) return mask4();
    if (alphaBitmap == nullptr) {
      if (m == kSlFormatRgb565) return image565();
      if (m == kSlFormatTriplets && cache != nullptr) return subpixel();
      if (m == kSlFormatPalette8) return palette();
      if (m == kSlFormatColour32) return image32();
    }
    generic();
  }
};

// ---- 32-bit targets from 4-bit and 8-bit masks ------------------------------------------------

template <typename Apply>
void coverageRows(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r,
                  const uint8_t* table, Apply apply) {
  const bool four = m.format == kSlFormatMask4;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* s = rowOf(m, y - point.y);
    uint8_t* d = rowOf(*t, y);
    if (!four) {
      const uint8_t* c = s - point.x;
      for (int32_t x = r.left; x < r.right; ++x) {
        uint32_t v = c[x];
        if (v == 0) continue;
        if (table) v = table[v];
        apply(d + 4 * x, v);
      }
      continue;
    }
    for (int32_t x = r.left; x < r.right; ++x) {
      const int32_t mx = x - point.x;
      uint32_t v = ((mx & 1) ? s[mx >> 1] & 15 : s[mx >> 1] >> 4) * 17;
      if (v == 0) continue;
      if (table) v = table[v];
      apply(d + 4 * x, v);
    }
  }
}

// ---- opaque text into format 63 ---------------------------------------------------------------
//
// An opaque colour over an opaque destination moves each channel toward the colour by the weight
// k = coverage (slBlendOverOpaque); over a transparent one it gives the colour at transparency
// 255 - k, which is the same step with the weight 255 for the colour channels. So every byte of
// a row takes one arithmetic, and four pixels (sixteen bytes in memory order) go through vector
// lanes at once; an opaque pixel's transparency lane is 0 on both sides and stays 0. The lanes
// also leave any destination at weight 0 as it is and give the colour at weight 255. A
// destination neither opaque nor transparent at another weight takes slBlendColor's full rule.

typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));

// A pixel's transparency byte (its first in memory) within its 32-bit lane, and its colour bytes.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint32_t kTransparencyLane = 0xff000000u;
#else
constexpr uint32_t kTransparencyLane = 0xffu;
#endif
constexpr uint32_t kChannelLanes = ~kTransparencyLane;

// What the lanes work on.
struct OpaqueColour {
  uint32_t s;      // the colour, internal form, transparency 0
  uint32_t solid;  // its pixel as stored
  U8x16 lanes;     // its pixel, four times
  explicit OpaqueColour(uint32_t colour) : s(colour), solid(fromBig32(colour)) {
    lanes = reinterpret_cast<U8x16>(U32x4{solid, solid, solid, solid});
  }
};

// Four pixels as the lanes see them: each one's transparency byte is 0 (opaque) or 255
// (transparent), or it is `mixed`.
struct Grounds {
  U32x4 transparent;  // all ones for a transparent pixel
  U32x4 extreme;      // all ones for an opaque or a transparent pixel
  explicit Grounds(U8x16 d) {
    const U32x4 t = reinterpret_cast<U32x4>(d) & kTransparencyLane;
    transparent = reinterpret_cast<U32x4>(t == kTransparencyLane);
    extreme = transparent | reinterpret_cast<U32x4>(t == 0);
  }
};

// True when a pixel of `extreme` (Grounds::extreme, or several of them joined by &) is mixed.
inline bool anyMixed(U32x4 extreme) {
  const U64x2 words = reinterpret_cast<U64x2>(extreme);
  return (words[0] & words[1]) != ~uint64_t{0};
}

// Sixteen bytes of four opaque pixels blended by the weights `k` (one per byte lane):
// |colour - destination| per byte, weighed in 16-bit lanes with the library's rounding, then
// added or taken away. Exactly one of the two saturated differences is not 0, and the step is at
// most the difference.
__attribute__((always_inline)) inline U8x16 opaqueLanes(U8x16 d, const OpaqueColour& c, U8x16 k) {
  const U8x16 low = c.lanes < d ? c.lanes : d;
  const U8x16 up = c.lanes - low;  // colour - destination, or 0
  const U8x16 down = d - low;      // destination - colour, or 0
  const U16x16 product =
      __builtin_convertvector(up | down, U16x16) * __builtin_convertvector(k, U16x16);
  const U8x16 step = __builtin_convertvector((product + (product >> 8) + 127) >> 8, U8x16);
  return d + (step < up ? step : up) - (step < down ? step : down);
}

// The same for four pixels each opaque or transparent: a covered transparent pixel takes the
// colour's channels whole.
__attribute__((always_inline)) inline U8x16 blendLanes(U8x16 d, const Grounds& g,
                                                       const OpaqueColour& c, U8x16 k) {
  const U32x4 weights = reinterpret_cast<U32x4>(k);
  k = reinterpret_cast<U8x16>(weights | (g.transparent & ~(weights == 0) & kChannelLanes));
  return opaqueLanes(d, c, k);
}

// One pixel at the weight `k` by slBlendColor's rule, any destination.
void opaqueColourPixel(uint8_t* p, const OpaqueColour& c, uint32_t k) {
  if (k == 0) return;
  if (k == 255) {
    store32(p, c.solid);
    return;
  }
  const uint32_t d = loadBig32(p);
  if ((d >> 24) == 0) {
    storeBig32(p, slBlendOverOpaque(c.s, d, k));
  } else if (d >= 0xff000000u) {
    storeBig32(p, (c.s & 0xffffff) | ((255 - k) << 24));
  } else {
    storeBig32(p, slBlendColor(c.s, d, 255, k));
  }
}

// `n` (1..4) pixels at `p` by the weights `k`: through the lanes, or one by one where a pixel is
// neither opaque nor transparent. The vectors are built from whole words (not through memory),
// so that no load waits on narrower stores.
__attribute__((always_inline)) inline void opaqueColourPixels(uint8_t* p, const OpaqueColour& c,
                                                              U8x16 k, int32_t n) {
  U8x16 d;
  if (n == 4) {
    std::memcpy(&d, p, 16);
  } else {
    uint64_t low = 0;
    uint32_t high = 0;
    if (n & 2) std::memcpy(&low, p, 8);
    if (n == 1) std::memcpy(&low, p, 4);
    if (n == 3) std::memcpy(&high, p + 8, 4);
    d = reinterpret_cast<U8x16>(U64x2{low, high});
  }
  const U64x2 grounds = reinterpret_cast<U64x2>(reinterpret_cast<U32x4>(d) & kTransparencyLane);
  if ((grounds[0] | grounds[1]) == 0) {
    d = opaqueLanes(d, c, k);
  } else {
    const Grounds g(d);
    if (anyMixed(g.extreme)) {
      for (int32_t i = 0; i < n; ++i) opaqueColourPixel(p + 4 * i, c, k[4 * i]);
      return;
    }
    d = blendLanes(d, g, c, k);
  }
  if (n == 4) {
    std::memcpy(p, &d, 16);
  } else {
    const U64x2 words = reinterpret_cast<U64x2>(d);
    const uint64_t low = words[0];
    const uint32_t high = static_cast<uint32_t>(words[1]);
    if (n & 2) std::memcpy(p, &low, 8);
    if (n == 1) std::memcpy(p, &low, 4);
    if (n == 3) std::memcpy(p + 8, &high, 4);
  }
}

// Eight pixels at `p` by the weights `low` (the first four) and `high`, with one test of their
// grounds.
__attribute__((always_inline)) inline void opaqueColourEight(uint8_t* p, const OpaqueColour& c,
                                                             U8x16 low, U8x16 high) {
  U8x16 first, second;
  std::memcpy(&first, p, 16);
  std::memcpy(&second, p + 16, 16);
  // All eight opaque (the common case under text already drawn): no transparent pixel to give
  // the colour whole.
  const U64x2 both = reinterpret_cast<U64x2>(
      (reinterpret_cast<U32x4>(first) | reinterpret_cast<U32x4>(second)) & kTransparencyLane);
  if ((both[0] | both[1]) == 0) {
    first = opaqueLanes(first, c, low);
    second = opaqueLanes(second, c, high);
    std::memcpy(p, &first, 16);
    std::memcpy(p + 16, &second, 16);
    return;
  }
  const Grounds a(first), b(second);
  if (anyMixed(a.extreme & b.extreme)) {
    opaqueColourPixels(p, c, low, 4);
    opaqueColourPixels(p + 16, c, high, 4);
    return;
  }
  first = blendLanes(first, a, c, low);
  second = blendLanes(second, b, c, high);
  std::memcpy(p, &first, 16);
  std::memcpy(p + 16, &second, 16);
}

// Per 4-bit mask byte, the weights of its two pixels in byte lanes: 17 times the high half for
// the first pixel's four bytes, 17 times the low half for the second's.
struct NibblePairWeights {
  alignas(8) uint8_t lanes[256][8];
  constexpr NibblePairWeights() : lanes() {
    for (int32_t b = 0; b < 256; ++b) {
      for (int32_t i = 0; i < 8; ++i) {
        lanes[b][i] = static_cast<uint8_t>(17 * (i < 4 ? b >> 4 : b & 15));
      }
    }
  }
};
constexpr NibblePairWeights kNibblePairWeights;

// The weights of the pixels of mask bytes b[0..count-1] (count 1 or 2).
inline U8x16 nibbleWeights(const uint8_t* b, int32_t count) {
  uint64_t first, second = 0;
  std::memcpy(&first, kNibblePairWeights.lanes[b[0]], 8);
  if (count > 1) std::memcpy(&second, kNibblePairWeights.lanes[b[1]], 8);
  return reinterpret_cast<U8x16>(U64x2{first, second});
}

// The low eight bytes of `v`, each twice: 0 0 1 1 ... 7 7 (an interleave on both processors).
inline U8x16 doubleLowBytes(U8x16 v) {
#if defined(__clang__)
  return __builtin_shufflevector(v, v, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
#else
  return __builtin_shuffle(v, v, U8x16{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
#endif
}

// The weights of four 8-bit coverages.
inline U8x16 byteWeights(const uint8_t* v) {
  uint32_t four;
  std::memcpy(&four, v, 4);
  // Each byte beside itself, twice.
  const U8x16 bytes = reinterpret_cast<U8x16>(U32x4{four, 0, 0, 0});
  return doubleLowBytes(doubleLowBytes(bytes));
}

// The rows of a glyph `kWidth` pixels wide whose first column starts a mask byte: every step's
// length is known here, so a row takes no decision (a group at weight 0 keeps its bytes). The
// branches of a general row loop, whose exits change from glyph to glyph, cost more than the
// empty groups this does not skip.
template <int32_t kWidth>
void opaqueRows4(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r,
                 const OpaqueColour& c) {
  const uint8_t* row = rowOf(m, r.top - point.y) + ((r.left - point.x) >> 1);
  uint8_t* d = rowOf(*t, r.top) + 4 * r.left;
  for (int32_t y = r.top; y < r.bottom; ++y, row += m.stride, d += t->stride) {
    int32_t x = 0;
    for (; x + 8 <= kWidth; x += 8) {
      opaqueColourEight(d + 4 * x, c, nibbleWeights(row + x / 2, 2),
                        nibbleWeights(row + x / 2 + 2, 2));
    }
    if (x + 4 <= kWidth) {
      opaqueColourPixels(d + 4 * x, c, nibbleWeights(row + x / 2, 2), 4);
      x += 4;
    }
    if (x < kWidth) {
      opaqueColourPixels(d + 4 * x, c, nibbleWeights(row + x / 2, (kWidth - x + 1) >> 1),
                         kWidth - x);
    }
  }
}

// An opaque colour through a 4-bit mask into a format-63 target, eight or four pixels (four or
// two mask bytes) at a time: glyphs up to 16 pixels wide through the rows above, wider or
// clipped ones through a row loop that skips empty groups. No other test of the coverage: glyph
// rows are short, and their runs of full coverage too short for a branch on them to pay for its
// mispredictions.
void opaqueMask4(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r, uint32_t s) {
  const OpaqueColour c(s);
  if (((r.left - point.x) & 1) == 0) {
    using Rows = void (*)(SlBitmap*, const SlBitmap&, SlPoint, const SlRect&, const OpaqueColour&);
    static constexpr Rows kRows[] = {
        nullptr,         opaqueRows4<1>,  opaqueRows4<2>,  opaqueRows4<3>,  opaqueRows4<4>,
        opaqueRows4<5>,  opaqueRows4<6>,  opaqueRows4<7>,  opaqueRows4<8>,  opaqueRows4<9>,
        opaqueRows4<10>, opaqueRows4<11>, opaqueRows4<12>, opaqueRows4<13>, opaqueRows4<14>,
        opaqueRows4<15>, opaqueRows4<16>};
    const int32_t width = r.right - r.left;
    if (width > 0 && width < 17) return kRows[width](t, m, point, r, c);
  }
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* row = rowOf(m, y - point.y);
    uint8_t* d = rowOf(*t, y);
    int32_t x = r.left;
    // An odd first mask column starts in the middle of a byte.
    if (((x - point.x) & 1) != 0) {
      const uint8_t low = static_cast<uint8_t>(row[(x - point.x) >> 1] << 4);
      opaqueColourPixels(d + 4 * x, c, nibbleWeights(&low, 1), 1);
      ++x;
    }
    // From here x - point.x is even: mask byte i holds the pixels x and x + 1.
    const uint8_t* bytes = row + ((x - point.x) >> 1);
    for (; x + 8 <= r.right; x += 8, bytes += 4) {
      uint32_t four;
      std::memcpy(&four, bytes, 4);
      if (four == 0) continue;
      opaqueColourEight(d + 4 * x, c, nibbleWeights(bytes, 2), nibbleWeights(bytes + 2, 2));
    }
    for (; x + 4 <= r.right; x += 4, bytes += 2) {
      if ((bytes[0] | bytes[1]) == 0) continue;
      opaqueColourPixels(d + 4 * x, c, nibbleWeights(bytes, 2), 4);
    }
    const int32_t n = r.right - x;
    if (n > 0) opaqueColourPixels(d + 4 * x, c, nibbleWeights(bytes, (n + 1) >> 1), n);
  }
}

// The same for an 8-bit mask, whose coverage is the weight.
void opaqueMask8(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r, uint32_t s) {
  const OpaqueColour c(s);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* v = rowOf(m, y - point.y) - point.x;
    uint8_t* d = rowOf(*t, y);
    int32_t x = r.left;
    for (; x + 8 <= r.right; x += 8) {
      opaqueColourEight(d + 4 * x, c, byteWeights(v + x), byteWeights(v + x + 4));
    }
    for (; x + 4 <= r.right; x += 4) opaqueColourPixels(d + 4 * x, c, byteWeights(v + x), 4);
    const int32_t n = r.right - x;
    if (n > 0) {
      uint8_t rest[4] = {};
      for (int32_t i = 0; i < n; ++i) rest[i] = v[x + i];
      opaqueColourPixels(d + 4 * x, c, byteWeights(rest), n);
    }
  }
}

// ---- a colour into a premultiplied target (5183) ----------------------------------------------
//
// Every byte of a pixel, its alpha included, takes mul255(colour, w) + mul255(pixel, keep), with
// w the coverage weighed by the global alpha and keep = 255 - mul255(colour alpha, w); the sum
// never passes 255 (mul255(colour, w) <= mul255(colour alpha, w), mul255(pixel, keep) <= keep),
// so four pixels go through 16-bit lanes and back without a carry. A pixel at weight 0 keeps its
// bytes (keep is 255), so zero coverages in a group or a padded tail need no test.

struct PremultipliedColour {
  uint32_t pc;     // the colour premultiplied, as stored
  U16x16 lanes;    // its bytes, four times, widened
  U16x16 alpha;    // the global alpha in every lane
  U16x16 opacity;  // the colour's alpha in every lane
  bool scaled;     // global alpha below 255 or a translucent colour: two more products, and
                   // full coverage does not simply store the colour
  PremultipliedColour(uint32_t colour, uint32_t globalAlpha) : pc(slPremultiply(colour)) {
    lanes = __builtin_convertvector(reinterpret_cast<U8x16>(U32x4{pc, pc, pc, pc}), U16x16);
    const uint16_t a = static_cast<uint16_t>(globalAlpha), pa = static_cast<uint16_t>(pc >> 24);
    alpha = U16x16{} + a;
    opacity = U16x16{} + pa;
    scaled = a != 255 || pa != 255;
  }
};

// Four pixels `d` at the coverages `v` (one per byte lane). Unscaled, mul255(v, 255) is v and
// mul255(255, w) is w: the two products are left out. (The products are spelled out: a helper
// returning a 32-byte vector would change the ABI without AVX.)
template <bool kScaled>
__attribute__((always_inline)) inline U8x16 premultipliedLanes(U8x16 d,
                                                               const PremultipliedColour& c,
                                                               U8x16 v) {
  U16x16 w = __builtin_convertvector(v, U16x16);
  if (kScaled) {
    const U16x16 p = w * c.alpha;
    w = (p + (p >> 8) + 127) >> 8;
  }
  U16x16 keep = w;
  if (kScaled) {
    const U16x16 p = c.opacity * w;
    keep = (p + (p >> 8) + 127) >> 8;
  }
  keep = 255 - keep;
  const U16x16 colour = c.lanes * w;
  const U16x16 pixel = __builtin_convertvector(d, U16x16) * keep;
  const U16x16 out = ((colour + (colour >> 8) + 127) >> 8) + ((pixel + (pixel >> 8) + 127) >> 8);
  return __builtin_convertvector(out, U8x16);
}

// `n` (1..4) pixels at `p`, read and written as whole words.
template <bool kScaled>
__attribute__((always_inline)) inline void premultipliedPixels(uint8_t* p,
                                                               const PremultipliedColour& c,
                                                               U8x16 v, int32_t n) {
  U8x16 d;
  if (n == 4) {
    std::memcpy(&d, p, 16);
    d = premultipliedLanes<kScaled>(d, c, v);
    std::memcpy(p, &d, 16);
    return;
  }
  uint64_t low = 0;
  uint32_t high = 0;
  if (n & 2) std::memcpy(&low, p, 8);
  if (n == 1) std::memcpy(&low, p, 4);
  if (n == 3) std::memcpy(&high, p + 8, 4);
  d = premultipliedLanes<kScaled>(reinterpret_cast<U8x16>(U64x2{low, high}), c, v);
  const U64x2 words = reinterpret_cast<U64x2>(d);
  low = words[0];
  high = static_cast<uint32_t>(words[1]);
  if (n & 2) std::memcpy(p, &low, 8);
  if (n == 1) std::memcpy(p, &low, 4);
  if (n == 3) std::memcpy(p + 8, &high, 4);
}

// A colour through a 4-bit or an 8-bit mask into a premultiplied target, four pixels at a time;
// four empty coverages are skipped, four full ones of an opaque colour at full alpha stored.
template <bool kScaled>
void premultipliedMask(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r,
                       const PremultipliedColour& c) {
  const U32x4 solid = {c.pc, c.pc, c.pc, c.pc};
  if (m.format == kSlFormatMask8) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const uint8_t* v = rowOf(m, y - point.y) - point.x;
      uint8_t* d = rowOf(*t, y);
      int32_t x = r.left;
      for (; x + 4 <= r.right; x += 4) {
        uint32_t four;
        std::memcpy(&four, v + x, 4);
        if (four == 0) continue;
        if (!kScaled && four == 0xffffffffu) {
          std::memcpy(d + 4 * x, &solid, 16);
          continue;
        }
        premultipliedPixels<kScaled>(d + 4 * x, c, byteWeights(v + x), 4);
      }
      const int32_t n = r.right - x;
      if (n > 0) {
        uint8_t rest[4] = {};
        for (int32_t i = 0; i < n; ++i) rest[i] = v[x + i];
        premultipliedPixels<kScaled>(d + 4 * x, c, byteWeights(rest), n);
      }
    }
    return;
  }
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* row = rowOf(m, y - point.y);
    uint8_t* d = rowOf(*t, y);
    int32_t x = r.left;
    // An odd first mask column starts in the middle of a byte.
    if (((x - point.x) & 1) != 0) {
      const uint8_t low = static_cast<uint8_t>(row[(x - point.x) >> 1] << 4);
      premultipliedPixels<kScaled>(d + 4 * x, c, nibbleWeights(&low, 1), 1);
      ++x;
    }
    // From here x - point.x is even: mask byte i holds the pixels x and x + 1.
    const uint8_t* bytes = row + ((x - point.x) >> 1);
    for (; x + 4 <= r.right; x += 4, bytes += 2) {
      const uint32_t two = uint32_t{bytes[0]} << 8 | bytes[1];
      if (two == 0) continue;
      if (!kScaled && two == 0xffffu) {
        std::memcpy(d + 4 * x, &solid, 16);
        continue;
      }
      premultipliedPixels<kScaled>(d + 4 * x, c, nibbleWeights(bytes, 2), 4);
    }
    const int32_t n = r.right - x;
    if (n > 0) premultipliedPixels<kScaled>(d + 4 * x, c, nibbleWeights(bytes, (n + 1) >> 1), n);
  }
}

void coverage32(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r,
                const SlBlendState& state) {
  const uint8_t* table = state.coverageTable;
  if (t->format == kSlFormatPremultiplied && table == nullptr) {
    const PremultipliedColour c(state.colour, state.alpha);
    if (c.scaled) {
      return premultipliedMask<true>(t, m, point, r, c);
    }
    return premultipliedMask<false>(t, m, point, r, c);
  }
  if (t->format == kSlFormatColour32 && state.alpha == 255 && (state.colour >> 24) == 0) {
    // Text in an opaque colour: slBlendColor's answers for it without the call, opaque
    // destinations (all of a glyph's pixels once drawn over) blended in place.
    const uint32_t s = state.colour;
    if (table == nullptr) {
      return m.format == kSlFormatMask4 ? opaqueMask4(t, m, point, r, s)
                                        : opaqueMask8(t, m, point, r, s);
    }
    coverageRows(
        t, m, point, r, table, [s](uint8_t * p, uint32_t v) __attribute__((always_inline)) {
          const uint32_t k = slMul255(255, v);
          if (k == 0) return;  // a coverage table may map to nothing
          if (k == 255) {
            storeBig32(p, s);
            return;
          }
          const uint32_t d = loadBig32(p);
          if ((d >> 24) == 0) {
            storeBig32(p, slBlendOverOpaque(s, d, k));
          } else if (d >= 0xff000000u) {
            storeBig32(p, (s & 0xffffff) | ((255 - k) << 24));
          } else {
            storeBig32(p, slBlendColor(s, d, 255, v));
          }
        });
    return;
  }
  const Writer32 writer(t->format, state.colour, state.alpha);
  coverageRows(t, m, point, r, table, [&writer](uint8_t* p, uint32_t v) { writer.apply(p, v); });
}

// ---- generic targets --------------------------------------------------------------------------

void genericColour(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r,
                   const SlBlendState& state) {
  SlPixelReader reader;
  reader.init(m, point, &state.colour, state.alpha, state.coverageTable, &r);
  if (t->format == kSlFormatPremultiplied) {
    while (reader.next()) {
      // Blended over nothing, the colour carries its coverage in its alpha.
      const uint32_t c = reader.blend(0xffffffffu);
      if (c >= 0xff000000u) continue;
      uint8_t* p = rowOf(*t, reader.y()) + 4 * reader.x();
      uint32_t pixel = load32(p);
      slCompositePremultiplied(&pixel, slPremultiply(c));
      store32(p, pixel);
    }
    return;
  }
  while (reader.next()) {
    const int32_t x = reader.x(), y = reader.y();
    writeInternal(t, x, y, reader.blend(readInternal(*t, x, y)));
  }
}

void vertical1(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r, uint32_t colour) {
  const bool clear = colour == 0xffffff;
  SlPixelReader reader;
  reader.init(m, point, nullptr, 255, nullptr, &r);
  while (reader.next()) {
    uint8_t& byte = t->pixels[static_cast<int64_t>(reader.y() >> 3) * t->stride + reader.x()];
    const uint8_t bit = static_cast<uint8_t>(1u << (reader.y() & 7));
    byte = clear ? static_cast<uint8_t>(byte & ~bit) : static_cast<uint8_t>(byte | bit);
  }
}

void colourToMask(SlBitmap* t, const SlBitmap& m, SlPoint point, const SlRect& r) {
  SlPixelReader reader;
  reader.init(m, point, nullptr, 255, nullptr, &r);
  const int32_t bits = slFormatBits(t->format);
  while (reader.next()) {
    const uint32_t c = reader.colourValue();
    const uint32_t grey = 255 - (((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255)) / 3;
    const uint32_t v = bits >= 8 ? grey : grey >> (8 - bits);
    slPutPixel(t, {reader.x(), reader.y()}, v, kSlPutReplace);
  }
}

// Inlined: every glyph drawn clips its box twice.
__attribute__((always_inline)) inline SlRect intersect(const SlRect& a, const SlRect& b) {
  SlRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, 0, 0};
  return r;
}

void syncCache(SlBlendState* state) {
  SlColourCache* c = state->cache;
  if (c == nullptr) return;
  if (c->colour != state->colour || c->alpha != state->alpha || c->table != state->coverageTable) {
    c->clear();
    c->colour = state->colour;
    c->alpha = state->alpha;
    c->table = state->coverageTable;
  }
}

}  // namespace

void SlColourCache::clear() {
  std::memset(entries, 0, sizeof entries);
  std::memset(valid, 0, sizeof valid);
  lowLayout = 0;
}

SlResult slDrawMask(SlBitmap* target, const SlBitmap& mask, SlPoint point, SlBlendState* state,
                    SlRect* drawn) {
  if (drawn != nullptr) *drawn = {0, 0, 0, 0};
  if (target == nullptr || target->pixels == nullptr || mask.pixels == nullptr) return kSlOk;
  if (target->format & kSlBitmapPacked) return kSlErrOpaqueBitmap;
  if (state->alpha > 255) state->alpha = 255;
  syncCache(state);
  const int64_t right = static_cast<int64_t>(point.x) + mask.width;
  const int64_t bottom = static_cast<int64_t>(point.y) + mask.height;
  const SlRect placed = {point.x, point.y,
                         static_cast<int32_t>(std::min<int64_t>(right, INT32_MAX)),
                         static_cast<int32_t>(std::min<int64_t>(bottom, INT32_MAX))};
  SlRect r = intersect(intersect(placed, state->clip), {0, 0, target->width, target->height});
  if (r.left >= r.right) return kSlOk;
  const uint32_t t = target->format;
  const uint32_t m = mask.format;
  SlBitmap* alphaBitmap = state->alphaBitmap;
  if (alphaBitmap != nullptr &&
      (alphaBitmap->format != kSlFormatMask8 || alphaBitmap->width < target->width ||
       alphaBitmap->height < target->height)) {
    alphaBitmap = nullptr;
  }
  if ((m == kSlFormatMask4 || m == kSlFormatMask8) && isColour32(t)) {
    coverage32(target, mask, point, r, *state);
  } else if (t == kSlFormatRgb565) {
    Blit565 blit{target,       mask,          point,        r,
                 state,        state->colour, state->alpha, state->coverageTable,
                 state->cache, alphaBitmap};
    blit.run();
  } else if (t == kSlFormatVertical1) {
    vertical1(target, mask, point, r, state->colour);
  } else if (t & kSlBitmapColour) {
    genericColour(target, mask, point, r, *state);
  } else if (m & kSlBitmapColour) {
    colourToMask(target, mask, point, r);
  } else {
    maskToMask(target, mask, point, r, state->maskMode, state->alpha);
  }
  if (drawn != nullptr) *drawn = r;
  return kSlOk;
}

SlResult slBlendFillRect(SlBitmap* target, const SlRect& rect, SlBlendState* state) {
  if (target->format & kSlBitmapPacked) return kSlErrOpaqueBitmap;
  const uint32_t t = target->format;
  if (t != kSlFormatRgb565 && !isColour32(t)) return kSlErrUnsupported;
  if (state->alpha > 255) state->alpha = 255;
  syncCache(state);
  const SlRect r = intersect(intersect(rect, state->clip), {0, 0, target->width, target->height});
  if (r.left >= r.right) return kSlOk;
  const uint32_t colour = state->colour, alpha = state->alpha;
  if (t != kSlFormatRgb565) {
    const Writer32 writer(t, colour, alpha);
    for (int32_t y = r.top; y < r.bottom; ++y) {
      uint8_t* d = rowOf(*target, y);
      for (int32_t x = r.left; x < r.right; ++x) writer.apply(d + 4 * x, 255);
    }
    return kSlOk;
  }
  SlBitmap* ab = state->alphaBitmap;
  if (ab != nullptr &&
      (ab->format != kSlFormatMask8 || ab->width < target->width || ab->height < target->height)) {
    ab = nullptr;
  }
  // A translucent colour is blended even at full global alpha.
  const uint32_t weight = slMul255(255 - (colour >> 24), alpha);
  const bool store = weight == 255;
  const uint32_t solid = slReduce565(colour);
  auto blend = [colour, alpha](uint32_t d) {
    return slReduce565(slBlendColor(colour, slExpand565(d), alpha, 255));
  };
  LocalEntry local;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* d = rowOf(*target, y);
    for (int32_t x = r.left; x < r.right; ++x) {
      uint8_t* p = d + 2 * x;
      if (store) {
        store16(p, solid);
      } else if (state->cache != nullptr) {
        store16(p, cachedLow(state->cache, 255, load16(p), blend));
      } else {
        const uint32_t v = load16(p);
        if (!local.valid || local.destination != v) local = {v, blend(v), true};
        store16(p, local.result);
      }
    }
    if (ab != nullptr) {
      uint8_t* a = rowOf(*ab, y);
      for (int32_t x = r.left; x < r.right; ++x) {
        a[x] = store ? 255 : static_cast<uint8_t>(unite(a[x], weight));
      }
    }
  }
  return kSlOk;
}
