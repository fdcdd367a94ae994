// Colour blends of the software blending (internal form: transparency, red, green, blue).
#include "src/raster/SlColour.h"

namespace {

// The colour's weight: coverage and global alpha, then the colour's own alpha.
inline uint32_t weight(uint32_t s, uint32_t a, uint32_t c) {
  uint32_t k = c == 255 ? a : slMul255(a, c);
  const uint32_t transparency = s >> 24;
  if (transparency != 0) k = k == 255 ? 255 - transparency : slMul255(k, 255 - transparency);
  return k;
}

}  // namespace

// Straight-alpha blend of one channel: destination channel d under alpha e, moved toward the
// colour channel s by k, then divided by the result alpha f unless the result is opaque. The
// products round like every other product of the library, so an opaque channel keeps its value
// at e = 255 and a colour blended over itself stays the same.
uint32_t slBlendChannel(int32_t s, int32_t d, int32_t e, int32_t k, int32_t f) {
  int32_t q = static_cast<int32_t>(slMul255(static_cast<uint32_t>(e), static_cast<uint32_t>(d)));
  if (s >= q) {
    q += static_cast<int32_t>(slMul255(static_cast<uint32_t>(k), static_cast<uint32_t>(s - q)));
  } else {
    q -= static_cast<int32_t>(slMul255(static_cast<uint32_t>(k), static_cast<uint32_t>(q - s)));
  }
  if (f > 255) return static_cast<uint32_t>(q);
  const int32_t v = (q * 256) / f;
  return static_cast<uint32_t>(v > 255 ? 255 : v);
}

uint32_t slBlendColor(uint32_t s, uint32_t d, uint32_t a, uint32_t c) {
  if (a == 255) {
    if (c == 255 && d >= 0xff000000u) return s;
    if (c == 0) return d;
  } else if (a == 0 || c == 0) {
    return d;
  }
  if (s >= 0xff000000u) return d;
  const uint32_t k = weight(s, a, c);
  if (k == 255) return s;
  if (d >= 0xff000000u) return (s & 0xffffff) | ((255 - k) << 24);
  if (k == 0) return d;
  if ((d >> 24) == 0) return slBlendOverOpaque(s, d, k);
  const int32_t e = 255 - static_cast<int32_t>(d >> 24);
  const int32_t ki = static_cast<int32_t>(k);
  const int32_t f = ki + e - ((ki * e + ((ki * e) >> 8)) >> 8);
  const uint32_t r = slBlendChannel((s >> 16) & 255, (d >> 16) & 255, e, ki, f);
  const uint32_t g = slBlendChannel((s >> 8) & 255, (d >> 8) & 255, e, ki, f);
  const uint32_t b = slBlendChannel(s & 255, d & 255, e, ki, f);
  const uint32_t transparency = f > 255 ? 0 : static_cast<uint32_t>(255 - f);
  return (transparency << 24) | (r << 16) | (g << 8) | b;
}

uint32_t slBlendColorLcd(uint32_t s, uint32_t d, uint32_t a, uint32_t red, uint32_t green,
                         uint32_t blue) {
  if (a == 0 || (red | green | blue) == 0 || s >= 0xff000000u) return d;
  const int32_t e = 255 - static_cast<int32_t>(d >> 24);
  const uint32_t coverage[3] = {red, green, blue};
  uint32_t out = s & 0xff000000u;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t shift = 16 - 8 * i;
    const int32_t k = static_cast<int32_t>(coverage[i] == 0 ? 0 : weight(s, a, coverage[i]));
    const int32_t sc = static_cast<int32_t>((s >> shift) & 255);
    const int32_t dc = static_cast<int32_t>((d >> shift) & 255);
    int32_t channel;
    if (k == 0) {
      channel = dc;
    } else if (k == 255 || e == 0) {
      channel = sc;
    } else {
      const int32_t f = k + e - ((k * e + ((k * e) >> 8)) >> 8);
      channel = static_cast<int32_t>(slBlendChannel(sc, dc, e, k, f));
    }
    out |= static_cast<uint32_t>(channel) << shift;
  }
  return out;
}

uint32_t slPremultiply(uint32_t colour) {
  const uint32_t alpha = 255 - (colour >> 24);
  if (alpha == 255) return 0xff000000u | colour;
  return (alpha << 24) | (slMul255((colour >> 16) & 255, alpha) << 16) |
         (slMul255((colour >> 8) & 255, alpha) << 8) | slMul255(colour & 255, alpha);
}

void slCompositePremultiplied(uint32_t* pixel, uint32_t colour) {
  const uint32_t ca = colour >> 24;
  const uint32_t p = *pixel;
  const uint32_t pa = p >> 24;
  if (pa == 0 || ca == 255) {
    *pixel = colour;
    return;
  }
  const uint32_t keep = 255 - ca;
  const uint32_t a = 255 - slMul255(255 - pa, keep);
  const uint32_t r = ((colour >> 16) & 255) + slMul255((p >> 16) & 255, keep);
  const uint32_t g = ((colour >> 8) & 255) + slMul255((p >> 8) & 255, keep);
  const uint32_t b = (colour & 255) + slMul255(p & 255, keep);
  *pixel =
      (a << 24) | ((r > 255 ? 255 : r) << 16) | ((g > 255 ? 255 : g) << 8) | (b > 255 ? 255 : b);
}
