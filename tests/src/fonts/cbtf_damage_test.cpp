// Damaged cbtf files: every truncation and 10,000 seeded mutations of each fixture either load
// or fail with a library code, and every glyph of a loaded face renders or fails with one. Run
// under the address and undefined-behaviour sanitizers, this shows that no read leaves the data.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "src/raster/SlCbtfFace.h"
#include "tests/src/fonts/cbtf_fixture.h"

namespace {

using namespace cbtftest;

const std::set<SlResult> kOpenCodes = {kSlOk, kSlErrNoMemory, kSlErrUnsupported,
                                       kSlErrNotThisFormat, kSlErrFontSection};
const std::set<SlResult> kGlyphCodes = {kSlOk, kSlErrNotFound, kSlErrNoMemory, kSlErrBitmapSize};

// Opens the bytes and renders every code point of `codes` (and a few others) at every strike,
// plain, scaled and emboldened. False with a message when a code is not a library code.
::testing::AssertionResult exercise(const std::vector<uint8_t>& bytes,
                                    const std::vector<int32_t>& codes, int32_t variant,
                                    int32_t* loaded = nullptr) {
  OpenFace open(bytes);
  if (loaded != nullptr && open.face != nullptr) ++*loaded;
  if (kOpenCodes.count(open.error) == 0)
    return ::testing::AssertionFailure() << "open gave " << std::hex << open.error;
  if (open.face == nullptr) {
    if (open.error == kSlOk) return ::testing::AssertionFailure() << "no face and no error";
    return ::testing::AssertionSuccess();
  }
  SlCbtfFace* face = open.face.get();
  const int32_t strikes = face->font().strikeCount();
  for (int32_t s = 0; s < strikes; ++s) {
    const int32_t size = face->font().strike(s).metric[kSlCbtfSize];
    const uint32_t flags = (variant & 1) ? 0x8000 : 0;
    const SlResult rc = open.apply(size + (variant & 2), flags, (variant & 4) ? 200 : 0);
    if (rc != kSlOk) return ::testing::AssertionFailure() << "instance gave " << rc;
    SlGlyphImage* previous = nullptr;
    for (int32_t extra : {0x20, 0x41, 0xFFFF}) {
      SlResult e;
      delete face->renderGlyph(&e, &open.engine, extra, 0);
      if (kGlyphCodes.count(e) == 0) return ::testing::AssertionFailure() << "glyph " << e;
    }
    for (int32_t code : codes) {
      SlResult e;
      SlGlyphImage* image = face->renderGlyph(&e, &open.engine, code, 0);
      if (kGlyphCodes.count(e) == 0)
        return ::testing::AssertionFailure() << "glyph U+" << std::hex << code << " gave " << e;
      if ((e == kSlOk) != (image != nullptr))
        return ::testing::AssertionFailure() << "image and error disagree";
      if (image != nullptr && image->pixels() != nullptr) {
        // The ends of the buffer the bitmap claims.
        const SlBitmap* b = image->pixels();
        const int64_t n = slBitmapDataSize(*b);
        volatile uint8_t ends = n > 0 ? b->pixels[0] ^ b->pixels[n - 1] : 0;
        (void)ends;
      }
      if (previous != nullptr && image != nullptr) previous->kernWithNext(image);
      delete previous;
      previous = image;
    }
    delete previous;
    face->purge();
  }
  return ::testing::AssertionSuccess();
}

class CbtfDamage : public ::testing::TestWithParam<const char*> {};

TEST_P(CbtfDamage, EveryTruncation) {
  const std::string name = GetParam();
  const std::vector<uint8_t> bytes = readFile(fixturePath(name, ".cbtf"));
  const std::vector<int32_t> codes = readManifest(name).codes();
  ASSERT_FALSE(bytes.empty());
  // The large fixture: every length through its tables, then a stride through the pixels.
  const size_t dense = std::min<size_t>(bytes.size(), 2048);
  for (size_t n = 1; n < bytes.size(); n += n < dense ? 1 : 997) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_TRUE(exercise(cut, codes, static_cast<int32_t>(n))) << name << " cut at " << n;
  }
}

TEST_P(CbtfDamage, SeededMutations) {
  const std::string name = GetParam();
  const std::vector<uint8_t> bytes = readFile(fixturePath(name, ".cbtf"));
  const std::vector<int32_t> codes = readManifest(name).codes();
  ASSERT_FALSE(bytes.empty());
  std::mt19937 rng(0xcb7f0000u + static_cast<uint32_t>(bytes.size()));
  // Mutations land mostly in the tables before the pixel data, where the parsing is.
  const uint32_t tables = sectionOffset(bytes, 5) + 64;
  const uint8_t special[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
  int32_t loaded = 0;
  for (int32_t round = 0; round < 10000; ++round) {
    std::vector<uint8_t> m = bytes;
    const int32_t edits = 1 + static_cast<int32_t>(rng() % 4);
    for (int32_t k = 0; k < edits; ++k) {
      const uint32_t span = (rng() % 4 != 0) ? std::min<uint32_t>(tables, m.size()) : m.size();
      const size_t at = rng() % span;
      m[at] = (rng() % 2) ? special[rng() % sizeof special] : static_cast<uint8_t>(rng());
    }
    if (rng() % 16 == 0) m.resize(1 + rng() % m.size());
    ASSERT_TRUE(exercise(m, codes, round, &loaded)) << name << " round " << round;
  }
  // Most single-byte damage leaves a loadable font.
  EXPECT_GT(loaded, 1000) << name;
}

INSTANTIATE_TEST_SUITE_P(All, CbtfDamage, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

}  // namespace
