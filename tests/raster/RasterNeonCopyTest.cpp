// The vector fills, copies, stretches and rotations: fills and copies against a plain per-pixel
// fill or a copy from a snapshot (so overlapping moves must come out as moves), the RGB565
// stretch against a model of its arithmetic, the ARGB8888 stretch and the rotations against
// their scalar twins, and every check with its log lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/RasterBlit.h"
#include "raster/RasterFw.h"
#include "raster/RasterNeon.h"
#include "raster/RasterOps.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

using qjtest::LogCapture;

// Widths 1 to 17 run without a gap, then come the values on both sides of 32 and 128, so a row
// ends at each small remainder of a vector step as well as exactly on one. 1000 adds a long row.
const int32_t kWidths[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,
                           13, 14, 15, 16, 17, 31, 32, 33, 127, 128, 129, 1000};

// The fixed seed gives the same bytes on each run, so a failing size can be reproduced. Each byte
// is the low eight bits of one 32-bit draw.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// ---- Fills

TEST(RasterNeonFill, FillsExactlyTheRectangleAtAnyOffsetAndAlignment) {
  for (int32_t w : kWidths)
    for (int32_t h = 1; h <= 3; ++h)
      for (int32_t x : {0, 3})
        for (int32_t extra : {0, 5})
          for (size_t shift : {0, 1, 2}) {
            // The x pixels before the rectangle and the extra ones after it belong to the row but
            // must stay untouched. With both at 0 the stride equals the width and the rows form
            // one contiguous run.
            const int32_t stride = x + w + extra;
            // 16-bit pixels: a 2-byte shift makes the address odd in pixels (not 4-aligned);
            // 32-bit pixels are shifted by 0..2 bytes (any alignment).
            std::vector<uint8_t> buf = randomBytes(static_cast<size_t>(stride) * h * 4 + 16, 3);
            // The expected buffer starts as a copy of the same random bytes, so comparing whole
            // buffers also catches a write outside the rectangle, in the row padding or in the
            // guard bytes at either end.
            std::vector<uint8_t> want = buf;
            uint8_t* base = buf.data() + 8 + shift * 2;
            ASSERT_EQ(RasterFillC16Neon(base, stride, x, w, h, 0xA55A), RASTER_FW_DONE);
            for (int32_t r = 0; r < h; ++r)
              for (int32_t i = 0; i < w; ++i) {
                // Byte index of the pixel: 8 guard bytes, the shift, then two bytes per pixel. The
                // colour 0xA55A is stored low byte first, so 0x5A precedes 0xA5.
                const size_t at = 8 + shift * 2 + static_cast<size_t>(r * stride + x + i) * 2;
                want[at] = 0x5A;
                want[at + 1] = 0xA5;
              }
            ASSERT_EQ(buf, want) << "16: " << w << "x" << h << " x " << x << " extra " << extra;

            // Fresh bytes from another seed replace the 16-bit result, and base is computed again
            // because the shift now counts single bytes.
            buf = randomBytes(static_cast<size_t>(stride) * h * 4 + 16, 4);
            want = buf;
            base = buf.data() + 8 + shift;
            ASSERT_EQ(RasterFillC32Neon(base, stride, x, w, h, 0x11223344u), RASTER_FW_DONE);
            for (int32_t r = 0; r < h; ++r)
              for (int32_t i = 0; i < w; ++i) {
                const uint32_t c = 0x11223344u;
                // memcpy is needed because a shift of 1 or 2 leaves the pixel off a 4-byte
                // boundary, where a store through a uint32_t pointer would be undefined.
                memcpy(&want[8 + shift + static_cast<size_t>(r * stride + x + i) * 4], &c, 4);
              }
            ASSERT_EQ(buf, want) << "32: " << w << "x" << h << " x " << x << " shift " << shift;
          }
}

// The cases are a null buffer, x 3 past a stride of 2, a negative x, and x 1 plus width 4 reaching
// 5 in a stride of 4. Only the last gets the width text, so x is tested against the stride before
// the row end is.
TEST(RasterNeonFill, RefusesBadArgumentsWithTheScalarFillTexts) {
  uint32_t d[16] = {};
  struct Case {
    void* dst;
    int32_t stride, x, width;
    const char* last;
  } cases[] = {
      {nullptr, 4, 0, 4, "Invalid parameters for %s API"},
      {d, 2, 3, 1, "Invalid parameters for %s API"},
      {d, 4, -1, 1, "Invalid parameters for %s API"},
      {d, 4, 1, 4, "Invalid width for %s API"},
  };
  for (const Case& c : cases)
    for (const char* name : {"RasterFillC16", "RasterFillC32"}) {
      LogCapture log;
      // Character 11 is the first digit of the pixel size, '1' in RasterFillC16 and '3' in
      // RasterFillC32.
      const bool is16 = name[11] == '1';
      const int status = is16 ? RasterFillC16Neon(c.dst, c.stride, c.x, c.width, 2, 7)
                              : RasterFillC32Neon(c.dst, c.stride, c.x, c.width, 2, 7);
      EXPECT_EQ(status, RASTER_FW_BAD_ARGS);
      char first[160], last[80];
      snprintf(first, sizeof first, "%s: dstStride=%d dstx=%d width=%d height=2 colour=7", name,
               c.stride, c.x, c.width);
      snprintf(last, sizeof last, c.last, name);
      // Both lines are compared in order: first the dump of the arguments, then the reason. They
      // carry the scalar name, without the Neon suffix.
      EXPECT_EQ(log.texts(), (std::vector<std::string>{first, last}));
    }
  // The buffer is checked once after all the cases, so a refusal that wrote even one pixel of
  // colour 7 fails here.
  for (uint32_t v : d) EXPECT_EQ(v, 0u);
}

// ---- Copies

// The copy a snapshot of the source gives: what a correct move writes.
template <size_t N>
void snapshotCopy(std::vector<uint8_t>& buf, size_t so, int32_t ss, size_t dof, int32_t ds,
                  int32_t w, int32_t h) {
  // Rows are read from the snapshot while buf is written, so a row stored early cannot become the
  // source of a later one. The starts so and dof are in bytes, the strides in pixels of N bytes.
  const std::vector<uint8_t> snap = buf;
  for (int32_t r = 0; r < h; ++r)
    memcpy(&buf[dof + static_cast<size_t>(r) * ds * N], &snap[so + static_cast<size_t>(r) * ss * N],
           static_cast<size_t>(w) * N);
}

using CopyFn = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t, int32_t, int32_t,
                       int32_t, int32_t, uint32_t);

// N is the pixel size in bytes and has to match fn, which receives flags unchanged. Each layout
// gets a new random buffer and is compared with the snapshot copy.
template <size_t N>
void checkCopies(CopyFn fn, uint32_t flags) {
  for (int32_t w : kWidths)
    for (int32_t h = 1; h <= 3; ++h) {
      // Apart, with offsets; equal strides of the row length (one run); in one buffer with the
      // destination one row and one pixel on, one pixel on, and one pixel before.
      struct Layout {
        const char* name;
        int32_t ss, ds;
        ptrdiff_t delta;  // destination start minus source start, in pixels (apart: 0)
      } layouts[] = {{"apart", w + 3, w + 6, 0},         {"one-run", w, w, 0},
                     {"row-on", w + 2, w + 2, w + 3},    {"pixel-on", w + 2, w + 2, 1},
                     {"pixel-before", w + 2, w + 2, -1}, {"one-run-on", w, w, 5}};
      for (const Layout& l : layouts) {
        const size_t rows = static_cast<size_t>(h) + 2;
        // Bytes covered by h + 2 rows of the larger stride. The buffer holds three such areas,
        // which leaves room for the destination's y offset and for the shifted starts.
        const size_t area = static_cast<size_t>(l.ss > l.ds ? l.ss : l.ds) * rows * N;
        std::vector<uint8_t> buf = randomBytes(3 * area + 64, static_cast<uint32_t>(w * 7 + h));
        const size_t so = 32;
        // Overlapping layouts start in the second area, so a delta of -1 stays inside the buffer.
        // For 16-bit pixels with w 4 and h 1, row-on has stride 6 and area 36: the source is at 68
        // and the destination at 82, which is 14 bytes or one row and one pixel further.
        const size_t dof =
            l.delta == 0 ? 32 + area + 16
                         : static_cast<size_t>(32 + l.delta * static_cast<ptrdiff_t>(N)) + area;
        // The source moves up by the same area as the destination, so their distance is exactly
        // delta pixels.
        const size_t soUsed = l.delta == 0 ? so : so + area;
        std::vector<uint8_t> want = buf;
        // Offsets: x 1 on the source, y 1 on the destination, in the apart layout only.
        const int32_t sx = l.delta == 0 && l.ss > w ? 1 : 0, dy = l.delta == 0 ? 1 : 0;
        // The source x is 1 only where the stride has room for it. In the one-run layout the
        // stride equals w, and an offset of 1 would push the row past its end.
        snapshotCopy<N>(want, soUsed + static_cast<size_t>(sx) * N, l.ss,
                        dof + static_cast<size_t>(dy) * l.ds * N, l.ds, w, h);
        ASSERT_EQ(fn(buf.data() + soUsed, l.ss, sx, 0, buf.data() + dof, l.ds, 0, dy, w, h, flags),
                  RASTER_FW_DONE);
        // The whole buffer is compared, so the source outside the overlap, the gaps between rows
        // and the ends must all keep their bytes.
        ASSERT_EQ(buf, want) << N * 8 << "-bit " << w << "x" << h << " " << l.name;
      }
    }
}

// The 32-bit copy runs with flags 0 and 1 and must produce the same bytes for both.
TEST(RasterNeonCopy, CopiesMoveRectanglesApartAndOverlapping) {
  checkCopies<2>(RasterCopyC16Neon, 0);
  checkCopies<4>(RasterCopyC32Neon, 0);
  checkCopies<4>(RasterCopyC32Neon, 1);
}

// The 32-bit head aligns the source to 16 bytes: every pair of word alignments mod 16.
TEST(RasterNeonCopy, ThirtyTwoBitHeadAtEveryAlignmentPair) {
  // From sa 4 the source needs 12 bytes, or three pixels, to reach a 16-byte boundary, so widths 1
  // and 2 end inside the head. The destination offset varies independently and may still be
  // unaligned when the source is aligned.
  for (size_t sa = 0; sa < 16; sa += 4)
    for (size_t da = 0; da < 16; da += 4)
      for (int32_t w : {1, 2, 3, 4, 5, 7, 15, 16, 17, 19, 35, 70})
        for (uint32_t flags : {0u, 1u}) {
          // alignas(16) makes sa and da the true addresses modulo 16. The furthest byte used is 12
          // + 288 + 280 = 580, within the 640.
          alignas(16) uint8_t s[640], d[640];
          std::vector<uint8_t> rs = randomBytes(640, 9), rd = randomBytes(640, 10);
          memcpy(s, rs.data(), 640);
          memcpy(d, rd.data(), 640);
          uint8_t want[640];
          memcpy(want, d, 640);
          for (int r = 0; r < 2; ++r)
            memcpy(want + da + r * 288, s + sa + r * 288, static_cast<size_t>(w) * 4);
          // The strides are 72 pixels, the 288 bytes per row that the expected copy above steps
          // by.
          ASSERT_EQ(RasterCopyC32Neon(s + sa, 72, 0, 0, d + da, 72, 0, 0, w, 2, flags),
                    RASTER_FW_DONE);
          ASSERT_EQ(memcmp(d, want, 640), 0) << sa << " " << da << " w " << w;
        }
}

TEST(RasterNeonCopy, RefusesMisalignedAndBadArgumentsWithTheirTexts) {
  // The arrays are aligned to 4, so s + 1 is certainly odd, and d + 2 is certainly even but off a
  // 4-byte boundary.
  alignas(4) uint8_t s[64] = {1}, d[64] = {};
  {
    LogCapture log;
    // Misalignment logs a single line with the two addresses, without the dump of arguments that
    // the other refusals write first.
    EXPECT_EQ(RasterCopyC16Neon(s + 1, 4, 0, 0, d, 4, 0, 0, 2, 2, 0), RASTER_FW_BAD_ARGS);
    char want[128];
    snprintf(want, sizeof want, "RasterCopyC16: src or dst is not WORD aligned. src %p. dst %p",
             static_cast<void*>(s + 1), static_cast<void*>(d));
    EXPECT_EQ(log.texts(), std::vector<std::string>{want});
  }
  {
    LogCapture log;
    EXPECT_EQ(RasterCopyC32Neon(s, 4, 0, 0, d + 2, 4, 0, 0, 2, 2, 1), RASTER_FW_BAD_ARGS);
    char want[128];
    snprintf(want, sizeof want, "RasterCopyC32: src or dst is not DWORD aligned. src %p. dst %p",
             static_cast<void*>(s), static_cast<void*>(d + 2));
    EXPECT_EQ(log.texts(), std::vector<std::string>{want});
  }
  for (const char* name : {"RasterCopyC16", "RasterCopyC32"}) {
    CopyFn fn = name[11] == '1' ? RasterCopyC16Neon : RasterCopyC32Neon;
    struct Case {
      // The cases are a null source, a source x past its stride, a negative source y, and a
      // destination x 3 plus width 2 that ends at 5 in a stride of 4.
      const void* src;
      int32_t ss, sx, sy, ds, dx, w;
      const char* last;
    } cases[] = {{nullptr, 4, 0, 0, 4, 0, 2, "Invalid parameters for %s API"},
                 {s, 1, 2, 0, 4, 0, 1, "Invalid parameters for %s API"},
                 {s, 4, 0, -1, 4, 0, 1, "Invalid parameters for %s API"},
                 {s, 4, 0, 0, 4, 3, 2, "Invalid width %s API!"}};
    for (const Case& c : cases) {
      LogCapture log;
      EXPECT_EQ(fn(c.src, c.ss, c.sx, c.sy, d, c.ds, c.dx, 0, c.w, 2, 0), RASTER_FW_BAD_ARGS);
      char l1[128], l2[64], l3[64];
      snprintf(l1, sizeof l1, "%s: srcStride=%d srcx=%d dstStride=%d dstx=%d", name, c.ss, c.sx,
               c.ds, c.dx);
      snprintf(l2, sizeof l2, "%s: width=%d height=2", name, c.w);
      snprintf(l3, sizeof l3, c.last, name);
      EXPECT_EQ(log.texts(), (std::vector<std::string>{l1, l2, l3}));
    }
    LogCapture log;
    // A width of zero is not an error: the copy reports done and logs nothing, not even its
    // arguments.
    EXPECT_EQ(fn(s, 4, 0, 0, d, 4, 0, 0, 0, 2, 0), RASTER_FW_DONE);
    EXPECT_TRUE(log.texts().empty());
  }
  for (uint8_t b : d) EXPECT_EQ(b, 0);
}

// ---- Stretches

uint32_t model565(const uint16_t* s, int32_t ss, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                  int32_t x, int32_t y) {
  // Source step per destination pixel in 16.16 fixed point, rounded down. Going from 2 to 4 pixels
  // gives 0x8000, half a pixel, so x 3 lands at 1.5: column 1, fraction 0x8000.
  const uint32_t sx = (static_cast<uint32_t>(sw) << 16) / static_cast<uint32_t>(dw);
  const uint32_t sy = (static_cast<uint32_t>(sh) << 16) / static_cast<uint32_t>(dh);
  const uint32_t fx = sx * static_cast<uint32_t>(x), fy = sy * static_cast<uint32_t>(y);
  const uint32_t r = fy >> 16, c = fx >> 16;
  // At or past the last row both taps use that row, and the columns do the same. This also covers
  // a source of one row or one column, where no neighbour exists.
  const uint32_t r0 = r < static_cast<uint32_t>(sh - 1) ? r : sh - 1;
  const uint32_t r1 = r < static_cast<uint32_t>(sh - 1) ? r + 1 : r0;
  const uint32_t c0 = c < static_cast<uint32_t>(sw - 1) ? c : sw - 1;
  const uint32_t c1 = c < static_cast<uint32_t>(sw - 1) ? c + 1 : c0;
  const uint32_t u = fx & 0xFFFF, v = fy & 0xFFFF;
  // The complements are taken from 0xFFFF, not 0x10000, so the products fit 32 bits. At u and v 0
  // the first weight is therefore 65534 and not 65536, even though the sample sits exactly on a
  // pixel.
  const uint32_t w[4] = {((0xFFFF - v) * (0xFFFF - u) + 0x8000) >> 16,
                         ((0xFFFF - v) * u + 0x8000) >> 16, (v * (0xFFFF - u) + 0x8000) >> 16,
                         (v * u + 0x8000) >> 16};
  const uint32_t p[4] = {s[r0 * ss + c0], s[r0 * ss + c1], s[r1 * ss + c0], s[r1 * ss + c1]};
  uint32_t out[3];
  // Red, green and blue in turn: where the field starts, its mask, and the left shift that widens
  // it to eight bits. The low bits become zero rather than copies of the high ones, so a full red
  // is 248.
  const int shift[3] = {11, 5, 0}, mask[3] = {0x1F, 0x3F, 0x1F}, widen[3] = {3, 2, 3};
  for (int k = 0; k < 3; ++k) {
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum += (((p[i] >> shift[k]) & mask[k]) << widen[k]) * w[i];
    // The rounding term makes up for the weights falling short of 65536. A full red of 248 * 65534
    // would shift down to 247 and narrow to 30, but with 0x8000 added it gives 248 and stays 31.
    out[k] = ((sum + 0x8000) >> 16) & 0xFF;
  }
  return (out[0] >> 3) << 11 | (out[1] >> 2) << 5 | out[2] >> 3;
}

// Each entry is source width and height, then destination width and height. They cover growing,
// shrinking, one axis of each, unchanged axes, and sources of a single row or pixel.
const int32_t kSizes[][4] = {{2, 1, 4, 1},     {4, 4, 2, 2},   {2, 4, 4, 2},      {7, 5, 13, 9},
                             {13, 9, 7, 5},    {3, 3, 3, 7},   {5, 8, 17, 8},     {64, 3, 21, 11},
                             {1, 1, 9, 4},     {9, 1, 2, 3},   {33, 17, 100, 40}, {100, 40, 33, 17},
                             {16, 16, 16, 16}, {6, 2, 6, 5},   {6, 5, 6, 2},      {8, 8, 3, 13},
                             {24, 5, 48, 10},  {40, 3, 71, 4}, {50, 2, 27, 3},    {8, 2, 31, 3}};

TEST(RasterNeonStretch, Rgb565FollowsItsShiftedWideningModel) {
  for (const auto& z : kSizes) {
    const int32_t sw = z[0], sh = z[1], dw = z[2], dh = z[3];
    // A destination one pixel wide goes to the scalar code, which the next test compares with
    // RasterStretchBltC16.
    if (dw < 2) continue;
    std::vector<uint16_t> s(static_cast<size_t>((sw + 2) * sh));
    std::mt19937 rng(static_cast<uint32_t>(sw * 31 + dw));
    for (uint16_t& p : s) p = static_cast<uint16_t>(rng());
    // The three extra pixels per row keep 0x1234 in the expected image, so a vector store running
    // past the row end shows up.
    std::vector<uint16_t> d(static_cast<size_t>((dw + 3) * dh), 0x1234), want = d;
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x)
        want[y * (dw + 3) + x] =
            static_cast<uint16_t>(model565(s.data(), sw + 2, sw, sh, dw, dh, x, y));
    ASSERT_EQ(RasterStretch16_neon_zel(s.data(), sw + 2, sw, sh, d.data(), dw + 3, dw, dh),
              RASTER_FW_DONE);
    EXPECT_EQ(d, want) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

TEST(RasterNeonStretch, Rgb565ChecksAndTheNarrowFallback) {
  uint16_t s[16] = {0xF800, 0x07E0, 0x001F, 0xFFFF}, d[16] = {};
  {
    LogCapture log;
    EXPECT_EQ(RasterStretch16_neon_zel(nullptr, 4, 4, 1, d, 4, 4, 1), RASTER_FW_BAD_ARGS);
    EXPECT_EQ(RasterStretch16_neon_zel(s, 4, 0, 1, d, 4, 4, 1), RASTER_FW_BAD_ARGS);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"Invalid buffers for RasterStretch16_neon_zel API",
                                        "Invalid parameters for RasterStretch16_neon_zel API"}));
  }
  {
    // Shared memory is refused, as by the scalar stretch.
    LogCapture log;
    // The destination starts at the third pixel of the source's own first row. The answer is
    // NO_MATCH rather than BAD_ARGS, and s[2] shows that nothing was written.
    EXPECT_EQ(RasterStretch16_neon_zel(s, 4, 2, 2, s + 2, 4, 4, 2), RASTER_FW_NO_MATCH);
    EXPECT_EQ(s[2], 0x001F);
  }
  LogCapture log;
  uint16_t c[16] = {};
  EXPECT_EQ(RasterStretch16_neon_zel(s, 4, 4, 1, d, 1, 1, 3), RASTER_FW_DONE);
  EXPECT_TRUE(log.contains("Using non-optimized code to do stretch16"));
  RasterStretchBltC16(s, 4, 0, 4, 1, c, 1, 0, 1, 3);
  // All 16 pixels are compared, so apart from the three written ones both buffers must still be
  // zero.
  EXPECT_EQ(memcmp(c, d, sizeof c), 0);
}

TEST(RasterNeonStretch, Argb8888EqualsTheScalarStretch) {
  for (const auto& z : kSizes) {
    const int32_t sw = z[0], sh = z[1], dw = z[2], dh = z[3];
    std::vector<uint32_t> s(static_cast<size_t>((sw + 1) * sh));
    std::mt19937 rng(static_cast<uint32_t>(sh * 17 + dh));
    for (uint32_t& p : s) p = rng();
    // Equality with the scalar result is exact, with no tolerance, and includes the two padding
    // pixels of each row.
    std::vector<uint32_t> d(static_cast<size_t>((dw + 2) * dh), 0xCAFEF00Du), want = d;
    ASSERT_EQ(RasterStretchARGB8888C(s.data(), sw + 1, sw, sh, want.data(), dw + 2, dw, dh), 0);
    ASSERT_EQ(RasterStretchARGB8888Neon(s.data(), sw + 1, sw, sh, d.data(), dw + 2, dw, dh), 0);
    EXPECT_EQ(d, want) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

// ---- Rotations

using RotateNeon = int (*)(const void*, int32_t, int32_t, int32_t, void*, int32_t, int32_t);
using RotateC = int (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t);

// The two function types order their arguments differently: the vector one takes width and height
// before the destination, the scalar one after its stride. The calls below must keep to that.
template <class P>
void checkRotations(RotateNeon neon, RotateC scalar, const char* name) {
  // Sides that are multiples of 4, sides that leave a remainder on one or both axes, and sides
  // under 4 that cannot hold a tile.
  const int32_t sizes[][2] = {{4, 4}, {5, 6},   {6, 5},  {4, 9}, {9, 4}, {7, 7},
                              {8, 8}, {13, 17}, {33, 4}, {3, 8}, {8, 3}, {1, 1}};
  for (const auto& z : sizes)
    for (int32_t rot = 1; rot <= 3; ++rot)
      for (bool flip : {false, true}) {
        const int32_t w = z[0], h = z[1];
        // Turns 1 and 3 swap the sides, so a destination row holds h pixels and there are w rows.
        // Turn 2 keeps them.
        const int32_t ss = w + 3, dw = rot == 2 ? w : h, dh = rot == 2 ? h : w, ds = dw + 2;
        std::vector<P> s(static_cast<size_t>(ss * h));
        std::mt19937 rng(static_cast<uint32_t>(w * 13 + h + rot));
        for (P& p : s) p = static_cast<P>(rng());
        std::vector<P> d(static_cast<size_t>(ds * dh), P(0x5A5A5A5A)), want = d;
        // A flipped source starts at its last row and steps back with a negative stride. For 5x6
        // with stride 8 the first pixel is 40, and the next row begins at 32.
        const P* first = flip ? s.data() + (h - 1) * ss : s.data();
        const int32_t stride = flip ? -ss : ss;
        LogCapture log;
        ASSERT_EQ(scalar(first, stride, want.data(), ds, w, h, rot), RASTER_FW_DONE);
        ASSERT_EQ(neon(first, stride, w, h, d.data(), ds, rot), RASTER_FW_DONE);
        EXPECT_EQ(d, want) << name << " " << w << "x" << h << " rot " << rot << " flip " << flip;
        // The fallback line must appear exactly when a side is below 4, so a larger image that
        // quietly took the scalar route would fail too.
        EXPECT_EQ(log.contains("Using non-optimized code to do rotation"), w < 4 || h < 4);
      }
}

TEST(RasterNeonRotate, TilesEqualTheScalarRotations) {
  checkRotations<uint32_t>(RasterRotate32_neon_zel, RasterRotateARGB8888C, "32");
  checkRotations<uint16_t>(RasterRotate16_neon_zel, RasterRotateRGB565C, "16");
}

TEST(RasterNeonRotate, ChecksRefuseWithoutWriting) {
  for (int bits : {16, 32}) {
    RotateNeon fn = bits == 16 ? RasterRotate16_neon_zel : RasterRotate32_neon_zel;
    const std::string n = bits == 16 ? "RasterRotate16_neon_zel" : "RasterRotate32_neon_zel";
    uint32_t s[64] = {1, 2, 3}, d[64] = {};
    // The stride of -3 is refused for width 4 just like 3, so its size counts and not its sign. In
    // the 4x5 case turn 3 makes rows of 5 pixels, too long for a destination stride of 4.
    struct Case {
      const void* src;
      int32_t ss, w, h, ds, rot;
      std::string text;
    } cases[] = {
        {nullptr, 8, 4, 4, 8, 1, "Invalid buffers " + n + " API"},
        {s, 3, 4, 4, 8, 1, n + " API error, srcStride cannot be less than width"},
        {s, -3, 4, 4, 8, 1, n + " API error, srcStride cannot be less than width"},
        {s, 4, 4, 5, 4, 3,
         n + " API error, dstStride cannot be less than height on a 90 degree rotate"},
        {s, 4, 4, 4, 4, 0, n + " API error, unknown rotation"},
        {s, 4, 4, 4, 4, 4, n + " API error, unknown rotation"},
        {s, 5, 5, 4, 4, 2,
         n + " API error, dstStride cannot be less than width on a 180 degree rotate"},
    };
    for (const Case& c : cases) {
      LogCapture log;
      EXPECT_EQ(fn(c.src, c.ss, c.w, c.h, d, c.ds, c.rot), RASTER_FW_BAD_ARGS) << c.text;
      EXPECT_EQ(log.texts(), std::vector<std::string>{c.text});
    }
    for (uint32_t v : d) EXPECT_EQ(v, 0u);
    // In place: refused, source intact.
    LogCapture log;
    // The arguments are valid by themselves, so only the shared memory causes the refusal, and the
    // result is NO_MATCH.
    EXPECT_EQ(fn(s, 4, 4, 4, s, 4, 2), RASTER_FW_NO_MATCH);
    EXPECT_EQ(s[0], 1u);
  }
}

}  // namespace

namespace {

// ---- Through the framework

TEST(RasterNeonFramework, PlainCopiesRunTheVectorEntryUnlessFlipped) {
  RfwHandle handle = 0;
  RasterFwCapabilities caps{};
  ASSERT_EQ(ZelRasterFwInit(&handle, &caps, 1), 1);
  setLogLevel(3);  // the chooser's lines
  uint16_t s[4 * 3], d[4 * 3] = {};
  // The pixels are 1 to 12, all different and none zero, so a row left unwritten or put in the
  // wrong place cannot pass.
  for (int i = 0; i < 12; ++i) s[i] = static_cast<uint16_t>(i + 1);
  BitMap src{197, 4, 3, s, 8}, dst{197, 4, 3, d, 8};
  RasterFwOpts o{};
  {
    LogCapture log;
    EXPECT_EQ(ZelRasterFwCopy(handle, &src, &dst, &o), 0);
    EXPECT_TRUE(
        log.contains("Decided that VEC_OP is capable, and superior, calling copyOp->VEC_OP->op"));
    EXPECT_EQ(memcmp(s, d, sizeof s), 0);
  }
  // d still holds the upright copy at this point. The middle row is the same either way, so rows 0
  // and 2 prove the flip.
  o.vFlip = 1;
  LogCapture log;
  EXPECT_EQ(ZelRasterFwCopy(handle, &src, &dst, &o), 0);
  EXPECT_TRUE(log.contains(
      "VEC_OP is either not capable or not superior, and we've decided that C_OP is capable.  "
      "Calling copyOp->C_OP->op"));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(memcmp(d + r * 4, s + (2 - r) * 4, 8), 0) << r;
  // The level is not tied to the LogCapture objects and would carry over into later tests, some of
  // which compare their log lines exactly.
  setLogLevel(0);
}

}  // namespace
