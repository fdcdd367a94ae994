// The blitters and operations that pixman also does, checked against pixman on the same pixels:
// premultiplied OVER exactly over every valid (alpha, colour <= alpha, destination) triple,
// RGB565 <-> 32-bit conversions exactly, global-alpha and fill blends within 1, fills, copies
// and quarter/half turns exactly, bilinear stretches within the tolerance measured for them.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "raster/RasterBlit.h"
#include "raster/RasterOps.h"

namespace {

// A pixman image over our own buffer (pixman does not own the pixels).
struct Image {
  pixman_image_t* image;
  Image(pixman_format_code_t format, int w, int h, void* bits, int strideBytes)
      : image(pixman_image_create_bits(format, w, h, static_cast<uint32_t*>(bits), strideBytes)) {}
  ~Image() { pixman_image_unref(image); }
  // A copy would hold the same pointer and release the reference twice.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
};

// Words with no relation between alpha and colour, so they suit copies, XRGB destinations and
// stretches but are not valid premultiplied pixels.
std::vector<uint32_t> randomWords(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(n);
  for (auto& w : v) w = rng();
  return v;
}

// Colours are drawn from 0 to a, which keeps colour <= alpha. At alpha 0 the modulus is 1, so the
// whole word is 0.
std::vector<uint32_t> randomPremultiplied(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(n);
  for (auto& w : v) {
    const uint32_t a = rng() & 0xFF;
    w = a << 24;
    for (int sh = 0; sh < 24; sh += 8) w |= (rng() % (a + 1)) << sh;
  }
  return v;
}

// Returns the largest difference of any byte the mask selects; 0xFFFFFF leaves out the top byte
// for XRGB results. The casts to int come before the subtraction, as unsigned bytes would wrap
// when b is larger.
int channelDiff(uint32_t a, uint32_t b, uint32_t mask = 0xFFFFFFFFu) {
  int worst = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    if (((mask >> sh) & 0xFF) == 0) continue;
    const int d = std::abs(static_cast<int>((a >> sh) & 0xFF) - static_cast<int>((b >> sh) & 0xFF));
    if (d > worst) worst = d;
  }
  return worst;
}

void composite(pixman_op_t op, pixman_image_t* src, pixman_image_t* mask, pixman_image_t* dst,
               int w, int h) {
  pixman_image_composite32(op, src, mask, dst, 0, 0, 0, 0, 0, 0, w, h);
}

TEST(RasterPixman, PremultipliedOverIsExactForEveryValidTriple) {
  // Row s of the block for alpha sa holds source (sa, s, s, s) over destinations (d, d, d, d) for
  // every d: alpha and colour channels both see every valid combination.
  std::vector<uint32_t> src, ours, theirs;
  // The blocks have sa + 1 rows of 256 pixels, together 32896 * 256, or about 8.4 million,
  // triples. The vectors are resized before the images are made in each round, so pixman does not
  // hold a pointer to storage that has moved.
  for (uint32_t sa = 0; sa < 256; ++sa) {
    const int rows = static_cast<int>(sa) + 1;
    src.assign(static_cast<size_t>(rows) * 256, 0);
    ours.resize(src.size());
    for (int s = 0; s < rows; ++s)
      for (uint32_t d = 0; d < 256; ++d) {
        src[s * 256 + d] = sa << 24 | static_cast<uint32_t>(s) * 0x010101u;
        // With all four bytes equal to d the destination is itself valid premultiplied, and the
        // alpha channel sees the same values as the colours.
        ours[s * 256 + d] = d * 0x01010101u;
      }
    theirs = ours;
    Image is(PIXMAN_a8r8g8b8, 256, rows, src.data(), 1024);
    Image id(PIXMAN_a8r8g8b8, 256, rows, theirs.data(), 1024);
    composite(PIXMAN_OP_OVER, is.image, nullptr, id.image, 256, rows);
    ASSERT_EQ(RasterBlendARGB8888PreC(src.data(), 256, 256, rows, ours.data(), 256), 0);
    for (size_t i = 0; i < ours.size(); ++i)
      ASSERT_EQ(ours[i], theirs[i]) << "sa=" << sa << " s=" << i / 256 << " d=" << i % 256;
  }
}

TEST(RasterPixman, PremultipliedOverOntoXrgbKeepsTheAlphaByteAndMatchesColour) {
  const int w = 61, h = 17;
  auto src = randomPremultiplied(w * h, 1);
  auto ours = randomWords(w * h, 2);
  auto theirs = ours;
  Image is(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4);
  Image id(PIXMAN_x8r8g8b8, w, h, theirs.data(), w * 4);
  composite(PIXMAN_OP_OVER, is.image, nullptr, id.image, w, h);
  const auto before = ours;
  RasterBlendARGBPMA2XRGBC(src.data(), w, w, h, ours.data(), w);
  for (int i = 0; i < w * h; ++i) {
    // The two sides are compared on colour alone, since the top byte of an x8r8g8b8 pixel carries
    // no meaning for pixman. Ours is held to its own earlier value instead, because the blend
    // promises to leave it alone.
    ASSERT_EQ(ours[i] & 0xFFFFFF, theirs[i] & 0xFFFFFF) << i;
    ASSERT_EQ(ours[i] >> 24, before[i] >> 24) << i;
  }
}

TEST(RasterPixman, Rgb565ToArgbReplicatesExactly) {
  std::vector<uint16_t> src(65536);
  // The 256x256 image holds each RGB565 value once. Replication fills the low bits from the high
  // ones, so a 5-bit 31 becomes 255 and 16 becomes 132, not 248 and 128.
  for (uint32_t i = 0; i < 65536; ++i) src[i] = static_cast<uint16_t>(i);
  std::vector<uint32_t> ours(65536), theirs(65536);
  Image is(PIXMAN_r5g6b5, 256, 256, src.data(), 512);
  Image id(PIXMAN_a8r8g8b8, 256, 256, theirs.data(), 1024);
  composite(PIXMAN_OP_SRC, is.image, nullptr, id.image, 256, 256);
  ASSERT_EQ(RasterRGB565toARGB8888C(src.data(), 256, 256, 256, ours.data(), 256), 0);
  for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(ours[i], theirs[i]) << std::hex << i;
  // The plane-less 565+A8 conversion replicates the same way and is opaque.
  std::vector<uint32_t> viaPlane(65536);
  // A null alpha plane with stride 0 selects the opaque path, so the result can be checked against
  // the pixman output from above.
  RasterRGB565A8ToARGB8888Copy(src.data(), 256, nullptr, 0, viaPlane.data(), 256, 256, 256);
  EXPECT_EQ(viaPlane, theirs);
}

TEST(RasterPixman, ArgbTo565TruncatesExactlyForEveryColour) {
  // All 2^24 colours, one red value per block, with a varying alpha byte that must not matter.
  std::vector<uint32_t> src(65536);
  std::vector<uint16_t> ours(65536), theirs(65536);
  for (uint32_t r = 0; r < 256; ++r) {
    // Green and blue come straight from the 16 bits of gb. The source is declared x8r8g8b8 for
    // pixman, so the varying top byte is ignored there and has to be ignored by ours too.
    for (uint32_t gb = 0; gb < 65536; ++gb) src[gb] = (gb * 7 & 0xFF) << 24 | r << 16 | gb;
    Image is(PIXMAN_x8r8g8b8, 256, 256, src.data(), 1024);
    Image id(PIXMAN_r5g6b5, 256, 256, theirs.data(), 512);
    composite(PIXMAN_OP_SRC, is.image, nullptr, id.image, 256, 256);
    // This copy cuts the low bits off without dithering, unlike RasterARGB8888toRGB565C, whose
    // name differs little but whose output depends on the pixel's position.
    ASSERT_EQ(RasterARGB8888ToRGB565Copy(src.data(), 256, 0, ours.data(), 256, 0, 256, 256), 0);
    ASSERT_EQ(ours, theirs) << "red " << r;
  }
}

TEST(RasterPixman, GlobalAlphaBlendsAreWithinOne) {
  const int w = 256, h = 64;
  const auto src = randomPremultiplied(w * h, 3);
  auto opaque = randomWords(w * h, 4);
  // Opaque pixels under the mask have an effective alpha of ga, which is what the global-only
  // blend assumes regardless of the source's alpha.
  for (auto& p : opaque) p |= 0xFF000000u;
  const auto dst0 = randomPremultiplied(w * h, 5);
  for (uint32_t ga : {0u, 1u, 64u, 127u, 128u, 200u, 254u, 255u}) {
    SCOPED_TRACE(ga);
    // Multiplying by 0x101 widens an 8-bit value to 16 bits by repeating the byte: 128 becomes
    // 0x8080 and 255 becomes 0xFFFF, so full alpha stays full.
    pixman_color_t colour = {0, 0, 0, static_cast<uint16_t>(ga * 0x101)};
    pixman_image_t* mask = pixman_image_create_solid_fill(&colour);
    {
      auto ours = dst0, theirs = dst0;
      // pixman's constructor wants a non-const pointer, but a composite only reads its source, so
      // the shared src is unchanged for the blocks that follow.
      Image is(PIXMAN_a8r8g8b8, w, h, const_cast<uint32_t*>(src.data()), w * 4);
      Image id(PIXMAN_a8r8g8b8, w, h, theirs.data(), w * 4);
      composite(PIXMAN_OP_OVER, is.image, mask, id.image, w, h);
      RasterBlendGlobalARGB8888PreC(src.data(), w, w, h, ours.data(), w, ga);
      // A difference of 1 is allowed because the intermediate roundings differ: ours adds the two
      // weighted channels and divides once, while pixman applies the mask to the source before the
      // OVER.
      for (int i = 0; i < w * h; ++i) ASSERT_LE(channelDiff(ours[i], theirs[i]), 1) << i;
    }
    {
      // Source alpha ignored: the same as an opaque source under the mask.
      auto ours = dst0, theirs = dst0;
      Image is(PIXMAN_a8r8g8b8, w, h, opaque.data(), w * 4);
      Image id(PIXMAN_a8r8g8b8, w, h, theirs.data(), w * 4);
      composite(PIXMAN_OP_OVER, is.image, mask, id.image, w, h);
      RasterBlendGlobalOnlyARGB8888PreC(opaque.data(), w, w, h, ours.data(), w, ga);
      for (int i = 0; i < w * h; ++i) ASSERT_LE(channelDiff(ours[i], theirs[i]), 1) << i;
    }
    {
      auto ours = dst0, theirs = dst0;
      Image is(PIXMAN_a8r8g8b8, w, h, const_cast<uint32_t*>(src.data()), w * 4);
      Image id(PIXMAN_x8r8g8b8, w, h, theirs.data(), w * 4);
      composite(PIXMAN_OP_OVER, is.image, mask, id.image, w, h);
      RasterBlendGblARGBPMA2XRGBC(src.data(), w, w, h, ours.data(), w, ga);
      for (int i = 0; i < w * h; ++i) {
        ASSERT_LE(channelDiff(ours[i], theirs[i], 0xFFFFFF), 1) << i;
        ASSERT_EQ(ours[i] >> 24, dst0[i] >> 24) << i;
      }
    }
    {
      // Fill blend of an opaque colour at global alpha ga over XRGB.
      const uint32_t fill = 0xFF3C9AE1u;
      // The same colour as fill, with each byte doubled to 16 bits in the order red, green, blue,
      // alpha.
      pixman_color_t c = {0x3C3C, 0x9A9A, 0xE1E1, 0xFFFF};
      pixman_image_t* solid = pixman_image_create_solid_fill(&c);
      auto ours = dst0, theirs = dst0;
      Image id(PIXMAN_x8r8g8b8, w, h, theirs.data(), w * 4);
      composite(PIXMAN_OP_OVER, solid, mask, id.image, w, h);
      // The solid can go as soon as the composite has run. The mask is shared by the four blocks
      // and is released after the last of them.
      pixman_image_unref(solid);
      RasterFillBlendGlbXRGB8888C(ours.data(), w, w, h, ga, fill);
      for (int i = 0; i < w * h; ++i) {
        ASSERT_LE(channelDiff(ours[i], theirs[i], 0xFFFFFF), 1) << i;
        ASSERT_EQ(ours[i] >> 24, dst0[i] >> 24) << i;
      }
    }
    pixman_image_unref(mask);
  }
}

TEST(RasterPixman, PremultipliedFillBlendIsWithinOne) {
  const int w = 128, h = 8;
  const auto dst0 = randomWords(w * h, 6);
  // No channel exceeds the alpha in these colours, as premultiplied input requires. They include a
  // fill that changes nothing (0), an opaque one, one with channels equal to the alpha, and the
  // smallest nonzero alpha.
  for (uint32_t colour : {0x00000000u, 0x80402010u, 0xFF102030u, 0x7F7F007Fu, 0x01010101u}) {
    // pixman colours are premultiplied as well, so the channels are widened by 0x101 without being
    // scaled by the alpha.
    pixman_color_t c = {static_cast<uint16_t>(((colour >> 16) & 0xFF) * 0x101),
                        static_cast<uint16_t>(((colour >> 8) & 0xFF) * 0x101),
                        static_cast<uint16_t>((colour & 0xFF) * 0x101),
                        static_cast<uint16_t>((colour >> 24) * 0x101)};
    pixman_image_t* solid = pixman_image_create_solid_fill(&c);
    auto ours = dst0, theirs = dst0;
    Image id(PIXMAN_x8r8g8b8, w, h, theirs.data(), w * 4);
    composite(PIXMAN_OP_OVER, solid, nullptr, id.image, w, h);
    pixman_image_unref(solid);
    RasterFillBlendPreXRGB8888C(ours.data(), w, w, h, colour);
    for (int i = 0; i < w * h; ++i) {
      ASSERT_LE(channelDiff(ours[i], theirs[i], 0xFFFFFF), 1) << std::hex << colour << " " << i;
      ASSERT_EQ(ours[i] >> 24, dst0[i] >> 24);
    }
  }
}

TEST(RasterPixman, FillsAndCopiesMatchPixmanFillAndBlt) {
  struct Case {
    int x, y, w, h;
  };
  // The whole image, an inner rectangle, a single column, the last row, and an empty width that
  // must leave the pixels as they were.
  const Case cases[] = {{0, 0, 40, 30}, {1, 2, 37, 5}, {3, 0, 1, 30}, {0, 29, 40, 1}, {5, 5, 0, 3}};
  const int W = 40, H = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
    auto ours = randomWords(W * H, 7), theirs = ours;
    pixman_fill(theirs.data(), W, 32, c.x, c.y, c.w, c.h, 0xA1B2C3D4u);
    // The raster call gets the start of the row plus a separate x, so the row offset is added to
    // the pointer here; pixman takes both coordinates itself.
    RasterFillC32(ours.data() + c.y * W, W, c.x, c.w, c.h, 0xA1B2C3D4u);
    EXPECT_EQ(ours, theirs);
    // Same bytes seen as RGB565 (stride 80 pixels = 160 bytes).
    std::vector<uint16_t> o16(W * H * 2), t16;
    for (size_t i = 0; i < o16.size(); ++i) o16[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    t16 = o16;
    // pixman counts strides in 32-bit words at 16 bits per pixel too, hence W here against 2 * W
    // pixels for ours. The odd start x * 2 + 1 makes the fill begin in the middle of a 32-bit
    // word.
    pixman_fill(reinterpret_cast<uint32_t*>(t16.data()), W, 16, c.x * 2 + 1, c.y, c.w, c.h, 0xF81F);
    RasterFillC16(o16.data() + c.y * 2 * W, 2 * W, c.x * 2 + 1, c.w, c.h, 0xF81F);
    EXPECT_EQ(o16, t16);

    // Sources from (2, 1) / (3, 1) where the rectangle leaves room.
    const int sx = std::min(2, W - c.w), sy = std::min(1, H - c.h), sx16 = std::min(3, 2 * W - c.w);
    const auto src = randomWords(W * H, 8);
    auto oc = randomWords(W * H, 9), tc = oc;
    pixman_blt(const_cast<uint32_t*>(src.data()), tc.data(), W, W, 32, 32, sx, sy, c.x, c.y, c.w,
               c.h);
    RasterCopyC32(src.data() + sy * W, W, sx, oc.data() + c.y * W, W, c.x, c.w, c.h);
    EXPECT_EQ(oc, tc);
    std::vector<uint16_t> s16(W * H * 2), oc16(W * H * 2), tc16;
    for (size_t i = 0; i < s16.size(); ++i) s16[i] = static_cast<uint16_t>(i * 40503u);
    tc16 = oc16;
    // Source and destination strides are in words again, and both start columns are odd 16-bit
    // positions.
    pixman_blt(reinterpret_cast<uint32_t*>(s16.data()), reinterpret_cast<uint32_t*>(tc16.data()), W,
               W, 16, 16, sx16, sy, c.x * 2 + 1, c.y, c.w, c.h);
    RasterCopyC16(s16.data() + sy * 2 * W, 2 * W, sx16, oc16.data() + c.y * 2 * W, 2 * W,
                  c.x * 2 + 1, c.w, c.h);
    EXPECT_EQ(oc16, tc16);
  }
}

// pixman maps destination pixel centres to source coordinates; these put each turn's source
// pixel centre under the destination's.
pixman_transform_t turnTransform(int code, int w, int h) {
  pixman_transform_t t;
  const pixman_fixed_t one = pixman_fixed_1;
  if (code == 1)  // counter-clockwise: source x = w - dy, source y = dx
    pixman_transform_init_identity(&t),
        t.matrix[0][0] = 0, t.matrix[0][1] = -one, t.matrix[0][2] = pixman_int_to_fixed(w),
        t.matrix[1][0] = one, t.matrix[1][1] = 0, t.matrix[1][2] = 0;
  else if (code == 3)  // clockwise: source x = dy, source y = h - dx
    pixman_transform_init_identity(&t), t.matrix[0][0] = 0, t.matrix[0][1] = one,
                                        t.matrix[0][2] = 0, t.matrix[1][0] = -one,
                                        t.matrix[1][1] = 0, t.matrix[1][2] = pixman_int_to_fixed(h);
  else  // half turn
    pixman_transform_init_identity(&t),
        t.matrix[0][0] = -one, t.matrix[0][2] = pixman_int_to_fixed(w), t.matrix[1][1] = -one,
        t.matrix[1][2] = pixman_int_to_fixed(h);
  return t;
}

TEST(RasterPixman, QuarterAndHalfTurnsMatchNearestTransforms) {
  for (int code : {1, 2, 3}) {
    for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 16}, std::pair{1, 9}}) {
      SCOPED_TRACE(testing::Message() << "code " << code << " " << w << "x" << h);
      const int dw = code == 2 ? w : h, dh = code == 2 ? h : w;
      auto src = randomWords(w * h, 10);
      std::vector<uint32_t> ours(dw * dh), theirs(dw * dh);
      Image is(PIXMAN_a8r8g8b8, w, h, src.data(), w * 4);
      Image id(PIXMAN_a8r8g8b8, dw, dh, theirs.data(), dw * 4);
      // The transform goes from destination to source, so it is set on the source image. pixman
      // keeps its own copy, and t can be used again for the 16-bit image.
      pixman_transform_t t = turnTransform(code, w, h);
      pixman_image_set_transform(is.image, &t);
      pixman_image_set_filter(is.image, PIXMAN_FILTER_NEAREST, nullptr, 0);
      composite(PIXMAN_OP_SRC, is.image, nullptr, id.image, dw, dh);
      ASSERT_EQ(RasterRotateARGB8888C(src.data(), w, ours.data(), dw, w, h, code), 0);
      EXPECT_EQ(ours, theirs);
      // The 16-bit turn and the transformed copies move the same pixels.
      std::vector<uint16_t> s16(src.begin(), src.end()), o16(dw * dh), t16(dw * dh);
      if (w % 2 == 0 && dw % 2 == 0) {  // pixman rows are whole 32-bit words
        Image is16(PIXMAN_r5g6b5, w, h, s16.data(), w * 2);
        Image id16(PIXMAN_r5g6b5, dw, dh, t16.data(), dw * 2);
        pixman_image_set_transform(is16.image, &t);
        composite(PIXMAN_OP_SRC, is16.image, nullptr, id16.image, dw, dh);
        ASSERT_EQ(RasterRotateRGB565C(s16.data(), w, o16.data(), dw, w, h, code), 0);
        EXPECT_EQ(o16, t16);
      }
      std::vector<uint32_t> viaCopy(dw * dh);
      // The copying function numbers the clockwise quarter turn 4, where the rotation uses 3;
      // codes 1 and 2 mean the same in both.
      ASSERT_EQ(RasterCopyC32Transformation(src.data(), w, 0, viaCopy.data(), dw, 0, w, h,
                                            code == 3 ? 4 : code),
                0);
      EXPECT_EQ(viaCopy, theirs);
    }
  }
}

// Bilinear against pixman with pixman's sampling moved onto ours: our output pixel x samples
// source x * k (16.16) with pixel k's centre at k, pixman samples at scale * (x + 0.5) with
// centres at k + 0.5, so a translation of 0.5 - scale / 2 lines the two up. What remains is
// weight precision (ours 8 bits, pixman 7) and our rounding between the two passes.
int maxBilinearDiff32(int sw, int sh, int dw, int dh, uint32_t seed) {
  auto src = randomWords(sw * sh, seed);
  std::vector<uint32_t> ours(dw * dh), theirs(dw * dh);
  // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and cannot
  // be used in a function returning int.
  EXPECT_EQ(RasterStretchARGB8888C(src.data(), sw, sw, sh, ours.data(), dw, dw, dh), 0);
  // The step is rounded up to match the stretch: 7 to 19 gives 24144.8, taken as 24145. Using a
  // truncated step here would let the sampling positions drift apart along a row.
  const pixman_fixed_t kx = static_cast<pixman_fixed_t>((sw * 65536u + dw - 1) / dw);
  const pixman_fixed_t ky = static_cast<pixman_fixed_t>((sh * 65536u + dh - 1) / dh);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = kx;
  t.matrix[1][1] = ky;
  // Going from 96 to 64 the scale is 1.5 and the shift is 0.5 - 0.75 = -0.25. Output pixel 1 is
  // then sampled at 1.5 * 1.5 - 0.25 = 2.0, which is 1.5 pixels past the first centre at 0.5, the
  // same place as ours.
  t.matrix[0][2] = pixman_fixed_1 / 2 - kx / 2;
  t.matrix[1][2] = pixman_fixed_1 / 2 - ky / 2;
  Image is(PIXMAN_a8r8g8b8, sw, sh, src.data(), sw * 4);
  Image id(PIXMAN_a8r8g8b8, dw, dh, theirs.data(), dw * 4);
  pixman_image_set_transform(is.image, &t);
  pixman_image_set_filter(is.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  // Padding repeats the edge pixels, as our stretch does for the last column and row. Without it
  // pixman would mix in transparent black at the border.
  pixman_image_set_repeat(is.image, PIXMAN_REPEAT_PAD);
  composite(PIXMAN_OP_SRC, is.image, nullptr, id.image, dw, dh);
  int worst = 0;
  for (int i = 0; i < dw * dh; ++i) worst = std::max(worst, channelDiff(ours[i], theirs[i]));
  return worst;
}

TEST(RasterPixman, BilinearStretchesStayWithinTheMeasuredTolerance) {
  // Measured over random pixels (the worst contrast): at most 2 per 8-bit channel.
  constexpr int kTolerance = 2;
  struct Size {
    int sw, sh, dw, dh;
  };
  const Size sizes[] = {{96, 54, 64, 36}, {40, 24, 64, 36}, {30, 60, 64, 36},
                        {64, 36, 90, 20}, {64, 36, 64, 50}, {64, 36, 33, 36},
                        {4, 4, 2, 2},     {2, 4, 4, 2},     {7, 3, 19, 11}};
  int worst = 0;
  for (const Size& s : sizes) {
    const int d = maxBilinearDiff32(s.sw, s.sh, s.dw, s.dh, 11);
    EXPECT_LE(d, kTolerance) << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    worst = std::max(worst, d);
  }
  // Stores the worst difference in the test report, so a drift within the tolerance can still be
  // seen.
  RecordProperty("worst_channel_difference", worst);
}

int maxBilinearDiff565(int sw, int sh, int dw, int dh, uint32_t seed) {
  std::vector<uint16_t> src(sw * sh);
  std::mt19937 rng(seed);
  for (auto& p : src) p = static_cast<uint16_t>(rng());
  std::vector<uint16_t> ours(dw * dh), theirs(dw * dh);
  EXPECT_EQ(RasterStretchBltC16(src.data(), sw, 0, sw, sh, ours.data(), dw, 0, dw, dh), 0);
  // The step is truncated here, not rounded up as in the 32-bit helper, because this stretch steps
  // differently: 64 to 90 gives 46603 where the other rule gives 46604.
  const pixman_fixed_t kx = static_cast<pixman_fixed_t>((static_cast<uint32_t>(sw) << 16) / dw);
  const pixman_fixed_t ky = static_cast<pixman_fixed_t>((static_cast<uint32_t>(sh) << 16) / dh);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  t.matrix[0][0] = kx;
  t.matrix[1][1] = ky;
  t.matrix[0][2] = pixman_fixed_1 / 2 - kx / 2;
  t.matrix[1][2] = pixman_fixed_1 / 2 - ky / 2;
  Image is(PIXMAN_r5g6b5, sw, sh, src.data(), sw * 2);
  Image id(PIXMAN_r5g6b5, dw, dh, theirs.data(), dw * 2);
  pixman_image_set_transform(is.image, &t);
  pixman_image_set_filter(is.image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(is.image, PIXMAN_REPEAT_PAD);
  composite(PIXMAN_OP_SRC, is.image, nullptr, id.image, dw, dh);
  int worst = 0;
  for (int i = 0; i < dw * dh; ++i) {
    const int a = ours[i], b = theirs[i];
    // Fields are compared in their own units, so a difference of 1 means 1 / 31 of the range in
    // red and blue and 1 / 63 in green.
    worst = std::max({worst, std::abs((a >> 11) - (b >> 11)),
                      std::abs(((a >> 5) & 63) - ((b >> 5) & 63)), std::abs((a & 31) - (b & 31))});
  }
  return worst;
}

TEST(RasterPixman, Rgb565BilinearStretchStaysWithinTheMeasuredTolerance) {
  // Measured: at most 1 in a 5- or 6-bit field (both truncate to RGB565 at the end).
  struct Size {
    int sw, sh, dw, dh;
  };
  // The sizes cover shrinking, growing, one row widened from two pixels to four, and growing in
  // width while shrinking in height.
  const Size sizes[] = {{96, 54, 64, 36}, {40, 24, 64, 36}, {2, 1, 4, 1}, {64, 36, 90, 20}};
  for (const Size& s : sizes)
    EXPECT_LE(maxBilinearDiff565(s.sw, s.sh, s.dw, s.dh, 12), 1)
        << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
}

}  // namespace
