// The kana and CJK, Arabic, Hebrew and default stages of the shaping chain.
//
// Every read goes through the run's text bounds: a cluster never looks before run.textBegin
// or at or after run.textEnd, whatever the range says. Stages hold no state but their pending
// alternative, which the next takeCluster replaces.
#include "src/text/SlShaperStages.h"

#include <cstring>

#include "src/text/SlShaperText.h"
#include "src/unicode/SlUnicode.h"

const uint16_t kSlLatinMarkPlacement[kSlLatinMarkCount] = {
    4,      4,      4,      4,   4,      4,      4,      4,       // U+0300
    4,      4,      32,     4,   4,      4,      4,      4,       // U+0308
    4,      4,      4,      4,   4,      8,      256,    256,     // U+0310
    256,    256,    8,      64,  256,    256,    256,    256,     // U+0318
    256,    0x1000, 0x1000, 256, 256,    256,    256,    2048,    // U+0320
    512,    256,    256,    256, 256,    256,    256,    256,     // U+0328
    256,    256,    2048,   256, 0x2000, 0x2000, 0x2000, 0x2000,  // U+0330
    0x2000, 256,    256,    256, 256,    4,      4,      0x4000,  // U+0338
    4,      4,      4,      2,   4,      256,    4,      256,     // U+0340
    256,    256,    8,      8,   4,      256,    256,    0x2000,  // U+0348
    8,      4,      4,      256, 256,    256,    256,    8,       // U+0350
    8,      256,    256,    4,   512,    4,      4,      512,     // U+0358
    4,      4,      4,      4,   4,      4,      4,      4,       // U+0360
    4,      4,      4,      4,   4,      4,      4,      4,       // U+0368
};

namespace {

bool isLatinMark(int32_t c) { return c >= 0x0300 && c <= 0x036F; }

void setEntry(SlGlyphCluster* cluster, int32_t index, int32_t codePoint, uint32_t code) {
  cluster->codePoints[index] = static_cast<uint32_t>(codePoint);
  cluster->placements[index] = SlMarkPlacement{code, 0.0, 0.0, 0};
}

void setSingle(SlGlyphCluster* cluster, int32_t codePoint) {
  cluster->count = 1;
  setEntry(cluster, 0, codePoint, kSlPlaceAbove);
}

uint32_t latinPlacement(int32_t mark) { return kSlLatinMarkPlacement[mark - 0x0300]; }

// Precomposed letters U+00C0..U+00DF as {base, mark}; the lower-case letters at +0x20 use the
// same row with the lower-case base. Empty rows are zero.
struct LatinPair {
  uint16_t base;
  uint16_t mark;
};
constexpr LatinPair kPrecomposed[32] = {
    {'A', 0x300}, {'A', 0x301}, {'A', 0x302}, {'A', 0x303}, {'A', 0x308}, {'A', 0x30A},
    {0, 0},       {'C', 0x327}, {'E', 0x300}, {'E', 0x301}, {'E', 0x302}, {'E', 0x308},
    {'I', 0x300}, {'I', 0x301}, {'I', 0x302}, {'I', 0x308}, {0, 0},       {'N', 0x303},
    {'O', 0x300}, {'O', 0x301}, {'O', 0x302}, {'O', 0x303}, {'O', 0x308}, {0, 0},
    {0, 0},       {'U', 0x300}, {'U', 0x301}, {'U', 0x302}, {'U', 0x308}, {'Y', 0x301},
    {0, 0},       {0, 0},
};

int32_t lowerAscii(int32_t c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }

// Writes the alternative {base, mark} with a lower-case 'i' base dotless, unless the composite
// keeps its dot.
void setDecomposedAlternative(SlGlyphCluster* alternative, int32_t base, int32_t mark,
                              bool dotless) {
  alternative->count = 2;
  setEntry(alternative, 0, (dotless && base == 'i') ? 0x0131 : base, kSlPlaceAbove);
  setEntry(alternative, 1, mark, isLatinMark(mark) ? latinPlacement(mark) : kSlPlaceAboveCentre);
}

// The Latin rules: the base at *position and the Latin marks after it. With a target the
// cluster is precomposed (alternative: decomposed) or, for a lone precomposed letter, the
// alternative is its decomposition. Always takes.
void takeLatin(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
               SlGlyphCluster* target) {
  const uint16_t* p = *position;
  const int32_t base = slShaperReadForward(&p, run.textEnd);
  setSingle(cluster, base);
  while (cluster->count < kSlClusterMax && p < run.textEnd && isLatinMark(*p)) {
    setEntry(cluster, cluster->count, *p, latinPlacement(*p));
    ++cluster->count;
    ++p;
  }
  *position = p;
  if (target == nullptr) return;
  target->count = 0;
  if (cluster->count == 2) {
    const int32_t mark = static_cast<int32_t>(cluster->codePoints[1]);
    const int32_t lowerBase = lowerAscii(base);
    for (int32_t i = 0; i < 32; ++i) {
      if (kPrecomposed[i].mark != mark || lowerAscii(kPrecomposed[i].base) != lowerBase ||
          kPrecomposed[i].base == 0)
        continue;
      const bool upper = base >= 'A' && base <= 'Z';
      setDecomposedAlternative(target, base, mark, true);
      setSingle(cluster, 0xC0 + i + (upper ? 0 : 0x20));
      return;
    }
    if (base <= 'z') {
      const int32_t pair[2] = {base, mark};
      int32_t composite = 0, consumed = 0;
      if (slComposePair(pair, 2, &composite, &consumed) && consumed == 2) {
        setDecomposedAlternative(target, base, mark, composite != 0x012F);
        setSingle(cluster, composite);
      }
    }
    return;
  }
  if (cluster->count != 1) return;
  if (base >= 0xC0 && base <= 0xFD) {
    const LatinPair& row = kPrecomposed[(base - 0xC0) & 0x1F];
    if (row.base == 0) return;
    const int32_t letter = base >= 0xE0 ? lowerAscii(row.base) : row.base;
    setDecomposedAlternative(target, letter, row.mark, true);
  } else if (base >= 0xFE && base <= 0x17E) {
    int32_t parts[4];
    int32_t count = 0;
    if (slDecomposeChar(base, parts, 4, &count, false) == 1 && count == 2)
      setDecomposedAlternative(target, parts[0], parts[1], base != 0x012F);
  }
}

// A stage whose alternative is one cluster record.
class StageWithAlternative : public SlShaperStage {
 public:
  int32_t alternative(SlGlyphCluster* cluster) override {
    if (alternative_.count == 0) return 0;
    *cluster = alternative_;
    return 1;
  }

 protected:
  SlGlyphCluster alternative_ = {};
};

// ---------------------------------------------------------------------------------------------

class KanaStage final : public StageWithAlternative {
 public:
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult*) override {
    alternative_.count = 0;
    const uint16_t* p = *position;
    const int32_t c = slShaperReadForward(&p, run.textEnd);
    if (c >= 0x3100 && c <= 0x9FFF) {
      setSingle(cluster, c);
      *position = p;
      return kSlTakenAlone;
    }
    if (c < 0x02DE || (c >= 0x0370 && c <= 0x058F)) {
      takeLatin(position, run, cluster, &alternative_);
      return alternative_.count != 0 ? 1 : kSlTakenAlone;
    }
    if (c < 0x3040 || c > 0x30FF) return 0;
    setSingle(cluster, c);
    if (p < run.textEnd && (*p == 0x3099 || *p == 0x309A)) {
      const int32_t pair[2] = {c, *p};
      int32_t composite = 0, consumed = 0;
      if (slComposePair(pair, 2, &composite, &consumed) && consumed == 2) {
        setSingle(cluster, composite);
        alternative_.count = 2;
        setEntry(&alternative_, 0, pair[0], kSlPlaceAbove);
        setEntry(&alternative_, 1, pair[1], kSlPlaceTouchAboveRight);
        ++p;
      }
    }
    *position = p;
    return 1;
  }
};

class DefaultStage final : public SlShaperStage {
 public:
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult*) override {
    takeLatin(position, run, cluster, nullptr);
    return kSlTakenAlone;
  }
  int32_t alternative(SlGlyphCluster*) override { return 0; }
};

// ---------------------------------------------------------------------------------------------
// Arabic

bool isArabicJoiningMark(int32_t c) { return c >= 0x064B && c <= 0x0655; }
bool isArabicUnbasedMark(int32_t c) {
  return (c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0xFE70 && c <= 0xFE7F);
}
bool isArabicLetter(int32_t c) { return c >= 0x0621 && c <= 0x06D3; }

uint32_t arabicMarkPlacement(int32_t mark) {
  return (mark == 0x064D || mark == 0x0650 || mark == 0x0655) ? kSlPlaceBelowCentre
                                                              : kSlPlaceAboveCentre;
}

// Index of the letter's forms, or -1 when it has none (then it does not join).
inline int32_t arabicFormIndex(int32_t c) {
  if (c >= 0x0621 && c <= 0x064A) return 3 * (c - 0x0621);
  if (c >= 0x0671 && c <= 0x06D3) return 3 * (c - 0x0643);
  switch (c) {
    case 0xFEF5:
      return 126;
    case 0xFEF7:
      return 129;
    case 0xFEF9:
      return 132;
    case 0xFEFB:
      return 135;
    default:
      return -1;
  }
}

enum : int32_t { kJoinsForward = 1, kJoinsBackward = 2 };

// How a letter joins its neighbours: towards the one after it (logically) unless its initial
// and medial forms are the letter itself, from the one before it unless its final and medial
// forms are. The tatweel joins both ways; characters without forms join neither.
inline int32_t joiningOf(int32_t c, int32_t index) {
  if (c == 0x0640) return kJoinsForward | kJoinsBackward;
  if (index < 0) return 0;
  const uint16_t medial = kSlArabicForms[index + 1];
  if (medial != c) return kJoinsForward | kJoinsBackward;
  return (kSlArabicForms[index] != c ? kJoinsForward : 0) |
         (kSlArabicForms[index + 2] != c ? kJoinsBackward : 0);
}
inline int32_t joiningOf(int32_t c) { return joiningOf(c, arabicFormIndex(c)); }

int32_t lamAlef(int32_t alef) {
  switch (alef) {
    case 0x0622:
      return 0xFEF5;
    case 0x0623:
      return 0xFEF7;
    case 0x0625:
      return 0xFEF9;
    case 0x0627:
      return 0xFEFB;
    default:
      return 0;
  }
}

class ArabicStage final : public StageWithAlternative {
 public:
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult*) override {
    const uint16_t* start = *position;
    // Every character the stage takes or looks at is in the BMP: units are code points here,
    // and a surrogate is simply not Arabic.
    const int32_t c = *start;
    if (c < 0x0621 || (c > 0x06D3 && (c < 0xFE70 || c > 0xFE7F))) return 0;
    alternative_.count = 0;
    const uint16_t* p = start + 1;
    if (isArabicUnbasedMark(c)) {
      const int32_t combining = slCombiningFormOfSpacing(c);
      setSingle(cluster, slSpacingForm(c));
      alternative_.count = 2;
      setEntry(&alternative_, 0, 0x0020, kSlPlaceAbove);
      setEntry(&alternative_, 1, combining, arabicMarkPlacement(combining));
      *position = p;
      return 1;
    }
    if (!isArabicLetter(c)) return 0;

    int32_t letter = c;
    if (c == 0x0644 && p < run.textEnd) {
      const int32_t ligature = lamAlef(*p);
      if (ligature != 0) {
        letter = ligature;
        ++p;
      }
    }
    int32_t count = 1;
    while (count < kSlClusterMax && p < run.textEnd && isArabicJoiningMark(*p)) {
      setEntry(cluster, count, *p, arabicMarkPlacement(*p));
      ++count;
      ++p;
    }
    cluster->count = count;
    if (count == 3 && cluster->codePoints[1] == 0x0651 && cluster->codePoints[2] == 0x0650) {
      setEntry(cluster, 1, 0x0650, kSlPlaceAboveCentre);
      setEntry(cluster, 2, 0x0651, kSlPlaceAboveCentre);
    }

    // Neighbours in memory order; in visual order memory order is the reverse of logical.
    const uint16_t* back = start;
    int32_t before = 0;
    while (back > run.textBegin) {
      const int32_t b = *--back;
      if (!isArabicJoiningMark(b)) {
        before = b;
        break;
      }
    }
    const int32_t after = p < run.textEnd ? *p : 0;
    int32_t preceding = before, following = after;
    if (run.rightToLeft) {
      preceding = after;
      following = before;
    }
    const int32_t index = arabicFormIndex(letter);
    const int32_t joining = joiningOf(letter, index);
    const bool fromBefore = (joining & kJoinsBackward) && (joiningOf(preceding) & kJoinsForward);
    const bool toAfter = (joining & kJoinsForward) && (joiningOf(following) & kJoinsBackward);
    int32_t form = letter;
    if (index < 0) {
      // Digits and signs of the block: no joining forms.
    } else if (fromBefore && toAfter) {
      form = kSlArabicForms[index + 1];
      if (form == letter) form = kSlArabicForms[index + 2];
    } else if (fromBefore) {
      form = kSlArabicForms[index + 2];
    } else if (toAfter) {
      form = kSlArabicForms[index];
    } else if (letter == 0x0646) {
      form = 0xFEE5;
    }
    cluster->codePoints[0] = static_cast<uint32_t>(form);
    cluster->placements[0] = SlMarkPlacement{kSlPlaceAbove, 0.0, 0.0, 0};
    *position = p;
    return kSlTakenAlone;
  }
};

// ---------------------------------------------------------------------------------------------
// Hebrew

// Code points U+0590..U+05FF the stage takes, one byte each (1: taken).
constexpr uint8_t kHebrewTaken[112] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // U+0590
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // U+05A0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1,  // U+05B0
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // U+05C0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // U+05D0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0,  // U+05E0
    1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // U+05F0
};

struct HebrewPoint {
  int32_t code;
  int32_t dx;
};

// Points U+0591..U+05C7.
constexpr HebrewPoint kHebrewPoints[0x05C7 - 0x0591 + 1] = {
    {256, 0},   {4, 0},    {4, 0},    {4, 0},      {4, 0},      {256, 320}, {4, 0},       // U+0591
    {4, 0},     {2, -320}, {512, 0},  {256, -320}, {4, 320},    {8, 320},   {4, 0},       // U+0598
    {4, 0},     {8, 0},    {2, 0},    {4, 0},      {256, -320}, {256, 0},   {256, -320},  // 059F
    {256, 0},   {256, 0},  {4, -320}, {2, 0},      {256, 0},    {4, 0},     {4, 0},       // U+05A6
    {512, 320}, {2, 0},    {4, 0},    {256, 0},    {256, 0},    {256, 0},   {256, 0},     // U+05AD
    {256, 0},   {256, 0},  {256, 0},  {256, 0},    {256, 0},    {2, 0},     {4, 0},       // U+05B4
    {256, 0},   {8192, 0}, {128, 0},  {4, 0},      {4, 0},      {4, 0},     {8, 0},       // U+05BB
    {2, 0},     {4, 0},    {4, 0},    {256, 0},    {4, 0},      {256, 0},                 // U+05C2
};
static_assert(sizeof kHebrewPoints / sizeof kHebrewPoints[0] == 55, "55 Hebrew points");

bool takesHebrew(int32_t c) {
  if (c >= 0x0590 && c <= 0x05FF) return kHebrewTaken[c - 0x0590] != 0;
  if (c >= 0xFB1D && c <= 0xFB4F) return true;
  return c == 0x0022 || c == 0x0027 || c == 0x00B7 || c == 0x2019 || c == 0x2027;
}

bool joinsHebrewBase(int32_t c) {
  return c >= 0x0591 && c <= 0x05C7 && c != 0x05BE && c != 0x05C0 && c != 0x05C3 && c != 0x05C6;
}

class HebrewStage final : public SlShaperStage {
 public:
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult*) override {
    const uint16_t* p = *position;
    const int32_t base = slShaperReadForward(&p, run.textEnd);
    if (!takesHebrew(base)) return 0;
    setSingle(cluster, base);
    while (cluster->count < kSlClusterMax && p < run.textEnd && joinsHebrewBase(*p)) {
      const HebrewPoint& point = kHebrewPoints[*p - 0x0591];
      SlMarkPlacement& placement = cluster->placements[cluster->count];
      cluster->codePoints[cluster->count] = *p;
      placement = SlMarkPlacement{static_cast<uint32_t>(point.code), double(point.dx), 0.0, 0};
      ++cluster->count;
      ++p;
    }
    adjust(base, cluster);
    *position = p;
    return kSlTakenAlone;
  }
  int32_t alternative(SlGlyphCluster*) override { return 0; }

 private:
  // Letters whose shape pushes a point aside: the first matching point is moved.
  static void adjust(int32_t base, SlGlyphCluster* cluster) {
    for (int32_t i = 1; i < cluster->count; ++i) {
      SlMarkPlacement& point = cluster->placements[i];
      if (base == 0x05DC && point.code == kSlPlaceAboveLeft) {
        cluster->placements[0].dx = -400;
        point.dx = -400;
        point.dy = 640;
        for (int32_t j = 1; j < cluster->count; ++j) {
          if (j != i) cluster->placements[j].dx = 400;
        }
        return;
      }
      if (base == 0x05DA && point.code == kSlPlaceBelowCentre) {
        point.dx = -128;
        point.dy = -1728;
        return;
      }
      if (base == 0x05E7 &&
          (point.code == kSlPlaceBelowCentre || point.code == kSlPlaceBelowRight)) {
        point.dy = -768;
        return;
      }
    }
  }
};

}  // namespace

SlShaperStage* slCreateKanaStage() { return new KanaStage; }
SlShaperStage* slCreateArabicStage() { return new ArabicStage; }
SlShaperStage* slCreateHebrewStage() { return new HebrewStage; }
SlShaperStage* slCreateDefaultStage() { return new DefaultStage; }
