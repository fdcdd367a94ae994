// Outline faces against FreeType as the oracle: the library's own cmap reader gives
// FT_Get_Char_Index's answer for every code point of every test font, rendered glyphs are
// FreeType's bitmaps (cropped and packed as the face does) under the same load flags, and the
// style, metrics, kerning, emboldening and refusal rules hold on the fixture fonts written by
// tools/fonts/make_sfnt_variants.py (FIXTURE_DIR).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/base/SlContext.h"
#include "src/base/SlMemory.h"
#include "src/fonts/SlStream.h"
#include "src/freetype/SlFtSystem.h"
#include "src/freetype/SlOutlineFace.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlGlyphImage.h"
#include "src/unicode/SlUnicode.h"

namespace {

// The system fonts are read from fixed absolute paths and no test skips itself, so a machine
// without one of these packages shows failures in the tests that use it.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char kZenhei[] = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
const char kNanum[] = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
const char kType1[] = "/usr/share/fonts/type1/urw-base35/C059-Roman.t1";
const char kEmoji[] = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// The result is a temporary string. Its c_str() may be passed straight into a call, where it lives
// to the end of the full expression, but must not be stored in a pointer for later.
std::string fixture(const char* name) { return std::string(FIXTURE_DIR) + "/" + name; }

// A file that can't be opened gives the same empty vector as an empty file, with no error reported
// here, so a caller that indexes into the bytes has to check the size first.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  fclose(f);
  return data;
}

// A memory stream in pieces, so that faces over it read through FreeType's stream callbacks.
struct ChunkedStream {
  // The loop reads the member data, because the parameter bytes has already been moved from. With
  // the default piece, 2500 bytes become chunks of 1000, 1000 and 500; empty data appends no
  // chunk. The piece must be positive, or the loop would not advance.
  explicit ChunkedStream(std::vector<uint8_t> bytes, int32_t piece = 1000)
      : data(std::move(bytes)), stream(new SlMemoryStream(false)) {
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(piece)) {
      const size_t n = std::min(data.size() - at, static_cast<size_t>(piece));
      stream->appendChunk(data.data() + at, static_cast<int32_t>(n));
    }
  }
  // Declared before the stream so that it is destroyed after it: the chunks are handed over as
  // pointers into this vector. For the same reason the vector must not be resized once the stream
  // is built.
  std::vector<uint8_t> data;
  std::unique_ptr<SlMemoryStream> stream;
};

struct FontFileDeleter {
  void operator()(SlFontFile* f) const { delete f; }
};
using FontFilePtr = std::unique_ptr<SlFontFile, FontFileDeleter>;

class OutlineFace : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so tests use provider_ without a
  // null check.
  void SetUp() override {
    SlResult e;
    provider_ = SlOutlineFontProvider::create(&e);
    ASSERT_NE(provider_, nullptr) << e;
  }
  void TearDown() override { delete provider_; }

  // The caller keeps the stream. A file may read from it for as long as it lives, so tests reset
  // the file before they delete the stream, or declare the stream first so that scope order does
  // the same.
  FontFilePtr open(SlStream* stream, SlResult* error) {
    return FontFilePtr(provider_->openFont(error, &engine_, stream));
  }
  // The cast is unchecked. It holds because the files here come from the outline provider; the
  // index must be below faceCount().
  SlOutlineFace* face(SlFontFile* file, int32_t i) {
    return static_cast<SlOutlineFace*>(file->face(i));
  }
  // Family and style are copied from the face itself, so requests differ only in size, mode and
  // flags, and each call takes a new instance id from the engine. The assertion returns from this
  // helper only: after a failure the calling test still goes on with the face's previous instance.
  void apply(SlFontFace* f, int32_t size, int32_t mode, uint32_t flags = 0) {
    SlFontDescription request;
    request.family = f->description().family;
    request.style = f->description().style;
    request.instance.size = size;
    request.instance.renderMode = mode;
    request.instance.renderFlags = flags;
    ASSERT_EQ(f->setInstance(&engine_, request, engine_.nextInstanceId++), kSlOk);
  }
  // The reference face is opened in the provider's own library, so both sides of a comparison run
  // the same FreeType modules. The caller releases it with FT_Done_Face before TearDown deletes
  // the provider. On failure the null face is still returned.
  FT_Face oracle(const char* path, int32_t index = 0) {
    FT_Face f = nullptr;
    EXPECT_EQ(FT_New_Face(provider_->library(), path, index, &f), 0) << path;
    return f;
  }

  // One engine serves the whole test: it is passed to opening, instance setting and rendering, and
  // its counter hands out the instance ids that apply() uses.
  SlTextEngine engine_;
  SlOutlineFontProvider* provider_ = nullptr;
};

// ---------------------------------------------------------------------------------------------

TEST_F(OutlineFace, LibraryKeepsOnlyTheOutlineModules) {
  // FT_Get_Module looks a module up by its registered name and gives null for a name that isn't
  // registered, so both lists test the library as it was really set up at run time.
  FT_Library library = provider_->library();
  for (const char* name : {"truetype", "type1", "cff", "sfnt", "smooth", "raster1", "autofitter",
                           "psaux", "psnames", "pshinter"})
    EXPECT_NE(FT_Get_Module(library, name), nullptr) << name;
  // These format drivers must be missing. A module named in neither list isn't checked, so a newly
  // added one has to be entered here or above to be covered.
  for (const char* name : {"bdf", "pcf", "pfr", "winfonts", "t1cid", "type42"})
    EXPECT_EQ(FT_Get_Module(library, name), nullptr) << name;
}

// EXPECT_DEATH matches its pattern against what the dying process wrote to stderr, so the hook
// prints there. Changing this format means changing the pattern in the next test too.
void reportFatal(int32_t code, const char* sourceFile, int32_t line) {
  fprintf(stderr, "fatal %d %s %d\n", code, sourceFile, line);
}

// The statement under EXPECT_DEATH runs in a child process, so the exchanged fatal hook doesn't
// reach the other tests. The pattern pins the code (-2), the source name and the line number that
// slFtOpenFace reports.
TEST_F(OutlineFace, OpeningByPathIsFatal) {
  FT_Open_Args args{};
  args.flags = FT_OPEN_PATHNAME;
  args.pathname = const_cast<char*>(kDejaVu);
  FT_Face f;
  EXPECT_DEATH(
      {
        slContextInstance()->exchangeFatalHook(reportFatal);
        slFtOpenFace(provider_->library(), &args, 0, &f);
      },
      "fatal -2 ftsystem 61");
}

// Faces of the collection must come in file order: face i is compared by family name with
// FreeType's face i. The file is read through a cached file stream, and its faces must not count
// as memory faces.
TEST_F(OutlineFace, CollectionGivesEveryFace) {
  SlResult e;
  SlStream* stream = slCreateFileStream(&e, kZenhei, 5000, true, nullptr);
  ASSERT_NE(stream, nullptr);
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr) << e;
  ASSERT_EQ(file->faceCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    FT_Face want = oracle(kZenhei, i);
    EXPECT_EQ(
        face(file.get(), i)->description().family.view().compareUtf8(want->family_name, false), 0);
    EXPECT_FALSE(face(file.get(), i)->fromMemory());
    FT_Done_Face(want);
  }
  file.reset();
  delete stream;
}

TEST_F(OutlineFace, FailingMiddleFaceDestroysTheFile) {
  std::vector<uint8_t> bytes = readFile(kZenhei);
  // A collection header takes 12 bytes and the three 4-byte face offsets follow, 24 bytes in all.
  // The second offset sits at bytes 16 to 19, so the overwrite below turns it into 0x7f7f7f00 or
  // more, about 2.1 billion, far beyond the file.
  ASSERT_GT(bytes.size(), 24u);
  // The second face's table directory lies past the end.
  bytes[16] = bytes[17] = bytes[18] = 0x7f;
  // The budget allocator is swapped in to count what the failed open leaves behind. The inner
  // block ends the stream and the file pointer before bytesInUse() is read, so zero means that
  // whatever was built before the second face failed has been given back. The checks in between
  // are EXPECT, not ASSERT, so the previous allocator is put back even when one fails.
  SlBudgetAllocator budget(256 << 20);
  SlAllocator* previous = slSetAllocator(&budget);
  {
    ChunkedStream chunked(bytes, 4096);
    SlResult e;
    FontFilePtr file = open(chunked.stream.get(), &e);
    EXPECT_EQ(file, nullptr);
    EXPECT_TRUE(e == kSlErrFontSection || e == kSlErrBadArgument || e == kSlErrNotThisFormat)
        << std::hex << e;
  }
  EXPECT_EQ(budget.bytesInUse(), 0);
  slSetAllocator(previous);
}

TEST_F(OutlineFace, RefusedFonts) {
  // The path is a std::string because fixture names are put together at run time. The error is
  // compared exactly: symbol.ttf has to be refused for its character map, the other two as fonts
  // of another kind.
  struct Case {
    std::string path;
    SlResult error;
  } cases[] = {
      {fixture("symbol.ttf"), kSlErrNoUnicodeMap},
      {kEmoji, kSlErrNotThisFormat},  // bitmap strikes only
      {"/usr/share/fonts/type1/urw-base35/C059-Roman.afm", kSlErrNotThisFormat},
  };
  for (const Case& c : cases) {
    SlResult e;
    SlStream* stream = slCreateFileStream(&e, c.path.c_str(), 5000, true, nullptr);
    // The stream itself has to open, so that the refusal checked below comes from openFont and not
    // from a missing file.
    ASSERT_NE(stream, nullptr) << c.path;
    FontFilePtr file = open(stream, &e);
    EXPECT_EQ(file, nullptr) << c.path;
    EXPECT_EQ(e, c.error) << c.path;
    delete stream;
  }
}

TEST_F(OutlineFace, Type1FaceRenders) {
  SlResult e;
  SlMemoryStream* stream = slReadFileToMemory(&e, kType1);
  ASSERT_NE(stream, nullptr);
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr) << e;
  SlOutlineFace* f = face(file.get(), 0);
  EXPECT_FALSE(f->isSfnt());
  // Mode 2 asks for 8-bit gray. The height check further down is only a lower bound that shows
  // real ink at 20 pixels; there is no FreeType comparison for this face.
  apply(f, 20, 2);
  SlGlyphImage* image = f->renderGlyph(&e, &engine_, 'A', 0);
  ASSERT_NE(image, nullptr) << e;
  EXPECT_GT(image->metrics.height, 10);
  // Without an sfnt 'kern' table every glyph asks the face for kerning.
  EXPECT_EQ(image->flags & 0x18, 0x18);
  delete image;
  file.reset();
  delete stream;
}

// Every code point, the library's reader against FreeType's, over the stream and bound directly.
TEST_F(OutlineFace, OwnCmapEqualsFreeType) {
  // The flags are compared whole, so 0 also states that the subtable is neither format 12 nor
  // overlapping nor unsorted. For kern.ttf streamCmap() must be null, and the lookups through the
  // face then cover the way that does without it.
  struct Font {
    std::string path;
    int32_t face;
    bool adopted;  // read through the stream with a 'cmap' over 1024 bytes
    uint32_t flags;
  } fonts[] = {
      {kDejaVu, 0, true, kSlCmapFormat12},
      {kZenhei, 1, true, kSlCmapFormat12},
      {kNanum, 0, true, 0},
      {fixture("overlap4.ttf"), 0, true, kSlCmapOverlapping},
      {fixture("unsorted4.ttf"), 0, true, kSlCmapUnsorted},
      {fixture("format12.ttf"), 0, true, kSlCmapFormat12},
      {fixture("kern.ttf"), 0, false, 0},
  };
  for (const Font& font : fonts) {
    SCOPED_TRACE(font.path);
    // Pieces of 3000 bytes make a larger 'cmap' run over chunk borders, so reads that span two
    // chunks are exercised as well.
    ChunkedStream chunked(readFile(font.path), 3000);
    SlResult e;
    FontFilePtr file = open(chunked.stream.get(), &e);
    ASSERT_NE(file, nullptr) << e;
    SlOutlineFace* f = face(file.get(), font.face);
    EXPECT_EQ(f->streamCmap() != nullptr, font.adopted);
    FT_Face want = oracle(font.path.c_str(), font.face);
    // The subtable is bound a second time outside the face. This tests the reader by itself, also
    // for fonts where the face didn't adopt it, and gives the offset that the face's cmapOffset()
    // must match.
    SlDataReader reader(chunked.stream.get());
    SlSfntCmap own;
    uint32_t offset;
    ASSERT_EQ(slOutlineBindCmap(want, &reader, font.face, &own, &offset), kSlOk);
    EXPECT_EQ(own.flags(), font.flags);
    EXPECT_TRUE(own.copied());
    // The same subtable kept in the stream, as a subtable too large to copy is read.
    SlDataReader streamReader(chunked.stream.get());
    SlSfntCmap streamed;
    // The limit has to be set before the bind, because the bind decides whether the subtable is
    // copied. The copied() check after it proves that the stream variant is really the one under
    // test.
    streamed.setCopyLimit(0);
    ASSERT_EQ(slOutlineBindCmap(want, &streamReader, font.face, &streamed, &offset), kSlOk);
    EXPECT_FALSE(streamed.copied());
    if (font.adopted) {
      EXPECT_EQ(f->cmapOffset(), offset);
    }
    int32_t mismatches = 0;
    // All 1,114,112 code points are asked, surrogates included, of four sources. The loop ends
    // after five mismatching codes, so one systematic error doesn't flood the log. These codes
    // leave the top bit clear, which matters for glyphIndex(): with that bit set it takes its
    // argument as a direct glyph reference.
    for (uint32_t c = 0; c <= 0x10ffff && mismatches < 5; ++c) {
      const uint32_t expected = FT_Get_Char_Index(want, c);
      const uint32_t direct = own.lookup(c);
      const uint32_t fromStream = streamed.lookup(c);
      const uint32_t viaFace = static_cast<uint32_t>(f->glyphIndex(static_cast<int32_t>(c)));
      if (direct != expected || fromStream != expected || viaFace != expected) {
        ADD_FAILURE() << std::hex << "U+" << c << " FreeType " << expected << " own " << direct
                      << " stream " << fromStream << " face " << viaFace;
        ++mismatches;
      }
    }
    // The next-character form walks the mapped codes in order (FreeType's own next-character
    // walk is not consistent with its lookup where segments overlap, so the lookup is the
    // reference).
    uint32_t from = 0;
    // The search starts at 1 while from is 0, because next() gives the first mapped code strictly
    // above the one passed in. If the first mapped code is 0x20, expected climbs to 0x20, next()
    // must move at from 0 to 0x20, and the following round starts from 0x20 with expected at 0x21.
    uint32_t expected = 1;
    for (int32_t n = 0; n < 300; ++n) {
      while (expected <= 0x10ffff && FT_Get_Char_Index(want, expected) == 0) ++expected;
      uint32_t at = from;
      const uint32_t glyph = own.next(&at);
      // The font has run out of mapped codes before 300 steps: next() must then answer glyph 0.
      // What it leaves in at isn't checked.
      if (expected > 0x10ffff) {
        EXPECT_EQ(glyph, 0u);
        break;
      }
      ASSERT_EQ(at, expected);
      ASSERT_EQ(glyph, FT_Get_Char_Index(want, expected));
      from = expected++;
    }
    FT_Done_Face(want);
  }
}

// Running text asks for the same codes again and again: lookups in a scattered order, with
// repeats and with codes that share a slot of the face's recent lookups (128 apart), answer as
// FreeType does, for a format 12 and a format 4 subtable, the latter also after a new bind.
TEST_F(OutlineFace, RepeatedLookupsEqualFreeType) {
  // The fixed seed repeats the same random codes in every run, so a failing code can be found
  // again.
  std::mt19937 rng(7);
  for (const std::string& path : {std::string(kDejaVu), std::string(kNanum)}) {
    SCOPED_TRACE(path);
    ChunkedStream chunked(readFile(path), 3000);
    SlResult e;
    FontFilePtr file = open(chunked.stream.get(), &e);
    ASSERT_NE(file, nullptr) << e;
    SlOutlineFace* f = face(file.get(), 0);
    ASSERT_NE(f->streamCmap(), nullptr);
    FT_Face want = oracle(path.c_str());
    std::vector<uint32_t> codes;
    // These 352 codes span more than twice 128, so some share one slot: 0x41, 0xc1 and 0x141 are
    // 128 apart and push each other out.
    for (uint32_t c = 0x20; c < 0x180; ++c) codes.push_back(c);
    // 11172 is the number of precomposed Hangul syllables, so the codes run from U+AC00 to U+D7A3.
    // A font without Hangul must answer 0 for them, again and again.
    for (int32_t i = 0; i < 200; ++i) codes.push_back(0xac00 + rng() % 11172);  // Hangul
    for (int32_t i = 0; i < 50; ++i) codes.push_back(rng() % 0x110000);
    SlDataReader reader(chunked.stream.get());
    SlSfntCmap own;
    uint32_t offset;
    // The second pass binds the same object anew, so an answer remembered under the first bind
    // must do no harm. The face isn't bound again: its recent lookups carry on through all six
    // rounds.
    for (int32_t bind = 0; bind < 2; ++bind) {
      ASSERT_EQ(slOutlineBindCmap(want, &reader, 0, &own, &offset), kSlOk);
      for (int32_t round = 0; round < 3; ++round) {
        // A new order each round changes which code last used a shared slot, so both remembered
        // and displaced answers are met.
        std::shuffle(codes.begin(), codes.end(), rng);
        for (uint32_t c : codes) {
          const uint32_t expected = FT_Get_Char_Index(want, c);
          ASSERT_EQ(own.lookup(c), expected) << std::hex << "U+" << c;
          ASSERT_EQ(static_cast<uint32_t>(f->glyphIndex(static_cast<int32_t>(c))), expected)
              << std::hex << "U+" << c;
        }
      }
    }
    FT_Done_Face(want);
  }
}

// ---------------------------------------------------------------------------------------------
// Bitmaps.

struct Expected {
  // The values keep FreeType's direction, with top counted upwards from the baseline; expectSame
  // turns the sign. An empty pixel list means a glyph without visible ink.
  int32_t left, top, width, height;
  std::vector<uint8_t> pixels;  // one value a pixel at the face's depth
};

// FreeType's rendering, cropped at 32 and reduced to four bits as the face does.
Expected render(FT_Face f, uint32_t index, FT_Int32 flags, int32_t mode) {
  Expected out{0, 0, 0, 0, {}};
  EXPECT_EQ(FT_Load_Glyph(f, index, flags), 0);
  EXPECT_EQ(FT_Render_Glyph(f->glyph, mode == 1 ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL), 0);
  const FT_Bitmap& b = f->glyph->bitmap;
  const int32_t w = static_cast<int32_t>(b.width), h = static_cast<int32_t>(b.rows);
  // Mono bitmaps are taken whole, without cropping. FreeType packs eight pixels to a byte with the
  // leftmost in the top bit: pixel 10 of a row is in byte 1, shifted down by 7 - 2 = 5.
  if (mode == 1) {
    out = {f->glyph->bitmap_left, f->glyph->bitmap_top, w, h, {}};
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        out.pixels.push_back((b.buffer[y * b.pitch + x / 8] >> (7 - x % 8)) & 1);
    return out;
  }
  // The box starts inside out, so the first pixel of 32 or more sets all four edges. If none is
  // found x1 stays -1 and the result is empty, which covers blank glyphs and those too faint to
  // count.
  int32_t x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (b.buffer[y * b.pitch + x] >= 32) {
        // Rows are visited from top to bottom, so the latest row with ink is the bottom edge and
        // y1 needs no max.
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = y;
      }
  if (x1 < 0) return out;
  // Cropping moves the origin along with the pixels. With bitmap_left 1, bitmap_top 12 and a box
  // that starts at column 1, row 2, the result has left 2 and top 10, so the ink stays in place
  // relative to the pen.
  out = {f->glyph->bitmap_left + x0, f->glyph->bitmap_top - y0, x1 - x0 + 1, y1 - y0 + 1, {}};
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t x = x0; x <= x1; ++x) {
      // The threshold chooses the box only. Fainter pixels inside it are kept: 31 becomes 1 at
      // four bits, 32 becomes 2 and 255 becomes 15.
      const uint8_t v = b.buffer[y * b.pitch + x];
      out.pixels.push_back(mode == 4 ? v >> 4 : v);
    }
  return out;
}

// The fatal checks return from this helper only, so the caller has to test the image for null
// again before it uses it.
void expectSame(SlGlyphImage* image, const Expected& want, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_NE(image, nullptr);
  const SlBitmap* b = image->pixels();
  // A glyph without ink must carry no bitmap at all, not one of zero size.
  if (want.pixels.empty()) {
    EXPECT_EQ(b, nullptr);
    return;
  }
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(image->metrics.left, want.left);
  EXPECT_EQ(image->metrics.top, -want.top);  // y down: rows above the pen are negative
  // The sizes are asserted before the pixel loop because it walks the image's size but indexes the
  // expected pixels by their own width; a difference would read outside the vector.
  ASSERT_EQ(b->width, want.width);
  ASSERT_EQ(b->height, want.height);
  // Wrong pixels are counted, so a bad glyph gives one failure with its number and not one for
  // every pixel.
  int32_t bad = 0;
  for (int32_t y = 0; y < b->height; ++y)
    for (int32_t x = 0; x < b->width; ++x)
      if (slBitmapPixel(*b, SlPoint{x, y}) != want.pixels[y * want.width + x]) ++bad;
  EXPECT_EQ(bad, 0);
}

TEST_F(OutlineFace, BitmapsEqualFreeTypes) {
  // The mode is the depth the face should end up with: 1 for mono, 2 for 8-bit and 4 for 4-bit
  // gray. The format is the bitmap layout that goes with it.
  struct Case {
    const char* path;
    int32_t mode;
    uint32_t hinting;
    uint32_t format;
  } cases[] = {
      {kDejaVu, 4, 0, kSlFormatMask4},     {kDejaVu, 2, 0, kSlFormatMask8},
      {kDejaVu, 1, 0, kSlFormatMask1},     {kDejaVu, 2, 1, kSlFormatMask8},
      {kDejaVu, 2, 2, kSlFormatMask8},     {kDejaVu, 4, 3, kSlFormatMask4},
      {kDejaVu, 1, 0x100, kSlFormatMask1}, {kDejaVu, 1, 0x200, kSlFormatMask1},
      {kNanum, 4, 0, kSlFormatMask4},
  };
  const int32_t chars[] = {'H', 'g', 'j', 'W', '.', '-', 0xe9, 0x416, 0xac00, 0x20ac};
  for (const Case& c : cases) {
    SlResult e;
    SlStream* stream = slCreateFileStream(&e, c.path, 5000, true, nullptr);
    ASSERT_NE(stream, nullptr);
    FontFilePtr file = open(stream, &e);
    ASSERT_NE(file, nullptr);
    SlOutlineFace* f = face(file.get(), 0);
    // The hinting word goes in before the instance is set, because setting the instance is what
    // works out the load flags. The instance id is reset in between so that the face doesn't take
    // itself as already prepared.
    f->setHintingWord(c.hinting);
    f->resetInstanceId();
    // Four-bit cases are requested as mode 0, so they also show that the default mode resolves to
    // 4.
    apply(f, 16, c.mode == 4 ? 0 : c.mode);
    FT_Face want = oracle(c.path);
    FT_Set_Pixel_Sizes(want, 0, 16);
    for (int32_t ch : chars) {
      const uint32_t index = FT_Get_Char_Index(want, static_cast<FT_ULong>(ch));
      // Not every font has all these characters. Glyph 0 is skipped, since renderGlyph gives no
      // image for an unmapped code.
      if (index == 0) continue;
      SlGlyphImage* image = f->renderGlyph(&e, &engine_, ch, 0);
      char what[160];
      snprintf(what, sizeof what, "%s mode %d hinting %#x U+%04X", c.path, c.mode, c.hinting, ch);
      // FreeType is given the face's own load flags, so this compares the drawing under equal
      // flags. Whether the flags are right for a hinting word is the next test's matter.
      expectSame(image, render(want, index, f->loadFlags(), c.mode), what);
      if (image != nullptr && image->pixels() != nullptr) {
        EXPECT_EQ(image->pixels()->format, c.format) << what;
      }
      if (image != nullptr) {
        // FreeType's advance is in 1/64 pixel and the image's in 1/65536. It is rounded to whole
        // pixels first: 616 (9.625 pixels) becomes 640, and times 1024 that is 10 << 16.
        EXPECT_EQ(image->metrics.advance, ((want->glyph->advance.x + 32) & ~63) * 1024) << what;
      }
      delete image;
    }
    FT_Done_Face(want);
    file.reset();
    delete stream;
  }
}

TEST_F(OutlineFace, LoadFlagsFollowTheHintingWord) {
  // The flags are FreeType's load flags: 8 is no embedded bitmaps, 2 no hinting, 0x20 the forced
  // autohinter, 0x10000 the light target and 0x20000 the mono target. Mono takes its setting from
  // the second byte of the word and gray from the lowest: {1, 0x001} equals {1, 0}, and {3, 0x100}
  // equals {0, 0}.
  struct Case {
    int32_t mode;
    uint32_t hinting;
    FT_Int32 flags;
  } cases[] = {
      {1, 0x100, 0x2000a}, {1, 0x200, 0x20028}, {1, 0x300, 0x20028}, {1, 0, 0x20008},
      {1, 0x001, 0x20008}, {2, 1, 10},          {4, 2, 0x10008},     {2, 3, 40},
      {0, 0, 8},           {3, 0x100, 8},
  };
  SlResult e;
  SlMemoryStream* stream = slReadFileToMemory(&e, kDejaVu);
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr);
  SlOutlineFace* f = face(file.get(), 0);
  int32_t size = 10;
  for (const Case& c : cases) {
    f->setHintingWord(c.hinting);
    apply(f, size++, c.mode);  // a new size: the same instance would not be prepared again
    EXPECT_EQ(f->loadFlags(), c.flags) << c.mode << " " << c.hinting;
    // Modes 0 and 3 both end as 4-bit gray; the others are kept as asked.
    EXPECT_EQ(f->renderMode(), c.mode == 0 || c.mode == 3 ? 4 : c.mode);
  }
  // The parameter mode draws 8-bit gray (mono stays) and keeps only the effects 27 and 28.
  apply(f, 16, 4, 0x8000 | 0x0500);
  EXPECT_EQ(f->renderMode(), 2);
  // The effect number sits in bits 8 to 13. Effect 5 (0x0500) is dropped to 0 here, while effect
  // 27 (0x1b00) must survive in the next request.
  EXPECT_EQ(f->description().instance.renderFlags & 0x3f00, 0u);
  EXPECT_NE(f->flags() & kSlFaceParameterDependent, 0u);
  apply(f, 16, 1, 0x8000 | 0x1b00);
  EXPECT_EQ(f->renderMode(), 1);
  EXPECT_EQ(f->description().instance.renderFlags & 0x3f00, 0x1b00u);
  // A request without 0x8000 has to clear the dependence flag again: it describes the current
  // instance and isn't left over from the last one.
  apply(f, 16, 2, 0);
  EXPECT_EQ(f->flags() & kSlFaceParameterDependent, 0u);
  file.reset();
  delete stream;
}

// ---------------------------------------------------------------------------------------------
// Style, metrics, kerning, names.

TEST(OutlineStyle, WeightBytesAndPanose) {
  // The scale isn't one straight line: 300 to 400 adds 32, and 400 to 700 adds 64. Halfway between
  // 400 and 700, 550 gives 96, halfway between 64 and 128. 900 and 1000 both give 254.
  const int32_t weights[][2] = {{100, 10},  {300, 32},  {400, 64},  {550, 96},
                                {700, 128}, {800, 192}, {900, 254}, {1000, 254}};
  for (const auto& w : weights) EXPECT_EQ(slOutlineWeightByte(w[0]), w[1]) << w[0];
  // Short initialisers leave the rest of the ten bytes zero. For family 2 the second byte picks
  // the bits; {2, 1} gives none. For family 4 the sixth byte counts as well: 14 there adds 0x10000
  // to 0x40000, the same bit that {2, 14} gets.
  const struct {
    uint8_t panose[10];
    uint32_t bits;
  } panose[] = {
      {{2, 2}, 0x18000},
      {{2, 10}, 0x18000},
      {{2, 11}, 0x8000},
      {{2, 13}, 0x8000},
      {{2, 14}, 0x10000},
      {{2, 15}, 0x8000},
      {{2, 1}, 0},
      {{3}, 0x20000},
      {{4}, 0x40000},
      {{1, 2}, 0},
      {{4, 0, 0, 0, 0, 14}, 0x50000},
  };
  for (const auto& p : panose) EXPECT_EQ(slOutlinePanoseBits(p.panose), p.bits);
}

TEST(OutlineStyle, EmboldeningStrength) {
  // Strengths are fractions of 65536. A face weight of 0 counts as 64: wanted 100 gives 13 × 36.
  // Up to 127 each step adds 13, at 128 the strength jumps to 0x666 (1/40), and from there each
  // step adds 13 again, so 200 gives 1638 + 13 × 72 = 2574. A face that is already bold starts
  // from its own weight, 128 to 140 giving 13 × 12, and reaches 0x800 (1/32) at 255.
  const struct {
    int32_t face, wanted;
    bool bold;
    SlFixed strength;
  } cases[] = {
      {0, 64, false, 0},
      {64, 65, false, 13},
      {64, 127, false, 13 * 63},
      {64, 128, false, 0x666},
      {64, 200, false, 0x666 + 13 * 72},
      {128, 255, true, 0x800},
      {128, 140, true, 13 * 12},
      {0, 100, false, 13 * 36},
  };
  for (const auto& c : cases)
    EXPECT_EQ(slOutlineStrength(c.face, c.wanted, c.bold), c.strength) << c.face << " " << c.wanted;
}

TEST_F(OutlineFace, FixtureStyles) {
  // The style word is the weight byte joined with the PANOSE bits and is compared whole, so an
  // extra bit also fails. The panose fixtures all carry the regular weight, 64.
  const struct {
    const char* file;
    uint32_t style;
  } cases[] = {
      {"weight100.ttf", 10},
      {"weight400.ttf", 64},
      {"weight700.ttf", 128},
      {"weight900.ttf", 254},
      {"panose-latin-serif.ttf", 64 | 0x18000},
      {"panose-latin-sans.ttf", 64 | 0x8000},
      {"panose-latin-round.ttf", 64 | 0x10000},
      {"panose-script.ttf", 64 | 0x20000},
      {"panose-decorative.ttf", 64 | 0x40000 | 0x18000},
  };
  for (const auto& c : cases) {
    SlResult e;
    SlMemoryStream* stream = slReadFileToMemory(&e, fixture(c.file).c_str());
    FontFilePtr file = open(stream, &e);
    ASSERT_NE(file, nullptr) << c.file;
    EXPECT_EQ(file->face(0)->description().style, c.style) << c.file;
    EXPECT_TRUE(face(file.get(), 0)->fromMemory());
    file.reset();
    delete stream;
  }
}

TEST_F(OutlineFace, LineHeightAndMetrics) {
  SlResult e;
  SlMemoryStream* stream = slReadFileToMemory(&e, fixture("linegap.ttf").c_str());
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr);
  SlOutlineFace* f = face(file.get(), 0);
  // (408 + 2048) / 2048 is exactly 0x13300.
  EXPECT_EQ(f->lineHeightRatio(), 0x13340);
  apply(f, 20, 2);
  // This points at the face's own words, so it is of no use once the file is reset; the second
  // half of the test asks for them afresh after each apply().
  const int32_t* m = f->metricWords();
  EXPECT_EQ(m[kSlMetricPixelSize], 20);
  // The line height is rounded to the nearest pixel before the size is taken off: 20 × 1.2002 is
  // 24.004, which gives 24, so the leading is 4.
  EXPECT_EQ(m[kSlMetricLeading], (20 * 0x13340 + 0x8000) / 65536 - 20);
  // usWinAscent 1740 and usWinDescent 512 of 2048.
  EXPECT_EQ(f->ascentRatio(), 1740 * 65536 / 2048);
  // Ascent and descent are each rounded up by themselves: 16.99 gives 17 and exactly 5 stays 5,
  // together 22. Only the sum is checked, not how it is divided.
  EXPECT_EQ(m[kSlMetricAscent] + m[kSlMetricDescent],
            (20 * 1740 + 2047) / 2048 + (20 * 512 + 2047) / 2048);
  // The reverse of the leading: a requested height of 24 splits into an em of 20 and 4 pixels of
  // line gap.
  int32_t em, extra;
  f->mapSize(24, &em, &extra);
  EXPECT_EQ(em, 20);
  EXPECT_EQ(extra, 4);
  file.reset();
  delete stream;

  // Fixed pitch: the space advance grows by 1.2 and every glyph takes it.
  stream = slReadFileToMemory(&e, kDejaVu);
  file = open(stream, &e);
  ASSERT_NE(file, nullptr);
  f = face(file.get(), 0);
  apply(f, 16, 2);
  // The natural space advance is the base for the fixed pitch: 5 × 1.2 = 6 pixels, which is
  // expected a few lines further down.
  const int32_t space = f->metricWords()[kSlMetricSpaceAdvance];
  EXPECT_EQ(space, 5);
  apply(f, 16, 2, kSlRenderFixedPitch);
  const int32_t pitch = f->metricWords()[kSlMetricSpaceAdvance];
  EXPECT_EQ(pitch, 6);
  EXPECT_EQ(f->metricWords()[kSlMetricMaxAdvance], pitch);
  // Wide and narrow letters must take the same advance, and the ink has to fit into the cell too:
  // at most one pixel wider than the pitch, and no more than one pixel left of the pen.
  for (int32_t c : {'W', 'i', 'M'}) {
    SlGlyphImage* image = f->renderGlyph(&e, &engine_, c, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->metrics.advance, pitch << 16);
    EXPECT_LE(image->metrics.width, pitch + 1) << c;
    EXPECT_GE(image->metrics.left, -1) << c;
    delete image;
  }
  file.reset();
  delete stream;
}

TEST_F(OutlineFace, KerningTableAndPairs) {
  SlResult e;
  SlMemoryStream* stream = slReadFileToMemory(&e, fixture("kern.ttf").c_str());
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr);
  SlOutlineFace* f = face(file.get(), 0);
  // A font with a 'kern' table must announce extra data on the face, and its glyphs are marked
  // below by whether they can start a pair.
  EXPECT_NE(f->flags() & kSlFaceExtraData, 0u);
  apply(f, 20, 2);
  FT_Face want = oracle(fixture("kern.ttf").c_str());
  FT_Set_Pixel_Sizes(want, 0, 20);
  // 'A' (glyph 2) and 'h' (glyph 5) start pairs; 'V' (3) does not.
  const struct {
    int32_t c;
    bool left;
  } glyphs[] = {{'A', true}, {'V', false}, {'h', true}, {'x', false}};
  // renderGlyph hands its images to the caller. They are kept here because pairKerning takes glyph
  // images, and are deleted at the end.
  std::vector<SlGlyphImage*> images;
  for (const auto& g : glyphs) {
    SlGlyphImage* image = f->renderGlyph(&e, &engine_, g.c, 0);
    ASSERT_NE(image, nullptr);
    // Both bits are needed for a glyph to count as a pair starter, hence the comparison with the
    // whole mask.
    EXPECT_EQ((image->flags & 0x18) == 0x18, g.left) << g.c;
    images.push_back(image);
  }
  // Every pair twice (the second answer is the remembered one), then at other sizes: a pair
  // kerned at one size must not answer for another.
  for (int32_t size : {20, 33, 7, 20}) {
    SCOPED_TRACE(size);
    // The images were drawn at size 20 and are reused for every size, so the kerning has to follow
    // the face's current instance and not the size of the image. Coming back to 20 after 7 catches
    // a remembered value left over from another size.
    apply(f, size, 2);
    FT_Set_Pixel_Sizes(want, 0, size);
    for (int32_t round = 0; round < 2; ++round)
      for (SlGlyphImage* a : images)
        for (SlGlyphImage* b : images) {
          FT_Vector k;
          // An image's variant is its glyph index, which is what FreeType's kerning call wants.
          // The result is in 1/64 pixel, so times 1024 it is 16.16: -64 becomes -65536, one pixel
          // closer.
          FT_Get_Kerning(want, a->variant, b->variant, FT_KERNING_DEFAULT, &k);
          EXPECT_EQ(f->pairKerning(a, b), static_cast<int32_t>(k.x * 1024));
        }
  }
  // Without a pair that really kerns, the comparisons above could pass with zeros on both sides. A
  // missing left glyph, as at the start of a run, must give 0.
  EXPECT_NE(f->pairKerning(images[0], images[1]), 0);
  EXPECT_EQ(f->pairKerning(nullptr, images[1]), 0);
  for (SlGlyphImage* image : images) delete image;
  FT_Done_Face(want);
  file.reset();
  delete stream;
}

// Gathers the UTF-16 units of a name. begin() returns stop, and any value but 0 ends the
// enumeration before the first unit is delivered.
class Collect : public SlNameVisitor {
 public:
  int32_t begin(int32_t, int32_t*) override { return stop; }
  void unit(uint16_t u) override { units.push_back(u); }
  std::vector<uint16_t> units;
  int32_t stop = 0;
};

TEST_F(OutlineFace, NamesFromTheNameTable) {
  SlResult e;
  SlMemoryStream* stream = slReadFileToMemory(&e, fixture("kern.ttf").c_str());
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr);
  SlFontFace* f = file->face(0);
  // A name the font lacks, id 19, is no error: the call succeeds with length 0 and no units. The
  // length starts at -1 below, so a call that leaves it unset would show.
  const struct {
    int32_t id;
    std::vector<uint16_t> text;
  } cases[] = {
      {1, {'F', 'i', 'x', 't', 'u', 'r', 'e', ' ', 'K', 'e', 'r', 'n'}},
      // The Macintosh record comes first: its byte 0xA9 is U+00A9.
      {0, {0xa9, ' ', 'f', 'i', 'x', 't', 'u', 'r', 'e'}},
      {2, {'R', 'e', 'g', 'u', 'l', 'a', 'r'}},
      {19, {}},
  };
  for (const auto& c : cases) {
    Collect visitor;
    int32_t length = -1;
    EXPECT_EQ(f->enumerateName(&visitor, c.id, &length), kSlOk);
    EXPECT_EQ(length, static_cast<int32_t>(c.text.size())) << c.id;
    EXPECT_EQ(visitor.units, c.text) << c.id;
  }
  // Stopping in begin() still counts as success. The length isn't checked in this case, only that
  // no unit arrived.
  Collect stop;
  stop.stop = 1;
  int32_t length = -1;
  EXPECT_EQ(f->enumerateName(&stop, 1, &length), kSlOk);
  EXPECT_TRUE(stop.units.empty());
  file.reset();
  delete stream;
}

// ---------------------------------------------------------------------------------------------
// Emboldening, small capitals, streams.

TEST_F(OutlineFace, EmboldeningDoublesTheGrowth) {
  // Two faces are needed because a face has a single glyph slot: one keeps the plain outline while
  // the other is emboldened.
  FT_Face plain = oracle(kDejaVu);
  FT_Face bold = oracle(kDejaVu);
  FT_Set_Pixel_Sizes(plain, 0, 16);
  FT_Set_Pixel_Sizes(bold, 0, 16);
  const FT_UInt index = FT_Get_Char_Index(plain, 'H');
  ASSERT_EQ(FT_Load_Glyph(plain, index, FT_LOAD_NO_BITMAP), 0);
  ASSERT_EQ(FT_Load_Glyph(bold, index, FT_LOAD_NO_BITMAP), 0);
  // 2048 units at 16 pixels scale to 1024/64; a strength of 42 × 64 / 65536 of that is 42.
  slGlyphSlotEmbolden(bold->glyph, 42 * 64);
  // The slot's advance and height grow by twice the strength, 2 × 42 = 84 in 1/64 pixel, while the
  // outline below is emboldened by 42 only once.
  EXPECT_EQ(bold->glyph->advance.x, plain->glyph->advance.x + 84);
  EXPECT_EQ(bold->glyph->metrics.horiAdvance, plain->glyph->metrics.horiAdvance + 84);
  EXPECT_EQ(bold->glyph->metrics.height, plain->glyph->metrics.height + 84);
  // This changes the plain outline in place, so that its points serve as the reference. It leaves
  // the slot's advance and metrics alone.
  FT_Outline_Embolden(&plain->glyph->outline, 42);
  ASSERT_EQ(bold->glyph->outline.n_points, plain->glyph->outline.n_points);
  for (int32_t i = 0; i < plain->glyph->outline.n_points; ++i) {
    EXPECT_EQ(bold->glyph->outline.points[i].x, plain->glyph->outline.points[i].x);
    EXPECT_EQ(bold->glyph->outline.points[i].y, plain->glyph->outline.points[i].y);
  }
  FT_Done_Face(plain);
  FT_Done_Face(bold);
}

TEST_F(OutlineFace, SynthesisedWeightAndFamilyRules) {
  // The divisor depends on the family together with the character, so the same code appears under
  // several fonts: 0xf3fe isn't emboldened in tolvar-sans but gets full strength in kern.ttf. The
  // code needn't have a glyph, since only the rule is asked and nothing is drawn.
  const struct {
    const char* file;
    int32_t c;
    int32_t divisor;  // 0: not emboldened
  } cases[] = {
      {"tolvar-sans.ttf", 0xf3fe, 0},   {"tolvar-sans.ttf", 0xf402, 0},
      {"tolvar-sans.ttf", 'A', 1},      {"tolvar-sans-condensed.ttf", 0xf3fe, 0},
      {"tolvar-gothic.ttf", 0x4e00, 2}, {"tolvar-gothic.ttf", 'A', 1},
      {"tolvar-gothic.ttf", 0xac00, 1}, {"kern.ttf", 0xf3fe, 1},
      {"kern.ttf", 0x4e00, 1},
  };
  ASSERT_EQ(slCharScript(0x4e00), 30);
  for (const auto& c : cases) {
    SlResult e;
    SlMemoryStream* stream = slReadFileToMemory(&e, fixture(c.file).c_str());
    FontFilePtr file = open(stream, &e);
    ASSERT_NE(file, nullptr);
    SlOutlineFace* f = face(file.get(), 0);
    apply(f, 16, 2, 200);
    // The low byte of the flags, 200 here, is the wanted weight and the fixture counts as 64, so s
    // is 2574. Halved for 0x4e00 in tolvar-gothic it is 1287; for 0xac00 in the same font it stays
    // whole.
    const SlFixed s = slOutlineStrength(64, 200, false);
    EXPECT_EQ(f->strength(), s);
    EXPECT_EQ(f->emboldenStrength(c.c), c.divisor == 0 ? 0 : s / c.divisor) << c.file << c.c;
    file.reset();
    delete stream;
  }
}

// Synthesised weight through renderGlyph: the advance grows by twice the outline's strength, and
// an oblique instance shears the glyph.
TEST_F(OutlineFace, SynthesisedBoldAndOblique) {
  SlResult e;
  SlMemoryStream* stream = slReadFileToMemory(&e, kDejaVu);
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr);
  SlOutlineFace* f = face(file.get(), 0);
  FT_Face want = oracle(kDejaVu);
  FT_Set_Pixel_Sizes(want, 0, 16);
  ASSERT_EQ(FT_Load_Char(want, 'H', FT_LOAD_NO_BITMAP), 0);
  const FT_Pos plain = want->glyph->advance.x;
  apply(f, 16, 2, 200);
  const SlFixed s = slOutlineStrength(64, 200, false);
  // The em of 2048 units scales to 1024 (16 pixels in 1/64), and 1024 × 2574 / 65536 is about 40.
  // The advance thus grows by 80 before it is rounded to whole pixels.
  const FT_Pos x = FT_MulFix(FT_MulFix(2048, want->size->metrics.y_scale), s);
  SlGlyphImage* bold = f->renderGlyph(&e, &engine_, 'H', 0);
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(bold->metrics.advance, ((plain + 2 * x + 32) & ~63) * 1024);
  // Back to the natural weight, so the upright glyph differs from the oblique one only in the
  // slant and from the bold one only in the weight.
  apply(f, 16, 2);
  SlGlyphImage* upright = f->renderGlyph(&e, &engine_, 'H', 0);
  // Built by hand because apply() has no argument for oblique.
  SlFontDescription request;
  request.family = f->description().family;
  request.style = f->description().style;
  request.instance.size = 16;
  request.instance.renderMode = 2;
  request.instance.oblique = 1;
  ASSERT_EQ(f->setInstance(&engine_, request, engine_.nextInstanceId++), kSlOk);
  SlGlyphImage* oblique = f->renderGlyph(&e, &engine_, 'H', 0);
  ASSERT_TRUE(upright != nullptr && oblique != nullptr);
  // Sums the gray values as a measure of blackness. An image without a bitmap gives 0, since the
  // null check stands in the loop's condition.
  auto ink = [](const SlGlyphImage* image) {
    int64_t sum = 0;
    const SlBitmap* b = image->pixels();
    for (int32_t y = 0; b != nullptr && y < b->height; ++y)
      for (int32_t i = 0; i < b->width; ++i) sum += slBitmapPixel(*b, SlPoint{i, y});
    return sum;
  };
  EXPECT_GT(ink(bold), ink(upright) * 11 / 10);
  // About 0.194 of the 12-pixel height more.
  EXPECT_NEAR(oblique->metrics.width - upright->metrics.width, 2, 1);
  // The slant changes the drawn shape only; the pen still moves as far as for the upright glyph.
  EXPECT_EQ(oblique->metrics.advance, upright->metrics.advance);
  delete bold;
  delete upright;
  delete oblique;
  FT_Done_Face(want);
  file.reset();
  delete stream;
}

TEST_F(OutlineFace, SmallCapitalsDrawTheUpperCaseSmaller) {
  SlResult e;
  SlMemoryStream* stream = slReadFileToMemory(&e, kDejaVu);
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr);
  SlOutlineFace* f = face(file.get(), 0);
  apply(f, 32, 2);
  SlGlyphImage* upper = f->renderGlyph(&e, &engine_, 'H', 0);
  // 'h' is drawn first and 'H' after it under the same instance, so a scale left behind by the
  // small capital would show in the second image.
  apply(f, 32, 2, kSlRenderSmallCaps);
  SlGlyphImage* small = f->renderGlyph(&e, &engine_, 'h', 0);
  SlGlyphImage* again = f->renderGlyph(&e, &engine_, 'H', 0);
  ASSERT_TRUE(upper && small && again);
  // Equal variants mean that 'h' was drawn with the glyph of 'H'. Its height must be three
  // quarters of the full capital within a pixel: from 24 rows, 17 to 19.
  EXPECT_EQ(small->variant, upper->variant);
  EXPECT_NEAR(small->metrics.height, upper->metrics.height * 3 / 4, 1);
  // The transform is back for the next glyph.
  EXPECT_EQ(again->metrics.height, upper->metrics.height);
  delete upper;
  delete small;
  delete again;
  file.reset();
  delete stream;
}

// FreeType's read callback has two meanings: with a count of 0 it is a seek and returns 0 for
// success, with any other count it returns the number of bytes read.
TEST_F(OutlineFace, StreamReadAnswers) {
  ChunkedStream chunked(readFile(fixture("overlap4.ttf")));
  SlResult e;
  FontFilePtr file = open(chunked.stream.get(), &e);
  ASSERT_NE(file, nullptr);
  FT_Face ft = face(file.get(), 0)->ftFace();
  FT_Stream stream = ft->stream;
  const unsigned long size = stream->size;
  unsigned char buffer[16];
  // Seeks: 0 inside and at the end, non-zero beyond it.
  EXPECT_EQ(SlOutlineFace::streamRead(stream, 0, nullptr, 0), 0u);
  EXPECT_EQ(SlOutlineFace::streamRead(stream, size, nullptr, 0), 0u);
  EXPECT_NE(SlOutlineFace::streamRead(stream, size + 1, nullptr, 0), 0u);
  // The default pieces are 1000 bytes long, so this read takes 10 bytes from the first chunk and 6
  // from the second.
  EXPECT_EQ(SlOutlineFace::streamRead(stream, 990, buffer, 16), 16u);  // across two chunks
  EXPECT_EQ(std::memcmp(buffer, chunked.data.data() + 990, 16), 0);
  // A read that runs past the end gives 0, not the 8 bytes that are there.
  EXPECT_EQ(SlOutlineFace::streamRead(stream, size - 8, buffer, 16), 0u);
  // Offset plus count wraps round to 11 here, which would look like a position inside the file.
  // The range check must therefore hold without relying on that sum.
  EXPECT_EQ(SlOutlineFace::streamRead(stream, ~0ul - 4, buffer, 16), 0u);
}

TEST_F(OutlineFace, SmallFileKeepsItsPagePinned) {
  SlResult e;
  // One page of budget: the face's page must outlive every other read of the stream.
  SlStream* stream = slCreateFileStream(&e, fixture("kern.ttf").c_str(),
                                        SlCachedFileStream::kPageCharge, true, nullptr);
  ASSERT_NE(stream, nullptr);
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr) << e;
  SlOutlineFace* f = face(file.get(), 0);
  EXPECT_TRUE(f->fromMemory());
  // Both purges come before the instance is set and the glyphs are drawn, so rendering depends on
  // the face's page having stayed in memory.
  EXPECT_EQ(stream->purge(), kSlOk);
  file->purge();
  apply(f, 24, 2);
  for (int32_t c : {'A', 'V', 'x'}) {
    SlGlyphImage* image = f->renderGlyph(&e, &engine_, c, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_GT(image->metrics.height, 0);
    delete image;
  }
  file.reset();
  delete stream;
}

// A stream whose chunks live only while they are pinned, as evictable pages do: each getChunk
// hands out a fresh copy that releaseChunk frees (the sanitizer builds catch a late read).
class PinOnlyStream : public SlStream {
 public:
  explicit PinOnlyStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  int32_t size() override { return static_cast<int32_t>(data_.size()); }
  // The position is ignored because a chunk holds the whole data from offset 0. The bytes and the
  // chunk record are separate allocations, and releaseChunk frees both.
  SlStreamChunk* getChunk(SlResult* error, int32_t position) override {
    *error = kSlOk;
    auto* copy = static_cast<uint8_t*>(slMalloc(data_.size()));
    std::memcpy(copy, data_.data(), data_.size());
    auto* chunk = static_cast<SlStreamChunk*>(slMalloc(sizeof(SlStreamChunk)));
    *chunk = SlStreamChunk{copy, 0, size()};
    ++pins;
    return chunk;
  }
  void releaseChunk(SlStreamChunk* chunk) override {
    // The bytes are overwritten before they are freed, so a late read is likely to meet 0xdd and
    // fail even without a sanitizer.
    std::memset(const_cast<uint8_t*>(chunk->data), 0xdd, data_.size());
    slFree(const_cast<uint8_t*>(chunk->data));
    slFree(chunk);
    --pins;
  }
  // Chunks handed out minus chunks given back. Reading it in a test shows whether pins are
  // balanced.
  int32_t pins = 0;

 private:
  std::vector<uint8_t> data_;
};

TEST_F(OutlineFace, MemoryFaceKeepsItsChunkPinned) {
  PinOnlyStream stream(readFile(fixture("kern.ttf")));
  SlResult e;
  FontFilePtr file = open(&stream, &e);
  ASSERT_NE(file, nullptr) << e;
  SlOutlineFace* f = face(file.get(), 0);
  EXPECT_TRUE(f->fromMemory());
  // Opening may pin and release chunks on the way, but exactly one pin, the face's own, must
  // remain. It has to survive the purge below and be given back when the file goes.
  EXPECT_EQ(stream.pins, 1);
  file->purge();
  apply(f, 24, 2);
  for (int32_t c : {'A', 'V', 'x'}) {
    SlGlyphImage* image = f->renderGlyph(&e, &engine_, c, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_GT(image->metrics.height, 0);
    delete image;
  }
  // Names are read after the purge as well, from the same pinned bytes. "Fixture Kern" has 12
  // units.
  Collect name;
  int32_t length;
  EXPECT_EQ(f->enumerateName(&name, 1, &length), kSlOk);
  EXPECT_EQ(length, 12);
  file.reset();
  EXPECT_EQ(stream.pins, 0);
}

TEST_F(OutlineFace, DirectGlyphReferencesAndMissingGlyphs) {
  SlResult e;
  SlMemoryStream* stream = slReadFileToMemory(&e, fixture("kern.ttf").c_str());
  FontFilePtr file = open(stream, &e);
  ASSERT_NE(file, nullptr);
  SlFontFace* f = file->face(0);
  // A direct reference has the top bit set, the low 15 bits of the face id above bit 16, and the
  // glyph index in the low 16 bits: face 3, glyph 7 is 0x80030007. The same reference with another
  // face's id must give 0, so a glyph index is never used with the wrong font.
  const int32_t mine = static_cast<int32_t>(0x80000000u | ((f->id() & 0x7fff) << 16) | 7);
  const int32_t other = static_cast<int32_t>(0x80000000u | (((f->id() + 1) & 0x7fff) << 16) | 7);
  EXPECT_EQ(f->glyphIndex(mine), 7);
  EXPECT_EQ(f->glyphIndex(other), 0);
  EXPECT_EQ(f->hasGlyph('A'), 1);
  EXPECT_EQ(f->hasGlyph(0x4e00), 0);
  apply(f, 16, 2);
  // An unmapped character gives no image and the error kSlErrNotFound; the face draws no
  // substitute glyph.
  EXPECT_EQ(f->renderGlyph(&e, &engine_, 0x4e00, 0), nullptr);
  EXPECT_EQ(e, kSlErrNotFound);
  // A path glyph for the path effect.
  apply(f, 16, 2, 0x1a00);
  // Under this effect the image carries an outline and no pixels. The dynamic_cast is asserted
  // first, so the static_cast after it is only reached for a real SlOutlineGlyph.
  SlGlyphImage* path = f->renderGlyph(&e, &engine_, 'A', 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->pixels(), nullptr);
  ASSERT_NE(dynamic_cast<SlOutlineGlyph*>(path), nullptr);
  EXPECT_EQ(static_cast<SlOutlineGlyph*>(path)->outline->contourCount(), 1);
  delete path;
  file.reset();
  delete stream;
}

}  // namespace
