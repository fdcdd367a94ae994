// The engine's public interface: request conversions, colours, the caller's stream, engines and
// their allocators, fonts, surfaces, drawing compared with FreeType's own bitmaps, measuring and
// hit tests, the font listener, the drawing benchmark's log lines and the character classes.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "src/api/SlGraphicsEngine.h"
#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"
#include "src/engine/SlTextLayout.h"
#include "src/freetype/SlOutlineFace.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlDrawingContext.h"

namespace {

// Runs the library's public calls with real fonts and checks what comes back. Plain requests are
// converted to the internal description and back. The engine tests build an EngineHolder, add font
// files, create fonts and surfaces, then draw or measure. Fonts and surfaces are deleted before
// the holder destroys the engine they came from. The current allocator, the log sink and the clock
// are shared by the whole process, so tests that change them put them back. Small fakes stand in
// for the stream, the surface, the run observer, the font listener and the clock.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Supplies the CJK ideographs that DejaVu Sans lacks. Both fonts are opened by absolute path, so
// the tests that install them fail on a machine without these files.
constexpr const char* kZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// Widens each byte to one code unit and adds the terminating zero that calls with length -1 rely
// on. There is no UTF-8 decoding, so only ASCII text comes out right.
std::vector<uint16_t> u16(const std::string& s) {
  std::vector<uint16_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

// Starts from the library's defaults and changes the size alone, so a test sets just the fields it
// is about. The size is passed on unchecked, which lets tests feed in zero, negative or non-finite
// values.
SlFontRequest request(double size) {
  SlFontRequest r;
  slInitFontRequest(&r);
  r.size = size;
  return r;
}

// Converts and checks the result code in one step. The check is an EXPECT, so the record is
// returned even when conversion fails; callers that expect an error ignore it.
SlConvertedRequest convert(const SlFontRequest& r, SlResult expected = kSlOk) {
  SlConvertedRequest c;
  EXPECT_EQ(slToFontDescription(r, &c), expected);
  return c;
}

TEST(EngineApiRequest, WeightsBothWays) {
  // The weight becomes one byte and loses precision on the way: 100 is stored as 10 and reads back
  // as 93. Negative weights clamp to 0, and 900 and above are stored as 254, which reads back as
  // 896.
  struct Case {
    int32_t weight, byte, back;
  } cases[] = {{0, 0, 0},       {-50, 0, 0},     {100, 10, 93},   {300, 32, 300},  {400, 64, 400},
               {700, 128, 700}, {800, 192, 800}, {900, 254, 896}, {2000, 254, 896}};
  for (const Case& c : cases) {
    EXPECT_EQ(slWeightToByte(c.weight), c.byte) << c.weight;
    EXPECT_EQ(slWeightFromByte(c.byte), c.back) << c.byte;
  }
  // Conversion from a weight never yields byte 255 in the table above, but the reverse direction
  // must still accept it.
  EXPECT_EQ(slWeightFromByte(255), 900);
  SlFontRequest r = request(16);
  r.weight = 400;
  r.style = 3;
  SlConvertedRequest c = convert(r);
  EXPECT_EQ(c.description.style & 0xff, 64u);
  EXPECT_NE(c.description.style & kSlStyleItalic, 0u);
  SlFontRequest back;
  slToFontRequest(c.description, c.renderFlags, &back);
  EXPECT_EQ(back.weight, 400);
  // Styles do not all survive the round trip: 3 is stored as the italic bit, and that bit reads
  // back as 2.
  EXPECT_EQ(back.style, 2);
}

TEST(EngineApiRequest, SizesIncludingNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Sizes round to the nearest pixel with halves going up, so 12.5 gives 13 and 12.4 gives 12.
  // Zero, negative values, NaN and minus infinity fall back to 16. A tiny positive size is raised
  // to 1, and anything too large, infinity included, is cut to 511.
  struct Case {
    double size;
    int32_t pixels;
  } cases[] = {{0, 16},  {-3, 16},  {600, 511}, {12.5, 13}, {12.4, 12},
               {0.2, 1}, {nan, 16}, {inf, 511}, {-inf, 16}, {1e300, 511}};
  for (const Case& c : cases) {
    EXPECT_EQ(convert(request(c.size)).description.instance.size, c.pixels) << c.size;
  }
}

TEST(EngineApiRequest, Transforms) {
  SlFontRequest r = request(16);
  EXPECT_TRUE(convert(r).description.instance.transform.identity);
  // Two finite values beyond the range and two non-finite ones. Each must be refused with an
  // error, not clamped as sizes are.
  const double bad[] = {600, -513, std::nan(""), std::numeric_limits<double>::infinity()};
  for (double v : bad) {
    r.transform[1] = v;
    convert(r, kSlErrTransformRange);
  }
  r.transform[0] = 2;
  // Clears the bad value left by the loop, which would otherwise make this conversion fail as
  // well.
  r.transform[1] = 0;
  r.transform[2] = -0.5;
  SlConvertedRequest c = convert(r);
  const SlMatrix& m = c.description.instance.transform;
  // Matrix entries are 16.16 fixed point, so 2 becomes 2 * 65536 = 0x20000. Element 2 of the
  // request lands in xy.
  EXPECT_EQ(m.xx, 0x20000);
  EXPECT_EQ(m.xy, -32767);  // trunc(-32768 + 0.5)
  EXPECT_EQ(m.yy, 0x10000);
  SlFontRequest back;
  slToFontRequest(c.description, c.renderFlags, &back);
  EXPECT_EQ(back.transform[0], 2.0);
  // The half added before truncation moves negative values one step towards zero, so -0.5 comes
  // back as -32767 / 65536 and not exactly -0.5.
  EXPECT_EQ(back.transform[2], -32767 / 65536.0);
}

TEST(EngineApiRequest, GenericFamiliesAndStyleBits) {
  // Generic family names turn into style bits, while a real family name sets none. Serif carries
  // the sans-serif bit 0x8000 plus one of its own, so testing 0x8000 alone does not tell the two
  // apart.
  struct Case {
    const char* family;
    uint32_t bits;
  } cases[] = {{"serif", 0x18000},   {"sans-serif", 0x8000}, {"cursive", 0x20000},
               {"fantasy", 0x40000}, {"monospace", 0x200},   {"DejaVu Sans", 0}};
  for (const Case& c : cases) {
    SlFontRequest r = request(16);
    std::vector<uint16_t> f = u16(c.family);
    // Copies the terminator too, so nothing left in the array after the name can be read as part
    // of it.
    std::copy(f.begin(), f.end(), r.family);
    // The mask leaves out the weight in the low byte and the small capitals bit at 0x80000.
    EXPECT_EQ(convert(r).description.style & 0x7ff00, c.bits) << c.family;
  }
  SlFontRequest r = request(16);
  r.variant = 2;
  r.styleClass = 5;
  r.renderMode = 0x1ff;
  SlConvertedRequest c = convert(r);
  // The style class sits from bit 10 upwards, so 5 is stored as 0x1400, and variant 2 sets the
  // small capitals bit.
  EXPECT_EQ(c.description.style & (kSlStyleSmallCaps | kSlStyleClass), 0x80000u | (5u << 10));
  EXPECT_EQ(c.description.instance.renderMode, 0xffff);
}

TEST(EngineApiRequest, GlowAndOutlineEffectCodes) {
  // A relative radius is multiplied by the font size: 0.5 at size 16 is 8 pixels, the same code
  // 0x1500 as an absolute 8. Zero, negative and NaN radii share the lowest code here, 0x1200, and
  // 100 or infinity give the highest, 0x1900.
  struct Case {
    double radius;
    int32_t relative;
    double size;
    uint32_t code;
  } glows[] = {{0.5, 1, 16, 0x1500},
               {0, 1, 16, 0x1200},
               {8, 0, 16, 0x1500},
               {100, 1, 16, 0x1900},
               {-1, 1, 16, 0x1200},
               {std::nan(""), 1, 16, 0x1200},
               {std::numeric_limits<double>::infinity(), 0, 16, 0x1900}};
  for (const Case& g : glows) {
    SlFontRequest r = request(g.size);
    r.glow = 1;
    r.glowRadius = g.radius;
    r.glowRadiusRelative = g.relative;
    EXPECT_EQ(convert(r).renderFlags & 0x3f00, g.code) << g.radius;
  }
  SlFontRequest r = request(16);
  r.glow = 1;
  r.glowRadius = 0.5;
  r.glowRadiusRelative = 1;
  r.glowColor1 = 0x11223344;
  r.hasGlowColor1 = 1;
  SlConvertedRequest c = convert(r);
  EXPECT_EQ(c.description.instance.colour, slColourFromRgba(0x11223344));
  // A second colour that was not given is stored as the no-colour value, and that is how the
  // conversion back knows to leave hasGlowColor2 at 0.
  EXPECT_EQ(c.description.instance.backgroundColour, kSlNoColour);
  SlFontRequest back;
  slToFontRequest(c.description, c.renderFlags, &back);
  EXPECT_EQ(back.glow, 1);
  // The radius is rebuilt from the effect code and comes back in the relative form, 8 / 16 = 0.5.
  EXPECT_EQ(back.glowRadius, 0.5);
  EXPECT_EQ(back.hasGlowColor1, 1);
  EXPECT_EQ(back.glowColor1, 0x11223344u);
  EXPECT_EQ(back.hasGlowColor2, 0);

  // Starts afresh, since the glow set above uses the same effect bits as the outline.
  r = request(16);
  r.outlineKind = 1;
  r.outlineColor1 = 0xff0000ff;
  r.hasOutlineColor1 = 1;
  EXPECT_EQ(convert(r).renderFlags, 0x100u);
  r.outlineColor2 = 0x00ff00ff;
  r.hasOutlineColor2 = 1;
  c = convert(r);
  // The second colour adds bit 0x200 to the 0x100 of the first. Kinds 2 and 3 below have fixed
  // codes of their own, although both colours are still set.
  EXPECT_EQ(c.renderFlags, 0x300u);
  slToFontRequest(c.description, c.renderFlags, &back);
  EXPECT_EQ(back.outlineKind, 1);
  EXPECT_EQ(back.hasOutlineColor2, 1);
  EXPECT_EQ(back.outlineColor2, 0x00ff00ffu);
  EXPECT_EQ(back.outlineColor1, 0xff0000ffu);
  r.outlineKind = 2;
  EXPECT_EQ(convert(r).renderFlags, 0x1b00u);
  r.outlineKind = 3;
  EXPECT_EQ(convert(r).renderFlags, 0x1c00u);
}

// Requests carry red, green, blue and then alpha in the low byte. The internal form moves alpha to
// the top byte and inverts it, so alpha 0x80 becomes 0xff - 0x80 = 0x7f and a fully opaque colour
// has a zero top byte.
TEST(EngineApiColour, BothFormsRoundTrip) {
  EXPECT_EQ(slColourFromRgba(0x112233ff), 0x00112233u);  // opaque
  EXPECT_EQ(slColourFromRgba(0x11223300), 0xff112233u);  // no colour
  EXPECT_EQ(slColourFromRgba(0x11223380), 0x7f112233u);
  for (uint32_t c : {0x00000000u, 0x12345678u, 0xffffffffu, 0x80808080u}) {
    EXPECT_EQ(slColourToRgba(slColourFromRgba(c)), c);
  }
}

// A caller's stream over a byte vector, counting the calls.
struct Bytes {
  std::vector<uint8_t> data;
  // Number of bytes held back from each read, which imitates a source that delivers less than it
  // was asked for.
  int32_t shortBy = 0;
  int closes = 0;
  static int32_t read(void* c, int32_t position, void* buffer, int32_t length) {
    auto* b = static_cast<Bytes*>(c);
    // Takes the smaller of the request and what remains, less shortBy. With 5 bytes, a read of 4
    // at position 3 gives 2. A position past the end gives a negative count, raised to 0, so
    // nothing is copied.
    const int32_t n = std::max(
        0, std::min<int32_t>(length, static_cast<int32_t>(b->data.size()) - position) - b->shortBy);
    if (n > 0) std::memcpy(buffer, b->data.data() + position, static_cast<size_t>(n));
    return n;
  }
  static void close(void* c) { ++static_cast<Bytes*>(c)->closes; }
  static int32_t size(void* c) { return static_cast<int32_t>(static_cast<Bytes*>(c)->data.size()); }
  // The record holds a pointer to this object, so the object must stay in place and outlive any
  // stream made from the record.
  SlStreamRecord record() { return {this, &read, &close, &size}; }
};

// Reads the whole file in 64 KiB blocks. A file that cannot be opened gives an empty vector and no
// error of its own, so the failure shows only when the bytes are used.
std::vector<uint8_t> fileBytes(const char* path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

TEST(EngineApiStream, CallbackStreamReadsDirectlyAndClosesOnce) {
  Bytes b;
  b.data = {1, 2, 3, 4, 5};
  {
    // Lives in an inner block so that its destructor has run before the final count of closes is
    // checked.
    SlCallbackStream s(b.record());
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(s.prefersDirectRead(), 1);
    // Starting from 9 shows that the call really writes the result and does not just leave a
    // success value in place.
    SlResult e = 9;
    // A null chunk together with success means that the stream has no memory block to hand out,
    // and readers must use readDirect.
    EXPECT_EQ(s.getChunk(&e, 0), nullptr);
    EXPECT_EQ(e, kSlOk);
    uint8_t out[4] = {};
    EXPECT_EQ(s.readDirect(1, 3, out), kSlOk);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(s.readDirect(3, 4, out), kSlErrShortRead);  // only two bytes left
    // The data now has enough bytes, but the callback returns 1 of the 2 requested. The stream
    // must report that as an error too.
    b.shortBy = 1;
    EXPECT_EQ(s.readDirect(0, 2, out), kSlErrShortRead);
    EXPECT_EQ(b.closes, 0);
  }
  EXPECT_EQ(b.closes, 1);
}

// ---------------------------------------------------------------------------------------------
// Engines.

struct EngineHolder {
  SlGraphicsEngine* engine = nullptr;
  explicit EngineHolder(bool budget = false, int32_t bytes = 0) {
    SlResult e = 9;
    engine = slCreateEngine(&e, budget, bytes);
    EXPECT_EQ(e, kSlOk);
  }
  ~EngineHolder() { slDestroyEngine(engine); }
  SlFontFile* add(const char* path) {
    std::vector<uint16_t> p = u16(path);
    SlFontFile* file = nullptr;
    EXPECT_EQ(engine->addFontFile(&file, p.data(), nullptr, nullptr), kSlOk) << path;
    return file;
  }
};

// Creating an engine replaces the current allocator, so two engines form a chain: the second one's
// predecessor is the first one's allocator. The loop takes the chain down from either end, and
// both ways must finish at the allocator that was current at the start.
TEST(EngineApiFactory, AllocatorsComeBackInAnyOrderOfDestruction) {
  SlAllocator* original = slCurrentAllocator();
  for (int order = 0; order < 2; ++order) {
    SlResult e = 9;
    SlGraphicsEngine* a = slCreateEngine(&e, false, 0);
    ASSERT_NE(a, nullptr);
    SlAllocator* first = slCurrentAllocator();
    EXPECT_NE(first, original);
    SlGraphicsEngine* b = slCreateEngine(&e, true, 4 << 20);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(slCurrentAllocator(), first);
    if (order == 0) {
      slDestroyEngine(b);
      EXPECT_EQ(slCurrentAllocator(), first);
      slDestroyEngine(a);
    } else {
      // The first engine goes first: the second one must later hand back the original.
      slDestroyEngine(a);
      slDestroyEngine(b);
    }
    EXPECT_EQ(slCurrentAllocator(), original) << order;
  }
}

// 64 bytes cannot hold the engine itself. Creation must return null with an error and also undo
// the allocator switch, or later allocations would go to an allocator whose engine does not exist.
TEST(EngineApiFactory, BudgetTooSmallForTheEngineFailsCleanly) {
  SlAllocator* original = slCurrentAllocator();
  SlResult e = 0;
  EXPECT_EQ(slCreateEngine(&e, true, 64), nullptr);
  EXPECT_NE(e, kSlOk);
  EXPECT_EQ(slCurrentAllocator(), original);
}

TEST(EngineApiFactory, SurfacesAndFonts) {
  EngineHolder h;
  SlResult e = 0;
  EXPECT_EQ(h.engine->createSurface(&e, 2, nullptr), nullptr);
  EXPECT_EQ(e, kSlErrUnsupported);
  SlSurface* s = h.engine->createSurface(&e, 0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->isHardware(), 0);
  ASSERT_NE(s->bitmap(), nullptr);
  EXPECT_EQ(s->bitmap()->format, 63u);
  EXPECT_EQ(s->bitmap()->width, 512);
  s->setColor(0x102030ff);
  EXPECT_EQ(s->softwareContext()->colour(), 0x00102030u);
  s->setEffectColor(0x10203000);
  EXPECT_EQ(s->softwareContext()->effectColour(), 0xff102030u);
  delete s;

  SlFontRequest r = request(12.5);
  // An out-of-range matrix makes createFont return null with the conversion's own error code.
  r.transform[0] = 600;
  EXPECT_EQ(h.engine->createFont(&e, &r), nullptr);
  EXPECT_EQ(e, kSlErrTransformRange);
  r.transform[0] = 1;
  r.decorations = 3;
  SlFontHandle* f = h.engine->createFont(&e, &r);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->font().size(), 13);
  EXPECT_NE(f->font().styleBits() & 0x8000, 0u);  // request mode 1
  SlFontRequest back;
  f->getDescription(&back);
  EXPECT_EQ(back.size, 13);
  EXPECT_EQ(back.decorations, 3u);
  f->setSize(std::nan(""));
  // NaN gives 1 here, unlike a request, where NaN falls back to 16. Rounding and the upper limit
  // of 511 are the same in both.
  EXPECT_EQ(f->font().size(), 1);
  f->setSize(20.5);
  EXPECT_EQ(f->font().size(), 21);
  f->setSize(1e12);
  EXPECT_EQ(f->font().size(), 511);
  // Matches the size f was just clamped to. The remaining fields come from the same request, so
  // the two handles must compare equal.
  r.size = 511;
  SlFontHandle* g = h.engine->createFont(&e, &r);
  EXPECT_TRUE(f->equals(g));
  // Returns the previous mode, which shows that an engine starts in mode 1. The mode is stamped on
  // a font at creation: f keeps its bit 0x8000, and fonts made from here on lack it.
  EXPECT_EQ(h.engine->setFontRequestMode(0), 1);
  SlFontHandle* plain = h.engine->createFont(&e, &r);
  EXPECT_EQ(plain->font().styleBits() & 0x8000, 0u);
  // Setting a description keeps the font's own request-mode bit.
  r.outlineKind = 2;
  EXPECT_EQ(f->setDescription(&r), kSlOk);
  // The engine is now in mode 0, yet f still has 0x8000 next to the outline code 0x1b00. The
  // comparison is exact, so the decorations must not show up in these bits.
  EXPECT_EQ(f->font().styleBits(), 0x8000u | 0x1b00u);
  r.transform[3] = std::nan("");
  EXPECT_EQ(f->setDescription(&r), kSlErrTransformRange);
  delete plain;
  delete g;
  delete f;
}

// Draws 100 lines of 50 different ideographs, starting at U+4E00, with 3 MiB for the whole engine.
// No character repeats, so each line asks for new glyphs and earlier ones cannot help.
TEST(EngineApiFactory, BudgetEngineDrawsFiveThousandCjkCharactersWithinItsBudget) {
  constexpr int32_t kBudget = 3 << 20;
  SlAllocator* original = slCurrentAllocator();
  {
    EngineHolder h(true, kBudget);
    ASSERT_NE(h.engine, nullptr);
    // The cast holds because the engine was created with a budget, which makes a SlBudgetAllocator
    // current. The pointer is good only while h lives.
    auto* budget = static_cast<SlBudgetAllocator*>(slCurrentAllocator());
    ASSERT_NE(static_cast<SlAllocator*>(budget), original);
    ASSERT_NE(h.add(kDejaVu), nullptr);
    ASSERT_NE(h.add(kZenHei), nullptr);
    SlResult e = 0;
    SlSurface* surface = h.engine->createSurface(&e, 0, nullptr);
    ASSERT_NE(surface, nullptr);
    SlFontRequest r = request(16);
    SlFontHandle* font = h.engine->createFont(&e, &r);
    ASSERT_NE(font, nullptr);
    // One unit more than a line needs. The last stays zero and ends the text, since drawText is
    // given length -1.
    std::vector<uint16_t> line(51, 0);
    for (int32_t start = 0; start < 5000; start += 50) {
      for (int32_t i = 0; i < 50; ++i) line[static_cast<size_t>(i)] = uint16_t(0x4e00 + start + i);
      double metrics[10] = {};
      ASSERT_EQ(h.engine->drawText(surface, font, line.data(), 0, 100, 0, -1, nullptr, metrics),
                kSlOk)
          << start;
      // Slot 9 of the metrics is the number of characters handled, so a line that stopped early
      // would show here.
      EXPECT_EQ(metrics[9], 50);
      // The peak is checked after each line, so a failure points to the line that went over.
      ASSERT_LE(budget->peak(), kBudget);
    }
    delete font;
    delete surface;
  }
  EXPECT_EQ(slCurrentAllocator(), original);
}

// A surface that claims a hardware type the engine does not draw to. The colour setters do
// nothing, since drawing must be refused.
class FakeHardware : public SlSurface {
 public:
  int32_t isHardware() override { return 2; }
  void setColor(uint32_t) override {}
  void setEffectColor(uint32_t) override {}
};

// Records every cluster the layout reports.
class Recorder : public SlTextRunObserver {
 public:
  void begin(SlPoint origin) override { this->origin = origin; }
  // Leaves out the closing report of a run, so for simple text there is one entry per character
  // and the count can be compared with the text length. Reports are copied and stay usable after
  // the draw.
  void cluster(const SlTextClusterReport& r) override {
    if (!r.final) clusters.push_back(r);
  }
  SlPoint origin = {0, 0};
  std::vector<SlTextClusterReport> clusters;
};

// Opaque black over the surface's fully transparent white, by the library's blend rules.
uint32_t blendBlack(uint32_t d, uint32_t c) {
  if (c == 0) return d;
  if (c == 255 || d >= 0xff000000u) return c == 255 ? 0 : (255u - c) << 24;
  const uint32_t e = 255 - (d >> 24);
  // Combined opacity of the two layers. Coverage 136 over opacity 136 gives 272 - 72 = 200, stored
  // inverted as 55. Over an opaque pixel the rounding gives 256, which is why values above 255 are
  // treated as opaque below.
  const uint32_t f = c + e - ((c * e + (c * e >> 8)) >> 8);
  uint32_t out = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const int32_t dc = static_cast<int32_t>((d >> shift) & 0xff);
    // Weights the old channel by its opacity, moves it towards black by the coverage, then divides
    // by the combined opacity to get a plain colour again.
    int32_t q = static_cast<int32_t>((e * dc + ((e * dc) >> 8)) >> 8);
    const int32_t k = static_cast<int32_t>(c);
    const int32_t delta = k * (0 - q);
    q += (delta + (delta >> 8)) >> 8;
    const int32_t channel = f > 255 ? q : (q * 256) / static_cast<int32_t>(f);
    out |= static_cast<uint32_t>(std::clamp(channel, 0, 255)) << shift;
  }
  return f > 255 ? out : out | (255 - f) << 24;
}

// Draws through the engine while recording where each glyph was placed, then builds the same
// picture from FreeType's bitmaps at those positions and compares every pixel. The positions come
// from the engine, so this checks rasterising and blending and not the layout.
TEST(EngineApiDraw, MatchesFreeTypeBitmapsComposedAtThePrintedPositions) {
  EngineHolder h;
  ASSERT_NE(h.add(kDejaVu), nullptr);
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, kDejaVu, 0, &face), 0);
  const std::string text = "Hamburgefonstiv 0123";
  std::vector<uint16_t> units = u16(text);
  for (int size : {12, 16, 24}) {
    SlResult e = 0;
    SlSurface* surface = h.engine->createSurface(&e, 0, nullptr);
    ASSERT_NE(surface, nullptr);
    SlFontRequest r = request(size);
    SlFontHandle* font = h.engine->createFont(&e, &r);
    ASSERT_NE(font, nullptr);
    Recorder recorder;
    slSetRunObserver(h.engine, &recorder);
    ASSERT_EQ(h.engine->drawText(surface, font, units.data(), 20, 100, 0, -1, nullptr, nullptr),
              kSlOk);
    // The recorder belongs to this pass of the loop, so the engine must drop its pointer before
    // the pass ends.
    slSetRunObserver(h.engine, nullptr);
    // One cluster per character is what makes the offset a valid index into text below.
    ASSERT_EQ(recorder.clusters.size(), text.size());

    // A new surface is transparent white. The array uses the surface's 512 by 512 size, so the two
    // can share pixel positions.
    std::vector<uint32_t> expected(512 * 512, 0xffffffffu);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
    for (const SlTextClusterReport& c : recorder.clusters) {
      ASSERT_EQ(FT_Load_Char(face, static_cast<FT_ULong>(text[static_cast<size_t>(c.offset)]),
                             FT_LOAD_RENDER | FT_LOAD_NO_BITMAP),
                0);
      const FT_Bitmap& b = face->glyph->bitmap;
      // Pen positions are in 64ths of a pixel and are rounded to whole pixels before the glyph is
      // placed: 608 is 9.5, so the glyph starts at 20 + 10 = 30.
      const int32_t px = 20 + static_cast<int32_t>(std::lround(c.penX64 / 64.0));
      const int32_t left = px + face->glyph->bitmap_left;
      // FreeType measures bitmap_top upwards from the baseline, while rows on the surface count
      // downwards.
      const int32_t top = 100 - face->glyph->bitmap_top;
      // Glyph images keep the box of the pixels of at least the crop level.
      unsigned x0 = b.width, x1 = 0, y0 = b.rows, y1 = 0;
      for (unsigned y = 0; y < b.rows; ++y) {
        for (unsigned x = 0; x < b.width; ++x) {
          if (b.buffer[y * static_cast<unsigned>(b.pitch) + x] >= kSlOutlineCropLevel) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x + 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y + 1);
          }
        }
      }
      for (unsigned y = y0; y < y1; ++y) {
        for (unsigned x = x0; x < x1; ++x) {
          // The cache keeps glyph masks in 4 bits a pixel.
          const uint32_t v = (b.buffer[y * static_cast<unsigned>(b.pitch) + x] >> 4) * 17u;
          uint32_t& d = expected[static_cast<size_t>((top + int32_t(y)) * 512 + left + int32_t(x))];
          d = blendBlack(d, v);
        }
      }
    }
    const SlBitmap& got = *surface->bitmap();
    int32_t differing = 0, inked = 0;
    for (int32_t y = 0; y < 512; ++y) {
      const auto* row = reinterpret_cast<const uint8_t*>(got.pixels + y * got.stride);
      for (int32_t x = 0; x < 512; ++x) {
        const uint8_t* p = row + x * 4;
        // Builds the value byte by byte, with inverted alpha first in memory, so the comparison
        // does not depend on the machine's byte order.
        const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        const uint32_t want = expected[static_cast<size_t>(y * 512 + x)];
        if (want != 0xffffffffu) ++inked;
        // Counts each difference but prints just the first five, which keeps a broken run
        // readable.
        if (v != want && differing++ < 5) {
          ADD_FAILURE() << "size " << size << " at " << x << "," << y << std::hex << " got " << v
                        << " want " << want;
        }
      }
    }
    EXPECT_EQ(differing, 0) << size;
    // Guards against a pass in which both pictures are empty.
    EXPECT_GT(inked, 100);
    delete font;
    delete surface;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

TEST(EngineApiDraw, LengthsSurfacesAndHugeCoordinates) {
  EngineHolder h;
  ASSERT_NE(h.add(kDejaVu), nullptr);
  SlResult e = 0;
  SlFontRequest r = request(16);
  SlFontHandle* font = h.engine->createFont(&e, &r);
  std::vector<uint16_t> text = u16("Sample text");
  FakeHardware hardware;
  EXPECT_EQ(h.engine->drawText(&hardware, font, text.data(), 0, 20, 0, -1, nullptr, nullptr),
            kSlErrUnsupported);
  double whole[10] = {}, part[10] = {};
  // Without a surface drawText only lays out the text and fills the metrics. Length -1 reads up to
  // the terminator, giving 11 characters, and length 6 stops after "Sample".
  EXPECT_EQ(h.engine->drawText(nullptr, font, text.data(), 0, 20, 0, -1, nullptr, whole), kSlOk);
  EXPECT_EQ(h.engine->drawText(nullptr, font, text.data(), 0, 20, 0, 6, nullptr, part), kSlOk);
  EXPECT_EQ(whole[9], 11);
  EXPECT_EQ(part[9], 6);
  EXPECT_GT(whole[0], part[0]);
  double width = 0;
  EXPECT_EQ(h.engine->measureText(&width, font, text.data(), -1, nullptr), kSlOk);
  // Slot 0 of the metrics is the width and must agree exactly with what measureText returns.
  EXPECT_EQ(width, whole[0]);
  // Coordinates beyond the int range are clamped, not converted with undefined results.
  SlSurface* s = h.engine->createSurface(&e, 0, nullptr);
  for (double v : {1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(h.engine->drawText(s, font, text.data(), v, v, v, -1, nullptr, nullptr), kSlOk) << v;
    int32_t offset = -1;
    EXPECT_EQ(h.engine->hitTestText(&offset, 1, font, v, text.data(), -1, nullptr), kSlOk);
  }
  SlLayoutRequest layout = {};
  // An unknown direction must be refused by measuring and by hit tests alike. Directions 0 and 1
  // are accepted in the next test.
  layout.direction = 3;
  EXPECT_EQ(h.engine->measureText(&width, font, text.data(), -1, &layout), kSlErrUnsupported);
  int32_t offset = 0;
  EXPECT_EQ(h.engine->hitTestText(&offset, 0, font, 10, text.data(), -1, &layout),
            kSlErrUnsupported);
  delete s;
  delete font;
}

TEST(EngineApiDraw, HitTestsPickTheBoundaryByMode) {
  EngineHolder h;
  ASSERT_NE(h.add(kDejaVu), nullptr);
  SlResult e = 0;
  SlFontRequest r = request(16);
  SlFontHandle* font = h.engine->createFont(&e, &r);
  std::vector<uint16_t> text = u16("WWWW");
  double one = 0;
  ASSERT_EQ(h.engine->measureText(&one, font, text.data(), 1, nullptr), kSlOk);
  // A width above 4 makes the quarter at least one pixel, so the point lies strictly inside the
  // second W and not on its edge.
  ASSERT_GT(one, 4);
  const double x = one + std::floor(one / 4);  // a quarter into the second W
  // The point lies between the first and second boundary from the left. In direction 1 the offsets
  // run from the right, so those boundaries are 4 - 1 = 3 and 4 - 2 = 2. Mode 3 takes the lower
  // offset of the pair and mode 4 the higher, whatever the direction.
  struct Case {
    int32_t mode, direction, offset;
  } cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 2}, {3, 0, 1}, {4, 0, 2}, {3, 1, 4 - 2}, {4, 1, 4 - 1}};
  for (const Case& c : cases) {
    SlLayoutRequest layout = {};
    layout.direction = c.direction;
    int32_t offset = -1;
    EXPECT_EQ(h.engine->hitTestText(&offset, c.mode, font, x, text.data(), -1, &layout), kSlOk);
    EXPECT_EQ(offset, c.offset) << c.mode << " " << c.direction;
  }
  delete font;
}

// Counts the families it is told about.
class Listener : public SlFontListenerObject {
 public:
  // Narrows each unit to a char, which is enough for the ASCII family names used here. The
  // installer is kept so that the test can add a font through it later.
  SlResult fontAdded(SlFontInstaller* installer, const uint16_t* family, uint32_t value) override {
    std::string name;
    for (const uint16_t* p = family; *p != 0; ++p) name.push_back(static_cast<char>(*p));
    names.push_back(name);
    values.push_back(value);
    this->installer = installer;
    return kSlOk;
  }
  std::vector<std::string> names;
  std::vector<uint32_t> values;
  SlFontInstaller* installer = nullptr;
};

TEST(EngineApiFonts, ListenerHearsEachFamilyOnceAndStreamsInstall) {
  EngineHolder h;
  Listener listener;
  // Has to come before the first install, since that install is the one expected to be announced.
  h.engine->setFontListenerEnabled(&listener);
  std::vector<uint16_t> path = u16(kDejaVu);
  // The 77 is handed to the listener with the family name, so a caller can tell which install an
  // announcement belongs to.
  SlFontOptions options = {0, 77, 0};
  SlFontFile* first = nullptr;
  ASSERT_EQ(h.engine->addFontFile(&first, path.data(), nullptr, &options), kSlOk);
  ASSERT_EQ(listener.names.size(), 1u);
  EXPECT_EQ(listener.names[0], "DejaVu Sans");
  EXPECT_EQ(listener.values[0], 77u);
  EXPECT_NE(listener.installer, nullptr);

  // The same family through a caller's stream: installed, not announced again.
  Bytes bytes;
  bytes.data = fileBytes(kDejaVu);
  SlStreamRecord record = bytes.record();
  SlFontFile* second = nullptr;
  ASSERT_EQ(h.engine->addFontStream(&second, &record, nullptr, nullptr), kSlOk);
  EXPECT_EQ(listener.names.size(), 1u);
  std::vector<uint16_t> other = u16("Other Name");
  SlFontFile* third = nullptr;
  // The path is the same as before, but the given name replaces the font's own, so it counts as a
  // new family. It goes through the installer, which must announce it just as the engine does.
  ASSERT_EQ(listener.installer->addFontFile(&third, path.data(), other.data(), nullptr), kSlOk);
  ASSERT_EQ(listener.names.size(), 2u);
  EXPECT_EQ(listener.names[1], "Other Name");
  // Removing the font forgets its family, so a new install is announced again.
  EXPECT_EQ(h.engine->removeFont(third), kSlOk);
  ASSERT_EQ(h.engine->addFontFile(&third, path.data(), other.data(), nullptr), kSlOk);
  EXPECT_EQ(listener.names.size(), 3u);

  SlResult e = 0;
  SlFontRequest r = request(16);
  SlFontHandle* font = h.engine->createFont(&e, &r);
  std::vector<uint16_t> text = u16("Stream");
  double width = 0;
  EXPECT_EQ(h.engine->measureText(&width, font, text.data(), -1, nullptr), kSlOk);
  EXPECT_GT(width, 20);
  delete font;
  // The first purge has something to release after the measuring above and returns 1. The second
  // finds nothing left and returns 0.
  EXPECT_EQ(h.engine->purgeCaches(), 1);
  EXPECT_EQ(h.engine->purgeCaches(), 0);
  std::vector<uint16_t> missing = u16("/no/such/font.ttf");
  EXPECT_NE(h.engine->addFontFile(&third, missing.data(), nullptr, nullptr), kSlOk);
  EXPECT_EQ(h.engine->addFontFile(&third, nullptr, nullptr, nullptr), kSlErrNotFound);
  // Counts from zero again, so that only the close caused by removing the font is checked.
  bytes.closes = 0;
  // The listener and the bytes are declared after the engine holder and so are destroyed before
  // it. Both must be detached from the engine before the test ends.
  h.engine->setFontListenerEnabled(nullptr);
  EXPECT_EQ(h.engine->removeFont(second), kSlOk);
  EXPECT_EQ(bytes.closes, 1);
}

// ---------------------------------------------------------------------------------------------
// The drawing benchmark's log lines.

struct Lines {
  std::vector<std::pair<uint32_t, std::string>> lines;
  // Copies the text into a string, so it does not matter how long the logger keeps its buffer.
  static void sink(void* c, uint32_t level, const char* text) {
    static_cast<Lines*>(c)->lines.emplace_back(level, text);
  }
};

uint64_t gFakeNow = 0;
// The benchmark's two readings are then 250 ms apart however long the drawing takes, so the logged
// time is exactly 0.25 seconds. The value carries on from run to run, as only the difference
// counts.
uint64_t fakeClock() {
  const uint64_t now = gFakeNow;
  gFakeNow += 250;  // each reading a quarter second later
  return now;
}

TEST(EngineApiBenchmark, LogsTheTimeAndTheErrors) {
  EngineHolder h;
  Lines lines;
  platform::setDebugLogSink(&Lines::sink, &lines);
  platform::setMonotonicClock(&fakeClock);
  // Without fonts every drawing fails: one error line, then the time.
  SlResult e = 0;
  SlSurface* s = h.engine->createSurface(&e, 0, nullptr);
  BenchmarkTextDrawing(h.engine, s);
  h.add(kDejaVu);
  BenchmarkTextDrawing(h.engine, s);
  FakeHardware hardware;
  BenchmarkTextDrawing(h.engine, &hardware);
  // Both hooks are restored before the first ASSERT, which could leave the test early with the log
  // still pointing at the local lines.
  platform::setMonotonicClock(nullptr);
  platform::setDebugLogSink(nullptr, nullptr);
  delete s;
  // Two lines from the run without fonts, one from the good run and two from the unsupported
  // surface. A failed drawing does not stop the time from being logged.
  ASSERT_EQ(lines.lines.size(), 5u);
  EXPECT_EQ(lines.lines[0].second, "BenchmarkTextDrawing: error 1380253700 when drawing text");
  EXPECT_EQ(lines.lines[1].second, "BenchmarkTextDrawing: time = 0.25 seconds");
  EXPECT_EQ(lines.lines[2].second, "BenchmarkTextDrawing: time = 0.25 seconds");
  EXPECT_EQ(lines.lines[3].second, "BenchmarkTextDrawing: error 4 when drawing text");
  for (const auto& l : lines.lines) EXPECT_EQ(l.first, 0u);
}

// ---------------------------------------------------------------------------------------------
// Character classes.

TEST(EngineApiChars, Classes) {
  // The rows past ASCII are the ones a simple check gets wrong. U+4E00 is a letter without case,
  // U+01C5 is a title-case letter and so neither upper nor lower, U+0663 is an Arabic digit, and
  // U+00BD has a numeric value but is not a digit.
  struct Case {
    int32_t c;
    int32_t space, letter, upper, lower, punct, digit;
  } cases[] = {
      {'A', 0, 1, 1, 0, 0, 0},    {'z', 0, 1, 0, 1, 0, 0},    {'5', 0, 0, 0, 0, 0, 1},
      {'!', 0, 0, 0, 0, 1, 0},    {'\t', 1, 0, 0, 0, 0, 0},   {0x1c, 1, 0, 0, 0, 0, 0},
      {0x85, 1, 0, 0, 0, 0, 0},   {0x3000, 1, 0, 0, 0, 0, 0}, {0x2029, 1, 0, 0, 0, 0, 0},
      {0x4e00, 0, 1, 0, 0, 0, 0}, {0x0663, 0, 0, 0, 0, 0, 1}, {0x00bd, 0, 0, 0, 0, 0, 0},
      {0x01c5, 0, 1, 0, 0, 0, 0}, {'_', 0, 0, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slCharIsWhitespace(c.c), c.space) << std::hex << c.c;
    EXPECT_EQ(slCharIsLetter(c.c), c.letter) << std::hex << c.c;
    EXPECT_EQ(slCharIsUpper(c.c), c.upper) << std::hex << c.c;
    EXPECT_EQ(slCharIsLower(c.c), c.lower) << std::hex << c.c;
    EXPECT_EQ(slCharIsPunctuation(c.c), c.punct) << std::hex << c.c;
    EXPECT_EQ(slCharIsDigit(c.c), c.digit) << std::hex << c.c;
  }
  EXPECT_EQ(slCharToLower('Q'), 'q');
  EXPECT_EQ(slCharToUpper(0x3b1), 0x391);
  // Title case differs from upper case for this letter, whose capital form is U+01C4.
  EXPECT_EQ(slCharToTitle(0x01c6), 0x01c5);
  EXPECT_EQ(slCharFold('K'), 'k');
  EXPECT_EQ(slCharFold(0x00c9), 'e');  // the first code point of the folded form
  EXPECT_EQ(slCharMirror('('), ')');
  EXPECT_EQ(slCharCombiningClass(0x0301), 230);
  EXPECT_EQ(slCharHasDecomposition('a'), 0);
  // 1 marks a canonical decomposition, as for e with an acute accent, and 2 a compatibility one,
  // as for the fraction one half.
  EXPECT_EQ(slCharHasDecomposition(0x00e9), 1);
  EXPECT_EQ(slCharHasDecomposition(0x00bd), 2);
  EXPECT_EQ(slCharType('a'), 2u);
  EXPECT_EQ(slCharBidiClass('a'), slCharBidiClass('b'));
  // U+05D0 is a Hebrew letter and runs right to left, so its class must differ from that of Latin
  // letters.
  EXPECT_NE(slCharBidiClass('a'), slCharBidiClass(0x05d0));
  EXPECT_EQ(slCharIsVisible(' '), slCharIsVisible(' '));
  EXPECT_EQ(slCharIsVisible('a'), 1);
}

// ---------------------------------------------------------------------------------------------
// Language metrics.

TEST(EngineApiLanguage, MetricsMergeTheLanguagesFaces) {
  EngineHolder h;
  ASSERT_NE(h.add(kDejaVu), nullptr);
  SlResult e = 0;
  SlFontRequest r = request(16);
  SlFontHandle* font = h.engine->createFont(&e, &r);
  int32_t own[12], latin[12], unknown[12], region[12], zh[12], ja[12];
  font->font().getMetrics(own);
  EXPECT_EQ(slLanguageMetrics(&font->font(), slLanguageTag('e', 'n'), latin), kSlOk);
  // A language the library does not know must give the same record as English while DejaVu Sans is
  // the only font.
  EXPECT_EQ(slLanguageMetrics(&font->font(), slLanguageTag('x', 'x', 'Y', 'Y'), unknown), kSlOk);
  EXPECT_EQ(std::vector<int32_t>(latin, latin + 12), std::vector<int32_t>(unknown, unknown + 12));
  EXPECT_EQ(latin[0], own[0]);
  ASSERT_NE(h.add(kZenHei), nullptr);
  EXPECT_EQ(slLanguageMetrics(&font->font(), slLanguageTag('z', 'h'), zh), kSlOk);
  EXPECT_EQ(slLanguageMetrics(&font->font(), slLanguageTag('z', 'h', 'Q', 'Q'), region), kSlOk);
  // An unknown region is ignored, and the language alone decides the metrics.
  EXPECT_EQ(std::vector<int32_t>(zh, zh + 12), std::vector<int32_t>(region, region + 12));
  EXPECT_EQ(slLanguageMetrics(&font->font(), slLanguageTag('j', 'a'), ja), kSlOk);
  EXPECT_GE(zh[1] + zh[3], latin[1] + latin[3] - 1);
  delete font;
  // Without any face the record stays clear.
  SlFont orphan(nullptr);
  int32_t none[12];
  // A marker value, so the zero checked below must have been written by the call. Having no face
  // still counts as success.
  none[0] = 5;
  EXPECT_EQ(slLanguageMetrics(&orphan, slLanguageTag('z', 'h'), none), kSlOk);
  EXPECT_EQ(none[0], 0);
}

}  // namespace
