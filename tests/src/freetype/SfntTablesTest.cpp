// The library's own sfnt readers on damaged data: every offset, count and length outside its
// table gives a library code or nothing, never a read outside (the sanitizer builds watch).
// Then the whole outline face on every truncation and on seeded mutations of the fixtures of
// tools/fonts/make_sfnt_variants.py (FIXTURE_DIR): each loads or fails with a library code.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/fonts/SlStream.h"
#include "src/freetype/SlOutlineFace.h"
#include "src/freetype/SlSfntTables.h"
#include "src/raster/SlGlyphImage.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of the value with the high byte first, the byte order of sfnt tables.
// Higher bits fall away in the casts, so a sum that passes 0xffff is stored modulo 65536.
void put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
// The high half goes first, so 0x00010000 is stored as 00 01 00 00.
void put32(Bytes* b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}

// A format 4 subtable of segments {start, end, delta, idRangeOffset} and a trailing array.
Bytes format4(const std::vector<std::array<uint32_t, 4>>& segments, const Bytes& tail,
              uint32_t length = 0) {
  // Builds the subtable with correct fields unless the caller passes a length of its own. A length
  // of 0 stands for the computed one, so a stored length of 0 can't be asked for here.
  Bytes b;
  const uint32_t n = static_cast<uint32_t>(segments.size());
  put16(&b, 4);
  // 14 bytes of header and 2 of padding make the 16, and a segment adds four 16-bit values. One
  // segment without a tail gives 24 bytes, two give 32.
  put16(&b, length != 0 ? length : 16 + 8 * n + static_cast<uint32_t>(tail.size()));
  put16(&b, 0);
  // The segment count is stored doubled, in bytes 6 and 7. The damaged case below patches byte 6,
  // so the header fields must keep this order.
  put16(&b, 2 * n);
  put16(&b, 0);
  put16(&b, 0);
  put16(&b, 0);
  // The format keeps four parallel arrays, not records: all the ends, a padding word, then starts,
  // deltas and range offsets. That is why s[1] is written before s[0].
  for (const auto& s : segments) put16(&b, s[1]);
  put16(&b, 0);
  for (const auto& s : segments) put16(&b, s[0]);
  for (const auto& s : segments) put16(&b, s[2]);
  // A range offset counts bytes from its own position. With two segments, the first one's offset 4
  // skips both offset words and lands on the first byte of the tail, so this array must come
  // directly before the tail.
  for (const auto& s : segments) put16(&b, s[3]);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Builds groups of first code, last code and first glyph. The count ~0u means the real number of
// groups; another value is written as given.
Bytes format12(const std::vector<std::array<uint32_t, 3>>& groups, uint32_t count = ~0u) {
  Bytes b;
  put16(&b, 12);
  put16(&b, 0);
  // The length follows the real groups even when the count is false, so a case with a wrong count
  // is damaged in that one field.
  put32(&b, 16 + 12 * static_cast<uint32_t>(groups.size()));
  put32(&b, 0);
  put32(&b, count != ~0u ? count : static_cast<uint32_t>(groups.size()));
  for (const auto& g : groups) {
    put32(&b, g[0]);
    put32(&b, g[1]);
    put32(&b, g[2]);
  }
  return b;
}

// Each row is bound as a whole subtable at offset 0, then asked for single codes and walked with
// next(). A failed bind must leave an object that can still be asked and maps nothing.
TEST(SfntCmap, DamagedSubtables) {
  const struct {
    const char* what;
    Bytes data;
    SlResult bind;
    // In the plain case the delta is 0xffc0: 0x41 + 0xffc0 is 0x10001, which is glyph 1 modulo
    // 65536, and 0xffff with delta 1 wraps to 0. Code 0x10041 must give 0 too; cutting it to 16
    // bits would find 0x41. In format 12, code 0x10003 is 3 into its group, so it gives 1 + 3 = 4.
    std::vector<std::array<uint32_t, 2>> lookups;  // code, glyph
  } cases[] = {
      {"plain",
       format4({{0x41, 0x43, 0xffff - 0x40 + 1, 0}, {0xffff, 0xffff, 1, 0}}, {}),
       kSlOk,
       {{0x41, 1}, {0x43, 3}, {0x44, 0}, {0xffff, 0}, {0x10041, 0}}},
      // The glyph array of the first segment runs past the table: codes there map to nothing.
      {"array past the end",
       format4({{0x41, 0x50, 0, 4}, {0xffff, 0xffff, 1, 0}}, {0, 7, 0, 9}),
       kSlOk,
       {{0x41, 7}, {0x42, 9}, {0x43, 0}, {0x50, 0}}},
      // A closing 0xFFFF segment whose array lies outside maps through delta 1.
      {"closing segment",
       format4({{0x41, 0x41, (5 - 0x41) & 0xffff, 0}, {0xffff, 0xffff, 0, 0x7000}}, {}),
       kSlOk,
       {{0x41, 5}, {0xffff, 0}}},
      {"length past the table",
       format4({{0x41, 0x41, (6 - 0x41) & 0xffff, 0}}, {}, 0xfff0),
       kSlOk,
       {{0x41, 6}}},
      {"segments past the table", format4({{0x41, 0x41, 1, 0}}, {}), kSlOk, {}},
      {"format 12",
       format12({{0x41, 0x42, 5}, {0x10000, 0x10010, 1}, {0x20000, 0x20001, 0xfffffff0}}),
       kSlOk,
       {{0x41, 5}, {0x42, 6}, {0x40, 0}, {0x10003, 4}, {0x20000, 0}, {0x30000, 0}}},
      {"format 12 count past the end",
       format12({{0x41, 0x42, 5}}, 0x10000000),
       kSlErrFontSection,
       {}},
      {"format 6", Bytes{0, 6, 0, 10, 0, 0, 0, 0x41, 0, 0}, kSlErrUnsupported, {}},
      {"two bytes", Bytes{0, 4}, kSlErrFontSection, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table of cases is const and one row gets a byte patched, so the test works on a copy. It
    // is declared before the reader and the cmap and so outlives both.
    Bytes data = c.data;
    // This turns the doubled count 0x0002 into 0x7f02, that is 0x3f81 segments in a subtable of 24
    // bytes. The result in the row is not used for this case; the branch below holds the expected
    // error.
    if (std::string(c.what) == "segments past the table") data[6] = 0x7f;  // segCountX2
    SlDataReader reader(data.data(), static_cast<int32_t>(data.size()));
    SlSfntCmap cmap;
    const SlResult e = cmap.bind(&reader, 0, static_cast<uint32_t>(data.size()), 20);
    if (std::string(c.what) == "segments past the table") {
      EXPECT_EQ(e, kSlErrFontSection);
      continue;
    }
    EXPECT_EQ(e, c.bind);
    if (e != kSlOk) {
      EXPECT_EQ(cmap.lookup(0x41), 0u);
      continue;
    }
    for (const auto& l : c.lookups) EXPECT_EQ(cmap.lookup(l[0]), l[1]) << std::hex << l[0];
    uint32_t code = 0;
    // Every code that next() reports must have a glyph. The limit of 100 steps ends the test even
    // if the walk stopped advancing.
    for (int32_t n = 0; n < 100 && cmap.next(&code) != 0; ++n) EXPECT_NE(cmap.lookup(code), 0u);
  }
}

TEST(SfntTables, DirectoryKernAndNameBounds) {
  // A directory with one table record whose data runs past the file.
  Bytes font;
  put32(&font, 0x00010000);
  put16(&font, 1);
  put16(&font, 0);
  put16(&font, 0);
  put16(&font, 0);
  put32(&font, slSfntTag('c', 'm', 'a', 'p'));
  put32(&font, 0);
  // The 12-byte header and one 16-byte record end at 28, so the table's start is inside the file.
  // Its end, 28 + 100 = 128, lies past the 40 bytes, and the check has to look at the sum.
  put32(&font, 28);
  put32(&font, 100);
  font.resize(40);
  SlDataReader reader(font.data(), static_cast<int32_t>(font.size()));
  uint32_t offset, length;
  EXPECT_EQ(slSfntFindTable(&reader, 0, slSfntTag('c', 'm', 'a', 'p'), &offset, &length),
            kSlErrFontSection);
  // A missing tag has its own code, and the bad range in the 'cmap' record does not change the
  // answer for another tag.
  EXPECT_EQ(slSfntFindTable(&reader, 0, slSfntTag('k', 'e', 'r', 'n'), &offset, &length),
            kSlErrNotFound);
  // The file is not a collection, so it has face 0 and no face 1.
  EXPECT_EQ(slSfntFindTable(&reader, 1, slSfntTag('c', 'm', 'a', 'p'), &offset, &length),
            kSlErrFontSection);
  font[4] = 0x7f;  // table count past the file
  EXPECT_EQ(slSfntFindTable(&reader, 0, slSfntTag('c', 'm', 'a', 'p'), &offset, &length),
            kSlErrFontSection);
  // A collection whose face offsets lie past the file.
  Bytes ttc;
  put32(&ttc, slSfntTag('t', 't', 'c', 'f'));
  put32(&ttc, 0x00010000);
  // A face count of 0x40000000 times 4 bytes per offset is exactly 2^32, which becomes 0 in 32-bit
  // arithmetic.
  put32(&ttc, 0x40000000);
  // The face offset is 16 below 2^32, so adding 16 or more to it in 32 bits wraps round to the
  // start of the file.
  put32(&ttc, 0xfffffff0);
  SlDataReader collection(ttc.data(), static_cast<int32_t>(ttc.size()));
  EXPECT_EQ(slSfntFindTable(&collection, 0, 1, &offset, &length), kSlErrFontSection);
  // The offset of face 5 would itself stand at 12 + 5 * 4 = 32, past the 16 bytes of this file.
  EXPECT_EQ(slSfntFindTable(&collection, 5, 1, &offset, &length), kSlErrFontSection);

  // 'kern': a pair count far beyond the subtable reads only the pairs inside it.
  Bytes kern;
  put16(&kern, 0);
  put16(&kern, 2);
  put16(&kern, 0);
  // 6 bytes of subtable header, 8 of pair header and one 6-byte pair make 20. One pair fits,
  // whatever the count of 0xffff says.
  put16(&kern, 14 + 6);
  put16(&kern, 1);
  put16(&kern, 0xffff);
  put16(&kern, 0);
  put16(&kern, 0);
  put16(&kern, 0);
  put16(&kern, 3);
  put16(&kern, 4);
  put16(&kern, 0xfff0);
  put16(&kern, 0);  // the second subtable is cut short
  uint8_t left[2] = {0, 0};
  EXPECT_EQ(slSfntKernLeftGlyphs(kern.data(), static_cast<uint32_t>(kern.size()), left, 16), kSlOk);
  // The result is a bitmap with the highest bit first: left glyph 3 sets 0x80 >> 3 = 0x10 in byte
  // 0. The right glyph 4 leaves no mark, and the cut second subtable is no error.
  EXPECT_EQ(left[0], 0x10);
  EXPECT_EQ(left[1], 0);
  // Three bytes do not hold the table's 4-byte header.
  EXPECT_EQ(slSfntKernLeftGlyphs(kern.data(), 3, left, 16), kSlErrFontSection);

  // 'name': a record whose text lies past the table.
  Bytes name;
  put16(&name, 0);
  put16(&name, 2);
  // The text area starts at 30, behind the 6-byte header and two 12-byte records. With 4 bytes of
  // text the table has 34 bytes, so a length of 200 in the second record runs past it.
  put16(&name, 30);
  for (uint32_t r : {1u, 2u}) {
    put16(&name, 3);
    put16(&name, 1);
    put16(&name, 0x409);
    put16(&name, r);
    put16(&name, r == 1 ? 4 : 200);
    put16(&name, 0);
  }
  name.insert(name.end(), {0, 'A', 0, 'b'});
  int32_t platform;
  const uint8_t* text;
  uint32_t bytes;
  // Platform 3 records are not read.
  EXPECT_EQ(
      slSfntFindName(name.data(), static_cast<uint32_t>(name.size()), 1, &platform, &text, &bytes),
      kSlErrNotFound);
  name[7] = 0;  // the first record becomes platform 0
  // The second record starts at 6 + 12 = 18, so byte 19 is the low byte of its platform.
  name[19] = 0;
  EXPECT_EQ(
      slSfntFindName(name.data(), static_cast<uint32_t>(name.size()), 1, &platform, &text, &bytes),
      kSlOk);
  // The length counts bytes, not characters: two UTF-16 units take 4. The high byte comes first,
  // so the letter stands at text[1].
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(text[1], 'A');
  EXPECT_EQ(
      slSfntFindName(name.data(), static_cast<uint32_t>(name.size()), 2, &platform, &text, &bytes),
      kSlErrFontSection);
  // Twenty bytes end inside the second record, which runs from 18 to 30.
  EXPECT_EQ(slSfntFindName(name.data(), 20, 2, &platform, &text, &bytes), kSlErrFontSection);
  EXPECT_EQ(slMacRomanToUnicode(0x41), 0x41);
  EXPECT_EQ(slMacRomanToUnicode(0xa9), 0x00a9);
  EXPECT_EQ(slMacRomanToUnicode(0xdb), 0x20ac);
}

// ---------------------------------------------------------------------------------------------

Bytes readFile(const std::string& path) {
  // A file that can't be opened gives an empty vector; the tests assert that it is not empty, so a
  // missing fixture fails instead of passing with nothing tried.
  Bytes data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  fclose(f);
  return data;
}

// The results a damaged font may give through the face. The list is narrower than the library's
// codes: kSlErrUnsupported, which the cmap reader returns for format 6, is left out and would fail
// the test here.
bool libraryCode(SlResult e) {
  return e == kSlOk || e == kSlErrNoMemory || e == kSlErrBadArgument || e == kSlErrNotFound ||
         e == kSlErrNotThisFormat || e == kSlErrFontOpen || e == kSlErrFontSection ||
         e == kSlErrNoUnicodeMap;
}

// Provider and engine are made once per test and shared by its calls of exercise(), so state left
// behind by one damaged font meets the next.
class Damaged : public ::testing::Test {
 protected:
  void SetUp() override {
    SlResult e;
    provider_ = SlOutlineFontProvider::create(&e);
    ASSERT_NE(provider_, nullptr);
  }
  // GoogleTest runs this even when SetUp failed, so the pointer starts as null, which delete
  // accepts.
  void TearDown() override { delete provider_; }

  // Opens the bytes (in pieces when `chunked`, so the stream callbacks and the own cmap reader
  // run) and uses every face a little; the first error that is not a library code fails.
  void exercise(const Bytes& data, bool chunked) {
    SlMemoryStream stream(false);
    // In pieces, 1500 bytes become 700, 700 and 100. With no data the loop below does not run, so
    // a piece of 0 can't make it endless.
    const int32_t piece = chunked ? 700 : static_cast<int32_t>(data.size());
    for (size_t at = 0; at < data.size(); at += static_cast<size_t>(piece))
      stream.appendChunk(data.data() + at, static_cast<int32_t>(std::min(
                                               data.size() - at, static_cast<size_t>(piece))));
    SlResult e;
    SlFontFile* file = provider_->openFont(&e, &engine_, &stream);
    ASSERT_TRUE(libraryCode(e)) << std::hex << e;
    // No file together with an accepted code is a proper outcome for damaged data.
    if (file == nullptr) return;
    for (int32_t i = 0; i < file->faceCount(); ++i) {
      SlFontFace* face = file->face(i);
      SlFontDescription request;
      request.instance.size = 9;
      request.instance.renderFlags = 180;
      e = face->setInstance(&engine_, request, engine_.nextInstanceId++);
      ASSERT_TRUE(libraryCode(e)) << std::hex << e;
      // A face that refuses the size is passed over and the next face is still tried.
      if (e != kSlOk) continue;
      for (int32_t c : {0x20, 0x41, 0x5a, 0x5d, 0x79, 0x100, 0x4e00, 0x10003, 0x20004}) {
        face->glyphIndex(c);
        // The caller owns the image. It may be null after an error, and deleting null does
        // nothing.
        SlGlyphImage* image = face->renderGlyph(&e, &engine_, c, 0);
        ASSERT_TRUE(libraryCode(e)) << std::hex << e;
        delete image;
      }
      uint32_t code = 0x40;
      auto* outline = static_cast<SlOutlineFace*>(face);
      // The face may have no stream cmap, so the pointer is tested before a step is taken from
      // 0x40.
      if (outline->streamCmap() != nullptr) outline->streamCmap()->next(&code);
      struct : SlNameVisitor {
        int32_t begin(int32_t, int32_t*) override { return 0; }
        void unit(uint16_t) override {}
      } names;
      int32_t length;
      e = face->enumerateName(&names, 1, &length);
      ASSERT_TRUE(libraryCode(e)) << std::hex << e;
    }
    // The file goes while the stream it was opened on still exists; the stream is a local and ends
    // with the function.
    delete file;
  }

  SlTextEngine engine_;
  SlOutlineFontProvider* provider_ = nullptr;
};

const char* const kFixtures[] = {"overlap4.ttf", "unsorted4.ttf", "format12.ttf",
                                 "kern.ttf",     "symbol.ttf",    "linegap.ttf"};

TEST_F(Damaged, EveryTruncation) {
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const Bytes whole = readFile(std::string(FIXTURE_DIR) + "/" + name);
    ASSERT_FALSE(whole.empty());
    for (size_t n = 0; n < whole.size(); ++n) {
      // The prefix of n bytes is opened in pieces for even n and in one block for odd n, starting
      // with the empty file.
      exercise(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)), n % 2 == 0);
      // An ASSERT inside exercise() returns from that function alone, so the caller has to look
      // for the failure itself.
      if (HasFatalFailure()) return;
    }
  }
}

TEST_F(Damaged, SeededMutations) {
  // Fewer under an emulator (the cross build), where each round is many times slower.
  const int32_t rounds =
      getenv("QJ_FONT_MUTATIONS") ? atoi(getenv("QJ_FONT_MUTATIONS")) : QJ_FONT_MUTATIONS_DEFAULT;
  for (const char* name : kFixtures) {
    SCOPED_TRACE(name);
    const Bytes whole = readFile(std::string(FIXTURE_DIR) + "/" + name);
    ASSERT_FALSE(whole.empty());
    // Seeding again for each fixture makes its mutations independent of the other fixtures, so the
    // file name and the round number are enough to repeat a failure.
    std::mt19937 random(0x5f3759df);
    for (int32_t round = 0; round < rounds; ++round) {
      Bytes data = whole;
      const int32_t changes = 1 + static_cast<int32_t>(random() % 8);
      for (int32_t k = 0; k < changes; ++k) {
        const size_t at = random() % data.size();
        // A change is a random byte, one flipped bit, or a byte of all ones or zeros. The last
        // kind pushes counts and offsets to their extremes.
        switch (random() % 3) {
          case 0:
            data[at] = static_cast<uint8_t>(random());
            break;
          case 1:
            data[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
          default:
            data[at] = (random() & 1) ? 0xff : 0;
        }
      }
      exercise(data, round % 2 == 0);
      if (HasFatalFailure()) {
        ADD_FAILURE() << "round " << round;
        return;
      }
    }
  }
}

}  // namespace
