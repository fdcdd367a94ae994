// Bitmap records: stride rules, pixel access, put modes, fills, views, flipping, the tag word,
// packing round trips through the reader, transforms and emboldening.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/raster/SlBitmap.h"
#include "src/raster/SlPixelReader.h"
#include "tests/src/raster/RasterTestUtil.h"

namespace {

TEST(SlBitmap, StrideRules) {
  struct Case {
    uint32_t format;
    int32_t width;
    int32_t stride;
    SlResult error;
    int32_t expected;
  };
  // Stride 0 asks for the computed one, and the rounding depends on the format: five pixels of
  // format 7 take 8 bytes, three of format 47 stay at 6, and five of format 512 stay at 5. A
  // stride given by the caller is kept if a row fits, so 6 is accepted for five bytes while 3 and
  // -1 are refused.
  const Case cases[] = {
      {7, 5, 0, kSlOk, 8},
      {0, 9, 0, kSlOk, 2},
      {7, 5, 3, kSlErrBitmapSize, 0},
      {3, 3, 0, kSlOk, 2},
      {47, 3, 0, kSlOk, 6},
      {23, 3, 0, kSlOk, 12},
      {63, 2, 0, kSlOk, 8},
      {295, 1, 0, kSlOk, 4},
      {66, 3, 0, kSlOk, 2},
      {7, 5, 6, kSlOk, 6},
      {0, 9, -1, kSlErrBitmapSize, 0},
      {512, 5, 0, kSlOk, 5},
      {1087, 3, 0, kSlOk, 12},
  };
  for (const Case& c : cases) {
    SlResult error = -1;
    SlBitmap* b = slCreateBitmap(&error, c.format, c.width, 2, c.stride, nullptr);
    EXPECT_EQ(error, c.error) << c.format << " " << c.width;
    if (b != nullptr) {
      EXPECT_EQ(b->stride, c.expected) << c.format << " " << c.width;
    }
    // Refused cases come here with a null bitmap, so the loop relies on the destroy call accepting
    // null.
    slDestroyBitmap(b);
  }
}

// Sizes from font files must not wrap around in 32 bits.
TEST(SlBitmap, OversizedBuffersAreRefused) {
  struct Case {
    uint32_t format;
    int32_t width, height, stride;
  };
  // 2^29 pixels of 32 bits are 2^34 bits and 2^16 x 2^16 bytes are 2^32; the low 32 bits of both
  // are 0, so a size checked after a 32-bit multiplication would look tiny. In the fourth row the
  // stride plus the four tag bytes passes 2^31 - 1 although width and height are 0.
  const Case cases[] = {
      {63, 0x20000000, 1, 0},     // width x bits wraps
      {7, 0x10000, 0x10000, 0},   // stride x height wraps to 0
      {0x107, 0x7fffffff, 1, 0},  // the tag's 4 bytes push it over
      {0x80 | 0x100, 0, 0, 0x7ffffffe},
      {7, 0x7ffffffd, 1, 0},  // rounding the stride up passes 2^31 - 1
  };
  for (const Case& c : cases) {
    SlResult error = -1;
    EXPECT_EQ(slCreateBitmap(&error, c.format, c.width, c.height, c.stride, nullptr), nullptr);
    EXPECT_EQ(error, kSlErrBitmapSize) << c.format << " " << c.width << " " << c.stride;
  }
}

TEST(SlBitmap, NewBitmapsAndCopiedData) {
  BitmapPtr colour = makeBitmap(63, 3, 2);
  BitmapPtr mask = makeBitmap(7, 3, 2);
  // A new bitmap of format 63 starts with all bits set, a mask of format 7 with zeros; drawing
  // code may not assume one common background.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(colour->pixels[i], 0xff);
  EXPECT_EQ(mask->pixels[0], 0);
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  SlResult error;
  // The source data has to include the tag word: one row of stride 2 takes bytes 1 and 2, and the
  // remaining four become the tag, most significant first.
  BitmapPtr copy(slCreateBitmap(&error, 0x107, 1, 1, 2, data));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(slBitmapTag(*copy), 0x03040506u);
}

TEST(SlBitmap, PutModes) {
  struct Case {
    uint32_t format;
    uint32_t old, value;
    int32_t mode;
    uint32_t expected;
  };
  // Union adds the new value to the part still uncovered, a + b(max - a) / max. For 128 and 128 of
  // 255 that is about 191.7 and 192 is expected; for 8 and 8 of 15 it is about 11.7 and 11 is
  // expected, so the two depths do not round alike. In the last row the smaller value wins: on
  // format 63 the maximum mode acts as a replacement.
  const Case cases[] = {
      {7, 128, 128, kSlPutUnion, 192},
      {7, 100, 0, kSlPutUnion, 100},
      {7, 100, 50, kSlPutMaximum, 100},
      {7, 100, 50, kSlPutReplace, 50},
      {7, 255, 1, kSlPutUnion, 255},
      {3, 8, 8, kSlPutUnion, 11},
      {3, 15, 15, kSlPutUnion, 15},
      {3, 3, 9, kSlPutMaximum, 9},
      {0, 1, 0, kSlPutReplace, 0},
      {0, 1, 0, kSlPutMaximum, 1},
      {0, 1, 0, kSlPutUnion, 1},
      {0, 0, 5, kSlPutUnion, 1},
      {47, 0x1234, 0xabcd, kSlPutMaximum, 0xabcd},
      {63, 0x01020304, 0x00000001, kSlPutMaximum, 1},
  };
  for (const Case& c : cases) {
    BitmapPtr b = makeBitmap(c.format, 3, 3);
    slPutPixel(b.get(), {1, 1}, c.old, kSlPutReplace);
    slPutPixel(b.get(), {1, 1}, c.value, c.mode);
    EXPECT_EQ(slBitmapPixel(*b, {1, 1}), c.expected) << c.format << " " << c.old << " " << c.value;
    // Both neighbours started out equal, so a difference means the write at (1, 1) spilled into
    // one of them, which matters where several pixels share a byte.
    EXPECT_EQ(slBitmapPixel(*b, {0, 1}), slBitmapPixel(*b, {2, 1}));
    // Outside points change nothing and read 0.
    slPutPixel(b.get(), {3, 0}, c.value, kSlPutReplace);
    slPutPixel(b.get(), {-1, 0}, c.value, kSlPutReplace);
    EXPECT_EQ(slBitmapPixel(*b, {3, 0}), 0u);
  }
}

// Multi-byte generic pixels are most significant byte first; the native formats native words.
TEST(SlBitmap, ByteOrder) {
  BitmapPtr generic = makeBitmap(63, 1, 1);
  slPutPixel(generic.get(), {0, 0}, 0x11223344, kSlPutReplace);
  EXPECT_EQ(generic->pixels[0], 0x11);
  EXPECT_EQ(generic->pixels[3], 0x44);
  BitmapPtr native = makeBitmap(1087, 1, 1);
  slPutPixel(native.get(), {0, 0}, 0x11223344, kSlPutReplace);
  // Copying the bytes into a word makes the check hold on machines of either byte order, unlike
  // the byte checks above.
  uint32_t word;
  std::memcpy(&word, native->pixels, 4);
  EXPECT_EQ(word, 0x11223344u);
  BitmapPtr deep = makeBitmap(23, 2, 1);
  slPutPixel(deep.get(), {1, 0}, 0xabcdef, kSlPutReplace);
  // Pixels of format 23 are three bytes wide with no padding between them, so the second one
  // starts at byte 3.
  EXPECT_EQ(deep->pixels[3], 0xab);
  EXPECT_EQ(slBitmapPixel(*deep, {1, 0}), 0xabcdefu);
}

TEST(SlBitmap, FillPerFormat) {
  struct Case {
    uint32_t format;
    uint32_t value;
  };
  // 0xffffff on 32-bit formats is not all ones: opaque white in the internal form, transparent
  // white in straight ARGB.
  const Case cases[] = {{0, 1},
                        {0, 0},
                        {3, 9},
                        {7, 0x80},
                        {7, 0xffffff},
                        {47, 0xf800},
                        {47, 0xffff},
                        {23, 0xffffff},
                        {23, 0x102030},
                        {63, 0xffffff},
                        {1087, 0xffffff},
                        {63, 0x44444444},
                        {5183, 0x80402010},
                        {66, 5},
                        {512, 1},
                        {15, 0x0102}};
  for (const Case& c : cases) {
    // Five pixels of 1, 3 or 4 bits end inside a byte, so the fill is also checked on a partly
    // used last byte.
    BitmapPtr b = makeBitmap(c.format, 5, 9);
    ASSERT_EQ(slFillBitmap(b.get(), c.value), kSlOk);
    const int32_t bits = slFormatBits(c.format);
    // A fill keeps only the bits that fit: 0xffffff in format 7 reads back as 0xff. Depths of 32
    // take the other branch because shifting a 32-bit value by 32 is undefined.
    const uint32_t expected = bits >= 32 ? c.value : c.value & ((1u << bits) - 1);
    for (int32_t y = 0; y < 9; ++y) {
      for (int32_t x = 0; x < 5; ++x) {
        ASSERT_EQ(slBitmapPixel(*b, {x, y}), expected) << c.format << " " << x << "," << y;
      }
    }
  }
  BitmapPtr b = makeBitmap(7, 4, 4);
  ASSERT_EQ(slPackBitmap(b.get()), kSlOk);
  // Packed rows have no fixed place for a pixel, and a fill is refused instead of unpacking them.
  EXPECT_EQ(slFillBitmap(b.get(), 1), kSlErrOpaqueBitmap);
}

TEST(SlBitmap, TripletsFlipAndTag) {
  BitmapPtr b = makeBitmap(0, 9, 3);
  // Three 1-bit pixels become one triplet with the leftmost in the high bit. Pixel 4 is number 4 /
  // 3 = 1 across and stripe 4 % 3 = 1, so the triplet reads binary 010, or 2.
  slPutPixel(b.get(), {4, 0}, 1, kSlPutReplace);
  ASSERT_EQ(slBitmapToTriplets(b.get()), kSlOk);
  EXPECT_EQ(b->format, kSlFormatTriplets);
  EXPECT_EQ(b->width, 3);
  EXPECT_EQ(slBitmapPixel(*b, {1, 0}), 2u);  // the middle stripe of the second pixel
  ASSERT_EQ(slBitmapFromTriplets(b.get()), kSlOk);
  EXPECT_EQ(b->width, 9);
  ASSERT_EQ(slFlipBitmap(b.get()), kSlOk);
  // Flipping sends row y to height - 1 - y, here row 0 to row 2.
  EXPECT_EQ(slBitmapPixel(*b, {4, 2}), 1u);
  EXPECT_EQ(slBitmapPixel(*b, {4, 0}), 0u);

  // Format 0 has no room for a tag: setting one fails, and reading one gives 0 rather than an
  // error.
  EXPECT_EQ(slSetBitmapTag(b.get(), 1), kSlErrNoTagWord);
  EXPECT_EQ(slBitmapTag(*b), 0u);
  BitmapPtr tagged = makeBitmap(295, 3, 2);
  ASSERT_EQ(slSetBitmapTag(tagged.get(), 0x01020304), kSlOk);
  // The tag word follows the last row, at stride x height, most significant byte first.
  EXPECT_EQ(tagged->pixels[tagged->stride * 2], 1);
  EXPECT_EQ(tagged->pixels[tagged->stride * 2 + 3], 4);
  EXPECT_EQ(slBitmapTag(*tagged), 0x01020304u);
  ASSERT_EQ(slPackBitmap(tagged.get()), kSlOk);
  // Packing changes the length of the pixel data, so the tag has to move along with its new end.
  EXPECT_EQ(slBitmapTag(*tagged), 0x01020304u);
  EXPECT_EQ(slFlipBitmap(tagged.get()), kSlErrUnsupported);
}

TEST(SlBitmap, PaletteHandles) {
  uint32_t colours[256] = {};
  colours[1] = 0x00ff0000;
  uint32_t handle = 0;
  ASSERT_EQ(slRegisterPalette(colours, &handle), kSlOk);
  EXPECT_NE(handle, 0u);
  BitmapPtr b = makeBitmap(295, 2, 2);
  slSetBitmapTag(b.get(), handle);
  // The bitmap's tag serves as the palette handle. The pointer that comes back is the caller's own
  // array, not a copy, so the array must outlive its registration.
  EXPECT_EQ(slBitmapPalette(*b), colours);
  uint32_t second = 0;
  ASSERT_EQ(slRegisterPalette(colours, &second), kSlOk);
  // Registering the same array twice gives two handles with separate lives: removing the first
  // leaves the second working.
  EXPECT_NE(second, handle);
  slUnregisterPalette(handle);
  // The bitmap still carries the old handle in its tag; the lookup gives null from now on.
  EXPECT_EQ(slBitmapPalette(*b), nullptr);
  EXPECT_EQ(slPalette(0), nullptr);
  EXPECT_EQ(slPalette(second), colours);
  slUnregisterPalette(second);
}

// Every pixel of `b` as the reader delivers it (undelivered pixels as `background`).
std::vector<uint32_t> readAll(const SlBitmap& b, uint32_t background) {
  std::vector<uint32_t> out(static_cast<size_t>(b.width) * b.height, background);
  // The subpixel flag is cleared in a copy of the record, which leaves the format of the caller's
  // bitmap as it was.
  SlBitmap view = b;
  view.format &= ~kSlBitmapSubpixel;
  SlPixelReader reader;
  reader.init(view, {0, 0}, nullptr, 255, nullptr, nullptr);
  // next() comes before each use of x(), y() and value(), and for the first pixel too.
  while (reader.next())
    out[static_cast<size_t>(reader.y()) * b.width + reader.x()] = reader.value();
  return out;
}

TEST(SlBitmap, PackingRoundTripsThroughTheReader) {
  // The fixed seed makes each run use the same bitmaps, so a failure can be repeated.
  std::mt19937 rng(17);
  const uint32_t formats[] = {0, 3, 7, 15, 23, 47, 63, 66, 295, 1087, 0x20 | 3};
  for (uint32_t format : formats) {
    for (int32_t round = 0; round < 12; ++round) {
      const int32_t width = 1 + static_cast<int32_t>(rng() % 40);
      const int32_t height = 1 + static_cast<int32_t>(rng() % 12);
      BitmapPtr b = makeBitmap(format, width, height);
      // Rounds 0, 4 and 8 are blank, rounds 1, 5 and 9 have every pixel switched on, and the rest
      // are mixed, so that empty, full and irregular rows all reach the packer.
      const double density = round % 4 == 0 ? 0.0 : round % 4 == 1 ? 1.0 : 0.5;
      fillRandom(b.get(), &rng, density);
      // Some repeated and some all-ones rows.
      if (height > 2) std::memcpy(b->pixels + b->stride, b->pixels, static_cast<size_t>(b->stride));
      if (round % 3 == 0) {
        for (int32_t x = 0; x < width; ++x) slPutPixel(b.get(), {x, height - 1}, 0xffffffffu, 0);
      }
      if (format & kSlBitmapTagged) slSetBitmapTag(b.get(), 0xdeadbeef);
      // Read only after the rows and the tag are final and before packing, which replaces the
      // pixel data in place.
      const std::vector<uint32_t> before = readAll(*b, 0);
      const SlResult r = slPackBitmap(b.get());
      // Small or noisy bitmaps may not shrink enough. The packer then refuses, which is a valid
      // outcome here and ends the round without further checks.
      if (r == kSlErrCompressedTooBig) continue;
      ASSERT_EQ(r, kSlOk);
      EXPECT_EQ(b->format, format | kSlBitmapPacked);
      EXPECT_EQ(readAll(*b, 0), before) << "format " << format << " " << width << "x" << height;
      if (format & kSlBitmapTagged) {
        EXPECT_EQ(slBitmapTag(*b), 0xdeadbeefu);
      }
    }
  }
}

TEST(SlBitmap, PackedRowForms) {
  // Width 8, three rows: raw (9 bits: cannot be shortened), repeat (3 bits), empty (4 bits).
  BitmapPtr b = makeBitmap(0, 8, 3);
  // A row of eight 1-bit pixels is one byte, so these are rows 0 and 1; row 2 keeps the zeros of a
  // new bitmap.
  b->pixels[0] = 0xa5;
  b->pixels[1] = 0xa5;
  ASSERT_EQ(slPackBitmap(b.get()), kSlOk);
  // The stream is 0 and 10100101 for the raw row, 101 for the repeat and 1000 for the empty row: 9
  // + 3 + 4 = 16 bits. In a packed bitmap the stride holds the length of the whole stream, not of
  // one row.
  EXPECT_EQ(b->stride, 2);        // 16 bits
  EXPECT_EQ(b->pixels[0], 0x52);  // 0 1010010 1 | 101 1000 0
  EXPECT_EQ(b->pixels[1], 0xd8);
  // Packing is not repeatable: a second call is refused and does not count as success.
  EXPECT_EQ(slPackBitmap(b.get()), kSlErrOpaqueBitmap);

  BitmapPtr one = makeBitmap(0, 1, 1);
  EXPECT_EQ(slPackBitmap(one.get()), kSlErrCompressedTooBig);
  // Noise that packing cannot shrink below the limit leaves the bitmap unchanged.
  BitmapPtr noise = makeBitmap(7, 4, 1);
  const uint8_t bytes[4] = {1, 2, 3, 4};
  std::memcpy(noise->pixels, bytes, 4);
  EXPECT_EQ(slPackBitmap(noise.get()), kSlErrCompressedTooBig);
  // Format and bytes are both compared, since a caller may go on using the plain bitmap after a
  // refusal.
  EXPECT_EQ(noise->format, 7u);
  EXPECT_EQ(std::memcmp(noise->pixels, bytes, 4), 0);

  // A run row of 1-bit pixels: 110, then runs of 4 background, 12 foreground, 16 background.
  BitmapPtr runs = makeBitmap(0, 32, 2);
  runs->pixels[0] = 0x0f;
  runs->pixels[1] = 0xff;
  ASSERT_EQ(slPackBitmap(runs.get()), kSlOk);
  // 3 + 3 x 5 bits, then an empty row: 22 bits.
  EXPECT_EQ(runs->stride, 3);
}

TEST(SlBitmap, TransformsByQuarterTurns) {
  std::mt19937 rng(5);
  for (uint32_t format : {0u, 7u, 63u}) {
    BitmapPtr b = makeBitmap(format, 5, 3);
    fillRandom(b.get(), &rng);
    BitmapPtr original = makeBitmap(format, 5, 3);
    // The transform replaces the pixels of b in place, so the source is kept in a second bitmap of
    // the same stride.
    std::memcpy(original->pixels, b->pixels, static_cast<size_t>(b->stride) * 3);
    SlMatrix m;
    m.set(0, kSlFixedOne, -kSlFixedOne, 0, 0, 0);  // (x, y) -> (-y, x)
    ASSERT_EQ(slTransformBitmap(b.get(), m), kSlOk);
    // The box runs from -height to 0 (+1) across and 0 to width (+1) down.
    EXPECT_EQ(b->width, 4);
    EXPECT_EQ(b->height, 6);
    EXPECT_EQ(b->format, format);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 5; ++x) {
        // Pixel (x, y) goes to (-y, x), and the box's left edge of -3 is taken off: (4, 2) lands
        // on (-2, 4) and is read at (1, 4).
        EXPECT_EQ(slBitmapPixel(*b, {3 - y, x}), slBitmapPixel(*original, {x, y}))
            << format << " " << x << "," << y;
      }
    }
  }
  // Packed sources are read through the reader; the result is plain.
  BitmapPtr p = makeBitmap(0, 16, 4);
  p->pixels[0] = 0x80;
  ASSERT_EQ(slPackBitmap(p.get()), kSlOk);
  // A default matrix is used as the identity. The box still gains its extra pixel, which makes a
  // width of 16 into 17.
  SlMatrix id;
  ASSERT_EQ(slTransformBitmap(p.get(), id), kSlOk);
  EXPECT_EQ(p->format, 0u);
  EXPECT_EQ(slBitmapPixel(*p, {0, 0}), 1u);
  EXPECT_EQ(p->width, 17);
}

std::string picture(const SlBitmap& b) {
  std::string s;
  SlBitmap view = b;
  // Packed bitmaps are drawn through the reader, plain ones pixel by pixel, so both kinds can be
  // compared with the same text.
  if (b.format & kSlBitmapPacked) {
    std::vector<uint32_t> all = readAll(b, 0);
    for (int32_t y = 0; y < b.height; ++y) {
      for (int32_t x = 0; x < b.width; ++x)
        s += all[static_cast<size_t>(y) * b.width + x] ? '#' : '.';
      s += '\n';
    }
    return s;
  }
  for (int32_t y = 0; y < b.height; ++y) {
    for (int32_t x = 0; x < b.width; ++x) s += slBitmapPixel(view, {x, y}) ? '#' : '.';
    s += '\n';
  }
  return s;
}

// Needs at least one row, and the first sets the width: shorter rows leave background, while
// pixels beyond the width are dropped by slPutPixel.
BitmapPtr fromPicture(const std::vector<std::string>& rows) {
  BitmapPtr b =
      makeBitmap(0, static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x) {
      if (rows[y][x] == '#') slPutPixel(b.get(), {int32_t(x), int32_t(y)}, 1, kSlPutReplace);
    }
  }
  return b;
}

TEST(SlBitmap, Emboldening) {
  struct Case {
    std::vector<std::string> source;
    int32_t h, v;
    std::string expected;
  };
  // The result is larger than the source by h columns and v rows, so the expected pictures show
  // the grown size: three columns become four for h = 1.
  const Case cases[] = {
      // A single pixel grows downward, then rightward.
      {{"#"}, 0, 1, "#\n#\n"},
      {{"#"}, 1, 0, "##\n"},
      {{"#"}, 1, 1, "##\n##\n"},
      // A diagonal: the horizontal rule leaves the inner corners of a staircase alone.
      {{"#..", ".#.", "..#"}, 1, 0, "##..\n.##.\n..##\n"},
  };
  for (const Case& c : cases) {
    BitmapPtr b = fromPicture(c.source);
    ASSERT_EQ(slEmboldenBitmap(b.get(), c.h, c.v), kSlOk);
    EXPECT_EQ(picture(*b), c.expected);
  }
  // A packed glyph is unpacked, emboldened and packed again.
  BitmapPtr tall = fromPicture({"#.......", "#.......", "#.......", "#.......", "#......."});
  // Five equal rows let the packer use repeats, both here and when the wider result is packed
  // again.
  ASSERT_EQ(slPackBitmap(tall.get()), kSlOk);
  ASSERT_EQ(slEmboldenBitmap(tall.get(), 1, 0), kSlOk);
  EXPECT_EQ(tall->format, kSlFormatPacked1);
  // The ninth column is the growth by h = 1, and the mark itself becomes two pixels wide.
  EXPECT_EQ(picture(*tall), "##.......\n##.......\n##.......\n##.......\n##.......\n");
  BitmapPtr grey = makeBitmap(7, 2, 2);
  // Emboldening is refused for 8-bit masks such as this one.
  EXPECT_EQ(slEmboldenBitmap(grey.get(), 1, 1), kSlErrUnsupported);
}

// After the vertical rule a box with a slit five rows high keeps a four-row slit, which the
// second gap pass closes; a shorter slit stays open.
TEST(SlBitmap, EmboldeningGapPasses) {
  BitmapPtr b = fromPicture({"###", "#.#", "#.#", "#.#", "#.#", "#.#", "###"});
  ASSERT_EQ(slEmboldenBitmap(b.get(), 0, 1), kSlOk);
  // Source rows 1 to 5 are open. Growing downward by one fills row 1 and leaves rows 2 to 5 open,
  // and those four are then closed, so all eight rows come out solid.
  EXPECT_EQ(picture(*b), "###\n###\n###\n###\n###\n###\n###\n###\n");
  BitmapPtr shorter = fromPicture({"###", "#.#", "#.#", "#.#", "###"});
  ASSERT_EQ(slEmboldenBitmap(shorter.get(), 0, 1), kSlOk);
  // Here rows 1 to 3 are open at first; growth leaves only rows 2 and 3, too few to be closed.
  EXPECT_EQ(picture(*shorter), "###\n###\n#.#\n#.#\n###\n###\n");
}

}  // namespace
