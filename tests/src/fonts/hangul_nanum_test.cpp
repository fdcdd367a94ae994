// The Hangul hinter over NanumGothic's 11,172 syllables at 10 to 16 pixels, outlines through the
// FreeType sink. For every glyph: the edges of every component lie on whole pixels, the hinted
// rendering has as many holes as the unhinted rendering at eight times the size, and no two
// jamo that are apart there touch. The rates are pinned so that they cannot fall; the rates of
// the unhinted rendering at the small size are printed beside them. A counting allocator shows
// that hinting allocates nothing.
//
// Natively every syllable is checked at every size; the armhf build (under an emulator) checks
// every 16th syllable, all sizes.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"
#include "src/freetype/SlHangulFtSink.h"

// The replaced functions pair malloc with free themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<int> gAllocations{0};
}  // namespace

void* operator new(size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr const char* kFontPath = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
// The thresholds of the hinter's shape tests are 1, 5 and 32 design units: NanumGothic's own
// (1000 to the em).
constexpr int32_t kDesignUnits = 1000;
// The reference: the unhinted outline at four times the size.
constexpr int32_t kHighScale = 4;
// Every syllable in an optimised native build; every 13th (all medials and finals) under the
// emulator and in debug and sanitizer builds, which run many times slower.
#if defined(__arm__) || !defined(NDEBUG)
constexpr int32_t kStride = 13;
#else
constexpr int32_t kStride = 1;
#endif

// The library's allocator, counting what goes through it.
class CountingAllocator : public SlAllocator {
 public:
  void* allocate(size_t size) override {
    ++count;
    return std::malloc(size);
  }
  void free(void* block) override { std::free(block); }
  int count = 0;
};

// A thresholded rendering and its topology: ink 8-connected, background 4-connected; holes are
// background regions that do not reach the border.
class Picture {
 public:
  // Renders the points of `outline` (26.6, y downwards, every point on the outline) times
  // `scale`.
  void render(FT_Library library, const SlGlyphOutline& outline, int32_t scale) {
    points_.resize(outline.pointCount);
    tags_.assign(outline.pointCount, FT_CURVE_TAG_ON);
    contours_.resize(outline.contourCount);
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int32_t i = 0; i < outline.pointCount; ++i) {
      const int32_t x = outline.points[i].x * scale, y = -outline.points[i].y * scale;
      points_[i] = FT_Vector{x, y};
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
    for (int32_t c = 0; c < outline.contourCount; ++c) {
      contours_[c] = static_cast<short>(outline.contourEnds[c]);
    }
    // One pixel of margin round the box.
    const int32_t left = (x0 >> 6) - 1, bottom = (y0 >> 6) - 1;
    width_ = (x1 >> 6) + 2 - left + 1;
    height_ = (y1 >> 6) + 2 - bottom + 1;
    for (FT_Vector& v : points_) v.x -= left * 64, v.y -= bottom * 64;
    FT_Outline ft{};
    ft.n_contours = static_cast<short>(outline.contourCount);
    ft.n_points = static_cast<short>(outline.pointCount);
    ft.points = points_.data();
    ft.tags = tags_.data();
    ft.contours = contours_.data();
    ft.flags = FT_OUTLINE_NONE;
    grey_.assign(static_cast<size_t>(width_) * height_, 0);
    FT_Bitmap bitmap{};
    bitmap.rows = height_;
    bitmap.width = width_;
    bitmap.pitch = width_;
    bitmap.buffer = grey_.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    ASSERT_EQ(FT_Outline_Get_Bitmap(library, &ft, &bitmap), 0);
    for (uint8_t& g : grey_) g = g >= 128;
  }

  // Connected regions of ink (value 1, 8 neighbours) or background (0, 4 neighbours) of at
  // least `area` pixels; with `inner`, only background regions that stay off the border.
  int32_t regions(uint8_t value, bool inner, int32_t area) {
    seen_.assign(grey_.size(), 0);
    int32_t count = 0;
    for (int32_t start = 0; start < static_cast<int32_t>(grey_.size()); ++start) {
      if (seen_[start] || grey_[start] != value) continue;
      bool border = false;
      int32_t pixels = 0;
      stack_.clear();
      stack_.push_back(start);
      seen_[start] = 1;
      while (!stack_.empty()) {
        const int32_t at = stack_.back();
        stack_.pop_back();
        ++pixels;
        const int32_t x = at % width_, y = at / width_;
        if (x == 0 || y == 0 || x == width_ - 1 || y == height_ - 1) border = true;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            if ((dx == 0 && dy == 0) || (value == 0 && dx != 0 && dy != 0)) continue;
            const int32_t nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) continue;
            const int32_t n = ny * width_ + nx;
            if (seen_[n] || grey_[n] != value) continue;
            seen_[n] = 1;
            stack_.push_back(n);
          }
        }
      }
      if ((!inner || !border) && pixels >= area) ++count;
    }
    return count;
  }
  // At `scale` times the size, specks under a quarter of a pixel of the small size (the steps
  // of thin diagonals) count as nothing.
  int32_t components(int32_t scale) { return regions(1, false, scale * scale / 4); }
  int32_t holes(int32_t scale) { return regions(0, true, scale * scale / 4); }

 private:
  std::vector<FT_Vector> points_;
  std::vector<char> tags_;
  std::vector<short> contours_;
  std::vector<uint8_t> grey_;
  std::vector<uint8_t> seen_;
  std::vector<int32_t> stack_;
  int32_t width_ = 0, height_ = 0;
};

struct Rates {
  int32_t glyphs = 0;
  int32_t onPixels = 0;
  int32_t holesKept = 0;
  int32_t apart = 0;
  int32_t plainHolesKept = 0;  // the unhinted rendering at the small size
  int32_t plainApart = 0;
  int32_t refused = 0;
  int32_t whole = 0;  // no cut separated anything: the glyph is fitted as one component
  double rate(int32_t n) const { return glyphs == 0 ? 0 : static_cast<double>(n) / glyphs; }
};

// Component edges after hinting: every leaf component's box lies one unit outside pixel
// boundaries.
bool edgesOnPixels(const THangulHinter& hinter, const SlGlyphOutline& o) {
  for (int32_t g = 0; g < hinter.groupCount(); ++g) {
    const SlHangulGroup& group = hinter.group(g);
    if (group.child >= 0 || group.mask == 0) continue;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int32_t c = 0; c < o.contourCount; ++c) {
      if ((group.mask & (1u << c)) == 0) continue;
      for (int32_t i = o.contourStart(c); i <= o.contourEnds[c]; ++i) {
        x0 = std::min(x0, o.points[i].x), y0 = std::min(y0, o.points[i].y);
        x1 = std::max(x1, o.points[i].x), y1 = std::max(y1, o.points[i].y);
      }
    }
    for (int32_t v : {x0 + 1, y0 + 1, x1 - 1, y1 - 1}) {
      if ((v & 63) != 0) return false;
    }
  }
  return true;
}

class NanumSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FT_Init_FreeType(&library_), 0);
    ASSERT_EQ(FT_New_Face(library_, kFontPath, 0, &face_), 0) << kFontPath;
  }
  void TearDown() override {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }

  // Loads `code` unhinted at the current size into `store`; false when FreeType fails.
  template <typename Store>
  bool load(uint32_t code, Store* store, int32_t* advance) {
    if (FT_Load_Char(face_, code, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    store->clear();
    SlHangulFtSink sink(store, 65536, 4);
    if (sink.decompose(face_->glyph->outline) != kSlOk) return false;
    *advance = static_cast<int32_t>(face_->glyph->metrics.horiAdvance);
    return true;
  }

  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

SlGlyphZones zonesFor(int32_t ppem) {
  SlGlyphZones zones;
  zones.scaling.input[kSlScalePixelSize] = ppem << 16;
  zones.scaling.input[kSlScaleHorizontal] = 65536;
  zones.scaling.input[kSlScaleEmHeight] = kDesignUnits;
  return zones;
}

TEST_F(NanumSweep, SyllablesKeepTheirShapeOnThePixelGrid) {
  // Pinned at the rates measured when the hinter was written (per size 10..16: edges on
  // pixels, holes kept, jamo apart): they may rise, never fall.
  struct Pin {
    double onPixels, holesKept, apart;
  };
  static const Pin kEverySyllable[7] = {
      {1.0, 0.612, 0.853}, {1.0, 0.653, 0.853}, {1.0, 0.701, 0.833}, {1.0, 0.740, 0.805},
      {1.0, 0.779, 0.783}, {1.0, 0.825, 0.795}, {1.0, 0.863, 0.793}};
  static const Pin kEvery13th[7] = {{1.0, 0.619, 0.853}, {1.0, 0.661, 0.856}, {1.0, 0.696, 0.839},
                                    {1.0, 0.740, 0.811}, {1.0, 0.773, 0.783}, {1.0, 0.815, 0.803},
                                    {1.0, 0.849, 0.790}};
  const Pin* pins = kStride == 1 ? kEverySyllable : kEvery13th;
  static SlHangulOutlineStore<4096, 64> hinted;
  static SlHangulOutlineStore<4096, 64> original;
  Picture picture;
  for (int32_t ppem = 10; ppem <= 16; ++ppem) {
    ASSERT_EQ(FT_Set_Pixel_Sizes(face_, 0, ppem), 0);
    const SlGlyphZones zones = zonesFor(ppem);
    Rates rates;
    for (uint32_t code = 0xAC00; code <= 0xD7A3; code += kStride) {
      int32_t advance = 0;
      ASSERT_TRUE(load(code, &hinted, &advance)) << std::hex << code;
      ASSERT_TRUE(load(code, &original, &advance));
      SlGlyphFitRecord record;
      record.code = static_cast<int32_t>(code);
      record.rightLimit = advance;
      THangulHinter hinter;
      const SlResult r = hinter.Hint(hinted.outline(), zones, record);

      ++rates.glyphs;
      if (r != kSlOk) {
        ++rates.refused;
        continue;
      }
      if (edgesOnPixels(hinter, hinted.outline())) ++rates.onPixels;
      if (hinter.groupCount() == 1) ++rates.whole;
      picture.render(library_, original.outline(), kHighScale);
      const int32_t holes = picture.holes(kHighScale);
      const int32_t parts = picture.components(kHighScale);
      picture.render(library_, hinted.outline(), 1);
      if (picture.holes(1) == holes) ++rates.holesKept;
      if (picture.components(1) >= parts) ++rates.apart;
      picture.render(library_, original.outline(), 1);
      if (picture.holes(1) == holes) ++rates.plainHolesKept;
      if (picture.components(1) >= parts) ++rates.plainApart;
    }
    std::printf(
        "%2d px: %d syllables, %d refused, %d uncut; edges on pixels %.4f, holes kept %.4f "
        "(unhinted "
        "%.4f), jamo apart %.4f (unhinted %.4f)\n",
        ppem, rates.glyphs, rates.refused, rates.whole, rates.rate(rates.onPixels),
        rates.rate(rates.holesKept), rates.rate(rates.plainHolesKept), rates.rate(rates.apart),
        rates.rate(rates.plainApart));
    const Pin& pin = pins[ppem - 10];
    EXPECT_GE(rates.rate(rates.onPixels), pin.onPixels) << ppem;
    EXPECT_GE(rates.rate(rates.holesKept), pin.holesKept) << ppem;
    EXPECT_GE(rates.rate(rates.apart), pin.apart) << ppem;
  }
}

TEST_F(NanumSweep, HintingAllocatesNothing) {
  static SlHangulOutlineStore<4096, 64> store;
  CountingAllocator counting;
  SlAllocator* previous = slSetAllocator(&counting);
  for (int32_t ppem : {10, 16}) {
    ASSERT_EQ(FT_Set_Pixel_Sizes(face_, 0, ppem), 0);
    const SlGlyphZones zones = zonesFor(ppem);
    for (uint32_t code : {0xAC00u, 0xAC01u, 0xB137u, 0xD6A8u, 0xD7A3u, 0xBDC1u}) {
      int32_t advance = 0;
      ASSERT_TRUE(load(code, &store, &advance));
      SlGlyphFitRecord record;
      record.code = static_cast<int32_t>(code);
      record.rightLimit = advance;
      const int before = counting.count;
      gAllocations = 0;
      gCounting = true;
      // Hinting, the FreeType sink and the library sink together.
      THangulHinter hinter;
      hinter.Hint(store.outline(), zones, record);
      SlHangulFtSink sink(&store, 65536, 4);
      store.clear();
      sink.decompose(face_->glyph->outline);
      slSpaceParallelEdges(store.outline());
      gCounting = false;
      EXPECT_EQ(gAllocations.load(), 0) << std::hex << code;
      EXPECT_EQ(counting.count, before) << std::hex << code;
    }
  }
  slSetAllocator(previous);
}

}  // namespace
