// The break iterator's own cases: the classes its contract fixes, the option flags, the
// navigation answers (including offsets outside the text), the factory, the dictionary segmenter
// interface through a test segmenter, the truncation scanners, and the agreement of every way of
// asking for a boundary (next, previous, following, preceding) over random mixed texts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "src/base/SlAllocator.h"
#include "src/text/SlBreakIterator.h"

namespace {

// Checks the break iterator by asking it for boundaries in short texts and comparing the offsets.
// A test turns a UTF-32 literal into UTF-16 units, wraps them in an SlCharSource and gives that to
// an SlBreakIterator with a type (0 clusters, 1 words, 2 lines, 3 sentences), option bits and
// perhaps a segmenter. Offsets count UTF-16 units, so a supplementary character takes two. The
// units and the source must stay alive while the iterator is in use. The forward and backward
// helpers both return ascending boundaries without 0, so their results can be compared directly.
std::vector<uint16_t> utf16(const std::u32string& text) {
  std::vector<uint16_t> out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
  }
  return out;
}

// Every boundary after 0, walking forward.
std::vector<int32_t> forward(SlBreakIterator* it) {
  std::vector<int32_t> out;
  // Rewinding makes the result independent of earlier calls. The walk leaves the iterator at the
  // end, so a caller that goes on using it has to reposition it.
  it->first();
  for (int32_t b = it->next(); b != kSlBreakDone; b = it->next()) out.push_back(b);
  return out;
}

// The end is added from last(), since previous() starts below it; on an empty text last() is 0 and
// nothing is added. Inserting at the front turns the descending answers into ascending order.
std::vector<int32_t> backward(SlBreakIterator* it) {
  std::vector<int32_t> out;
  int32_t end = it->last();
  if (end > 0) out.push_back(end);
  for (int32_t b = it->previous(); b != kSlBreakDone && b > 0; b = it->previous()) {
    out.insert(out.begin(), b);
  }
  return out;
}

std::vector<int32_t> breaks(int type, const std::u32string& text, uint32_t options = 0,
                            SlDictionarySegmenter* segmenter = nullptr) {
  std::vector<uint16_t> units = utf16(text);
  SlCharSource source(units.data(), static_cast<int32_t>(units.size()));
  SlBreakIterator it(type, &source, options, segmenter);
  return forward(&it);
}

using Breaks = std::vector<int32_t>;

// Class numbers belong to their type: 11 is ':' for words, the no-break space for lines and an
// upper case letter for sentences.
struct ClassRow {
  int type;
  uint32_t options;
  int32_t codePoint;
  int breakClass;
};

TEST(BreakClasses, RowsTheContractFixes) {
  const ClassRow rows[] = {
      // Clusters (bit 0 keeps Thai Prepend and SpacingMark).
      {0, 1, 0x0D, 6},
      {0, 1, 0x0A, 7},
      {0, 1, 0x09, 8},
      {0, 1, 0x200B, 8},
      {0, 1, 0x0300, 9},
      {0, 1, 0x200D, 9},
      {0, 1, 0x0E40, 10},
      {0, 1, 0x0903, 11},
      {0, 1, 0x0E33, 11},
      {0, 1, 0x1100, 12},
      {0, 1, 0x1161, 13},
      {0, 1, 0x11A8, 14},
      {0, 1, 0xAC00, 15},
      {0, 1, 0xAC01, 16},
      {0, 1, 'a', 17},
      {0, 1, 0x10FFFF, 17},
      {0, 1, 0x110000, 17},
      // Words.
      {1, 0, 'A', 10},
      {1, 0, 'a', 10},
      {1, 0, 0x05D0, 10},
      {1, 0, 0x0627, 10},
      {1, 0, 0x1100, 10},
      {1, 0, 0xAC00, 10},
      {1, 0, '0', 14},
      {1, 0, '.', 13},
      {1, 0, 0x27, 13},
      {1, 0, ',', 12},
      {1, 0, ':', 11},
      {1, 0, '_', 15},
      {1, 0, 0x30A2, 9},
      {1, 0, 0x0E01, 2},
      {1, 0, 0x0300, 3},
      {1, 0, 0x00AD, 3},
      {1, 0, 0x200D, 3},
      {1, 0, 0x3042, 16},
      {1, 0, 0x4E00, 16},
      {1, 0, '-', 16},
      // Lines.
      {2, 0, ' ', 5},
      {2, 0, 0x09, 13},
      {2, 0, 0xA0, 11},
      {2, 0, 0x2011, 11},
      {2, 0, 0x2028, 6},
      {2, 0, 0x2029, 6},
      {2, 0, 0x0B, 6},
      {2, 0, '(', 22},
      {2, 0, ')', 18},
      {2, 0, '!', 19},
      {2, 0, '?', 19},
      {2, 0, '.', 24},
      {2, 0, ',', 24},
      {2, 0, '-', 15},
      {2, 0, '/', 28},
      {2, 0, '"', 23},
      {2, 0, '%', 26},
      {2, 0, '$', 27},
      {2, 0, '0', 25},
      {2, 0, 'A', 29},
      {2, 0, 0x4E00, 4},
      {2, 0, 0x3000, 4},
      {2, 0, 0x3001, 17},
      {2, 0, 0x3041, 21},
      {2, 0, 0x0E01, 2},
      {2, 0, 0x2014, 12},
      {2, 0, 0x2024, 20},
      {2, 0, 0x2060, 9},
      {2, 0, 0xFFFC, 16},
      {2, 0, 0xB4, 14},
      {2, 0, 0x1F600, 35},
      {2, 0, 0xE000, 35},
      {2, 0, 0xD800, 35},
      {2, 0, 0x85, 35},
      {2, 0, 0x00A7, 29},  // AI reads as AL
      {2, 0, 0x110000, 35},
      // Sentences: the list...
      {3, 0, 0x200C, 3},
      {3, 0, 0xFF9E, 3},
      {3, 0, 0x0D, 6},
      {3, 0, 0x0A, 7},
      {3, 0, 0x85, 8},
      {3, 0, 0x2029, 8},
      {3, 0, 0x09, 9},
      {3, 0, ' ', 9},
      {3, 0, 0x1680, 9},
      {3, 0, 0x2000, 9},
      {3, 0, 0xA0, 12},
      {3, 0, 0x05F3, 12},
      {3, 0, 0x066B, 13},
      {3, 0, '.', 14},
      {3, 0, 0xFF0E, 14},
      {3, 0, ',', 15},
      {3, 0, 0x3001, 15},
      {3, 0, '!', 16},
      {3, 0, 0x0964, 16},
      {3, 0, 0x3002, 16},
      {3, 0, '"', 17},
      {3, 0, 0x27, 17},
      {3, 0, 0x275B, 17},
      {3, 0, 0xFF10, 18},
      {3, 0, 0xFF19, 18},
      // ... and the general categories for the rest.
      {3, 0, 'A', 11},
      {3, 0, 0x01C5, 11},
      {3, 0, 'a', 10},
      {3, 0, 0x4E00, 12},
      {3, 0, 0x3007, 12},
      {3, 0, '7', 13},
      {3, 0, 0x0301, 3},
      {3, 0, 0x0903, 3},
      {3, 0, 0x00AD, 3},
      {3, 0, '(', 17},
      {3, 0, 0x00AB, 17},
      {3, 0, '+', 18},
      {3, 0, 0x1D400, 18},  // upper case, but above the list's limit
  };
  for (const ClassRow& row : rows) {
    // An empty source is enough because classOf takes the code point as an argument. Type and
    // options are fixed at construction, so each row gets its own iterator.
    SlCharSource source(nullptr, 0);
    SlBreakIterator it(row.type, &source, row.options);
    EXPECT_EQ(it.classOf(row.codePoint), row.breakClass)
        << "type " << row.type << " U+" << std::hex << row.codePoint;
  }
}

// What a bit does depends on the type. Bit 0 moves '-' from 16 to 11 for words, and the no-break
// space from 11 to 5, the class of the plain space, for lines. Bit 1 moves '.' from 13 to 16 for
// words and ideographs from 4 to 29, the class of 'A', for lines, but U+3001 stays at 17.
TEST(BreakClasses, OptionFlags) {
  const ClassRow rows[] = {
      // Without bit 0, Thai and Lao Prepend and SpacingMark break like letters, but SARA AM and
      // its Lao twin stay with what they follow.
      {0, 0, 0x0E40, 17}, {0, 0, 0x0EC4, 17}, {0, 0, 0x0E33, 9},  {0, 0, 0x0EB3, 9},
      {0, 0, 0x0903, 11}, {0, 0, 0x0E31, 9},  {1, 1, '-', 11},    {1, 1, 0x2010, 11},
      {1, 1, 0x2011, 11}, {1, 1, 0x058A, 11}, {1, 1, 0x30A0, 11}, {1, 2, '.', 16},
      {1, 1, '.', 13},    {2, 1, 0xA0, 5},    {2, 2, 0x4E00, 29}, {2, 2, 0x3041, 29},
      {2, 2, 0x3001, 17},
  };
  for (const ClassRow& row : rows) {
    SlCharSource source(nullptr, 0);
    SlBreakIterator it(row.type, &source, row.options);
    EXPECT_EQ(it.classOf(row.codePoint), row.breakClass)
        << "type " << row.type << " options " << row.options << " U+" << std::hex << row.codePoint;
  }
}

struct BreakCase {
  int type;
  std::u32string text;
  Breaks expected;
};

// For words, '.' joins if a digit or letter follows directly: "3.14 x" has its first boundary at
// 4, "3. x" at 1. For sentences, '.' before a lower case word does not break, so the text with
// "etc. and" runs undivided to 24, while '!' breaks even before "ok", at 25. "Mr. " breaks at 4
// because an upper case letter follows.
TEST(BreakIterator, Boundaries) {
  const BreakCase cases[] = {
      {0, U"e\u0301x", {2, 3}},
      {0, U"\r\nx", {2, 3}},
      {0, U"\r\r", {1, 2}},
      {0, U"\u1100\u1161\u11A8\u1100", {3, 4}},  // L V T is one cluster
      {0, U"\uAC00\u11A8x", {2, 3}},             // LV T
      {0, U"a\U0001F600b", {1, 3, 4}},           // a supplementary character is one cluster
      {0, U"\u0E01\u0E33\u0E40\u0E01", {2, 3, 4}},
      {1, U"can't stop", {5, 6, 10}},
      {1, U"3.14 x", {4, 5, 6}},
      {1, U"3. x", {1, 2, 3, 4}},
      {1, U"a.b c,d", {3, 4, 5, 6, 7}},
      {1, U"\u30A2\u30A4 \u3042\u3044", {2, 3, 4, 5}},
      {1, U"a_1 x", {3, 4, 5}},
      {1, U"\r\n\r", {2, 3}},
      {1, U"a\u0301 \u0301b", {2, 4, 5}},  // marks stay with what they follow
      {2, U"Hello world", {6, 11}},
      {2, U"(  a) b", {6, 7}},  // no break after '(' even across spaces
      {2, U"a  b", {3, 4}},     // after the spaces
      {2, U"a-b", {2, 3}},
      {2, U"x\u00A0y z", {4, 5}},
      {2, U"\u4E00\u4E8C\u3002\u4E09", {1, 3, 4}},
      {2, U"\u1100\u1161\u11A8 x", {4, 5}},
      {2, U"a\u2028b", {2, 3}},
      {3, U"Hello there. This is it! ok", {13, 25, 27}},
      {3, U"Mr. Smith went. The end", {4, 16, 23}},
      {3, U"It is 3.5 m. etc. and so", {24}},
      {3, U"One.\nTwo", {5, 8}},
      {3, U"Say \"hi.\" Then go", {10, 17}},
      {3, U"Wait... what? Fine", {14, 18}},
  };
  for (const BreakCase& c : cases) {
    EXPECT_EQ(breaks(c.type, c.text), c.expected) << "type " << c.type << " case " << (&c - cases);
  }
}

// Position 0 is both the first and the last one here, yet no movement reports it: with nowhere to
// go, each of them answers DONE.
TEST(BreakIterator, EmptyText) {
  for (int type = 0; type < 4; ++type) {
    SlCharSource source(nullptr, 0);
    SlBreakIterator it(type, &source, 0);
    EXPECT_EQ(it.first(), 0);
    EXPECT_EQ(it.last(), 0);
    EXPECT_EQ(it.next(), kSlBreakDone);
    EXPECT_EQ(it.previous(), kSlBreakDone);
    EXPECT_EQ(it.following(0), kSlBreakDone);
    EXPECT_EQ(it.preceding(0), kSlBreakDone);
  }
}

TEST(BreakIterator, NavigationAnswers) {
  std::vector<uint16_t> text = utf16(U"One two. Three four. Five");
  for (int type = 0; type < 4; ++type) {
    SlCharSource source(text.data(), static_cast<int32_t>(text.size()));
    SlBreakIterator it(type, &source, 0);
    const int32_t n = static_cast<int32_t>(text.size());
    // An offset at the edge is within range: the answer is DONE, but the position still moves
    // there, first to 25 and then to 0. The offsets outside the text tested below do not move it.
    EXPECT_EQ(it.following(n), kSlBreakDone);
    EXPECT_EQ(it.current(), n);
    EXPECT_EQ(it.preceding(0), kSlBreakDone);
    EXPECT_EQ(it.current(), 0);
    // Offsets outside the text answer DONE and leave the position where it was.
    it.setPosition(4);
    for (int32_t offset : {-1, n + 1, 1 << 20, kSlBreakDone, INT32_MIN}) {
      EXPECT_EQ(it.following(offset), kSlBreakDone) << offset;
      EXPECT_EQ(it.current(), 4);
      EXPECT_EQ(it.preceding(offset), kSlBreakDone) << offset;
      EXPECT_EQ(it.current(), 4);
    }
    // 20 is the answer to a refused position, and the iterator stays at 4. The end itself, n, is
    // accepted.
    EXPECT_EQ(it.setPosition(-1), 20);
    EXPECT_EQ(it.setPosition(n + 1), 20);
    EXPECT_EQ(it.current(), 4);
    EXPECT_EQ(it.setPosition(n), 0);
    // Step counts.
    it.first();
    // A step count below 1 moves nothing; in particular, a negative count is not a step in the
    // other direction.
    EXPECT_EQ(it.next(0), kSlBreakDone);
    EXPECT_EQ(it.previous(-3), kSlBreakDone);
    EXPECT_EQ(it.current(), 0);
    std::vector<int32_t> all = forward(&it);
    ASSERT_FALSE(all.empty());
    it.first();
    EXPECT_EQ(it.next(static_cast<int32_t>(all.size())), n);
    it.first();
    // DONE does not mean that the position is unchanged: the steps that were possible have been
    // taken.
    EXPECT_EQ(it.next(1000), kSlBreakDone);  // stops at the end
    EXPECT_EQ(it.current(), n);
    if (all.size() >= 3) {
      it.first();
      EXPECT_EQ(it.next(2), all[1]);
      it.last();
      // last() stands on the final entry of all, so two steps back is entry size - 3. The sentence
      // boundaries are 9, 21 and 25: next(2) from the start gives 21 and previous(2) from the end
      // gives 9.
      EXPECT_EQ(it.previous(2), all[all.size() - 3]);
    }
  }
}

TEST(BreakIterator, LoneSurrogatesAreOneUnitEach) {
  const uint16_t text[] = {'a', 0xD800, 'b', 0xDC00, 0xDC00, 0xD83D, 0xDE00, 0xD800};
  SlCharSource source(text, 8);
  SlBreakIterator it(0, &source, 0);
  // 6 is missing because it would split D83D DE00. The two DC00 units in a row stay separate.
  EXPECT_EQ(forward(&it), (Breaks{1, 2, 3, 4, 5, 7, 8}));
  EXPECT_EQ(backward(&it), (Breaks{1, 2, 3, 4, 5, 7, 8}));
}

TEST(BreakIterator, LongMarkRunsEnd) {
  // More marks than a cluster holds: every walk still ends, without stepping backwards.
  std::u32string text = U"a";
  for (int i = 0; i < 30; ++i) text += U'\u0301';
  text += U" b";
  for (int type = 0; type < 4; ++type) {
    Breaks b = breaks(type, text);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back(), static_cast<int32_t>(text.size()));
    // Where a long run is cut is left open. Strict growth up to the end of the text is what a
    // caller's loop needs in order to finish.
    for (size_t i = 1; i < b.size(); ++i) EXPECT_LT(b[i - 1], b[i]);
  }
}

TEST(BreakIterator, LongMarkRunsAfterComplexLettersWalkBothWays) {
  // Clusters read backward over a long run of marks are cut elsewhere than those read forward;
  // every walk must still move and end.
  std::u32string text = U"\u1010\u1010v\u1000";
  for (int i = 0; i < 26; ++i) text += U'\u1A1A';
  text += U"\u111A";
  for (int type = 0; type < 4; ++type) {
    for (int withSegmenter = 0; withSegmenter < 2; ++withSegmenter) {
      std::vector<uint16_t> units = utf16(text);
      const int32_t n = static_cast<int32_t>(units.size());
      SlCharSource source(units.data(), n);
      class Every2 : public SlDictionarySegmenter {
       public:
        int setText(const uint16_t*, int32_t length) override {
          length_ = length;
          return 0;
        }
        // 0 stands for no boundary. With length 5, offset 4 forward gives 6, which is past the
        // end, so the answer is 0; offset 2 backward reaches 0 itself.
        int32_t findBoundary(int, int32_t offset, int direction) override {
          int32_t b = direction > 0 ? offset + 2 : offset - 2;
          return b > 0 && b <= length_ ? b : 0;
        }
        int32_t length_ = 0;
      } segmenter;
      // The iterator uses the segmenter during later calls, so the segmenter is declared first and
      // outlives it.
      SlBreakIterator it(type, &source, 2, withSegmenter ? &segmenter : nullptr);
      Breaks f = forward(&it);
      Breaks b = backward(&it);
      // The two walks are not compared with each other, since their cuts may differ here; each
      // must ascend strictly and reach n on its own.
      for (const Breaks* walk : {&f, &b}) {
        ASSERT_FALSE(walk->empty());
        EXPECT_EQ(walk->back(), n);
        for (size_t i = 1; i < walk->size(); ++i) EXPECT_LT((*walk)[i - 1], (*walk)[i]);
      }
      // p stops before n because nothing follows the end, and preceding is left out at 0 because
      // nothing comes before the start.
      for (int32_t p = 0; p < n; ++p) {
        EXPECT_GT(it.following(p), p) << type << " " << p;
        if (p > 0) {
          EXPECT_LT(it.preceding(p), p) << type << " " << p;
        }
      }
    }
  }
}

TEST(BreakFactory, TypesAndText) {
  const uint16_t text[] = {'a', ' ', 'b', 0, 'c'};
  for (int type : {-1, 4, 99}) {
    int error = 0;
    EXPECT_EQ(slCreateBreakIterator(&error, type, text, 5), nullptr);
    EXPECT_EQ(error, 2);
  }
  int error = -1;
  SlBreakIteratorHandle* it = slCreateBreakIterator(&error, 2, text, -1);  // ends at the zero
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(error, 0);
  // The zero at index 3 and the 'c' behind it are not part of the text.
  EXPECT_EQ(it->last(), 3);
  EXPECT_EQ(it->first(), 0);
  EXPECT_EQ(it->next(), 2);
  EXPECT_EQ(it->following(0), 2);
  EXPECT_EQ(it->preceding(3), 2);
  // preceding moves the position as well as answering.
  EXPECT_EQ(it->current(), 2);
  EXPECT_EQ(it->setPosition(7), 20);
  // New text: nothing of the old one's context survives.
  const uint16_t other[] = {'x', 'y', ' ', 'z', 'w', 'v'};
  // The old text had 3 units and a break at 2; the new one breaks at 3 and 6, so a boundary or
  // length kept from before would show in the answers below.
  it->setText(other, 6);
  EXPECT_EQ(it->first(), 0);
  EXPECT_EQ(it->next(), 3);
  EXPECT_EQ(it->next(), 6);
  EXPECT_EQ(it->next(), kSlBreakDone);
  EXPECT_EQ(it->preceding(6), 3);
  it->reserved();
  delete it;
}

TEST(BreakFactory, OutOfMemoryFreesWhatItMade) {
  const uint16_t text[] = {'a', 'b'};
  bool madeOne = false;
  // The budget grows by 4 bytes a round, so creation fails at whichever allocation first exceeds
  // it. The loop ends at the first success, and the check after it makes sure that there was one.
  for (int32_t limit = 0; limit <= 1024 && !madeOne; limit += 4) {
    SlBudgetAllocator budget(limit);
    SlAllocator* previous = slSetAllocator(&budget);
    int error = -1;
    SlBreakIteratorHandle* it = slCreateBreakIterator(&error, 0, text, 2);
    if (it) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(it->next(), 1);
      delete it;
      madeOne = true;
    } else {
      EXPECT_EQ(error, 1);
    }
    // The iterator's memory came from this budget, so the delete above has to come before this
    // check, and before the previous allocator is put back and the budget goes out of scope.
    EXPECT_EQ(budget.bytesInUse(), 0) << limit;
    slSetAllocator(previous);
  }
  EXPECT_TRUE(madeOne);
}

// Splits every run it is given into pieces of `piece` units, and records what it saw.
class PieceSegmenter : public SlDictionarySegmenter {
 public:
  // piece is a divisor and must not be 0. A nonzero refuse becomes the answer of setText, which
  // turns the run down.
  explicit PieceSegmenter(int32_t piece, int refuse = 0) : piece_(piece), refuse_(refuse) {}
  int setText(const uint16_t* run, int32_t length) override {
    ++runs;
    longest = length > longest ? length : longest;
    length_ = length;
    (void)run;
    return refuse_;
  }
  int32_t findBoundary(int type, int32_t offset, int direction) override {
    lastType = type;
    if (direction > 0) {
      // Takes the next multiple of piece_ strictly above offset, cut to the run's length. With
      // pieces of 2, offset 3 gives (1 + 1) * 2 = 4 and offset 4 gives 6, or 5 if the run has 5
      // units.
      int32_t b = (offset / piece_ + 1) * piece_;
      return b <= length_ ? b : length_;
    }
    // Subtracting 1 first makes the answer lie strictly below offset: with pieces of 2, offset 4
    // gives (3 / 2) * 2 = 2 and not 4 again. With pieces of 1, offset 0 would give -1, which the
    // next line raises to 0.
    int32_t b = ((offset - 1) / piece_) * piece_;
    return b > 0 ? b : 0;
  }
  int runs = 0;
  int32_t longest = 0;
  int lastType = -1;

 private:
  int32_t piece_;
  int refuse_;
  int32_t length_ = 0;
};

TEST(BreakSegmenter, SplitsComplexRuns) {
  // Six Thai letters between Latin words.
  const std::u32string text = U"ab \u0E01\u0E02\u0E03\u0E04\u0E05\u0E06 cd";
  {
    PieceSegmenter segmenter(2);
    // The run covers units 3 to 8, and the segmenter's offsets count from its start: 2 and 4
    // become 5 and 7. Its end at 9 is no line break because a space follows; the break comes after
    // that space, at 10.
    EXPECT_EQ(breaks(2, text, 0, &segmenter), (Breaks{3, 5, 7, 10, 12}));
    EXPECT_GT(segmenter.runs, 0);
    EXPECT_EQ(segmenter.lastType, 2);
  }
  {
    PieceSegmenter segmenter(3);
    // Piece 3 splits the run at 3 + 3 = 6. Unlike a line, a word also ends at 9, before the space.
    EXPECT_EQ(breaks(1, text, 0, &segmenter), (Breaks{2, 3, 6, 9, 10, 12}));
    EXPECT_EQ(segmenter.lastType, 1);
  }
  // Without a segmenter a word does not break inside the run; a line breaks between letters.
  EXPECT_EQ(breaks(1, text), (Breaks{2, 3, 9, 10, 12}));
  EXPECT_EQ(breaks(2, text), (Breaks{3, 4, 5, 6, 7, 8, 10, 12}));
  // A run the segmenter refuses falls back to the pair rules.
  PieceSegmenter refusing(2, 1);
  EXPECT_EQ(breaks(1, text, 0, &refusing), (Breaks{2, 3, 9, 10, 12}));
}

TEST(BreakSegmenter, LongRunsAreHandedOverInWindows) {
  std::u32string text(300, U'\u0E01');
  PieceSegmenter segmenter(10);
  std::vector<uint16_t> units = utf16(text);
  SlCharSource source(units.data(), static_cast<int32_t>(units.size()));
  SlBreakIterator it(2, &source, 0, &segmenter);
  Breaks b = forward(&it);
  // The run is far longer than 128 units, so it has to arrive in several parts.
  EXPECT_LE(segmenter.longest, 128);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back(), 300);
  // Exact cuts are not checked: the segmenter counts in tens from the start of whatever it was
  // handed, so they depend on where a window begins.
  for (size_t i = 1; i < b.size(); ++i) EXPECT_LT(b[i - 1], b[i]);
  // From the middle, both ways.
  EXPECT_GT(it.following(150), 150);
  EXPECT_LT(it.preceding(150), 150);
}

struct TruncationCase {
  std::u32string text;
  uint32_t options;
  int32_t letters;
  int32_t categories;
};

// The letter scanner answers 5 for "hello world", the cut before the space, and trailing spaces do
// not change that. The category scanner cuts "hello,world" at 6, after the comma, "camelCase" at
// 5, before the capital, and "cost $5" at 5, between the space and '$'. DONE means that no place
// was found.
TEST(BreakTruncation, Scanners) {
  const TruncationCase cases[] = {
      {U"hello world", 0, 5, kSlBreakDone},
      {U"hello world  ", 0, 5, kSlBreakDone},
      {U"helloworld", 0, kSlBreakDone, kSlBreakDone},
      {U"hello,world", 0, kSlBreakDone, 6},                // ',' is neither letter nor ideograph
      {U"ab\u4E00\u4E8C", 0, 3, kSlBreakDone},             // between ideographs
      {U"ab\u4E00\u4E8C", 2, kSlBreakDone, kSlBreakDone},  // ideographs read as letters
      {U"\u05D0\u05D1 \u05D2", 0, 2, kSlBreakDone},
      {U"camelCase", 0, kSlBreakDone, 5},
      {U"cost $5", 0, kSlBreakDone, 5},
      {U"x", 0, kSlBreakDone, kSlBreakDone},
      {U"", 0, kSlBreakDone, kSlBreakDone},
  };
  for (const TruncationCase& c : cases) {
    std::vector<uint16_t> units = utf16(c.text);
    // The scanners are handed their text as arguments, so the iterator's own source can stay
    // empty; it supplies the options.
    SlCharSource source(nullptr, 0);
    SlBreakIterator it(2, &source, c.options);
    const int32_t n = static_cast<int32_t>(units.size());
    EXPECT_EQ(it.truncateByLetters(units.data(), n), c.letters) << (&c - cases);
    EXPECT_EQ(it.truncateByCategories(units.data(), n), c.categories) << (&c - cases);
  }
}

// Every way of asking agrees: the walk forward, the walk backward, and following and preceding
// from every offset, with the caches warm or cold.
TEST(BreakIterator, AllWaysAgreeOnRandomText) {
  const char32_t alphabet[] = {
      U'a',          U'B',          U'z',      U'0',      U'7',      U' ',      U' ',
      U'.',          U',',          U'\'',     U':',      U'!',      U'?',      U'(',
      U')',          U'"',          U'-',      U'_',      U'\r',     U'\n',     U'\t',
      U'\u00A0',     U'\u0301',     U'\u0308', U'\u200D', U'\u05D0', U'\u0627', U'\u4E00',
      U'\u3002',     U'\u3042',     U'\u30A2', U'\u1100', U'\u1161', U'\u11A8', U'\uAC00',
      U'\u0E01',     U'\u0E33',     U'\u0E40', U'\u2028', U'\u2014', U'%',      U'$',
      U'\U0001F600', U'\U00010400',
  };
  // The seed is fixed and the numbers are used through plain remainders, so each run tests the
  // same texts and a failing round can be repeated.
  std::mt19937 random(20);
  for (int round = 0; round < 150; ++round) {
    std::u32string text;
    // Lengths run from 0 to 39 characters, so the empty text can come up too. The 4 in the line
    // below is the size of a char32_t, which makes the divisor the number of entries; the space is
    // listed twice and so is twice as likely.
    int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof(alphabet) / 4)];
    std::vector<uint16_t> units = utf16(text);
    const int32_t n = static_cast<int32_t>(units.size());
    for (int type = 0; type < 4; ++type) {
      SlCharSource source(units.data(), n);
      SlBreakIterator it(type, &source, 0);
      Breaks all = forward(&it);
      ASSERT_EQ(backward(&it), all) << "type " << type << " round " << round;
      if (n > 0) {
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back(), n);
      }
      for (int32_t p = 0; p <= n; ++p) {
        // Inside a surrogate pair each half reads as U+FFFF: no boundary of the walk to match.
        if (p > 0 && p < n && units[p - 1] >= 0xD800 && units[p - 1] <= 0xDBFF &&
            units[p] >= 0xDC00 && units[p] <= 0xDFFF) {
          continue;
        }
        // The expected answers come from the forward walk, which leaves out 0, so before starts at
        // 0 whenever p is above it. With boundaries 2 and 5, p = 2 gives after = 5 and before = 0,
        // while p = 5 gives after = DONE and before = 2.
        int32_t after = kSlBreakDone;
        int32_t before = p > 0 ? 0 : kSlBreakDone;
        for (int32_t b : all) {
          if (b > p && after == kSlBreakDone) after = b;
          if (b < p) before = b;
        }
        std::string where = "type " + std::to_string(type) + " at " + std::to_string(p) + ":";
        // The units go into the message as decimal numbers, so a failing text can be rebuilt from
        // the log.
        for (uint16_t u : units) where += " " + std::to_string(u);
        SlCharSource fresh(units.data(), n);
        // This iterator has answered nothing yet, while the shared one carries state from both
        // walks and from the offsets already asked; both must give the same answer.
        SlBreakIterator cold(type, &fresh, 0);
        EXPECT_EQ(cold.following(p), after) << where;
        EXPECT_EQ(it.following(p), after) << where;
        EXPECT_EQ(it.preceding(p), before) << where;
      }
    }
  }
}

}  // namespace
