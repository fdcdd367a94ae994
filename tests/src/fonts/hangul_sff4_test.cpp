// The Hangul hinter behind the sff4 face: with the hinter installed as the fitting's hook, the
// fixture's syllable comes out with its components on whole pixels; without it, as the box
// fitting leaves it. Other characters do not reach the hinter.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlHangulHinter.h"
#include "src/fonts/SlSff4Face.h"

namespace {

std::vector<uint8_t> readFixture(const std::string& name) {
  std::ifstream in(std::string(QJ_SOURCE_DIR) + "/tests/src/fonts/data/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool same(const std::vector<SlPoint>& a, const std::vector<SlPoint>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
  }
  return true;
}

std::vector<SlPoint> prepared(SlTextEngine* engine, SlSff4Face* face, int32_t code, int32_t size) {
  SlFontDescription request;
  request.style = face->description().style;
  request.instance.size = size;
  request.instance.renderMode = 2;
  EXPECT_EQ(face->setInstance(engine, request, static_cast<uint32_t>(size)), kSlOk);
  SlSff4Glyph glyph;
  EXPECT_EQ(face->prepareGlyph(code, &glyph), kSlOk);
  return std::vector<SlPoint>(glyph.outline.points,
                              glyph.outline.points + glyph.outline.pointCount);
}

TEST(HangulSff4, SyllablesReachTheHinterThroughTheFace) {
  const std::vector<uint8_t> data = readFixture("sff4_basic.sff4");
  ASSERT_FALSE(data.empty());
  SlTextEngine engine;
  SlDataReader reader(data.data(), static_cast<int32_t>(data.size()));
  SlResult error = kSlOk;
  SlSff4Face* face = readSff4Face(&error, &engine, reader);
  ASSERT_EQ(error, kSlOk);
  ASSERT_NE(face, nullptr);
  for (int32_t size : {11, 14, 16}) {
    slSetHangulHintHook(nullptr, nullptr);
    const std::vector<SlPoint> plain = prepared(&engine, face, 0xAC00, size);
    const std::vector<SlPoint> latin = prepared(&engine, face, 0x41, size);
    slInstallHangulHinter();
    const std::vector<SlPoint> hinted = prepared(&engine, face, 0xAC00, size);
    EXPECT_TRUE(same(prepared(&engine, face, 0x41, size), latin)) << size;
    ASSERT_EQ(hinted.size(), plain.size());
    EXPECT_FALSE(same(hinted, plain)) << size;
    // The syllable's box edges lie one unit outside pixel boundaries, give or take the one
    // offset the face gives the whole glyph afterwards (its pen centres on pixel centres).
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (const SlPoint& p : hinted) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x),
      y1 = std::max(y1, p.y);
    }
    const int32_t phaseX = (x0 + 1) & 63, phaseY = (y0 + 1) & 63;
    EXPECT_EQ((x1 - 1 - phaseX) & 63, 0) << size;
    EXPECT_EQ((y1 - 1 - phaseY) & 63, 0) << size;
  }
  slSetHangulHintHook(nullptr, nullptr);
  delete face;
}

}  // namespace
