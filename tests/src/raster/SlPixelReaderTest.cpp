// The pixel reader against direct pixel access, packed rows (crafted and packed by the library),
// sub-pixel windows, blend and coverage per depth, and the 1-bit mask reader.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "src/raster/SlColour.h"
#include "src/raster/SlOutlineRasterizer.h"
#include "src/raster/SlPath.h"
#include "src/raster/SlPixelReader.h"
#include "tests/src/raster/RasterTestUtil.h"

namespace {

using Pixels = std::map<std::pair<int32_t, int32_t>, uint32_t>;

// Collects what the reader hands out as a map from target position to value, so results compare
// equal whatever the packing of the source. A null clip is passed on as it is.
Pixels delivered(const SlBitmap& b, SlPoint at, const SlRect* clip) {
  Pixels out;
  SlPixelReader reader;
  reader.init(b, at, nullptr, 255, nullptr, clip);
  // The lowest possible start values let the first pixel pass the order check at any ordinary
  // position, including negative ones. The check is strict, so it also catches a pixel delivered
  // twice, which the map would hide by overwriting the first entry.
  int32_t lastY = INT32_MIN, lastX = INT32_MIN;
  while (reader.next()) {
    // Row by row, left to right.
    EXPECT_TRUE(reader.y() > lastY || (reader.y() == lastY && reader.x() > lastX));
    lastY = reader.y(), lastX = reader.x();
    out[{reader.x(), reader.y()}] = reader.value();
  }
  return out;
}

// What the reader must deliver, from direct access to the plain bitmap.
Pixels expected(const SlBitmap& plain, SlPoint at, const SlRect* clip) {
  Pixels out;
  const bool subpixel = plain.format & kSlBitmapSubpixel;
  const bool colour = plain.format & kSlBitmapColour;
  // A shallow copy: it shares the pixel memory and differs only in the cleared flag, so the
  // sub-pixel window can be put together by hand from single samples below.
  SlBitmap samples = plain;
  samples.format &= ~kSlBitmapSubpixel;
  for (int32_t y = 0; y < plain.height; ++y) {
    for (int32_t x = 0; x < plain.width; ++x) {
      const int32_t dx = at.x + x, dy = at.y + y;
      // Right and bottom are exclusive, so a clip with right <= left or bottom <= top keeps
      // nothing.
      if (clip && (dx < clip->left || dx >= clip->right || dy < clip->top || dy >= clip->bottom)) {
        continue;
      }
      uint32_t v = slBitmapPixel(samples, {x, y});
      if (subpixel) {
        // Three 3-bit samples make a 9-bit window with the pixel's own sample in the middle.
        // Samples 4, 0, 2 give pixel 1 the value (4 << 6) | (0 << 3) | 2 = 0402. In the first and
        // last column a neighbour lies outside the bitmap, so the reads reach x = -1 and x =
        // width.
        v = (slBitmapPixel(samples, {x - 1, y}) << 6) | (v << 3) |
            slBitmapPixel(samples, {x + 1, y});
      }
      // Colour pixels are expected even when zero, since zero is a colour there; mask pixels only
      // when set. For sub-pixel windows 0xfe leaves out bits 0 and 8, the outermost stripes: a
      // left neighbour of 4 alone gives 0400 and the pixel is dropped, while a left neighbour of 2
      // gives 0200 and it is kept.
      if (colour || (subpixel ? (v & 0xfe) != 0 : v != 0)) out[{dx, dy}] = v;
    }
  }
  return out;
}

TEST(SlPixelReader, MatchesDirectAccessUnderRandomClips) {
  // The fixed seed makes every run draw the same sizes, pixels and clips, so the format and round
  // printed on failure are enough to find the case again.
  std::mt19937 rng(3);
  const uint32_t formats[] = {0, 3, 7, 15, 23, 47, 63, 66, 295, 1087, 3135, 5183};
  for (uint32_t format : formats) {
    for (int32_t round = 0; round < 20; ++round) {
      const int32_t w = 1 + static_cast<int32_t>(rng() % 37),
                    h = 1 + static_cast<int32_t>(rng() % 9);
      BitmapPtr b = makeBitmap(format, w, h);
      fillRandom(b.get(), &rng, round % 5 == 0 ? 0.0 : 0.6);
      // On odd rounds rows 0 and 1 are made equal, so that the packed form also has a repeated row
      // to deal with.
      if (h > 2 && round % 2) std::memcpy(b->pixels + b->stride, b->pixels, size_t(b->stride));
      // An untouched copy for direct access, because b itself is packed in place further down. The
      // same format and size give both bitmaps the same stride, which the copy of whole rows
      // relies on.
      BitmapPtr plain = makeBitmap(format, w, h);
      std::memcpy(plain->pixels, b->pixels, size_t(b->stride) * h);
      const SlPoint at = {static_cast<int32_t>(rng() % 21) - 10,
                          static_cast<int32_t>(rng() % 11) - 5};
      const int32_t l = static_cast<int32_t>(rng() % 40) - 12,
                    t = static_cast<int32_t>(rng() % 14) - 6;
      // The extents may be 0 and the origin may lie well outside the bitmap, so empty, partial and
      // disjoint clips all can occur.
      const SlRect clip = {l, t, l + static_cast<int32_t>(rng() % 40),
                           t + static_cast<int32_t>(rng() % 12)};
      const SlRect* c = round % 7 == 0 ? nullptr : &clip;
      // Computed once, before packing, and used for both forms: packing must not change what is
      // delivered.
      const Pixels want = expected(*plain, at, c);
      EXPECT_EQ(delivered(*b, at, c), want) << "format " << format << " round " << round;
      // The same pixels from the packed form.
      if (slPackBitmap(b.get()) == kSlOk) {
        // Reached only when packing succeeds; a bitmap the packer declines is tested in its plain
        // form alone.
        EXPECT_EQ(delivered(*b, at, c), want) << "packed format " << format << " round " << round;
      }
    }
  }
}

// A hand-made packed 1-bit bitmap of width 6 (run lengths in 3 bits).
struct PackedFixture {
  // Declared before the bitmap, so it is destroyed after it; the bitmap is created from a pointer
  // into this buffer.
  std::vector<uint8_t> bytes;
  BitmapPtr bitmap;
};

// Turns a string of 0 and 1 into bytes, most significant bit first. Other characters are skipped,
// so spaces can separate the fields of the packed code.
PackedFixture packed(const char* bits, int32_t width, int32_t height) {
  PackedFixture f;
  int32_t n = 0;
  uint8_t byte = 0;
  for (const char* p = bits; *p; ++p) {
    if (*p != '0' && *p != '1') continue;
    byte = static_cast<uint8_t>((byte << 1) | (*p - '0'));
    if (++n % 8 == 0) f.bytes.push_back(byte), byte = 0;
  }
  // Left-aligns the last partial byte and fills it with zeros: "0 1111" is five bits, 01111,
  // shifted by 3 to 0x78. A reader running past the written bits therefore meets zeros before the
  // data ends.
  if (n % 8) f.bytes.push_back(static_cast<uint8_t>(byte << (8 - n % 8)));
  SlResult error;
  f.bitmap.reset(slCreateBitmap(&error, kSlFormatPacked1, width, height,
                                static_cast<int32_t>(f.bytes.size()), f.bytes.data()));
  return f;
}

// Draws the delivered pixels as text, '#' on a background of '.'. With the bitmap placed at {0,
// 0}, target positions serve directly as indices, and pixels cut off by the clip stay '.'.
std::vector<std::string> rows(const SlBitmap& b, const SlRect* clip = nullptr) {
  std::vector<std::string> out(static_cast<size_t>(b.height), std::string(size_t(b.width), '.'));
  SlPixelReader reader;
  reader.init(b, {0, 0}, nullptr, 255, nullptr, clip);
  while (reader.next()) out[size_t(reader.y())][size_t(reader.x())] = '#';
  return out;
}

TEST(SlPixelReader, PackedRows) {
  // Row 0: runs from solid: 2 solid, 3 literal, 1 solid. Row 1: repeat. Row 2: literal run over
  // the whole width. Row 3: raw 101010. Row 4: full.
  PackedFixture f = packed("110 001 010 000  101  111 101  0 101010  1001", 6, 5);
  ASSERT_NE(f.bitmap, nullptr);
  const std::vector<std::string> want = {"..###.", "..###.", "######", "#.#.#.", "######"};
  EXPECT_EQ(rows(*f.bitmap), want);
  // Left and top of the clip still decode what they skip.
  const SlRect clip = {3, 1, 6, 5};
  // Columns 3 to 5 of rows 1 to 4 remain. Row 1 is a repeat, so it comes out right only if row 0
  // was decoded although it lies above the clip; row 3, "#.#.#.", keeps just the pixel at x = 4.
  const std::vector<std::string> clipped = {"......", "...##.", "...###", "....#.", "...###"};
  EXPECT_EQ(rows(*f.bitmap, &clip), clipped);
  // A repeat of a repeat decodes the same row again.
  PackedFixture r = packed("0 011000  101  101", 6, 3);
  EXPECT_EQ(rows(*r.bitmap), (std::vector<std::string>{".##...", ".##...", ".##..."}));
}

// A run longer than what is left of its row ends with the row; the next row starts right after
// the run's length field.
TEST(SlPixelReader, RunsPastTheRowEndStopThere) {
  PackedFixture f = packed("111 011 111  0 110011", 6, 2);
  // A length field holds the length minus one: 011 is 4 set pixels, 111 asks for 8 clear ones
  // where only 2 fit. Were the other 6 carried over, row 1 would not start at its own code, 0
  // 110011.
  EXPECT_EQ(rows(*f.bitmap), (std::vector<std::string>{"####..", "##..##"}));
  // Data that ends early reads as zeros.
  PackedFixture cut = packed("0 1111", 6, 3);
  // The single byte is 01111000. Row 0 takes the raw code 0 and the bits 111100; the last bit and
  // the zeros after the end read as raw codes with empty rows.
  EXPECT_EQ(rows(*cut.bitmap), (std::vector<std::string>{"####..", "......", "......"}));
}

TEST(SlPixelReader, SkipRowsAndMissingClip) {
  PackedFixture f = packed("110 001 010 000  101  111 101  0 101010  1001", 6, 5);
  SlPixelReader reader;
  reader.init(*f.bitmap, {0, 0}, nullptr, 255, nullptr, nullptr);
  // Called before the first next(), this passes over rows 0 to 2, so the first pixel comes from
  // the raw row 101010 at x = 0.
  reader.skipRows(3);
  ASSERT_EQ(reader.next(), 1);
  EXPECT_EQ(reader.y(), 3);
  EXPECT_EQ(reader.x(), 0);
  const SlRect away = {100, 100, 200, 200};
  // Initialising again drops the walk in progress; with a clip that misses the bitmap, the very
  // first next() reports the end.
  reader.init(*f.bitmap, {0, 0}, nullptr, 255, nullptr, &away);
  EXPECT_EQ(reader.next(), 0);
}

TEST(SlPixelReader, BlendAndCoveragePerDepth) {
  const uint32_t red = 0x00ff0000;
  uint32_t palette[256];
  // The top byte of a palette colour counts transparency: 0xff in entry 1 gives coverage 0, 0x00
  // in entry 2 gives 255, and 0x80 in the others gives 255 - 128 = 127.
  for (uint32_t i = 0; i < 256; ++i)
    palette[i] = i == 1 ? 0xff123456 : i == 2 ? 0x00102030 : 0x80402010;
  uint32_t handle;
  ASSERT_EQ(slRegisterPalette(palette, &handle), kSlOk);
  struct Case {
    uint32_t format;
    uint32_t value;
    uint32_t alpha;
    uint32_t destination;
    uint32_t blended;
    uint32_t coverage;
  };
  const uint32_t grey = 0x00808080;
  // Mask depths widen their value to 0..255, so 0xa in format 3 becomes 0xaa, and take the colour
  // from init(). The top byte differs between the 32-bit formats: 0x80 yields coverage 127 in
  // format 63 but 128 in 1087 and 5183, and 3135 ignores it. In 5183 the channels are also scaled
  // up by the alpha, 0x80 of 0x80 becoming 0xff.
  const Case cases[] = {
      {0, 1, 255, grey, red, 255},
      {0, 1, 128, grey, slBlendColor(red, grey, 128, 255), 128},
      {3, 0xa, 255, grey, slBlendColor(red, grey, 255, 0xaa), 0xaa},
      {3, 0x5, 128, grey, slBlendColor(red, grey, 128, 0x55), slMul255(0x55, 128)},
      {7, 77, 255, grey, slBlendColor(red, grey, 255, 77), 77},
      {295, 1, 255, grey, grey, 0},  // transparent palette colour
      {295, 2, 255, grey, 0x00102030, 255},
      {295, 3, 255, grey, slBlendColor(0x80402010, grey, 255, 255), 127},
      {47, 0xffff, 255, grey, 0x00ffffff, 255},
      {47, 0x0000, 255, grey, 0x00000000, 255},
      {47, 0xf800, 100, grey, slBlendColor(0x00ff0000, grey, 100, 255), 100},
      {23, 0x123456, 255, grey, 0x00123456, 255},
      {63, 0x80ffffff, 255, grey, slBlendColor(0x80ffffff, grey, 255, 255), 127},
      {1087, 0x80ffffff, 255, grey, slBlendColor(0x7fffffff, grey, 255, 255), 128},
      {3135, 0x10ffffff, 200, grey, slBlendColor(0x00ffffff, grey, 200, 255), 200},
      {5183, 0x80808080, 255, grey, slBlendColor(0x7fffffff, grey, 255, 255), 128},
  };
  for (const Case& c : cases) {
    BitmapPtr b = makeBitmap(c.format, 1, 1);
    slPutPixel(b.get(), {0, 0}, c.value, kSlPutReplace);
    if (c.format & kSlBitmapTagged) slSetBitmapTag(b.get(), handle);
    SlPixelReader reader;
    // Red is passed for every format, which also checks that colour formats use their own pixel
    // colour instead.
    reader.init(*b, {0, 0}, &red, c.alpha, nullptr, nullptr);
    ASSERT_EQ(reader.next(), 1) << c.format;
    EXPECT_EQ(reader.blend(c.destination), c.blended) << c.format << " " << std::hex << c.value;
    EXPECT_EQ(reader.coverage(), c.coverage) << c.format << " " << std::hex << c.value;
  }
  slUnregisterPalette(handle);
}

// A translucent colour through a 1-bit mask is blended even at full alpha.
TEST(SlPixelReader, TranslucentColourThroughOneBitMask) {
  const uint32_t half = 0x80ff0000, grey = 0x00808080;
  BitmapPtr b = makeBitmap(0, 1, 1);
  slPutPixel(b.get(), {0, 0}, 1, kSlPutReplace);
  SlPixelReader reader;
  reader.init(*b, {0, 0}, &half, 255, nullptr, nullptr);
  ASSERT_EQ(reader.next(), 1);
  // Alpha and coverage are both 255 here, so only the 0x80 in the colour's top byte calls for
  // blending; opaque red in the same place simply replaces the destination.
  EXPECT_EQ(reader.blend(grey), slBlendColor(half, grey, 255, 255));
}

TEST(SlPixelReader, SubpixelWindows) {
  // Samples 100 000 010: pixel 1's window is 100 000 010.
  BitmapPtr b = makeBitmap(kSlFormatTriplets, 3, 1);
  slPutPixel(b.get(), {0, 0}, 4, kSlPutReplace);
  slPutPixel(b.get(), {2, 0}, 2, kSlPutReplace);
  const uint32_t white = 0x00ffffff;
  uint8_t table[256];
  // An inverting table makes its use visible in the result: 85, 57 and 28 become 170, 198 and 227.
  for (int32_t i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
  SlPixelReader reader;
  reader.init(*b, {0, 0}, &white, 255, nullptr, nullptr);
  std::vector<uint32_t> values;
  while (reader.next()) values.push_back(reader.value());
  // In octal each digit is one sample of the window. Pixel 1 is delivered although its own sample
  // is 0, because its neighbour's 2 falls inside the tested stripes.
  EXPECT_EQ(values, (std::vector<uint32_t>{0040, 0402, 0020}));
  // Only the pixel's own red stripe: coverages 85, 57, 28 through the filter.
  BitmapPtr one = makeBitmap(kSlFormatTriplets, 1, 1);
  slPutPixel(one.get(), {0, 0}, 4, kSlPutReplace);
  reader.init(*one, {0, 0}, &white, 255, nullptr, nullptr);
  ASSERT_EQ(reader.next(), 1);
  EXPECT_EQ(reader.coverage(), (85u + 57 + 28) / 3);
  EXPECT_EQ(reader.blend(0), slBlendColorLcd(white, 0, 255, 85, 57, 28));
  reader.init(*one, {0, 0}, &white, 255, table, nullptr);
  ASSERT_EQ(reader.next(), 1);
  // The table is applied to each stripe after filtering and before blending.
  EXPECT_EQ(reader.blend(0), slBlendColorLcd(white, 0, 255, 170, 198, 227));
}

TEST(SlMaskReader, SetBitsInsideTheClip) {
  std::mt19937 rng(9);
  for (int32_t round = 0; round < 20; ++round) {
    BitmapPtr b = makeBitmap(0, 1 + int32_t(rng() % 30), 1 + int32_t(rng() % 6));
    fillRandom(b.get(), &rng);
    const SlPoint at = {int32_t(rng() % 9) - 4, int32_t(rng() % 5) - 2};
    // The right edge can fall left of the left edge, for example 4 and 0; such a clip must deliver
    // nothing.
    const SlRect clip = {int32_t(rng() % 10) - 5, int32_t(rng() % 4) - 2, int32_t(rng() % 30), 5};
    Pixels got;
    SlMaskReader reader;
    reader.init(*b, at, &clip);
    while (reader.next()) got[{reader.x(), reader.y()}] = 1;
    EXPECT_EQ(got, expected(*b, at, &clip));
  }
}

}  // namespace

namespace {

// Rendering into a target starts from a reset rasteriser: what an earlier rendering left (here
// one stopped half-way by a full cell buffer) does not reach the next target.
TEST(SlRenderInto, StartsFromAResetRasterizer) {
  std::vector<uint32_t> cells(1024);
  SlResult error;
  // The size is in bytes, 1024 cells of 4 bytes. The rasteriser works in this buffer, so the
  // vector has to outlive it.
  SlOutlineRasterizer* r = slCreateOutlineRasterizer(&error, cells.data(), 4096);
  ASSERT_NE(r, nullptr);
  SlPointPath square;
  // Coordinates are in 1/64 pixel: the square spans x 1 to 5 and y 1 to 4. Its edges lie on whole
  // pixels, so the expected coverage is exactly 0 or 255.
  square.startContour(64, 64, kSlTagOn);
  square.appendRawPoint(64 * 5, 64, kSlTagOn);
  square.appendRawPoint(64 * 5, 64 * 4, kSlTagOn);
  square.appendRawPoint(64, 64 * 4, kSlTagOn);
  std::vector<uint8_t> first(64, 0), second(64, 0);
  SlBitmap a = {kSlFormatMask8, 8, 8, 8, first.data()};
  SlBitmap b = {kSlFormatMask8, 8, 8, 8, second.data()};
  r->moveTo({0, 0});
  r->lineTo({64 * 7, 64 * 7});  // cells of an unfinished walk
  ASSERT_EQ(slRenderInto(r, &a, square, kSlFillNonZero, nullptr), kSlOk);
  const SlRect clip = {0, 0, 3, 8};
  // Same rasteriser, new target: the clip ends at x = 3, so only columns 1 and 2 of the square may
  // appear, with nothing left from the first rendering.
  ASSERT_EQ(slRenderInto(r, &b, square, kSlFillNonZero, &clip), kSlOk);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
      EXPECT_EQ(first[size_t(y) * 8 + x], inside ? 255 : 0) << x << "," << y;
      EXPECT_EQ(second[size_t(y) * 8 + x], inside && x < 3 ? 255 : 0) << x << "," << y;
    }
  }
  delete r;
}

}  // namespace
