// pixman as an independent oracle of the vector blitters (it also anchors the emulated run):
// fills, copies, the RGB565 to ARGB8888 conversion and the quarter turns exactly, premultiplied
// OVER within 1 per channel (body and tail), the bilinear ARGB8888 stretch within the tolerance
// measured for the scalar stretch.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "raster/RasterNeon.h"

namespace {

struct Image {
  pixman_image_t* image;
  Image(pixman_format_code_t f, int w, int h, void* bits, int strideBytes)
      : image(pixman_image_create_bits(f, w, h, static_cast<uint32_t*>(bits), strideBytes)) {}
  ~Image() { pixman_image_unref(image); }
};

std::vector<uint32_t> randomWords(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(n);
  for (uint32_t& x : v) x = rng();
  return v;
}

int channelDiff(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s = 0; s < 32; s += 8)
    worst = std::max(
        worst, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  return worst;
}

TEST(RasterNeonPixman, PremultipliedOverWithinOne) {
  const int w = 37, h = 5;  // rows of four 8-pixel bodies and a 5-pixel tail
  auto src = randomWords(w * h, 1), dst = randomWords(w * h, 2);
  for (uint32_t& p : src) {  // premultiplied: every colour at most its alpha
    const uint32_t a = p >> 24;
    uint32_t q = a << 24;
    for (int s = 0; s < 24; s += 8) q |= (((p >> s) & 0xFF) * a / 255) << s;
    p = q;
  }
  src[0] = 0xFF102030u;
  src[1] = 0x00000000u;
  std::vector<uint32_t> ours = dst, theirs = dst;
  RasterBlendARGB8888PreNeon(src.data(), w, w, h, ours.data(), w);
  Image is(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4),
      id(PIXMAN_a8r8g8b8, w, h, theirs.data(), w * 4);
  pixman_image_composite32(PIXMAN_OP_OVER, is.image, nullptr, id.image, 0, 0, 0, 0, 0, 0, w, h);
  for (int i = 0; i < w * h; ++i) EXPECT_LE(channelDiff(ours[i], theirs[i]), 1) << "pixel " << i;
}

TEST(RasterNeonPixman, FillsCopiesAndRgb565WideningAreExact) {
  const int w = 45, h = 7;
  auto src = randomWords(w * h, 3);
  std::vector<uint32_t> ours(w * h), theirs(w * h);
  ASSERT_EQ(RasterCopyC32Neon(src.data(), w, 0, 0, ours.data(), w, 0, 0, w, h, 1), 0);
  pixman_blt(src.data(), theirs.data(), w, w, 32, 32, 0, 0, 0, 0, w, h);
  EXPECT_EQ(ours, theirs);
  ASSERT_EQ(RasterFillC32Neon(ours.data() + 3, w, 0, w - 5, h - 1, 0xA1B2C3D4u), 0);
  pixman_fill(theirs.data(), w, 32, 3, 0, w - 5, h - 1, 0xA1B2C3D4u);
  EXPECT_EQ(ours, theirs);
  // 16-bit rows of 46 pixels: pixman's strides count 32-bit words.
  const int w16 = 46;
  std::vector<uint16_t> s16(w16 * h), o16(w16 * h), t16(w16 * h);
  for (size_t i = 0; i < s16.size(); ++i) s16[i] = static_cast<uint16_t>(src[i % src.size()]);
  ASSERT_EQ(RasterCopyC16Neon(s16.data(), w16, 1, 0, o16.data(), w16, 2, 0, w16 - 3, h, 0), 0);
  pixman_blt(reinterpret_cast<uint32_t*>(s16.data()), reinterpret_cast<uint32_t*>(t16.data()),
             w16 / 2, w16 / 2, 16, 16, 1, 0, 2, 0, w16 - 3, h);
  EXPECT_EQ(o16, t16);
  ASSERT_EQ(RasterFillC16Neon(o16.data() + w16, w16, 1, w16 - 4, h - 2, 0xF81F), 0);
  pixman_fill(reinterpret_cast<uint32_t*>(t16.data()), w16 / 2, 16, 1, 1, w16 - 4, h - 2, 0xF81F);
  EXPECT_EQ(o16, t16);
  // RGB565 widened with bit replication and opaque alpha.
  std::vector<uint16_t> even(64 * 3);
  for (size_t i = 0; i < even.size(); ++i) even[i] = static_cast<uint16_t>(src[i] >> 7);
  std::vector<uint32_t> o32(64 * 3), p32(64 * 3);
  ASSERT_EQ(RasterRGB565toARGB8888Neon(even.data(), 64, 64, 3, o32.data(), 64), 0);
  Image is(PIXMAN_r5g6b5, 64, 3, even.data(), 128), id(PIXMAN_a8r8g8b8, 64, 3, p32.data(), 256);
  pixman_image_composite32(PIXMAN_OP_SRC, is.image, nullptr, id.image, 0, 0, 0, 0, 0, 0, 64, 3);
  EXPECT_EQ(o32, p32);
}

TEST(RasterNeonPixman, QuarterTurnsMatchNearestTransforms) {
  for (int code : {1, 3}) {
    const int w = 21, h = 14;
    auto src = randomWords(w * h, 4);
    std::vector<uint32_t> ours(w * h), theirs(w * h);
    // Destination pixel (x, y) of a turn reads source (w - 1 - y, x) (code 1) or (y, h - 1 - x).
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    const pixman_fixed_t one = pixman_fixed_1;
    t.matrix[0][0] = 0;
    t.matrix[1][1] = 0;
    if (code == 1) {
      t.matrix[0][1] = -one, t.matrix[0][2] = pixman_int_to_fixed(w);
      t.matrix[1][0] = one, t.matrix[1][2] = 0;
    } else {
      t.matrix[0][1] = one, t.matrix[0][2] = 0;
      t.matrix[1][0] = -one, t.matrix[1][2] = pixman_int_to_fixed(h);
    }
    Image is(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4),
        id(PIXMAN_a8r8g8b8, h, w, theirs.data(), h * 4);
    pixman_image_set_transform(is.image, &t);
    pixman_image_set_filter(is.image, PIXMAN_FILTER_NEAREST, nullptr, 0);
    pixman_image_composite32(PIXMAN_OP_SRC, is.image, nullptr, id.image, 0, 0, 0, 0, 0, 0, h, w);
    ASSERT_EQ(RasterRotate32_neon_zel(src.data(), w, w, h, ours.data(), h, code), 0);
    EXPECT_EQ(ours, theirs) << "code " << code;
  }
}

TEST(RasterNeonPixman, BilinearStretchWithinTheScalarTolerance) {
  // pixman samples at scale * (x + 0.5) with centres at k + 0.5; ours at x * k: a translation of
  // 0.5 - scale / 2 lines them up. Weights differ (ours 8 bits, pixman 7): at most 2 apart.
  const int sizes[][4] = {{13, 9, 29, 17}, {40, 30, 17, 11}, {8, 20, 24, 7}};
  for (const auto& z : sizes) {
    const int sw = z[0], sh = z[1], dw = z[2], dh = z[3];
    auto src = randomWords(sw * sh, 5);
    std::vector<uint32_t> ours(dw * dh), theirs(dw * dh);
    ASSERT_EQ(RasterStretchARGB8888Neon(src.data(), sw, sw, sh, ours.data(), dw, dw, dh), 0);
    const pixman_fixed_t kx = static_cast<pixman_fixed_t>((sw * 65536u + dw - 1) / dw);
    const pixman_fixed_t ky = static_cast<pixman_fixed_t>((sh * 65536u + dh - 1) / dh);
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    t.matrix[0][0] = kx;
    t.matrix[1][1] = ky;
    t.matrix[0][2] = pixman_fixed_1 / 2 - kx / 2;
    t.matrix[1][2] = pixman_fixed_1 / 2 - ky / 2;
    Image is(PIXMAN_a8r8g8b8, sw, sh, src.data(), sw * 4),
        id(PIXMAN_a8r8g8b8, dw, dh, theirs.data(), dw * 4);
    pixman_image_set_transform(is.image, &t);
    pixman_image_set_filter(is.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(is.image, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, is.image, nullptr, id.image, 0, 0, 0, 0, 0, 0, dw, dh);
    int worst = 0;
    for (int i = 0; i < dw * dh; ++i) worst = std::max(worst, channelDiff(ours[i], theirs[i]));
    EXPECT_LE(worst, 2) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

}  // namespace
