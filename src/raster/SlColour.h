// Colour arithmetic of the software blending: colours and 32-bit internal pixels hold the
// transparency (255 - alpha) in the top byte, then red, green and blue. Products are divided by
// 255 with the library's rounding everywhere. Pure functions, no state.
#pragma once

#include <cstdint>

// x * y / 255, rounded as the library does: (p + (p >> 8) + 127) >> 8 with p = x * y.
inline uint32_t slMul255(uint32_t x, uint32_t y) {
  const uint32_t p = x * y;
  return (p + (p >> 8) + 127) >> 8;
}

// Colour `s` over destination `d` (both internal form) with global alpha `a` and coverage `c`.
uint32_t slBlendColor(uint32_t s, uint32_t d, uint32_t a, uint32_t c);

// slBlendColor's opaque-destination step: each channel of the opaque `d` moves toward `s` by
// weight `k` (0..255), the result stays opaque. Without branches: the magnitude of k * (s - d)
// rounds like slMul255, then takes its sign.
inline uint32_t slBlendOverOpaque(uint32_t s, uint32_t d, uint32_t k) {
  uint32_t out = 0;
  for (int32_t shift = 16; shift >= 0; shift -= 8) {
    const int32_t difference =
        static_cast<int32_t>((s >> shift) & 255) - static_cast<int32_t>((d >> shift) & 255);
    const int32_t sign = difference >> 31;  // 0 or -1
    const uint32_t magnitude = slMul255(k, static_cast<uint32_t>((difference ^ sign) - sign));
    const uint32_t step = (magnitude ^ static_cast<uint32_t>(sign)) - static_cast<uint32_t>(sign);
    out |= ((((d >> shift) & 255) + step) & 255) << shift;
  }
  return out;
}
// The same with one coverage per channel; the result keeps the colour's transparency byte.
uint32_t slBlendColorLcd(uint32_t s, uint32_t d, uint32_t a, uint32_t red, uint32_t green,
                         uint32_t blue);
// One channel of the straight-alpha blend: destination channel `d` under alpha `e`, moved toward
// the colour channel `s` by weight `k`, divided by the result alpha `f` unless f > 255 (opaque).
uint32_t slBlendChannel(int32_t s, int32_t d, int32_t e, int32_t k, int32_t f);
// An internal-form colour as premultiplied ARGB (alpha in the top byte).
uint32_t slPremultiply(uint32_t colour);
// Premultiplied `colour` over the premultiplied ARGB pixel.
void slCompositePremultiplied(uint32_t* pixel, uint32_t colour);

// RGB565 to the internal form (opaque) by bit replication, and back by truncation.
inline uint32_t slExpand565(uint32_t v) {
  const uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
  return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}
inline uint32_t slReduce565(uint32_t c) {
  return ((c >> 8) & 0xf800) | ((c >> 5) & 0x07e0) | ((c >> 3) & 0x001f);
}
