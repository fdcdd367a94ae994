// The scalar blitters against references written from their per-pixel rules: refusals (with
// their log lines) that leave memory untouched, the overlap rules against a copy-through-a-
// temporary model, conversions over every 16-bit input, the transformed copies against their
// coordinate maps, masks, planes, the RGB565 stretch and the RGB565+A8 blends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "raster/RasterBlit.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

using Lines = std::vector<std::string>;

// Drives each raster routine with seeded pseudo-random or exhaustive input and compares the result
// with a model computed in the test from the per-pixel rule. The usual path is to fill a buffer,
// copy it, run the routine on one copy and the rule on the other, then compare whole buffers, so a
// write outside the rectangle fails as surely as a wrong pixel. Seeds are fixed, so a failure
// repeats with the same data. Log text is captured per case and filtered by level before it is
// compared. Most tests stand alone, but the dithered blend keeps generator state between calls,
// and its reference has to follow that state from the start.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Gives lower-case hex with no prefix and no leading zeros, the form the alignment messages are
// expected to use. The branch on pointer size keeps the argument type in step with the conversion
// specifier.
std::string hexPointer(const void* p) {
  char text[32];
  if (sizeof(void*) > 4)
    std::snprintf(text, sizeof text, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  else
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Keeps only the text of level 0 lines, in the order they were logged, so traces at other levels
// cannot disturb an exact comparison.
Lines levelZero(const qjtest::LogCapture& log) {
  Lines out;
  for (const auto& line : log.lines())
    if (line.level == 0) out.push_back(line.text);
  return out;
}

// Scope guard for the log level. The destructor also runs when an ASSERT leaves the test early, so
// a changed level cannot leak into later tests.
class LogLevel {
 public:
  // The old level is read in the initialiser, before the body sets the new one; swapping the two
  // would save the new level and restore nothing.
  explicit LogLevel(uint32_t level) : saved_(getLogLevel()) { setLogLevel(level); }
  ~LogLevel() { setLogLevel(saved_); }

 private:
  uint32_t saved_;
};

// ---- Refusals

struct Refusal {
  // Shown by SCOPED_TRACE, so a failure inside the shared loop names its case.
  const char* what;
  // In this table 3 goes with bad parameters, including misaligned pointers, and 2 with source and
  // destination memory that overlap.
  int expected;
  // Runs the routine on the arena (4096 bytes, 16-byte aligned); returns its result.
  std::function<int(uint8_t* arena)> call;
  // A function rather than a fixed list because some messages contain addresses, which are known
  // only once the arena exists.
  std::function<Lines(uint8_t* arena)> lines;
};

// Each case is one call that must be refused, with the full list of level 0 lines it must produce.
// The order and number of lines count, so adding a message to a routine means changing its entry
// here.
TEST(RasterBlit, RefusalsLogTheirLinesAndLeaveMemoryUntouched) {
  const Refusal cases[] = {
      {"copy8 null source", 3,
       [](uint8_t* a) { return RasterCopyC8(nullptr, 8, 0, a, 8, 0, 4, 2); },
       [](uint8_t*) {
         return Lines{"RasterCopyC8: srcStride=8 srcx=0 dstStride=8 dstx=0",
                      "RasterCopyC8: width=4 height=2", "Invalid parameters for RasterCopyC8 API"};
       }},
      {"copy8 too wide", 3, [](uint8_t* a) { return RasterCopyC8(a, 8, 5, a + 512, 8, 0, 4, 2); },
       [](uint8_t*) {
         // Offset 5 is inside the stride of 8 but 5 + 4 = 9 is not, so the width message is
         // expected. An offset that is itself beyond the stride, as in the next case, gets the
         // parameter message instead.
         return Lines{"RasterCopyC8: srcStride=8 srcx=5 dstStride=8 dstx=0",
                      "RasterCopyC8: width=4 height=2", "Invalid width RasterCopyC8 API!"};
       }},
      {"copy16 offset beyond stride", 3,
       [](uint8_t* a) { return RasterCopyC16(a, 8, 0, a + 512, 4, 5, 4, 2); },
       [](uint8_t*) {
         return Lines{"RasterCopyC16: srcStride=8 srcx=0 dstStride=4 dstx=5",
                      "RasterCopyC16: width=4 height=2",
                      "Invalid parameters for RasterCopyC16 API"};
       }},
      {"copy16 negative offset", 3,
       [](uint8_t* a) { return RasterCopyC16(a + 64, 8, -1, a + 512, 8, 0, 4, 2); },
       [](uint8_t*) {
         // The source pointer is moved 64 bytes in, so even an offset of -1 would still point into
         // the arena. The refusal therefore rests on the sign of the offset alone.
         return Lines{"RasterCopyC16: srcStride=8 srcx=-1 dstStride=8 dstx=0",
                      "RasterCopyC16: width=4 height=2",
                      "Invalid parameters for RasterCopyC16 API"};
       }},
      {"copy32 source address ending in 2", 3,
       [](uint8_t* a) { return RasterCopyC32(a + 2, 8, 0, a + 512, 8, 0, 4, 2); },
       [](uint8_t* a) {
         // The address message stands alone, without the stride and size lines of the other
         // refusals. The arena is 16-byte aligned, so a + 2 is a multiple of 2 but not of 4.
         return Lines{"RasterCopyC32: src or dst is not DWORD aligned. src " + hexPointer(a + 2) +
                      ". dst " + hexPointer(a + 512)};
       }},
      {"copy32 misaligned destination", 3,
       [](uint8_t* a) { return RasterCopyC32(a, 8, 0, a + 513, 8, 0, 4, 2); },
       [](uint8_t* a) {
         return Lines{"RasterCopyC32: src or dst is not DWORD aligned. src " + hexPointer(a) +
                      ". dst " + hexPointer(a + 513)};
       }},
      {"fill32 too wide", 3, [](uint8_t* a) { return RasterFillC32(a, 8, 2, 7, 2, 5); },
       [](uint8_t*) {
         return Lines{"RasterFillC32: dstStride=8 dstx=2 width=7 height=2 colour=5",
                      "Invalid width for RasterFillC32 API"};
       }},
      {"fill16 null", 3, [](uint8_t*) { return RasterFillC16(nullptr, 8, 0, 4, 2, 0xF800); },
       [](uint8_t*) {
         // The colour is printed in decimal: 0xF800 is 63488.
         return Lines{"RasterFillC16: dstStride=8 dstx=0 width=4 height=2 colour=63488",
                      "Invalid parameters for RasterFillC16 API"};
       }},
      {"invert16 too wide", 3, [](uint8_t* a) { return RasterInvertC16(a, 4, 1, 4, 3); },
       [](uint8_t*) {
         return Lines{"RasterInvertC16: dstStride=4 dstx=1 width=4 height=3",
                      "Invalid width for RasterInvertC16 API"};
       }},
      {"invert32 offset beyond stride", 3,
       [](uint8_t* a) { return RasterInvertC32(a, 4, 5, 1, 3, 1); },
       [](uint8_t*) {
         return Lines{"RasterInvertC32: dstStride=4 dstx=5 width=1 height=3",
                      "Invalid parameters for RasterInvertC32 API"};
       }},
      {"byte swap too wide", 3,
       [](uint8_t* a) { return RasterByteSwapCopyC32(a, 8, 0, a + 512, 8, 4, 5, 1); },
       [](uint8_t*) {
         // Only the destination is too narrow here: 4 + 5 = 9 exceeds 8, while the source needs
         // just 5 of its 8 pixels. Both sides have to be checked on their own.
         return Lines{"RasterByteSwapCopyC32: srcStride=8 srcx=0 dstStride=8 dstx=4",
                      "RasterByteSwapCopyC32: width=5 height=1",
                      "Invalid width RasterByteSwapCopyC32 API!"};
       }},
      {"unknown transformation", 3,
       [](uint8_t* a) { return RasterCopyC16Transformation(a, 8, 0, a + 512, 8, 0, 4, 4, 3); },
       [](uint8_t*) { return Lines{"RasterCopyC16Transformation: Unknown transformation: 3"}; }},
      {"quarter turn needs height columns", 3,
       [](uint8_t* a) { return RasterCopyC8Transformation(a, 8, 0, a + 512, 4, 0, 2, 6, 1); },
       [](uint8_t*) {
         // A quarter turn writes height columns, so 6 pixels must fit a destination stride of 4
         // and do not. Checking the width of 2 against that stride would wrongly accept the call.
         return Lines{"RasterCopyC8Transformation: srcStride=8 srcx=0 dstStride=4 dstx=0",
                      "RasterCopyC8Transformation: width=2 height=6",
                      "Invalid width RasterCopyC8Transformation API!"};
       }},
      {"565 to 32 too wide", 3,
       [](uint8_t* a) { return Raster565To888Copy(a, 8, 0, a + 512, 8, 1, 8, 1, 255); },
       [](uint8_t*) {
         return Lines{"Raster565To888Copy: srcStride=8 srcx=0 dstStride=8 dstx=1",
                      "Raster565To888Copy: width=8 height=1",
                      "Invalid width Raster565To888Copy API!"};
       }},
      {"RGBA to 565 null reports its parameter lines only", 3,
       [](uint8_t* a) { return RasterRGBA8888ToRGB565Copy(a, 8, 0, nullptr, 8, 0, 8, 1); },
       [](uint8_t*) {
         // No closing reason line follows for this routine, unlike the other null-pointer cases,
         // and the exact comparison pins that down.
         return Lines{"RasterRGBA8888ToRGB565Copy: srcStride=8 srcx=0 dstStride=8 dstx=0",
                      "RasterRGBA8888ToRGB565Copy: width=8 height=1"};
       }},
      {"565A8 copy without a plane", 3,
       [](uint8_t* a) {
         return RasterARGB8888ToRGB565A8Copy(a, 8, 0, a + 512, 8, 0, nullptr, 8, 0, 8, 1);
       },
       [](uint8_t* a) {
         char first[128];
         // The text that %p yields depends on the C library, above all for null, so the expected
         // line is built with the same specifier instead of a literal.
         std::snprintf(first, sizeof first,
                       "RasterARGB8888ToRGB565A8Copy: src=%p dst=%p dstAlpha=%p",
                       static_cast<void*>(a), static_cast<void*>(a + 512), nullptr);
         return Lines{first, "RasterARGB8888ToRGB565A8Copy: srcStride=8 srcx=0 dstStride=8 dstx=0",
                      "RasterARGB8888ToRGB565A8Copy: dstAlphaStride=8 dstAlphax=0",
                      "RasterARGB8888ToRGB565A8Copy: width=8 height=1",
                      "Invalid parameters for RasterARGB8888ToRGB565A8Copy API"};
       }},
      {"565A8 copy with a narrow plane", 3,
       [](uint8_t* a) {
         return RasterARGB8888ToRGB565A8Copy(a, 8, 0, a + 512, 8, 0, a + 1024, 8, 2, 8, 1);
       },
       [](uint8_t* a) {
         char first[128];
         std::snprintf(
             first, sizeof first, "RasterARGB8888ToRGB565A8Copy: src=%p dst=%p dstAlpha=%p",
             static_cast<void*>(a), static_cast<void*>(a + 512), static_cast<void*>(a + 1024));
         // The colour destination fits exactly; it is the plane that fails, with 2 + 8 = 10
         // against a stride of 8.
         return Lines{first, "RasterARGB8888ToRGB565A8Copy: srcStride=8 srcx=0 dstStride=8 dstx=0",
                      "RasterARGB8888ToRGB565A8Copy: dstAlphaStride=8 dstAlphax=2",
                      "RasterARGB8888ToRGB565A8Copy: width=8 height=1",
                      "Invalid width RasterARGB8888ToRGB565A8Copy API!"};
       }},
      {"stretch of an empty size", 3,
       [](uint8_t* a) { return RasterStretchBltC16(a, 8, 0, 8, 0, a + 512, 8, 0, 4, 4); },
       [](uint8_t*) {
         return Lines{"RasterStretchBltC16: srcStride=8 srcx=0 dstStride=8 dstx=0",
                      "RasterStretchBltC16: dw=4 dh=4, sw=8 sh=0",
                      "Invalid parameters for RasterStretchBltC16 API"};
       }},
      {"stretch offset beyond stride", 3,
       [](uint8_t* a) { return RasterStretchBltC16(a, 8, 9, 8, 2, a + 512, 8, 0, 4, 4); },
       [](uint8_t*) {
         // For these stretch refusals the reason comes first and the parameters after it, the
         // reverse of the empty-size case above. Here srcx 9 exceeds the stride of 8.
         return Lines{"RasterStretchBltC16: coordinates should not exceed strides",
                      "RasterStretchBltC16: srcStride=8 srcx=9 dstStride=8 dstx=0",
                      "RasterStretchBltC16: srcWidth=8 srcHeight=2 dstWidth=4 dstHeight=4"};
       }},
      {"stretch wider than the destination", 3,
       [](uint8_t* a) { return RasterStretchBltC16(a, 8, 0, 8, 2, a + 512, 8, 3, 6, 4); },
       [](uint8_t*) {
         return Lines{"RasterStretchBltC16: working area is over the limit",
                      "RasterStretchBltC16: srcStride=8 srcx=0 dstStride=8 dstx=3",
                      "RasterStretchBltC16: srcWidth=8 srcHeight=2 dstWidth=6 dstHeight=4"};
       }},
      {"565A8 blend with a negative stride", 3,
       [](uint8_t* a) {
         // A bottom-up source is requested through the third argument, so a negative stride is
         // refused rather than taken as a request to walk upwards.
         return RasterAlphaBlendARGB8888ToRGB565A8Pre(a, -4, 0, a + 512, 4, nullptr, 0, 4, 2);
       },
       [](uint8_t*) {
         return Lines{"Illegal negative stride in RasterAlphaBlendARGB8888ToRGB565A8Pre"};
       }},
      {"dithered blend with a narrow plane", 3,
       [](uint8_t* a) {
         // The plane is 3 bytes per row for a width of 4. The call must be refused before any row
         // is processed, because the dithered test later expects the generator to be in its
         // initial state.
         return RasterAlphaBlendRGBA8888ToRGB565A8PreDither(a, 4, 0, a + 512, 4, a + 1024, 3, 4, 2);
       },
       [](uint8_t*) {
         return Lines{
             "Stride cannot be less than width in RasterAlphaBlendRGBA8888ToRGB565A8PreDither"};
       }},
      // Work that no walking order can do over shared memory.
      {"565 to 32 in place", 2,
       [](uint8_t* a) { return Raster565To888Copy(a, 16, 0, a, 16, 0, 8, 4, 255); },
       [](uint8_t*) { return Lines{"Raster565To888Copy: source and destination overlap"}; }},
      {"32 to 565 into its own tail", 2,
       [](uint8_t* a) { return RasterARGB8888ToRGB565Copy(a, 8, 0, a + 16, 8, 0, 8, 4); },
       [](uint8_t*) {
         // The source covers bytes 0 to 127 and the destination bytes 16 to 79. Pixels shrink from
         // 4 bytes to 2, so the two sides advance at different speeds and the routine refuses
         // instead of choosing a direction.
         return Lines{"RasterARGB8888ToRGB565Copy: source and destination overlap"};
       }},
      {"quarter turn in place", 2,
       [](uint8_t* a) { return RasterCopyC16Transformation(a, 8, 0, a, 8, 0, 8, 8, 4); },
       [](uint8_t*) {
         return Lines{"RasterCopyC16Transformation: source and destination overlap"};
       }},
      {"stretch in place", 2,
       [](uint8_t* a) { return RasterStretchBltC16(a, 16, 0, 8, 8, a, 16, 0, 16, 16); },
       [](uint8_t*) { return Lines{"RasterStretchBltC16: source and destination overlap"}; }},
  };
  // The alignment fixes what the offsets mean: a + 2 and a + 513 are misaligned by a known amount,
  // while a + 512 and a + 1024 are aligned and far enough from the start not to overlap the small
  // rectangles used.
  alignas(16) static uint8_t arena[4096];
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    // The arena is refilled for every case, so a case that did write cannot make the following
    // ones fail too.
    const auto pattern = randomBytes(sizeof arena, 1);
    std::memcpy(arena, pattern.data(), sizeof arena);
    // A fresh capture per pass, so the lines of one case are not counted for the next.
    qjtest::LogCapture log;
    EXPECT_EQ(c.call(arena), c.expected);
    EXPECT_EQ(std::memcmp(arena, pattern.data(), sizeof arena), 0);
    EXPECT_EQ(levelZero(log), c.lines(arena));
  }
}

// A width or height of zero is a successful no-op for copies, fills and blends, whereas the
// stretch refuses a zero size, since its step is a division by the destination size.
TEST(RasterBlit, EmptyRectanglesWriteNothing) {
  alignas(16) uint8_t a[256];
  std::memset(a, 0x5A, sizeof a);
  qjtest::LogCapture log;
  EXPECT_EQ(RasterCopyC32(a, 8, 0, a + 128, 8, 0, 0, 4), 0);
  EXPECT_EQ(RasterFillC16(a, 8, 0, 4, 0, 1), 0);
  EXPECT_EQ(RasterStretchBltC16(a, 4, 0, 2, 2, a + 128, 4, 0, 0, 0), 3);  // sizes 0 are invalid
  // The pointer is misaligned as well, and a count of zero still returns success.
  EXPECT_EQ(RasterMemsetC32(a + 1, 7, 0), 0);
  EXPECT_EQ(RasterAlphaBlendARGB8888ToRGB565A8Pre(a, 4, 0, a + 128, 4, nullptr, 0, 0, 3), 0);
  // Source and destination areas share the one array, so this covers both of them and the gaps
  // between.
  for (uint8_t b : a) ASSERT_EQ(b, 0x5A);
}

TEST(RasterBlit, TracesAtLevelThree) {
  // The two copy traces carry level 3, so the level is raised before the calls and put back when
  // the test ends.
  LogLevel level(3);
  alignas(16) uint8_t a[256] = {};
  qjtest::LogCapture log;
  RasterCopyC16(a, 4, 0, a + 128, 4, 0, 4, 2);
  RasterCopyC16Transformation(a, 4, 0, a + 128, 4, 0, 4, 4, 2);
  // Orientations run from 0 to 3, so 4 is refused. The null output pointer is passed along with
  // it, which requires the check to come before any write through the pointer.
  RasterGetTransformation(nullptr, 0, 4);
  char copy[128], turn[128];
  // The two spaces after the colon are part of the traced text.
  std::snprintf(copy, sizeof copy, "RasterCopyC16:  src=%p dst=%p size=4x2", static_cast<void*>(a),
                static_cast<void*>(a + 128));
  std::snprintf(turn, sizeof turn,
                "RasterCopyC16Transformation:  src=%p dst=%p size=4x4 transformation=2",
                static_cast<void*>(a), static_cast<void*>(a + 128));
  const auto lines = log.lines();
  // Must be an ASSERT: the next lines index the vector and would read past its end if a trace were
  // absent.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (qjtest::LogLine{3, copy}));
  EXPECT_EQ(lines[1], (qjtest::LogLine{3, turn}));
  EXPECT_EQ(lines[2], (qjtest::LogLine{0, "Bad orientation"}));
}

// ---- Overlap rules against a move through a temporary

struct Placement {
  // Rows and pixel columns inside one shared buffer, not byte offsets; the callers multiply by the
  // pixel size.
  int srcRow, srcx, dstRow, dstx;
};

// Builds 5 x 7 = 35 small shifts around a source at column 5, row 4, including no shift at all.
// The rectangles are 9 x 5, so shifts of up to 3 columns and 2 rows always overlap, in every
// direction a copy has to choose between.
std::vector<Placement> placements() {
  std::vector<Placement> out;
  for (int dr = -2; dr <= 2; ++dr)
    for (int dx = -3; dx <= 3; ++dx) out.push_back({4, 5, 4 + dr, 5 + dx});
  // The source ends at row 4 and the destination starts at row 8, so this one placement has no
  // overlap.
  out.push_back({0, 0, 8, 10});  // far apart
  return out;
}

// Copies a w x h rectangle of N-byte pixels inside one buffer of `stride` pixels per row with
// `routine`, and compares with reading the whole source first, then writing f(pixel).
template <size_t N>
void checkMoves(const char* name,
                const std::function<void(uint8_t* buf, int stride, const Placement&)>& routine,
                const std::function<void(uint8_t* pixel)>& f) {
  // The furthest destination ends at column 19 and row 13, so all placements stay inside 24 x 16
  // and leave a border where stray writes show. The callers repeat the 9 and 5 as literals, so
  // changing w or h means changing them as well.
  const int stride = 24, rows = 16, w = 9, h = 5;
  for (const Placement& p : placements()) {
    SCOPED_TRACE(testing::Message() << name << " src (" << p.srcx << "," << p.srcRow << ") dst ("
                                    << p.dstx << "," << p.dstRow << ")");
    auto buf = randomBytes(static_cast<size_t>(stride) * rows * N, 2);
    auto model = buf;
    std::vector<uint8_t> temp(static_cast<size_t>(w) * h * N);
    // The whole source is read before the model is written, which is what makes the model
    // independent of the walking order.
    for (int r = 0; r < h; ++r)
      std::memcpy(&temp[r * w * N], &buf[((p.srcRow + r) * stride + p.srcx) * N], w * N);
    for (int r = 0; r < h; ++r)
      for (int i = 0; i < w; ++i) {
        uint8_t* px = &model[((p.dstRow + r) * stride + p.dstx + i) * N];
        std::memcpy(px, &temp[(r * w + i) * N], N);
        // The per-pixel change is applied once to the copied pixel. A routine that reads back
        // pixels it has already written would change some of them twice.
        f(px);
      }
    // The routine works in place on the original bytes; the model was built from a separate copy.
    routine(buf.data(), stride, p);
    // A failed ASSERT leaves only this helper, so the checks for the remaining routines still run.
    ASSERT_EQ(buf, model);
  }
}

TEST(RasterBlit, OverlappingCopiesMatchAMoveThroughATemporary) {
  auto none = [](uint8_t*) {};
  checkMoves<1>(
      "RasterCopyC8",
      [](uint8_t* b, int s, const Placement& p) {
        // This family takes the start of a row and a separate pixel offset, so only the row goes
        // into the pointer.
        RasterCopyC8(b + p.srcRow * s, s, p.srcx, b + p.dstRow * s, s, p.dstx, 9, 5);
      },
      none);
  checkMoves<2>(
      "RasterCopyC16",
      [](uint8_t* b, int s, const Placement& p) {
        RasterCopyC16(b + p.srcRow * s * 2, s, p.srcx, b + p.dstRow * s * 2, s, p.dstx, 9, 5);
      },
      none);
  checkMoves<4>(
      "RasterCopyC32",
      [](uint8_t* b, int s, const Placement& p) {
        RasterCopyC32(b + p.srcRow * s * 4, s, p.srcx, b + p.dstRow * s * 4, s, p.dstx, 9, 5);
      },
      none);
  checkMoves<2>(
      "RasterCopyRect16",
      [](uint8_t* b, int s, const Placement& p) {
        // The rectangle copies have no offset argument: the pointer must already be at the first
        // pixel, so the column is added before scaling to bytes.
        RasterCopyRect16(b + (p.srcRow * s + p.srcx) * 2, s, 9, 5, b + (p.dstRow * s + p.dstx) * 2,
                         s);
      },
      none);
  checkMoves<4>(
      "RasterCopyRect32",
      [](uint8_t* b, int s, const Placement& p) {
        RasterCopyRect32(b + (p.srcRow * s + p.srcx) * 4, s, 9, 5, b + (p.dstRow * s + p.dstx) * 4,
                         s);
      },
      none);
  checkMoves<2>(
      "RasterByteSwapCopyC16",
      [](uint8_t* b, int s, const Placement& p) {
        RasterByteSwapCopyC16(b + p.srcRow * s * 2, s, p.srcx, b + p.dstRow * s * 2, s, p.dstx, 9,
                              5);
      },
      [](uint8_t* px) { std::swap(px[0], px[1]); });
  checkMoves<4>(
      "RasterByteSwapCopyC32",
      [](uint8_t* b, int s, const Placement& p) {
        RasterByteSwapCopyC32(b + p.srcRow * s * 4, s, p.srcx, b + p.dstRow * s * 4, s, p.dstx, 9,
                              5);
      },
      [](uint8_t* px) {
        // Swapping the outer and then the inner pair reverses all four bytes, so 11 22 33 44
        // becomes 44 33 22 11.
        std::swap(px[0], px[3]);
        std::swap(px[1], px[2]);
      });
  // A key no pixel of the (random, seed-fixed) buffer has leaves the plain move.
  checkMoves<2>(
      "RasterColourKeyCopyC16",
      [](uint8_t* b, int s, const Placement& p) {
        RasterColourKeyCopyC16(b + p.srcRow * s * 2, s, p.srcx, b + p.dstRow * s * 2, s, p.dstx, 9,
                               5, 0x1234);
      },
      none);
}

// A negative stride means the pointer is at the last row in memory and the walk goes up. The first
// half flips through the source, the second through the destination.
TEST(RasterBlit, RectangleCopiesWalkNegativeStridesUpwards) {
  const int w = 7, h = 4;
  std::vector<uint32_t> src(w * h), dst(w * h, 0);
  // The index sits in the top byte, so all 28 pixels differ and a row taken from the wrong place
  // is noticed.
  for (int i = 0; i < w * h; ++i) src[i] = 0x01000000u * i + 3;
  // With h = 4 the pointer starts at source row 3, so destination row 0 receives row 3 and row 3
  // receives row 0.
  RasterCopyRect32(src.data() + (h - 1) * w, -w, w, h, dst.data(), w);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) ASSERT_EQ(dst[r * w + i], src[(h - 1 - r) * w + i]);
  std::vector<uint16_t> s16(w * h), d16(w * h, 0);
  for (int i = 0; i < w * h; ++i) s16[i] = static_cast<uint16_t>(i * 977);
  RasterCopyRect16(s16.data(), w, w, h, d16.data() + (h - 1) * w, -w);
  for (int r = 0; r < h; ++r)
    for (int i = 0; i < w; ++i) ASSERT_EQ(d16[(h - 1 - r) * w + i], s16[r * w + i]);
}

// ---- Fills, inversions

TEST(RasterBlit, FillsCoverExactlyTheirRectangle) {
  {
    // stride = width: one run of 6 pixels, nothing after it.
    uint16_t p[8] = {0, 0, 0, 0, 0, 0, 0x1111, 0x2222};
    RasterFillC16(p, 3, 0, 3, 2, 0xABCD);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(p[i], 0xABCD);
    EXPECT_EQ(p[6], 0x1111);
    EXPECT_EQ(p[7], 0x2222);
  }
  // Odd pixel starts, odd widths and unaligned bytes: every pixel inside, none outside.
  for (int offset : {0, 1, 2, 3}) {
    // Offsets 1 and 3 give odd addresses, offset 2 one that is even but not a multiple of 4, and
    // an x of 1 moves the start by a further pixel. Together with the widths this covers the
    // lead-in and tail pixels of a fill that works in wider units.
    for (int x : {0, 1}) {
      for (int w : {1, 2, 5, 17, 40}) {
        alignas(16) uint8_t buf[8 * 128 + 16];
        std::memset(buf, 0x77, sizeof buf);
        RasterFillC16(buf + offset, 64, x, w, 3, 0x1357);
        for (int r = 0; r < 8; ++r)
          for (int i = 0; i < 64 && (r * 64 + i) * 2 + offset + 2 <= int(sizeof buf); ++i) {
            uint16_t v;
            // memcpy because the address may be odd, where reading through a uint16_t pointer
            // would be undefined.
            std::memcpy(&v, buf + offset + (r * 64 + i) * 2, 2);
            const bool inside = r < 3 && i >= x && i < x + w;
            ASSERT_EQ(v, inside ? 0x1357 : 0x7777) << offset << " " << x << " " << w;
          }
      }
    }
  }
}

// A misaligned destination is a refusal for the 32-bit copy but only a slower path for the fills,
// which must log a notice and still write every pixel.
TEST(RasterBlit, MisalignedWordFillsTakeTheSlowPathAndStillFill) {
  alignas(16) uint8_t buf[4 * 40 + 8];
  std::memset(buf, 0, sizeof buf);
  qjtest::LogCapture log;
  // Four rows are filled but exactly one notice is expected, so it is reported per call and not
  // per row. Column 0 is left out of the fill and must stay zero.
  EXPECT_EQ(RasterFillC32(buf + 1, 10, 1, 9, 4, 0x11223344u), 0);
  EXPECT_EQ(levelZero(log),
            Lines{"Slow RasterFillC32 has been started due to misalignment of dst pointer"});
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 10; ++i) {
      uint32_t v;
      std::memcpy(&v, buf + 1 + (r * 10 + i) * 4, 4);
      EXPECT_EQ(v, i >= 1 ? 0x11223344u : 0u);
    }
  log.clear();
  // The notice for runs starts between 8 and 9 pixels: 8 say nothing, 9 report once. The captured
  // lines were cleared just before, so the fill's own notice is not counted.
  RasterMemsetC32(buf + 2, 0xCAFEBABEu, 8);  // short runs stay quiet
  EXPECT_TRUE(levelZero(log).empty());
  RasterMemsetC32(buf + 2, 0xCAFEBABEu, 9);
  EXPECT_EQ(levelZero(log),
            Lines{"Slow RasterMemsetC32 has been started due to misalignment of dst pointer"});
  for (int i = 0; i < 9; ++i) {
    uint32_t v;
    std::memcpy(&v, buf + 2 + i * 4, 4);
    EXPECT_EQ(v, 0xCAFEBABEu);
  }
  // One word more than is filled, so an aligned run that goes too far changes words[12].
  uint32_t words[13] = {};
  RasterMemsetC32(words, 0x01020304u, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(words[i], 0x01020304u);
  EXPECT_EQ(words[12], 0u);
}

TEST(RasterBlit, InversionsFlipTheRightBits) {
  std::vector<uint16_t> p(65536);
  for (uint32_t i = 0; i < 65536; ++i) p[i] = static_cast<uint16_t>(i);
  RasterInvertC16(p.data(), 256, 0, 256, 256);
  for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(p[i], static_cast<uint16_t>(~i));
  uint32_t w[2] = {0x12345678u, 0x9ABCDEF0u};
  // The last argument chooses the byte that survives. With 1 it is the top one: 0x345678 becomes
  // 0xCBA987 under an unchanged 0x12. With 0, in the next call, it is the lowest: 0x9ABCDE becomes
  // 0x654321 above an unchanged 0xF0.
  RasterInvertC32(w, 2, 0, 1, 1, 1);
  EXPECT_EQ(w[0], 0x12CBA987u);  // alpha byte kept
  RasterInvertC32(w, 2, 1, 1, 1, 0);
  EXPECT_EQ(w[1], 0x654321F0u);  // low byte kept
}

// Alpha runs from 0 to 256, not 255, so both ends are exact. At 255 the colour is not quite
// reached: its red field is 20, and over a red of 0 the result is (255 * 20) >> 8 = 19.
TEST(RasterBlit, FillBlendOnEvery565Value) {
  const uint16_t colour = 0xA5F3;
  std::vector<uint16_t> p(65536);
  for (uint32_t alpha : {0u, 1u, 77u, 128u, 255u, 256u}) {
    // The blend works in place, so the values are restored for each alpha. Every pixel starts
    // equal to its index, which lets d below serve as both position and old value.
    for (uint32_t i = 0; i < 65536; ++i) p[i] = static_cast<uint16_t>(i);
    RasterFillBlendC16(p.data(), 256, 0, alpha, 256, 256, colour);
    for (uint32_t d = 0; d < 65536; ++d) {
      // The weights add up to 256 and each field is mixed on its own, so the sum cannot carry into
      // the neighbouring field.
      auto mix = [&](uint32_t c, uint32_t v) { return (alpha * c + (256 - alpha) * v) >> 8; };
      const uint32_t want = mix(colour >> 11, d >> 11) << 11 |
                            mix((colour >> 5) & 63, (d >> 5) & 63) << 5 | mix(colour & 31, d & 31);
      ASSERT_EQ(p[d], want) << alpha << " " << d;
      if (alpha == 0) {
        ASSERT_EQ(p[d], d);
      }
      if (alpha == 256) {
        ASSERT_EQ(p[d], colour);
      }
    }
  }
  // Alpha 128: (colour + dst) >> 1 per field.
  uint16_t one = 0x0841;                              // 1, 2, 1
  RasterFillBlendC16(&one, 1, 0, 128, 1, 1, 0x18C3);  // 3, 6, 3
  EXPECT_EQ(one, (2 << 11) | (4 << 5) | 2);
}

// ---- Conversions over every 16-bit value

uint32_t rep5(uint32_t v) { return (v << 3) | (v >> 2); }
// Fills the freed low bits with the top ones, as rep5 does for five bits, so the full range is
// reached: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
uint32_t rep6(uint32_t v) { return (v << 2) | (v >> 4); }

TEST(RasterBlit, ConversionsFrom565OverEveryValue) {
  std::vector<uint16_t> src(65536);
  for (uint32_t i = 0; i < 65536; ++i) src[i] = static_cast<uint16_t>(i);
  std::vector<uint32_t> out(65536);
  // This conversion only shifts and leaves the low bits zero, so a red of 31 becomes 248 and not
  // the 255 that rep5 would give. The last argument becomes the top byte of each pixel.
  ASSERT_EQ(Raster565To888Copy(src.data(), 256, 0, out.data(), 256, 0, 256, 256, 0x80), 0);
  for (uint32_t p = 0; p < 65536; ++p)
    ASSERT_EQ(out[p], 0x80000000u | (p >> 11) << 19 | ((p >> 5) & 63) << 10 | (p & 31) << 3);

  std::vector<uint16_t> swapped(65536);
  RasterByteSwapCopyC16(src.data(), 256, 0, swapped.data(), 256, 0, 256, 256);
  for (uint32_t p = 0; p < 65536; ++p) ASSERT_EQ(swapped[p], ((p & 0xFF) << 8) | (p >> 8));

  // RGB565 + A8 to both 32-bit orders, straight and premultiplied, with the planes that
  // matter: 0 (no division), 1, 128 (clamping), 200, 255, and none at all.
  std::vector<uint8_t> plane(65536);
  // -1 means no plane: a null pointer is passed and every pixel counts as opaque.
  for (int a : {0, 1, 128, 200, 255, -1}) {
    std::fill(plane.begin(), plane.end(), static_cast<uint8_t>(a));
    const uint8_t* pl = a < 0 ? nullptr : plane.data();
    const uint32_t A = a < 0 ? 255 : static_cast<uint32_t>(a);
    std::vector<uint32_t> argbPre(65536), argb(65536), rgbaPre(65536), rgba(65536);
    RasterRGB565A8PreToARGB8888Copy(src.data(), 256, pl, 256, argbPre.data(), 256, 256, 256);
    RasterRGB565A8ToARGB8888Copy(src.data(), 256, pl, 256, argb.data(), 256, 256, 256);
    RasterRGB565A8PreToRGBA8888Copy(src.data(), 256, pl, 256, rgbaPre.data(), 256, 256, 256);
    RasterRGB565A8ToRGBA8888Copy(src.data(), 256, pl, 256, rgba.data(), 256, 256, 256);
    for (uint32_t p = 0; p < 65536; ++p) {
      uint32_t R = rep5(p >> 11), G = rep6((p >> 5) & 63), B = rep5(p & 31);
      ASSERT_EQ(argb[p], A << 24 | R << 16 | G << 8 | B) << a << " " << p;
      ASSERT_EQ(rgba[p], R << 24 | G << 16 | B << 8 | A) << a << " " << p;
      // Zero is left out because it cannot be a divisor, and 255 because dividing by it changes
      // nothing. For alpha 200 a red field of 16 expands to 132 and becomes 132 * 255 / 200 = 168.
      if (A > 0 && A < 255) {
        R = std::min(255u, R * 255 / A), G = std::min(255u, G * 255 / A),
        B = std::min(255u, B * 255 / A);
      }
      ASSERT_EQ(argbPre[p], A << 24 | R << 16 | G << 8 | B) << a << " " << p;
      ASSERT_EQ(rgbaPre[p], R << 24 | G << 16 | B << 8 | A) << a << " " << p;
    }
  }
  // The case from the rule: plane 128 and red 31 (255) un-premultiplies to 255, not 510.
  uint16_t red = 0xF800;
  uint8_t half = 128;
  uint32_t word = 0;
  RasterRGB565A8PreToARGB8888Copy(&red, 1, &half, 1, &word, 1, 1, 1);
  EXPECT_EQ(word, 0x80FF0000u);
}

// The same conversions on ragged rectangles: rows that are not a multiple of eight pixels, odd
// source offsets, wider strides (whose padding must stay untouched) and planes that mix 0, 255
// and in-between alphas inside one group of eight, so every way through a row is taken.
TEST(RasterBlit, ConversionsFrom565OnRaggedRowsAndMixedPlanes) {
  using Fn =
      int (*)(const void*, int32_t, const uint8_t*, int32_t, void*, int32_t, int32_t, int32_t);
  struct Case {
    Fn fn;
    bool pre, rgba;
  } cases[] = {{RasterRGB565A8PreToARGB8888Copy, true, false},
               {RasterRGB565A8ToARGB8888Copy, false, false},
               {RasterRGB565A8PreToRGBA8888Copy, true, true},
               {RasterRGB565A8ToRGBA8888Copy, false, true}};
  std::mt19937 rng(11);
  // The order matters: with mixed at 0 the plane takes only the first two entries, alternating
  // fully transparent and fully opaque, and with mixed at 1 it draws from all five.
  const uint8_t alphas[] = {0, 255, 1, 128, 254};
  for (const Case& c : cases) {
    for (int width : {1, 7, 8, 9, 16, 23}) {
      for (bool withPlane : {false, true}) {
        for (int mixed : {0, 1}) {
          // Three different paddings, so a routine that uses one stride in place of another reads
          // or writes at the wrong position and fails.
          const int height = 3, srcStride = width + 3, planeStride = width + 5,
                    dstStride = width + 2;
          // The extra element makes room for starting one pixel in.
          std::vector<uint16_t> src(static_cast<size_t>(srcStride) * height + 1);
          for (auto& v : src) v = static_cast<uint16_t>(rng());
          std::vector<uint8_t> plane(static_cast<size_t>(planeStride) * height);
          for (size_t i = 0; i < plane.size(); ++i)
            plane[i] = mixed ? alphas[rng() % 5] : alphas[i % 2];
          // The fill value marks padding; any column at or beyond width must still hold it
          // afterwards.
          std::vector<uint32_t> dst(static_cast<size_t>(dstStride) * height, 0xDEADBEEF);
          // Start one pixel in, so the 16-bit rows are not 4-byte aligned.
          const uint16_t* s0 = src.data() + 1;
          const uint8_t* pl = withPlane ? plane.data() : nullptr;
          ASSERT_EQ(c.fn(s0, srcStride, pl, planeStride, dst.data(), dstStride, width, height), 0);
          for (int y = 0; y < height; ++y) {
            for (int x = 0; x < dstStride; ++x) {
              const uint32_t got = dst[static_cast<size_t>(y) * dstStride + x];
              if (x >= width) {
                ASSERT_EQ(got, 0xDEADBEEFu) << width << " " << y << " " << x;
                continue;
              }
              const uint32_t p = s0[y * srcStride + x];
              const uint32_t A = pl ? pl[y * planeStride + x] : 255;
              uint32_t R = rep5(p >> 11), G = rep6((p >> 5) & 63), B = rep5(p & 31);
              // The colours are random and not limited by the alpha, so the clamp to 255 is
              // reached often here.
              if (c.pre && A > 0 && A < 255) {
                R = std::min(255u, R * 255 / A), G = std::min(255u, G * 255 / A),
                B = std::min(255u, B * 255 / A);
              }
              const uint32_t want =
                  c.rgba ? (R << 24 | G << 16 | B << 8 | A) : (A << 24 | R << 16 | G << 8 | B);
              ASSERT_EQ(got, want) << c.pre << c.rgba << " w" << width << " plane" << withPlane
                                   << " mixed" << mixed << " at " << x << "," << y;
            }
          }
        }
      }
    }
  }
}

// Narrowing drops the low bits without rounding. The plane variant must give the same colours as
// the plain copy and put the top byte of each pixel in the plane.
TEST(RasterBlit, ConversionsTo565TruncateAndSplitAlpha) {
  const int w = 64, h = 4;
  std::mt19937 rng(3);
  std::vector<uint32_t> src(w * h);
  for (auto& p : src) p = rng();
  std::vector<uint16_t> argb(w * h), rgba(w * h), a8c(w * h);
  std::vector<uint8_t> plane(w * h);
  RasterARGB8888ToRGB565Copy(src.data(), w, 0, argb.data(), w, 0, w, h);
  RasterRGBA8888ToRGB565Copy(src.data(), w, 0, rgba.data(), w, 0, w, h);
  RasterARGB8888ToRGB565A8Copy(src.data(), w, 0, a8c.data(), w, 0, plane.data(), w, 0, w, h);
  for (int i = 0; i < w * h; ++i) {
    const uint32_t p = src[i];
    // Each shift is the start of the byte plus the bits dropped: red 16 + 3 = 19, green 8 + 2 =
    // 10, blue 0 + 3.
    EXPECT_EQ(argb[i], ((p >> 19) & 31) << 11 | ((p >> 10) & 63) << 5 | ((p >> 3) & 31));
    // In this order each colour sits one byte higher, so the shifts are 8 more: 27, 18 and 11.
    EXPECT_EQ(rgba[i], ((p >> 27) & 31) << 11 | ((p >> 18) & 63) << 5 | ((p >> 11) & 31));
    EXPECT_EQ(a8c[i], argb[i]);
    EXPECT_EQ(plane[i], p >> 24);
  }
}

// ---- Masks

TEST(RasterBlit, MaskedCopyTakesBitsLeastSignificantFirst) {
  const int w = 40, h = 2;
  std::vector<uint16_t> src(w * h), dst(w * h, 0);
  // Source values start at 1, so a 0 in the destination can only mean a pixel the mask left alone.
  for (int i = 0; i < w * h; ++i) src[i] = static_cast<uint16_t>(i + 1);
  // Row 0 mask words {0x80000001, 0x5}; row 1 inverted by the invert word.
  const uint32_t mask[4] = {0x80000001u, 0x5u, 0x0u, 0x0u};
  const int first = 31;  // column 0 uses bit 31 of word 0, column 1 bit 0 of word 1
  // The mask stride counts 32-bit words and the first bit may be anywhere in a word. Column 39
  // uses bit 31 + 39 = 70, so the single row reads on into the third word, which is zero.
  RasterMaskedCopyC16(src.data(), w, 0, dst.data(), w, 0, mask, 2, first, w, 1, 0);
  for (int k = 0; k < w; ++k) {
    const int b = first + k;
    const bool on = (mask[b / 32] >> (b % 32)) & 1;
    EXPECT_EQ(dst[k], on ? src[k] : 0) << k;
  }
  EXPECT_EQ(dst[0], src[0]);
  // Word 1 is 5, bits 0 and 2, so columns 1 and 3 are copied and column 2 is not.
  EXPECT_EQ(dst[1], src[1]);
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(dst[3], src[3]);
  // Both mask words are zero and the invert word turns every bit on, so the source is copied
  // throughout.
  RasterMaskedCopyC16(src.data() + w, w, 0, dst.data() + w, w, 0, mask + 2, 2, 0, w, 1,
                      0xFFFFFFFFu);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(dst[w + k], src[w + k]);

  std::vector<uint16_t> keyed(w * h, 9);
  // The other source values lie between 1 and 80, so the key occurs only at column 5, which must
  // keep the 9 already there.
  src[5] = 0xF81F;
  RasterColourKeyCopyC16(src.data(), w, 0, keyed.data(), w, 0, w, 1, 0xF81F);
  for (int k = 0; k < w; ++k) EXPECT_EQ(keyed[k], k == 5 ? 9 : src[k]);
}

// Mixes a over b with a weight out of 16 per field. A weight of 0 returns b exactly, but coverage
// stops at 15, so a is never fully reached: 31 over 0 gives (31 * 15) >> 4 = 29.
uint16_t mix16(uint32_t a, uint32_t b, uint32_t kr, uint32_t kg, uint32_t kb) {
  return static_cast<uint16_t>((((a >> 11) * kr + (b >> 11) * (16 - kr)) >> 4) << 11 |
                               ((((a >> 5) & 63) * kg + ((b >> 5) & 63) * (16 - kg)) >> 4) << 5 |
                               (((a & 31) * kb + (b & 31) * (16 - kb)) >> 4));
}

TEST(RasterBlit, CoverageBlendsOverEveryDestinationValue) {
  const uint16_t colour = 0xF00F;
  // Row r of the 65536-pixel block is 256 destinations; fields cycle 0..15 along the row.
  std::vector<uint32_t> mask(32 * 256);
  for (int r = 0; r < 256; ++r)
    for (int wd = 0; wd < 32; ++wd) mask[r * 32 + wd] = 0x76543210u ^ (wd & 1 ? 0x88888888u : 0);
  for (uint32_t invert : {0u, 0xF0F0F0F0u}) {
    // The source is one constant colour, so the blend from a source and the blend from a fixed
    // colour must agree on every pixel.
    std::vector<uint16_t> dst(65536), viaSrc(65536), src(65536, colour);
    for (uint32_t i = 0; i < 65536; ++i) dst[i] = viaSrc[i] = static_cast<uint16_t>(i);
    RasterBlendColourMask4C16(dst.data(), 256, 0, mask.data(), 32, 0, 256, 256, colour, invert);
    RasterBlendMask4C16(src.data(), 256, 0, viaSrc.data(), 256, 0, mask.data(), 32, 0, 256, 256,
                        invert);
    // d is both position and old value. For d = 265 the row is 1 and the column 9, so word 1,
    // 0xFEDCBA98, is used; its second nibble gives 9, and the invert word 0xF0F0F0F0 turns that
    // into 6.
    for (uint32_t d = 0; d < 65536; ++d) {
      const uint32_t f = d % 256;
      const uint32_t k = ((mask[(d / 256) * 32 + f / 8] ^ invert) >> (f % 8 * 4)) & 15;
      ASSERT_EQ(dst[d], mix16(colour, d, k, k, k)) << d;
      ASSERT_EQ(viaSrc[d], dst[d]) << d;
    }
  }
  // One half-word per pixel, blue 0-3, green 4-7, red 8-11; first half-word 1 starts high.
  const uint32_t m444[2] = {0x0000F000u | 0x0ABCu << 16, 0x00000321u};
  uint16_t px[2] = {0x1234, 0xFFFF};
  RasterBlendColourMask444C16(px, 2, 0, m444, 2, 1, 2, 1, 0x8410, 0);
  EXPECT_EQ(px[0], mix16(0x8410, 0x1234, 0xA, 0xB, 0xC));
  EXPECT_EQ(px[1], mix16(0x8410, 0xFFFF, 3, 2, 1));
}

TEST(RasterBlit, OneBitExpansionStraightAndTransposed) {
  const int w = 11, h = 5;
  // Sixteen rows of 8 bytes. The straight calls need 5 rows, but the transposed one takes a mask
  // row per destination column and so reads 11.
  const auto mask = randomBytes(8 * 16, 4);
  const int first = 3;
  std::vector<uint16_t> d16(w * h);
  std::vector<uint32_t> d32(w * h), t32(w * h);
  RasterExpandMask1ToC16(mask.data(), 8, first, d16.data(), w, 0, w, h, 0xFFFF, 0x0001, 0);
  RasterExpandMask1ToC32(mask.data(), 8, first, d32.data(), w, 0, w, h, 0xAAu, 0xBBu, 0);
  RasterExpandMask1ToC32(mask.data(), 8, first, t32.data(), w, 0, w, h, 0xAAu, 0xBBu, 1);
  // Bits count from the least significant end, and the start offset carries over byte edges: with
  // first = 3, column 5 is bit 0 of the second byte.
  auto bit = [&](int row, int k) {
    return (mask[row * 8 + (first + k) / 8] >> ((first + k) % 8)) & 1;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(d16[y * w + x], bit(y, x) ? 0xFFFF : 0x0001);
      EXPECT_EQ(d32[y * w + x], bit(y, x) ? 0xAAu : 0xBBu);
      EXPECT_EQ(t32[y * w + x], bit(x, y) ? 0xAAu : 0xBBu);  // mask row x is column x
    }
}

// Row r of the planes collects bit r of each item. For item 10 and row 9 that is bit 1 of item
// byte 10 * 3 + 1 = 31, stored in plane byte 9 * 4 + 1 = 37 at bit 2.
TEST(RasterBlit, BitPlanesTransposeItemBytes) {
  const int count = 21, step = 3, rows = 13, planeStride = 4;
  const auto items = randomBytes(count * step, 5);
  // A non-zero fill shows that the unused bits, 21 to 31 of each row, are cleared rather than left
  // as they were.
  std::vector<uint8_t> planes(rows * planeStride, 0xEE);
  RasterPackBitPlanes(items.data(), step, planes.data(), planeStride, count, rows);
  for (int row = 0; row < rows; ++row)
    for (int i = 0; i < planeStride * 8; ++i) {
      const bool want = i < count && ((items[i * step + row / 8] >> (row % 8)) & 1);
      EXPECT_EQ((planes[row * planeStride + i / 8] >> (i % 8)) & 1, want ? 1 : 0)
          << row << " " << i;
    }
}

// ---- Transformed copies

TEST(RasterBlit, TransformationTable) {
  // The code depends only on (to - from) modulo 4: a difference of 0 gives 0, 1 gives 4, 2 gives 2
  // and 3 gives 1. From 3 to 0 the difference is 1, hence 4.
  const int want[4][4] = {{0, 4, 2, 1}, {1, 0, 4, 2}, {2, 1, 0, 4}, {4, 2, 1, 0}};
  for (int from = 0; from < 4; ++from)
    for (int to = 0; to < 4; ++to) {
      int32_t out = -1;
      // Success is 1 and refusal 0 here, the opposite sense to the copies, which return 0 on
      // success.
      EXPECT_EQ(RasterGetTransformation(&out, from, to), 1);
      EXPECT_EQ(out, want[from][to]);
    }
  qjtest::LogCapture log;
  // A refused request must leave the output as it was, so 77 has to survive both calls.
  int32_t out = 77;
  EXPECT_EQ(RasterGetTransformation(&out, 0, 4), 0);
  EXPECT_EQ(RasterGetTransformation(&out, -1, 0), 0);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(levelZero(log), (Lines{"Bad orientation", "Bad orientation"}));
}

// Checks one pixel size for all four codes by moving each source pixel through the coordinate map
// into a model. The destination starts with random bytes that the model shares, so the columns
// left of dx and the padding on the right must come through unchanged.
template <size_t N>
void checkTransformations(
    const std::function<int(const void*, int, int, void*, int, int, int, int, int)>& routine) {
  // Tile-crossing sizes, offsets on both sides, destination wider than needed.
  for (auto [w, h] : {std::pair{37, 21}, std::pair{1, 70}, std::pair{70, 1}, std::pair{64, 64}}) {
    for (int code : {0, 1, 2, 4}) {
      SCOPED_TRACE(testing::Message() << N << "-byte code " << code << " " << w << "x" << h);
      const int sx = 3, dx = 2, ss = w + 5;
      // Codes 1 and 4 are quarter turns, so the sides swap; 2 is a half turn and 0 a plain copy,
      // which keep the shape.
      const int dw = code == 1 || code == 4 ? h : w, dh = code == 1 || code == 4 ? w : h;
      const int ds = dw + dx + 4;
      const auto src = randomBytes(static_cast<size_t>(ss) * h * N, 6);
      auto dst = randomBytes(static_cast<size_t>(ds) * dh * N, 7);
      auto model = dst;
      for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
          // For 37 x 21 the source pixel at 0,0 goes to column 0, row 36 with code 1, to column
          // 36, row 20 with code 2, and to column 20, row 0 with code 4.
          int x = i, y = j;
          if (code == 1) x = j, y = w - 1 - i;
          if (code == 2) x = w - 1 - i, y = h - 1 - j;
          if (code == 4) x = h - 1 - j, y = i;
          std::memcpy(&model[(y * ds + dx + x) * N], &src[(j * ss + sx + i) * N], N);
        }
      ASSERT_EQ(routine(src.data(), ss, sx, dst.data(), ds, dx, w, h, code), 0);
      ASSERT_EQ(dst, model);
    }
  }
}

TEST(RasterBlit, TransformedCopiesFollowTheirCoordinateMaps) {
  checkTransformations<1>(RasterCopyC8Transformation);
  checkTransformations<2>(RasterCopyC16Transformation);
  checkTransformations<4>(RasterCopyC32Transformation);
}

// ---- RGB565 stretch

std::vector<uint16_t> stretchReference(const std::vector<uint16_t>& src, int ss, int sw, int sh,
                                       int ds, int dw, int dh) {
  std::vector<uint16_t> out(static_cast<size_t>(ds) * dh, 0);
  // Steps are 16.16 fixed point and round down: 13 pixels onto 40 give 851968 / 40 = 21299.
  // Rounding down keeps the last position from passing the end of the source.
  const uint32_t sx = (static_cast<uint32_t>(sw) << 16) / dw,
                 sy = (static_cast<uint32_t>(sh) << 16) / dh;
  for (int y = 0; y < dh; ++y) {
    // The upper half is the source row and the lower half the distance towards the next one.
    // Multiplying by y instead of adding up steps gives the same value for each row independently.
    const uint32_t fy = sy * y, r = fy >> 16, v = fy & 0xFFFF;
    // From the last row on, both neighbours are that row, which also covers a source one row high.
    // Columns are clamped likewise.
    const uint32_t r0 = r >= uint32_t(sh - 1) ? sh - 1 : r,
                   r1 = r >= uint32_t(sh - 1) ? sh - 1 : r + 1;
    for (int x = 0; x < dw; ++x) {
      const uint32_t fx = sx * x, c = fx >> 16, u = fx & 0xFFFF;
      const uint32_t c0 = c >= uint32_t(sw - 1) ? sw - 1 : c,
                     c1 = c >= uint32_t(sw - 1) ? sw - 1 : c + 1;
      const uint32_t p[4] = {src[r0 * ss + c0], src[r0 * ss + c1], src[r1 * ss + c0],
                             src[r1 * ss + c1]};
      // The largest product is 0xFFFF * 0xFFFF = 0xFFFE0001, so adding the rounding half still
      // fits 32 bits. A sample exactly on a pixel therefore weighs 65534, not 65536.
      const uint32_t wt[4] = {((0xFFFF - v) * (0xFFFF - u) + 0x8000) >> 16,
                              ((0xFFFF - v) * u + 0x8000) >> 16, (v * (0xFFFF - u) + 0x8000) >> 16,
                              (v * u + 0x8000) >> 16};
      uint32_t ch[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        ch[0] += rep5(p[k] >> 11) * wt[k];
        ch[1] += rep6((p[k] >> 5) & 63) * wt[k];
        ch[2] += rep5(p[k] & 31) * wt[k];
      }
      // Rounding here makes up for weights slightly below one: 255 * 65534 + 0x8000, shifted right
      // by 16, is still 255. The narrowing to 565 that follows truncates.
      for (auto& c8 : ch) c8 = ((c8 + 0x8000) >> 16) & 0xFF;
      out[y * ds + x] = static_cast<uint16_t>((ch[0] >> 3) << 11 | (ch[1] >> 2) << 5 | ch[2] >> 3);
    }
  }
  return out;
}

TEST(RasterBlit, Rgb565StretchFollowsItsBilinearRule) {
  struct Size {
    int sw, sh, dw, dh;
  };
  // Covers enlarging, shrinking, shrinking one side while enlarging the other, a single source
  // pixel, and equal sizes.
  const Size sizes[] = {{2, 1, 4, 1}, {13, 7, 40, 21}, {40, 21, 13, 7},
                        {5, 9, 9, 5}, {1, 1, 3, 3},    {17, 3, 17, 3}};
  std::mt19937 rng(8);
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
    const int ss = s.sw + 3, ds = s.dw + 2;
    std::vector<uint16_t> src(ss * s.sh);
    for (auto& p : src) p = static_cast<uint16_t>(rng());
    // The reference also starts from zeros, so the two padding columns are compared along with the
    // pixels.
    std::vector<uint16_t> dst(ds * s.dh, 0);
    ASSERT_EQ(RasterStretchBltC16(src.data(), ss, 0, s.sw, s.sh, dst.data(), ds, 0, s.dw, s.dh), 0);
    ASSERT_EQ(dst, stretchReference(src, ss, s.sw, s.sh, ds, s.dw, s.dh));
  }
  // 2x1 to 4x1: step one half; the last two pixels repeat the right source pixel's neighbourhood.
  const uint16_t two[2] = {0x0000, 0xFFFF};
  uint16_t four[4];
  // The step is 0x8000. Pixel 2 lands on column 1 exactly; pixel 3 lies halfway beyond it, but
  // both neighbours are clamped to column 1, so the weights 32767 and 32768 apply to the same
  // white and it stays 0xFFFF.
  RasterStretchBltC16(two, 2, 0, 2, 1, four, 4, 0, 4, 1);
  EXPECT_EQ(four[0], 0x0000);
  EXPECT_EQ(four[2], 0xFFFF);
  EXPECT_EQ(four[3], 0xFFFF);
}

// ---- RGB565 + A8 blends

struct Dither {
  // The starting words have to equal those of the routine's own generator, because the reference
  // tracks it from its first use.
  uint32_t z = 0x2B15, w = 0x34A5;
};

// The blend rule for one call; with `dither` the RGBA order and the carry narrowing, advancing
// the given generator copy once per row.
void blendReference(const std::vector<uint32_t>& src, int ss, bool flip, std::vector<uint16_t>& dst,
                    int ds, std::vector<uint8_t>* plane, int ps, int w, int h, Dither* dither) {
  // Carries start at zero on every call and then run across row ends; only the generator outlives
  // the call.
  uint32_t cr = 0, cg = 0, cb = 0;
  for (int row = 0; row < h; ++row) {
    // Flipping turns over the source alone; the destination and the plane are still walked from
    // the top.
    const int sr = flip ? h - 1 - row : row;
    for (int i = 0; i < w; ++i) {
      const uint32_t p = src[sr * ss + i];
      uint32_t a, R, G, B;
      if (dither)
        a = p & 255, R = p >> 24, G = (p >> 16) & 255, B = (p >> 8) & 255;
      else
        a = p >> 24, R = (p >> 16) & 255, G = (p >> 8) & 255, B = p & 255;
      // A transparent pixel changes neither colour nor plane, and passes the carry on as it is.
      if (a == 0) continue;
      uint16_t& d = dst[row * ds + i];
      uint8_t* pa = plane ? &(*plane)[row * ps + i] : nullptr;
      // An opaque source, or a destination whose plane byte is 0, takes the source colour without
      // reading what was there.
      if (!(a == 255 || (pa && *pa == 0))) {
        // The source is already premultiplied, so only the destination is scaled. With a = 128, R
        // = 100 and a red field of 31 the result is 100 + ((248 * 127) >> 8) = 223. As R is at
        // most a, the sum stays within a byte.
        R += (((d >> 11) << 3) * (255 - a)) >> 8;
        G += ((((d >> 5) & 63) << 2) * (255 - a)) >> 8;
        B += (((d & 31) << 3) * (255 - a)) >> 8;
      }
      if (dither) {
        // The carry can lift the sum above 255, which has to saturate; without that the field
        // would spill into its neighbour.
        const uint32_t r5 = R + cr > 255 ? 31 : (R + cr) >> 3;
        const uint32_t g6 = G + cg > 255 ? 63 : (G + cg) >> 2;
        const uint32_t b5 = B + cb > 255 ? 31 : (B + cb) >> 3;
        // The bits lost in narrowing become the next pixel's carry, so this has to follow the
        // three lines that use the old carries.
        cg = (cg + G) & 3, cb = (cb + B) & 7, cr = (cr + R) & 7;
        d = static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
      } else {
        d = static_cast<uint16_t>((R >> 3) << 11 | (G >> 2) << 5 | (B >> 3));
      }
      if (pa) {
        // Otherwise coverage accumulates: a = 128 over 100 gives 128 + ((100 * 127) >> 8) = 177. A
        // byte of 255 is kept as it is, since the same formula would lower it to 254.
        if (a == 255 || *pa == 0)
          *pa = static_cast<uint8_t>(a);
        else if (*pa != 255)
          *pa = static_cast<uint8_t>(a + ((*pa * (255 - a)) >> 8));
      }
    }
    if (dither) {
      // The red carry uses the word from before the step and the other two use the new mix, so the
      // old value has to be saved first.
      const uint32_t w0 = dither->w;
      // Two multiply-with-carry steps, relying on unsigned 32-bit wrap-around. They run once per
      // row, after the last row too and whatever the pixels hold, so the next call starts h steps
      // further on.
      dither->z = 36969 * (dither->z & 0xFFFF) + (dither->z >> 16);
      dither->w = 18000 * (dither->w & 0xFFFF) + (dither->w >> 16);
      const uint32_t mix = dither->w + (dither->z << 16);
      // The masks keep the carries within 0 to 3 for green and 0 to 7 for red and blue, the
      // amounts that narrowing can leave behind.
      cg ^= (mix >> 8) & 3, cb ^= (mix >> 16) & 7, cr ^= (w0 >> 16) & 7;
    }
  }
}

// About a quarter of the pixels are fully transparent and a quarter opaque, so the special cases
// come up often. Taking each colour modulo a + 1 keeps it at or below its alpha, which the blend
// needs to stay within a byte.
std::vector<uint32_t> premultipliedPixels(int n, uint32_t seed, bool rgba) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> v(n);
  for (auto& p : v) {
    const uint32_t pick = rng() % 4;
    const uint32_t a = pick == 0 ? 0 : pick == 1 ? 255 : rng() & 255;
    const uint32_t r = rng() % (a + 1), g = rng() % (a + 1), b = rng() % (a + 1);
    p = rgba ? (r << 24 | g << 16 | b << 8 | a) : (a << 24 | r << 16 | g << 8 | b);
  }
  return v;
}

TEST(RasterBlit, PremultipliedBlendInto565WithAndWithoutAPlane) {
  // All three strides differ from each other and from the width, so mixing them up shows.
  const int w = 29, h = 6, ss = 31, ds = 30, ps = 33;
  const auto src = premultipliedPixels(ss * h, 9, false);
  std::mt19937 rng(10);
  std::vector<uint16_t> dst0(ds * h);
  for (auto& p : dst0) p = static_cast<uint16_t>(rng());
  std::vector<uint8_t> plane0(ps * h);
  for (auto& p : plane0) {
    const uint32_t pick = rng() % 4;
    p = static_cast<uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : rng());
  }
  for (bool flip : {false, true}) {
    for (bool withPlane : {false, true}) {
      SCOPED_TRACE(testing::Message() << "flip " << flip << " plane " << withPlane);
      // Fresh copies for each combination, because the blend updates both the colours and the
      // plane in place.
      auto dst = dst0, want = dst0;
      auto plane = plane0, wantPlane = plane0;
      ASSERT_EQ(RasterAlphaBlendARGB8888ToRGB565A8Pre(src.data(), ss, flip, dst.data(), ds,
                                                      withPlane ? plane.data() : nullptr, ps, w, h),
                0);
      blendReference(src, ss, flip, want, ds, withPlane ? &wantPlane : nullptr, ps, w, h, nullptr);
      EXPECT_EQ(dst, want);
      // Without a plane both copies stay as they were, so this also shows that the routine did not
      // touch it.
      EXPECT_EQ(plane, wantPlane);
    }
  }
}

// One generator copy is handed through all four calls without a reset, so an extra or absent step
// in any row makes later rows differ. An accepted dithered blend that ran earlier in the same
// process would put the two out of step.
TEST(RasterBlit, DitheredBlendCarriesErrorAndAdvancesTheSharedGenerator) {
  // The only test that runs the dithered blend: the generator starts from its initial words and
  // the reference follows it through several calls.
  Dither gen;
  const int w = 23, h = 5, ss = 24, ds = 25, ps = 26;
  std::mt19937 rng(11);
  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    const auto src = premultipliedPixels(ss * h, 12 + call, true);
    std::vector<uint16_t> dst(ds * h);
    for (auto& p : dst) p = static_cast<uint16_t>(rng());
    std::vector<uint8_t> plane(ps * h);
    // At least a third of the plane is zero, so the path that replaces the destination is well
    // represented.
    for (auto& p : plane) p = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
    auto want = dst;
    auto wantPlane = plane;
    // Calls 1 and 3 use the plane and call 2 flips the source, so both options are exercised while
    // the generator moves on.
    const bool withPlane = call % 2 == 1;
    ASSERT_EQ(
        RasterAlphaBlendRGBA8888ToRGB565A8PreDither(src.data(), ss, call == 2, dst.data(), ds,
                                                    withPlane ? plane.data() : nullptr, ps, w, h),
        0);
    blendReference(src, ss, call == 2, want, ds, withPlane ? &wantPlane : nullptr, ps, w, h, &gen);
    EXPECT_EQ(dst, want);
    EXPECT_EQ(plane, wantPlane);
  }
  // Opaque grey 0x84 with no dither carry would truncate to 0x10 everywhere; the carry makes
  // some pixels round up and the row mean stays close to 0x84 >> 3 = 16.5.
  std::vector<uint32_t> grey(64, 0x848484FFu);
  std::vector<uint16_t> out(64);
  RasterAlphaBlendRGBA8888ToRGB565A8PreDither(grey.data(), 64, 0, out.data(), 64, nullptr, 0, 64,
                                              1);
  // By the rule in blendReference, 132 gives 16 and leaves 4, then 132 + 4 = 136 gives 17 and
  // leaves 0. The values alternate, so 32 of the 64 pixels round up, midway between the two
  // bounds.
  int ups = 0;
  for (uint16_t p : out) ups += (p >> 11) == 17;
  EXPECT_GT(ups, 16);
  EXPECT_LT(ups, 48);
}

}  // namespace
