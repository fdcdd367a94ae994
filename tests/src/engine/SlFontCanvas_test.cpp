// Font objects, the text canvas, word stepping and text collected from a character source.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "src/base/SlContext.h"
#include "src/engine/SlTextCanvas.h"
#include "src/engine/SlTextEngine.h"
#include "tests/src/engine/EngineTestUtil.h"

namespace {

struct EngineDeleter {
  void operator()(SlTextEngine* e) const { delete e; }
};
using Engine = std::unique_ptr<SlTextEngine, EngineDeleter>;

Engine makeEngine() {
  // Starts at a value other than success, so the check below proves that create wrote its result.
  SlResult error = 9;
  Engine engine(SlTextEngine::create(&error));
  EXPECT_EQ(error, kSlOk);
  return engine;
}

TEST(Font, SizesAreKeptWithinOneToFiveHundredEleven) {
  Engine engine = makeEngine();
  SlFont font(engine.get());
  EXPECT_EQ(font.size(), 16);
  // Each row is the size asked for and the size kept: 0 and -5 rise to 1, 600 drops to 511, and
  // the limits themselves pass unchanged.
  const int32_t cases[][2] = {{0, 1}, {-5, 1}, {1, 1}, {511, 511}, {600, 511}, {24, 24}};
  for (const auto& c : cases) {
    font.setSize(c[0]);
    EXPECT_EQ(font.size(), c[1]) << c[0];
  }
}

TEST(Font, EveryChangeTakesANewId) {
  Engine engine = makeEngine();
  SlFont font(engine.get());
  uint32_t id = font.id();
  // Moves the remembered id forward after each check, so a change is compared with the state just
  // before it and not with the first id.
  auto changes = [&](const char* what) {
    EXPECT_NE(font.id(), id) << what;
    id = font.id();
  };
  font.setSize(20);
  changes("size");
  font.setWeight(200);
  changes("weight");
  EXPECT_EQ(font.weight(), 200);
  font.setStyle(kSlStyleItalic);
  changes("style");
  font.setStyleBits(0x300);
  changes("style bits");
  font.setColours(0xff0000, 0);
  changes("colours");
  font.setScale(0x8000);
  changes("scale");
  font.setDescription(familyRequest("DejaVu Sans", 12));
  changes("description");
  font.setDecorations(0x010001);
  EXPECT_EQ(font.id(), id);  // decorations are not part of the font's identity
  EXPECT_EQ(font.decorations(), 0x010001u);
  SlFont other(engine.get(), familyRequest("DejaVu Sans", 12));
  other.setStyleBits(0x300);
  // The two fonts differ here in their decorations, which equals compares although they leave the
  // id alone. An unchanged id therefore does not prove that two states are equal.
  EXPECT_FALSE(font.equals(other));
  other.setDecorations(0x010001);
  EXPECT_TRUE(font.equals(other));
}

TEST(Font, WithoutAFaceDefaultsAndErrors) {
  Engine engine = makeEngine();
  SlFont font(engine.get(), familyRequest("Nothing Installed", 20));
  int32_t m[12];
  // The call fails, yet the metrics are still filled from the requested size: 20 splits into 15
  // and 5. A caller that ignores the error gets usable numbers.
  EXPECT_EQ(font.getMetrics(m), 0x52450004);
  EXPECT_EQ(m[0], 20);
  EXPECT_EQ(m[1], 15);
  EXPECT_EQ(m[3], 5);
  SlFontRecord record;
  EXPECT_EQ(font.getFaceDescription(&record), 0x52450004);
  // Unlike the metrics, the record falls back to the default size 16 and not to the requested 20.
  EXPECT_EQ(record.size, 16);
  SlUtf16String name;
  // The old text shows that familyName empties the string when there is no face, while still
  // returning success.
  name.assignAscii("x");
  EXPECT_EQ(font.familyName(&name), kSlOk);
  EXPECT_EQ(name.length(), 0);
  SlResult error = kSlOk;
  EXPECT_EQ(font.getGlyph(&error, 'A', 2, 0, 0, true), nullptr);
  EXPECT_EQ(error, 0x52450004);
  // A font with no engine reports a different error from a font whose engine has no matching face.
  SlFont orphan(nullptr);
  EXPECT_EQ(orphan.getGlyph(&error, 'A', 2, 0, 0, true), nullptr);
  EXPECT_EQ(error, 0x5245000a);
}

TEST(Font, FaceIsChosenAgainWhenTheFontsChange) {
  Engine engine = makeEngine();
  SlFont font(engine.get(), familyRequest("DejaVu Sans", 16));
  SlResult error = kSlOk;
  // This first lookup fails before any font is added. The same font object must succeed after the
  // add, so a failed lookup may not be remembered for good.
  EXPECT_EQ(font.resolveFace(&error), nullptr);
  SlFontFile* file = addFontFile(engine.get(), kDejaVu);
  SlFontFace* face = font.resolveFace(&error);
  ASSERT_NE(face, nullptr);
  SlUtf16String name;
  EXPECT_EQ(font.familyName(&name), kSlOk);
  EXPECT_EQ(name.view().compareUtf8("DejaVu Sans", false), 0);
  SlFontRecord record;
  font.getDescription(&record);
  EXPECT_EQ(record.size, 16);
  EXPECT_EQ(record.family[0], 'D');
  int32_t m[12];
  EXPECT_EQ(font.getMetrics(m), kSlOk);
  EXPECT_EQ(m[0], 16);
  EXPECT_GT(m[1], 0);
  // Removing the file ends the use of the face found above; the font must look again and report
  // that none is left, not return the old pointer.
  EXPECT_EQ(engine->removeFont(file), kSlOk);
  EXPECT_EQ(font.resolveFace(&error), nullptr);
  EXPECT_EQ(error, 0x52450004);
}

TEST(TextCanvas, EntriesKindsAndCurrent) {
  Engine engine = makeEngine();
  SlResult error = 9;
  SlTextCanvas* canvas = SlTextCanvas::create(&error, engine.get());
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(slGetContext(kSlTextCanvasId), canvas);
  EXPECT_EQ(canvas->count(), 1);
  EXPECT_EQ(canvas->entry(0)->kind, kSlCanvasSoftware);
  // The canvas starts with one entry, so index 1 is out of range until addEntry succeeds below.
  EXPECT_EQ(canvas->setCurrent(1), kSlErrIndexRange);
  EXPECT_EQ(canvas->setCurrent(-1), kSlErrIndexRange);
  EXPECT_EQ(canvas->addEntry(kSlCanvasSoftware), kSlOk);
  EXPECT_EQ(canvas->setCurrent(1), kSlOk);
  EXPECT_EQ(canvas->current(), 1);
  for (int32_t kind : {1, 2, 4, -1}) EXPECT_EQ(canvas->addEntry(kind), kSlErrUnsupported) << kind;
  // No hardware context installed here.
  EXPECT_EQ(canvas->addEntry(kSlCanvasHardware), kSlErrUnsupported);
  // Asking for the kind an entry already has keeps the same entry object, and so does a refused
  // kind, so pointers to the current entry stay valid in both cases.
  SlCanvasEntry* before = canvas->currentEntry();
  EXPECT_EQ(canvas->setKind(kSlCanvasSoftware), kSlOk);
  EXPECT_EQ(canvas->currentEntry(), before);
  EXPECT_EQ(canvas->setKind(7), kSlErrUnsupported);
  EXPECT_EQ(canvas->currentEntry(), before);
  // One entry from create and one from the successful addEntry; the refused calls added nothing.
  EXPECT_EQ(canvas->count(), 2);
  delete canvas;
  // A destroyed canvas is no longer found under its id.
  EXPECT_EQ(slGetContext(kSlTextCanvasId), nullptr);
}

// Rectangles are given by their edges. In the first case the ink is 50 by 16, so x is (100 - 50) /
// 2 = 25, and y is (40 - 16) / 2 = 12 plus 12 for the ink's top at -12. In the second, x is 10 +
// (11 - 5) / 2 = 13: the ink's left edge of 1 does not shift it. Empty ink gives the middle of the
// rectangle.
TEST(TextCanvas, CentredOrigin) {
  struct Case {
    SlRect rect, ink;
    SlPoint expected;
  };
  const Case cases[] = {
      {{0, 0, 100, 40}, {0, -12, 50, 4}, {25, 12 + 12}},
      {{10, 10, 21, 21}, {1, -9, 6, 2}, {10 + 3, 10 + 0 + 9}},
      {{0, 0, 10, 10}, {0, 0, 0, 0}, {5, 5}},
  };
  for (const Case& c : cases) {
    const SlPoint p = SlTextCanvas::centredOrigin(c.rect, c.ink);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
  }
}

SlCharSource sourceOf(const char16_t* text, int32_t length) {
  return SlCharSource(reinterpret_cast<const uint16_t*>(text), length);
}

TEST(TextCanvas, StepWordsSkipsInvisibleCharactersAndCounts) {
  // Word boundaries of the first text: 0 3 4 7 8 9 14 15 19.
  const char16_t* words = u"one two  three\tfour";
  // Controls (not visible) are skipped before the step; a tab or line feed stops the skip.
  const char16_t* controls = u"ab\u0001\u0001cd\u0001\ncd";
  struct Case {
    const char16_t* text;
    int32_t start, n, offset, moved;
  };
  // Blanks are steps of their own, so two steps from 0 end at 4, past the space. Steps stop at the
  // ends of the text: 50 from 0 moves only 8, and -2 from 3 moves -1. In the second text, a step
  // from 2 skips the controls at 2 and 3 and ends after "cd" at 6; from 6 it skips one control,
  // then takes the line feed, ending at 8.
  const Case cases[] = {
      {words, 0, 0, 0, 0},    {words, 0, 1, 3, 1},     {words, 3, 1, 4, 1},
      {words, 0, 2, 4, 2},    {words, 7, 1, 8, 1},     {words, 14, 1, 15, 1},
      {words, 0, 50, 19, 8},  {words, 19, -1, 15, -1}, {words, 7, -1, 4, -1},
      {words, 3, -2, 0, -1},  {controls, 2, 1, 6, 1},  {controls, 6, -1, 4, -1},
      {controls, 6, 1, 8, 1},
  };
  for (const Case& c : cases) {
    const int32_t length = static_cast<int32_t>(std::char_traits<char16_t>::length(c.text));
    SlCharSource source = sourceOf(c.text, length);
    // Both start at -1 so that a step count of zero is seen to write them too.
    int32_t offset = -1, moved = -1;
    EXPECT_EQ(SlTextCanvas::stepWords(&source, c.start, c.n, &offset, &moved), kSlOk);
    EXPECT_EQ(offset, c.offset) << c.start << " " << c.n;
    EXPECT_EQ(moved, c.moved) << c.start << " " << c.n;
  }
}

// Up to eight units are kept on each side of the run, fewer where the source ends. Starting at 10
// with limit 4 gives 8 + 4 + 8 = 20 units with the run at index 8; starting at 3 leaves only three
// before it. A limit of -1 runs to the end.
TEST(CollectedText, ContextAroundTheRunAndTheLimit) {
  const char16_t text[] = u"abcdefghijklmnopqrstuvwxyz";
  struct Case {
    int32_t start, limit;
    int32_t length, runStart, runLength;
  };
  const Case cases[] = {
      {0, 5, 5 + 8, 0, 5},       // no context before the beginning
      {10, 4, 8 + 4 + 8, 8, 4},  // eight each side
      {3, -1, 26, 3, 23},        // to the end
      {20, 100, 8 + 6, 8, 6},    // the source ends before the limit
  };
  for (const Case& c : cases) {
    SlCharSource source = sourceOf(text, 26);
    SlCollectedText collected;
    ASSERT_EQ(collected.collect(&source, c.start, c.limit, nullptr), kSlOk);
    EXPECT_EQ(collected.length(), c.length) << c.start;
    EXPECT_EQ(collected.start(), c.runStart) << c.start;
    EXPECT_EQ(collected.runLength(), c.runLength) << c.start;
    // Ties the two coordinate systems together: the run's start in the collected text is the
    // requested position in the source.
    EXPECT_EQ(collected.text()[collected.start()], text[c.start]) << c.start;
  }
  SlCharSource source = sourceOf(text, 26);
  SlCollectedText collected;
  // Position 27 lies beyond the end of the 26 units and is refused, not clamped.
  EXPECT_EQ(collected.collect(&source, 27, 1, nullptr), kSlErrPositionRange);
}

TEST(CollectedText, GrowsPastTheInlineBuffer) {
  std::u16string text(300, u'x');
  // The repeating alphabet makes neighbouring units differ, so text copied to a slightly wrong
  // place is noticed.
  for (int32_t i = 0; i < 300; ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
  SlCharSource source = sourceOf(text.data(), 300);
  SlCollectedText collected;
  ASSERT_EQ(collected.collect(&source, 100, 150, nullptr), kSlOk);
  // The run of 150 has eight units of context on each side, 166 in total, so the copy begins at
  // source position 100 - 8 = 92.
  EXPECT_EQ(collected.length(), 166);
  for (int32_t i = 0; i < collected.length(); ++i)
    ASSERT_EQ(collected.text()[i], text[92 + i]) << i;
}

}  // namespace
