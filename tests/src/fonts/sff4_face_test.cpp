// The sff4 face over the fixtures of tools/fonts/sff4_writer.py: loading and its checks on
// patched copies, the banked character map, composition against the writer's own points, hint
// tables, width classes, and damaged data (every truncation, seeded mutations) that must load
// or fail with a library code and never read outside the data.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/sl_error.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlSff4Face.h"

namespace {

std::vector<uint8_t> readFile(const std::string& name) {
  std::ifstream in(std::string(QJ_SOURCE_DIR) + "/tests/src/fonts/data/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The face reads the data in place: the copy here lives as long as the face.
struct Loaded {
  std::vector<uint8_t> data;
  SlResult error = kSlOk;
  SlSff4Face* face = nullptr;
  ~Loaded() { delete face; }
};

void load(Loaded* out, SlTextEngine* engine, const std::vector<uint8_t>& data) {
  out->data = data;
  SlDataReader reader(out->data.data(), static_cast<int32_t>(out->data.size()));
  out->face = readSff4Face(&out->error, engine, reader);
}

SlResult applySize(SlTextEngine* engine, SlSff4Face* face, int32_t size, uint32_t flags = 0,
                   uint32_t id = 1) {
  SlFontDescription request;
  request.style = face->description().style;
  request.instance.size = size;
  request.instance.renderFlags = flags;
  request.instance.renderMode = 2;
  return face->setInstance(engine, request, id);
}

bool libraryCode(SlResult rc) {
  return rc == kSlErrNoMemory || rc == kSlErrNotFound || rc == kSlErrShortRead || rc == 20 ||
         (rc & 0xffff0000u) == 0x52450000u;
}

uint32_t be32(const std::vector<uint8_t>& d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) |
         d[at + 3];
}

// The directory entry offset for a section index (the writer puts the directory after the
// header).
size_t sectionOffset(const std::vector<uint8_t>& d, int index) {
  const size_t header = (d[4] << 8) | d[5];
  const int count = (d[header] << 8) | d[header + 1];
  for (int i = 0; i < count; ++i) {
    const size_t e = header + 2 + 6 * i;
    if (((d[e] << 8) | d[e + 1]) == index) return be32(d, e + 2);
  }
  return 0;
}

class Sff4FaceTest : public ::testing::Test {
 protected:
  SlTextEngine engine_;
  std::vector<uint8_t> basic_ = readFile("sff4_basic.sff4");
};

TEST_F(Sff4FaceTest, LoadsNamesMetricsAndMap) {
  ASSERT_GT(basic_.size(), 65536u);
  Loaded f;
  load(&f, &engine_, basic_);
  ASSERT_EQ(f.error, kSlOk);
  const SlUtf16String& family = f.face->description().family;
  std::string name(family.data(), family.data() + family.length());
  EXPECT_EQ(name, "Stroke Test");
  EXPECT_EQ(f.face->description().style, 0x21u | 0x4000u);
  EXPECT_EQ(f.face->emHeight(), 105);
  EXPECT_EQ(f.face->ascent(), 82);
  EXPECT_EQ(f.face->descent(), 23);
  EXPECT_EQ(f.face->maxAscent(), 90);
  EXPECT_EQ(f.face->maxDescent(), 25);
  EXPECT_EQ(f.face->xHeight(), 60);
  EXPECT_EQ(f.face->spaceUnits(), 40);
  EXPECT_NE(f.face->flags() & kSlFaceSynthesiseSpace, 0u);
  EXPECT_NE(f.face->flags() & kSlFaceExtraData, 0u);  // it has a hint map
  EXPECT_EQ(f.face->firstCode(), 0x2D);
  EXPECT_EQ(f.face->endCode(), 0xFF02);
  // Coverage: Latin, CJK and Hangul from the ranges and the probes.
  EXPECT_NE(f.face->coverage() & 1u, 0u);
  EXPECT_NE(f.face->coverage() & kSlCoverageCjk, 0u);
  EXPECT_NE(f.face->coverage() & 0x800000u, 0u);

  const struct {
    int32_t code;
    bool present;
  } cases[] = {{0x2C, false},   {0x2D, true},     {0x2E, false},  {0x41, true},   {0x42, false},
               {0x4E00, true},  {0x4E01, false},  {0x6C38, true}, {0xAC00, true}, {0xFF01, true},
               {0xFF02, false}, {0x10000, false}, {-1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(f.face->hasGlyph(c.code) != 0, c.present) << std::hex << c.code;
  }
  // U+FF01 equals the bank threshold and lies 65536 bytes further.
  EXPECT_GE(f.face->lookupRecord(0xFF01), 65536);
  EXPECT_LT(f.face->lookupRecord(0x41), 65536);
}

TEST_F(Sff4FaceTest, ShortMetricsTakeTheDefaults) {
  Loaded f;
  load(&f, &engine_, readFile("sff4_short.sff4"));
  ASSERT_EQ(f.error, kSlOk);
  EXPECT_EQ(f.face->ascent(), 82);
  EXPECT_EQ(f.face->maxAscent(), 82);
  EXPECT_EQ(f.face->descent(), 23);
  EXPECT_EQ(f.face->maxDescent(), 23);
  EXPECT_EQ(f.face->baselineOffset(), 26);
  EXPECT_EQ(f.face->emHeight(), 105);
  EXPECT_EQ(f.face->description().style, 0x4000u);  // header size 10: no flags
  EXPECT_EQ(f.face->hintParameter(0), 116);
  EXPECT_EQ(f.face->flags() & kSlFaceExtraData, 0u);
}

// Patched copies of the basic font: what each change must give.
TEST_F(Sff4FaceTest, HeaderDirectoryAndSectionChecks) {
  const size_t header = 14;
  const size_t map = sectionOffset(basic_, 2);
  const size_t metrics = sectionOffset(basic_, 1);
  const size_t hints = sectionOffset(basic_, 6);
  ASSERT_NE(map, 0u);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> patch;
    SlResult expected;
  };
  const int entries = (basic_[header] << 8) | basic_[header + 1];
  auto entry = [&](int index) {
    for (int i = 0; i < entries; ++i) {
      const size_t e = header + 2 + 6 * i;
      if (((basic_[e] << 8) | basic_[e + 1]) == index) return e;
    }
    return size_t{0};
  };
  const Case cases[] = {
      {"version 0x10001", [](std::vector<uint8_t>* d) { (*d)[8] = 0, (*d)[9] = 1; }, kSlOk},
      {"version 0x10002", [](std::vector<uint8_t>* d) { (*d)[9] = 2; }, kSlErrNotThisFormat},
      {"other tag", [](std::vector<uint8_t>* d) { (*d)[3] = 'x'; }, kSlErrNotThisFormat},
      {"section 5 missing", [&](std::vector<uint8_t>* d) { (*d)[entry(5) + 1] = 12; },
       kSlErrFontSection},
      {"section 0 offset 0",
       [&](std::vector<uint8_t>* d) { std::memset(d->data() + entry(0) + 2, 0, 4); },
       kSlErrFontSection},
      {"section beyond the data", [&](std::vector<uint8_t>* d) { (*d)[entry(4) + 2] = 0x7f; },
       kSlErrFontSection},
      {"a later duplicate replaces the entry",
       [&](std::vector<uint8_t>* d) {
         // Entry for 7 becomes a second entry for 4 pointing at section 4's data.
         const size_t e4 = entry(4), e7 = entry(7);
         (*d)[e7 + 1] = 4;
         std::memcpy(d->data() + e7 + 2, d->data() + e4 + 2, 4);
         std::memset(d->data() + e4 + 2, 0xff, 4);  // the earlier one is out of range
       },
       kSlOk},
      {"em height 0", [&](std::vector<uint8_t>* d) { (*d)[metrics] = 0, (*d)[metrics + 1] = 0; },
       kSlErrFontSection},
      {"grid 0", [&](std::vector<uint8_t>* d) { (*d)[metrics + 2] = 0, (*d)[metrics + 3] = 0; },
       kSlErrFontSection},
      {"max ascent below ascent",
       [&](std::vector<uint8_t>* d) { (*d)[metrics + 8] = 0, (*d)[metrics + 9] = 10; },
       kSlErrFontSection},
      {"max descent below descent",
       [&](std::vector<uint8_t>* d) { (*d)[metrics + 10] = 0, (*d)[metrics + 11] = 1; },
       kSlErrFontSection},
      {"glyph count one above the bitmap",
       [&](std::vector<uint8_t>* d) { ++(*d)[map + 2 + 2 + 5]; }, kSlErrFontSection},
      {"range end below first",
       [&](std::vector<uint8_t>* d) { (*d)[map + 2 + 2 + 2] = 0, (*d)[map + 2 + 2 + 3] = 0; },
       kSlErrFontSection},
      {"no names", [&](std::vector<uint8_t>* d) { (*d)[sectionOffset(*d, 0) + 1] = 0; },
       kSlErrFontSection},
      {"hint map without ranges", [&](std::vector<uint8_t>* d) { (*d)[hints + 4] = 0; },
       kSlErrFontSection},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> copy = basic_;
    c.patch(&copy);
    Loaded f;
    load(&f, &engine_, copy);
    EXPECT_EQ(f.error, c.expected) << c.what;
    EXPECT_EQ(f.face != nullptr, c.expected == kSlOk) << c.what;
  }
}

struct Contour {
  int flags;
  std::vector<std::array<int32_t, 3>> points;
};
struct Char {
  int32_t code;
  std::vector<Contour> contours;
  std::vector<int> groupsBefore;  // contour indexes where a group marker came first
};

std::vector<Char> readPoints(const std::string& name, int32_t* size) {
  std::ifstream in(std::string(QJ_SOURCE_DIR) + "/tests/src/fonts/data/" + name);
  std::vector<Char> out;
  std::string word;
  in >> word >> *size;
  while (in >> word) {
    if (word == "char") {
      Char c;
      int n;
      in >> std::hex >> c.code >> std::dec >> n;
      out.push_back(c);
    } else if (word == "group") {
      out.back().groupsBefore.push_back(static_cast<int>(out.back().contours.size()));
    } else if (word == "contour") {
      Contour k;
      int n;
      in >> k.flags >> n;
      for (int i = 0; i < n; ++i) {
        std::string p;
        in >> p;
        std::array<int32_t, 3> v;
        std::sscanf(p.c_str(), "%d,%d,%d", &v[0], &v[1], &v[2]);
        k.points.push_back(v);
      }
      out.back().contours.push_back(k);
    }
  }
  return out;
}

TEST_F(Sff4FaceTest, ComposedPointsEqualTheWriters) {
  for (const char* font : {"sff4_basic", "sff4_cjk", "sff4_short"}) {
    Loaded f;
    load(&f, &engine_, readFile(std::string(font) + ".sff4"));
    ASSERT_EQ(f.error, kSlOk) << font;
    int32_t size = 0;
    const std::vector<Char> chars = readPoints(std::string(font) + ".points", &size);
    ASSERT_FALSE(chars.empty());
    ASSERT_EQ(applySize(&engine_, f.face, size), kSlOk);
    for (const Char& c : chars) {
      SlSff4Outline out;
      ASSERT_EQ(f.face->composeDesign(c.code, true, &out), kSlOk) << std::hex << c.code;
      ASSERT_EQ(out.ends.count(), static_cast<int32_t>(c.contours.size())) << std::hex << c.code;
      int32_t at = 0;
      for (size_t k = 0; k < c.contours.size(); ++k) {
        EXPECT_EQ(out.contourFlags[static_cast<int32_t>(k)], c.contours[k].flags)
            << std::hex << c.code << " contour " << k;
        const int32_t end = out.ends[static_cast<int32_t>(k)];
        ASSERT_EQ(end - at + 1, static_cast<int32_t>(c.contours[k].points.size()))
            << std::hex << c.code << " contour " << k;
        for (const auto& p : c.contours[k].points) {
          EXPECT_EQ(out.points[at].x, p[0]) << std::hex << c.code << " point " << at;
          EXPECT_EQ(out.points[at].y, p[1]) << std::hex << c.code << " point " << at;
          EXPECT_EQ(out.tags[at], p[2]) << std::hex << c.code << " point " << at;
          ++at;
        }
      }
      // Group markers split the points where the writer put them.
      if (!c.groupsBefore.empty()) {
        EXPECT_GT(out.groupEnds.count(), 0) << std::hex << c.code;
      }
    }
  }
}

TEST_F(Sff4FaceTest, SizeGateAndMeasuringComposition) {
  Loaded f;
  load(&f, &engine_, basic_);
  ASSERT_EQ(f.error, kSlOk);
  // U+5B57: the marker opens the gate from 20 pixels up; its second marked contour carries the
  // contour mark only then, below it the first point is an off-curve point.
  ASSERT_EQ(applySize(&engine_, f.face, 16), kSlOk);
  SlSff4Outline small;
  ASSERT_EQ(f.face->composeDesign(0x5B57, true, &small), kSlOk);
  ASSERT_EQ(small.ends.count(), 4);
  EXPECT_EQ(small.contourFlags[0], 1);
  EXPECT_EQ(small.contourFlags[2], 0);
  EXPECT_EQ(small.tags[small.ends[1] + 1], 0);
  ASSERT_EQ(applySize(&engine_, f.face, 24, 0, 2), kSlOk);
  SlSff4Outline large;
  ASSERT_EQ(f.face->composeDesign(0x5B57, true, &large), kSlOk);
  EXPECT_EQ(large.contourFlags[2], 1);
  EXPECT_EQ(large.tags[large.ends[1] + 1], 1);
  // Measuring draws the group components as well.
  SlSff4Outline render, measure;
  ASSERT_EQ(f.face->composeDesign(0x56FD, true, &render), kSlOk);
  ASSERT_EQ(f.face->composeDesign(0x56FD, false, &measure), kSlOk);
  EXPECT_EQ(measure.ends.count(), render.ends.count() + 2);
  EXPECT_EQ(measure.groupEnds.count(), 0);
  EXPECT_EQ(render.groupEnds.count(), 2);
  EXPECT_EQ(f.face->composeDesign(0x42, true, &render), kSlErrNotFound);
}

TEST_F(Sff4FaceTest, HintTablesKeepGroupsOfNonZeroStrength) {
  Loaded f;
  load(&f, &engine_, basic_);
  ASSERT_EQ(f.error, kSlOk);
  ASSERT_EQ(applySize(&engine_, f.face, 24), kSlOk);
  EXPECT_GE(f.face->lookupHint(0x4E00), 0);
  EXPECT_GE(f.face->lookupHint(0x4E8C), 0);
  EXPECT_EQ(f.face->lookupHint(0x41), -1);
  SlArrayOf<uint16_t> table(0);
  ASSERT_EQ(f.face->hintTable(0x4E00, &table), kSlOk);
  // Weight 64 at 24 pixels: strength 12; the weight-0 group is dropped.
  const std::vector<uint16_t> one = {1, 1, 8, 20, 12, 64, 12};
  EXPECT_EQ(std::vector<uint16_t>(table.items(), table.items() + table.count()), one);
  ASSERT_EQ(f.face->hintTable(0x4E8C, &table), kSlOk);
  const std::vector<uint16_t> two = {2, 2, 8, 20, 24, 50, 60, 24, 20, 24, 40, 24};
  EXPECT_EQ(std::vector<uint16_t>(table.items(), table.items() + table.count()), two);
  ASSERT_EQ(f.face->hintTable(0x41, &table), kSlOk);
  EXPECT_EQ(table.count(), 0);
}

TEST_F(Sff4FaceTest, WidthClassesAndMapSize) {
  Loaded f;
  load(&f, &engine_, basic_);
  ASSERT_EQ(f.error, kSlOk);
  ASSERT_EQ(applySize(&engine_, f.face, 24), kSlOk);  // a CJK face: the ambiguous setting is on
  const struct {
    int32_t code;
    int32_t cls;
  } cases[] = {{0x41, 0},   {0x1100, 2}, {0x4E00, 2}, {0x3042, 0}, {0x30A0, 2},
               {0x30FB, 2}, {0xFF01, 2}, {0x2014, 2}, {0x2122, 2}, {0xFF61, 1},
               {0x20A9, 1}, {0xFFE8, 1}, {0xAC00, 2}, {0xE000, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(f.face->widthClass(c.code), c.cls) << std::hex << c.code;
  }
  // A face covering Hangul maps by 1.2001953.
  int32_t em = 0, extra = 0;
  f.face->mapSize(24, &em, &extra);
  EXPECT_EQ(em, 20);
  EXPECT_EQ(extra, 4);
  Loaded s;
  load(&s, &engine_, readFile("sff4_short.sff4"));
  ASSERT_EQ(s.error, kSlOk);
  s.face->mapSize(26, &em, &extra);
  EXPECT_EQ(em, 26 - 36 / 13);
  EXPECT_EQ(extra, (em + 10) / 12);
}

TEST_F(Sff4FaceTest, PreparedGlyphsAreFittedAndPlaced) {
  Loaded f;
  load(&f, &engine_, basic_);
  ASSERT_EQ(f.error, kSlOk);
  ASSERT_EQ(applySize(&engine_, f.face, 24), kSlOk);
  EXPECT_EQ(f.face->metricWords()[kSlMetricPixelSize], 24);
  EXPECT_EQ(f.face->metricWords()[kSlMetricAscent] + f.face->metricWords()[kSlMetricDescent], 24);
  for (int32_t code : {0x2D, 0x41, 0x49, 0x4E00, 0x4E8C, 0x56FD, 0x65E5, 0x6C38, 0xAC00}) {
    SlSff4Glyph g;
    ASSERT_EQ(f.face->prepareGlyph(code, &g), kSlOk) << std::hex << code;
    ASSERT_GT(g.outline.pointCount, 0);
    // The em's top lies at 0 and its bottom at -24 pixels; the fixture's strokes reach a few
    // pixels beyond it on both sides.
    EXPECT_LE(g.box.top, 6 * 64) << std::hex << code;
    EXPECT_GE(g.box.bottom, -30 * 64) << std::hex << code;
    EXPECT_LE(g.box.bottom, g.box.top) << std::hex << code;
    EXPECT_GT(g.cell.advance, 0) << std::hex << code;
  }
  // Hangul syllables lose their contour flags; others keep them.
  SlSff4Glyph g;
  ASSERT_EQ(f.face->prepareGlyph(0xAC00, &g), kSlOk);
  EXPECT_TRUE(g.hangulMode);
  for (int32_t i = 0; i < g.outline.contourCount; ++i) EXPECT_EQ(g.outline.contourFlags[i], 0);
  ASSERT_EQ(f.face->prepareGlyph(0x78, &g), kSlOk);
  EXPECT_EQ(g.outline.contourFlags[0], kSlContourMarked);
  // A group composite is snapped to whole pixels; the one-pixel pen then strokes through the
  // pixel centres.
  ASSERT_EQ(f.face->prepareGlyph(0x56FD, &g), kSlOk);
  ASSERT_EQ(g.penWidth, 1);
  ASSERT_EQ(g.penHeight, 1);
  for (int32_t i = 0; i < g.outline.pointCount; ++i) {
    EXPECT_EQ(g.outline.points[i].x & 63, 32);
    EXPECT_EQ(g.outline.points[i].y & 63, 32);
  }
  // A hinted character carries its table.
  ASSERT_EQ(f.face->prepareGlyph(0x4E8C, &g), kSlOk);
  EXPECT_EQ(g.hintPairs, 2);
  EXPECT_EQ(g.hintSingles, 2);
  EXPECT_EQ(f.face->prepareGlyph(0x42, &g), kSlErrNotFound);
}

TEST_F(Sff4FaceTest, PointAndPixelLimits) {
  Loaded f;
  load(&f, &engine_, readFile("sff4_big.sff4"));
  ASSERT_EQ(f.error, kSlOk);
  ASSERT_EQ(applySize(&engine_, f.face, 24), kSlOk);
  SlSff4Outline out;
  EXPECT_EQ(f.face->composeDesign(0x42, true, &out), kSlOk);  // 64,000 points
  EXPECT_EQ(out.points.count(), 64000);
  EXPECT_EQ(f.face->composeDesign(0x41, true, &out), kSlErrFontSection);  // 66,000
  SlSff4Glyph g;
  EXPECT_EQ(f.face->prepareGlyph(0x41, &g), kSlErrFontSection);
  // A size whose strokes would reach beyond 32768 pixels.
  ASSERT_EQ(applySize(&engine_, f.face, 40000, 0, 2), kSlOk);
  EXPECT_EQ(f.face->prepareGlyph(0x2D, &g), kSlErrFontSection);
  ASSERT_EQ(applySize(&engine_, f.face, 20000, 0, 3), kSlOk);
  EXPECT_EQ(f.face->prepareGlyph(0x2D, &g), kSlOk);
}

// Loads `data` and, when it loads, composes and fits every character of the basic font's
// repertoire at two sizes: every answer must be success or a library code.
void exercise(SlTextEngine* engine, const std::vector<uint8_t>& data, const char* what) {
  Loaded f;
  load(&f, engine, data);
  if (f.face == nullptr) {
    EXPECT_TRUE(f.error == kSlErrNotThisFormat || libraryCode(f.error)) << what << f.error;
    return;
  }
  static const int32_t kCodes[] = {0x2D,   0x41,   0x49,   0x6E,   0x78,   0x4E00, 0x4E8C,
                                   0x56FD, 0x5B57, 0x65E5, 0x6C38, 0xAC00, 0xFF01};
  uint32_t id = 1;
  for (int32_t size : {9, 24}) {
    SlResult rc = applySize(engine, f.face, size, 0, id++);
    if (rc != kSlOk) {
      EXPECT_TRUE(libraryCode(rc)) << what;
      continue;
    }
    for (int32_t code : kCodes) {
      SlSff4Glyph g;
      rc = f.face->prepareGlyph(code, &g);
      EXPECT_TRUE(rc == kSlOk || libraryCode(rc)) << what << " " << std::hex << code;
    }
  }
}

TEST_F(Sff4FaceTest, EveryTruncationLoadsOrFails) {
  for (const char* font : {"sff4_short.sff4", "sff4_cjk.sff4", "sff4_big.sff4"}) {
    const std::vector<uint8_t> data = readFile(font);
    for (size_t n = 0; n < data.size(); ++n) {
      exercise(&engine_, std::vector<uint8_t>(data.begin(), data.begin() + n), font);
    }
  }
  // The basic font past its header and directory, in steps that reach every section.
  for (size_t n = 0; n < basic_.size(); n += n < 2048 ? 1 : 509) {
    exercise(&engine_, std::vector<uint8_t>(basic_.begin(), basic_.begin() + n), "basic");
  }
}

TEST_F(Sff4FaceTest, SeededMutationsLoadOrFail) {
  std::mt19937 random(20261226);
  const std::vector<uint8_t> cjk = readFile("sff4_cjk.sff4");
  const std::vector<uint8_t> shortForm = readFile("sff4_short.sff4");
  // The basic font's interesting bytes lie before its bank padding and after it.
  const std::vector<uint8_t>* bases[] = {&shortForm, &cjk, &basic_};
  for (const std::vector<uint8_t>* base : bases) {
    for (int round = 0; round < 10000; ++round) {
      std::vector<uint8_t> copy = *base;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; ++i) {
        size_t at = random() % copy.size();
        if (base == &basic_ && (random() & 1) != 0) at = random() % 2048;
        copy[at] = static_cast<uint8_t>(random());
      }
      exercise(&engine_, copy, "mutation");
    }
  }
}

}  // namespace
