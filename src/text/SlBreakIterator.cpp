// The break iterator: classification, boundary context, pair masks and the word and sentence
// machines. See SlBreakIterator.h for who owns what.
#include "src/text/SlBreakIterator.h"

#include <new>
#include <typeinfo>

#include "src/base/sl_error.h"
#include "src/text/SlBreakTables.h"
#include "src/unicode/SlUnicode.h"

// The reads, the classification and the cluster steps run once or twice per code point: kept
// inline.
#define SL_BREAK_INLINE inline __attribute__((always_inline))

// Classes every type shares.
enum : int {
  kStartOfText = 0,
  kEndOfText = 1,
  kComplex = 2,
  kMark = 3,
  kMarkedSkip = 4,
  kSkipped = 5,
};

struct SlBreakTypeDescriptor {
  int defaultClass;
  const uint32_t* breakMasks;
  const uint32_t* neverMasks;
  const SlBreakRule* rules;
  int32_t ruleCount;
  const uint32_t* classBits;  // null: class c has bit 1 << c
  bool attachesMarks;
};

namespace {

constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr int kClassCount = 36;
constexpr int kMaxMarks = 11;
constexpr int32_t kRunHalf = 64;

constexpr uint32_t bits() { return 0; }
template <typename... Rest>
constexpr uint32_t bits(int first, Rest... rest) {
  return (1u << first) | bits(rest...);
}
template <typename... Rest>
constexpr uint32_t allBut(Rest... rest) {
  return kAll & ~bits(rest...);
}

const uint32_t kClusterBreak[18] = {
    kAll,
    kAll,
    kAll,
    kAll,
    kAll,
    0,
    allBut(7),
    kAll,
    kAll,
    allBut(9, 11),
    bits(6, 7, 8),
    allBut(9, 11),
    allBut(9, 11, 12, 13, 15, 16),
    allBut(9, 11, 13, 14),
    allBut(9, 11, 14),
    allBut(9, 11, 13, 14),
    allBut(9, 11, 14),
    allBut(9, 11),
};
const uint32_t kWordBreak[17] = {
    0,
    kAll,
    allBut(2, 11, 13),
    0,
    0,
    0,
    allBut(7),
    kAll,
    kAll,
    allBut(9, 15),
    allBut(10, 11, 13, 14, 15),
    allBut(10),
    allBut(14),
    allBut(10, 14),
    allBut(10, 12, 13, 14, 15),
    allBut(9, 10, 14, 15),
    kAll,
};
const uint32_t kSentenceBreak[19] = {
    0, kAll, 0, 0, 0, 0, allBut(7), kAll, kAll, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
const uint32_t kNoNever[19] = {};

// Line classes: 0 sot, 1 eot, 2 SA, 3 CM, 4 ID, 5 SP, 6 BK, 7 CR, 8 LF, 9 WJ, 10 ZW, 11 GL, 12 B2,
// 13 BA, 14 BB, 15 HY, 16 CB, 17 CL, 18 CP, 19 EX, 20 IN, 21 NS, 22 OP, 23 QU, 24 IS, 25 NU,
// 26 PO, 27 PR, 28 SY, 29 AL, 30 H2, 31 H3, 32 JL, 33 JV, 34 JT, 35 XX.
const uint32_t kLineBits[36] = {
    0x1,      0x2,   0x4,      0x8,      0x10,     0x20,     0x40,     0x80,      0x80,
    0x100,    0x200, 0x400,    0x800,    0x1000,   0x2000,   0x1000,   0x4000,    0x100,
    0x100,    0x100, 0x8000,   0x10000,  0x20000,  0x1000,   0x100,    0x40000,   0x80000,
    0x100000, 0x100, 0x200000, 0x400000, 0x400000, 0x400000, 0x800000, 0x1000000, 0x2000000,
};
// clang-format off
// Break and never-break masks by left class. JL's row keeps JL, JV, H2 and H3 together and breaks
// before JT: conjoining jamo that make one syllable stay on one line.
const uint32_t kLineBreak[36] = {
    0x2,         // sot
    0xFFFFFFFF,  // eot
    0x3FEE816,   // SA
    0x3FEE816,   // CM
    0x3F66816,   // ID
    0x2,         // SP
    0xFFFFFFFF,  // BK
    0x2,         // CR
    0xFFFFFFFF,  // LF
    0x2,         // WJ
    0xFFFFFDFF,  // ZW
    0x2,         // GL
    0x3FEE016,   // B2
    0x3FEEC16,   // BA
    0x2,         // BB
    0x3FAEC16,   // HY
    0x3FEE816,   // CB
    0x3E6E816,   // CL
    0x3C2E816,   // CP
    0x2,         // EX
    0x3FE6816,   // IN
    0x3FEE816,   // NS
    0x2,         // OP
    0x2,         // QU
    0x3DAE816,   // IS
    0x1C02810,   // NU
    0x3D8E816,   // PO
    0x18A800,    // PR
    0x3FAE816,   // SY
    0x3D86816,   // AL
    0x2766816,   // H2
    0x2F66816,   // H3
    0x3366816,   // JL
    0x2766816,   // JV
    0x2F66816,   // JT
    0x3FEE816,   // XX
};
const uint32_t kLineNever[36] = {
    0,       0,       0x300,   0x300,   0x300,   0,       0,       0,       0,  // sot .. LF
    0x300,   0x200,   0x300,   0xB00,   0x300,   0x300,   0x300,   0,       // WJ .. CB
    0x10300, 0x10300, 0x300,   0x300,   0x300,   0xFFFFFFF7, 0x20300, 0x300,  // CL .. IS
    0x300,   0x300,   0x300,   0x300,   0x300,   0x300,   0x300,            // NU .. H3
    0x300,   0x300,   0x300,   0x300,                                       // JL .. XX
};
// clang-format on

const SlBreakRule kWordRules[32] = {
    {0, bits(9), 1, 1},     {0, bits(10), 2, 1},     {0, bits(14), 3, 1},
    {0, bits(15), 6, 1},    {0, bits(6), 7, 1},      {0, kAll, 0, 1},
    {1, bits(3, 9), 1, 0},  {1, bits(15), 6, 0},     {1, kAll, 0, 1},
    {2, bits(3, 10), 2, 0}, {2, bits(15), 6, 0},     {2, bits(11, 13), 4, 2},
    {2, bits(14), 3, 0},    {2, kAll, 0, 1},         {3, bits(3, 14), 3, 0},
    {3, bits(15), 6, 0},    {3, bits(12, 13), 5, 2}, {3, bits(10), 2, 0},
    {3, kAll, 0, 1},        {4, bits(10), 2, 4},     {4, bits(3), 4, 0},
    {4, kAll, 0, 1},        {5, bits(14), 3, 4},     {5, bits(3), 5, 0},
    {5, kAll, 0, 1},        {6, bits(3, 15), 6, 0},  {6, bits(10), 2, 4},
    {6, bits(14), 3, 4},    {6, kAll, 0, 1},         {7, bits(7), 8, 0},
    {7, kAll, 0, 1},        {8, kAll, 0, 1},
};

constexpr uint32_t kSpaceLike = bits(9, 13, 15, 17, 18);
constexpr uint32_t kTerms = bits(14, 16);
constexpr uint32_t kSeparators = bits(6, 7, 8);
const SlBreakRule kSentenceRules[45] = {
    {0, bits(14), 1, 0},     {0, bits(16), 7, 0},     {0, bits(11), 12, 0},
    {0, kAll, 0, 0},         {1, bits(17), 2, 0},     {1, bits(9), 3, 0},
    {1, kSpaceLike, 5, 0},   {1, kTerms, 4, 0},       {1, kSeparators, 11, 0},
    {1, bits(10), 6, 0},     {1, bits(11), 12, 0},    {1, kAll, 0, 1},
    {2, bits(17), 2, 0},     {2, bits(9), 3, 0},      {2, kSpaceLike, 5, 0},
    {2, kTerms, 4, 0},       {2, kSeparators, 11, 0}, {2, bits(10), 6, 0},
    {2, kAll, 0, 1},         {3, bits(9), 3, 0},      {3, kSpaceLike, 5, 0},
    {3, kTerms, 4, 0},       {3, kSeparators, 11, 0}, {3, bits(10), 6, 0},
    {3, kAll, 0, 1},         {5, bits(10), 6, 0},     {5, kSpaceLike, 5, 0},
    {5, kAll, 0, 1},         {6, kAll, 0, 0},         {7, bits(17), 8, 0},
    {7, bits(9), 9, 0},      {7, kSeparators, 11, 0}, {7, kAll, 0, 1},
    {8, bits(17), 8, 0},     {8, bits(9), 9, 0},      {8, kSeparators, 11, 0},
    {8, kAll, 0, 1},         {9, bits(9), 9, 0},      {9, bits(14, 15, 16), 10, 0},
    {9, kSeparators, 11, 0}, {9, kAll, 0, 1},         {10, kAll, 0, 1},
    {11, kAll, 0, 1},        {12, bits(14), 1, 0},    {12, kAll, 0, 0},
};

const SlBreakTypeDescriptor kDescriptors[4] = {
    {17, kClusterBreak, kNoNever, nullptr, 0, nullptr, false},
    {16, kWordBreak, kNoNever, kWordRules, 32, nullptr, true},
    {35, kLineBreak, kLineNever, nullptr, 0, kLineBits, true},
    {18, kSentenceBreak, kNoNever, kSentenceRules, 45, nullptr, true},
};

int rangeClass(const SlBreakRange* ranges, int32_t count, int32_t codePoint) {
  int32_t lo = 0;
  int32_t hi = count - 1;
  if (static_cast<uint32_t>(codePoint) >= ranges[hi].end) return -1;
  while (lo < hi) {
    int32_t mid = (lo + hi) >> 1;
    if (ranges[mid].end > static_cast<uint32_t>(codePoint)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return ranges[lo].breakClass;
}

int sentenceByCategory(uint32_t category) {
  if (category & (kSlCatLu | kSlCatLt)) return 11;
  if (category & kSlCatLl) return 10;
  if (category & (kSlCatLm | kSlCatLo | kSlCatNl)) return 12;
  if (category & kSlCatNd) return 13;
  if (category & (kSlCatMn | kSlCatMc | kSlCatMe | kSlCatCf)) return 3;
  if (category & (kSlCatPs | kSlCatPe | kSlCatPi | kSlCatPf)) return 17;
  return 18;
}

// Field by field: the clusters were just written a field at a time, and one wide load of them
// would wait for those stores to drain.
template <typename Cluster>
SL_BREAK_INLINE void copyCluster(const Cluster& from, Cluster* to) {
  to->start = from.start;
  to->end = from.end;
  to->breakClass = from.breakClass;
}

bool isSeparatorClass(int c) { return c == 6 || c == 7 || c == 8; }

// The rule lists as dense tables: the first matching record of each state and class, or "to
// state 0 without flags" where none matches.
struct Transition {
  uint8_t newState;
  uint8_t flags;
};
constexpr uint8_t kQuiet = 0x80;
constexpr int kMachineStates = 16;
constexpr int kMachineClasses = 32;

struct MachineTables {
  Transition moves[2][kMachineStates * kMachineClasses];
  MachineTables() {
    const SlBreakTypeDescriptor* machines[2] = {&kDescriptors[kSlBreakWord],
                                                &kDescriptors[kSlBreakSentence]};
    for (int m = 0; m < 2; ++m) {
      for (int state = 0; state < kMachineStates; ++state) {
        for (int cls = 0; cls < kMachineClasses; ++cls) {
          Transition t = {0, 0};
          for (int32_t i = 0; i < machines[m]->ruleCount; ++i) {
            const SlBreakRule& r = machines[m]->rules[i];
            if (r.state == static_cast<uint32_t>(state) && (r.classMask & (1u << cls))) {
              t = {r.newState, r.flags};
              break;
            }
          }
          // A move without flags that does not send a nonzero state back to 0 needs nothing
          // of the engine.
          if (t.flags == 0 && (state == 0 || t.newState != 0)) t.flags = kQuiet;
          moves[m][state * kMachineClasses + cls] = t;
        }
      }
    }
  }
};

// The pair masks per left and right class: bit 0 a break when the two are adjacent, bit 1 when
// skipped clusters lie between.
constexpr uint8_t kBreakAdjacent = 1;
constexpr uint8_t kBreakAcrossSkipped = 2;

struct PairTables {
  uint8_t pairs[4][kClassCount * kClassCount];
  PairTables() {
    for (int type = 0; type < 4; ++type) {
      const SlBreakTypeDescriptor& d = kDescriptors[type];
      static const int kClasses[4] = {18, 17, 36, 19};  // the sizes of the mask tables
      const int classes = kClasses[type];
      for (int l = 0; l < kClassCount; ++l) {
        for (int r = 0; r < kClassCount; ++r) {
          uint8_t v = 0;
          if (l < classes && r < classes) {
            uint32_t bit = d.classBits ? d.classBits[r] : 1u << r;
            if (!(d.neverMasks[l] & bit)) {
              v = kBreakAcrossSkipped;
              if (d.breakMasks[l] & bit) v |= kBreakAdjacent;
            }
          }
          pairs[type][l * kClassCount + r] = v;
        }
      }
    }
  }
};

const uint8_t* pairTable(int type) {
  static const PairTables tables;
  return tables.pairs[type];
}

const Transition* machineMoves(int type) {
  static const MachineTables tables;
  return tables.moves[type == kSlBreakWord ? 0 : 1];
}

}  // namespace

bool slBreakTypeValid(int type) { return type >= 0 && type <= 3; }

SlBreakIterator::SlBreakIterator(int type, SlCharSource* source, uint32_t options,
                                 SlDictionarySegmenter* segmenter)
    : type_(type), source_(source), options_(options), segmenter_(segmenter) {
  SL_ASSERT(slBreakTypeValid(type));
  descriptor_ = &kDescriptors[type];
  plain_ = typeid(*source) == typeid(SlCharSource);
  pairs_ = pairTable(type);
  attachesMarks_ = descriptor_->attachesMarks;
  for (int c = 0; c < kClassCount; ++c) {
    classBits_[c] = descriptor_->classBits ? descriptor_->classBits[c] : c < 32 ? 1u << c : 0;
  }
  for (int32_t c = 0; c < 0x100; ++c) latin1_[c] = static_cast<uint8_t>(adjust(c, lookup(c)));
  cachedCodePoint_ = -1;
  cachedClass_ = descriptor_->defaultClass;
  textChanged();
}

void SlBreakIterator::textChanged() {
  context_.valid = false;
  run_ = {-1, -1, false, false, false};
  peek_.position = -1;
  resume_.valid = false;
}

// ---------------------------------------------------------------------------------------------
// Reading and classification.

// The code point after the source's position (units consumed), or 0 at the end.
SL_BREAK_INLINE int32_t SlBreakIterator::readForward(int32_t* codePoint) {
  uint16_t unit;
  if (unitNext(&unit)) return 0;
  if (unit < 0xD800 || unit > 0xDFFF) {
    *codePoint = unit;
    return 1;
  }
  if (unit <= 0xDBFF) {
    uint16_t low;
    if (unitNext(&low) == 0) {
      if (low >= 0xDC00 && low <= 0xDFFF) {
        *codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        return 2;
      }
      unitPrevious(&low);
    }
  }
  *codePoint = 0xFFFF;
  return 1;
}

SL_BREAK_INLINE int32_t SlBreakIterator::readBackward(int32_t* codePoint) {
  uint16_t unit;
  if (unitPrevious(&unit)) return 0;
  if (unit < 0xD800 || unit > 0xDFFF) {
    *codePoint = unit;
    return 1;
  }
  if (unit >= 0xDC00) {
    uint16_t high;
    if (unitPrevious(&high) == 0) {
      if (high >= 0xD800 && high <= 0xDBFF) {
        *codePoint = 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00);
        return 2;
      }
      unitNext(&high);
    }
  }
  *codePoint = 0xFFFF;
  return 1;
}

int SlBreakIterator::lookup(int32_t c) const {
  if (c < 0x100) return kSlBreakLatin1[type_][c];
  switch (type_) {
    case kSlBreakCluster: {
      int v = rangeClass(kSlBreakClusterRanges, kSlBreakClusterRangeCount, c);
      return v < 0 ? descriptor_->defaultClass : v;
    }
    case kSlBreakWord: {
      int v = rangeClass(kSlBreakWordRanges, kSlBreakWordRangeCount, c);
      return v < 0 ? descriptor_->defaultClass : v;
    }
    case kSlBreakLine:
      if (c >= 0x110000) return descriptor_->defaultClass;
      return kSlBreakLineBlocks[kSlBreakLinePages[c >> 8] * 256 + (c & 0xFF)];
    default: {
      if (c > kSlBreakSentenceListLimit) return 18;
      int32_t lo = 0;
      int32_t hi = kSlBreakSentenceListCount;
      while (lo < hi) {
        int32_t mid = (lo + hi) >> 1;
        if (kSlBreakSentenceList[mid].codePoint < c) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (lo < kSlBreakSentenceListCount && kSlBreakSentenceList[lo].codePoint == c) {
        return kSlBreakSentenceList[lo].breakClass;
      }
      return sentenceByCategory(slCharCategory(c));
    }
  }
}

SL_BREAK_INLINE int SlBreakIterator::classify(int32_t c) {
  if (c < 0x100) return latin1_[c];
  if (c == cachedCodePoint_) return cachedClass_;
  int v = adjust(c, lookup(c));
  cachedCodePoint_ = c;
  cachedClass_ = v;
  return v;
}

int SlBreakIterator::adjust(int32_t c, int v) const {
  switch (type_) {
    case kSlBreakCluster:
      // Thai and Lao vowels that precede or follow their consonant in the table break like any
      // letter unless asked otherwise; SARA AM and its Lao twin stay with what they follow.
      if (!(options_ & 1) && c >= 0x0E30 && c <= 0x0EC4 && (v == 10 || v == 11)) {
        v = (c == 0x0E33 || c == 0x0EB3) ? 9 : 17;
      }
      break;
    case kSlBreakWord:
      if ((options_ & 1) &&
          (c == 0x002D || c == 0x2010 || c == 0x2011 || c == 0x058A || c == 0x30A0)) {
        v = 11;
      }
      if ((options_ & 2) && c == '.') v = 16;
      break;
    case kSlBreakLine:
      if ((options_ & 1) && c == 0x00A0) v = kSkipped;
      if ((options_ & 2) && (v == 4 || v == 21)) v = 29;
      break;
    default:
      break;
  }
  return v;
}

int SlBreakIterator::classOf(int32_t codePoint) { return classify(codePoint); }

// ---------------------------------------------------------------------------------------------
// Clusters and the boundary context.

SL_BREAK_INLINE void SlBreakIterator::clusterForward(int32_t at, Cluster* out) {
  out->start = at;
  int32_t c;
  int32_t n;
  int cls;
  // The code point after the last cluster read forward is usually the next one asked for.
  if (peek_.position == at) {
    n = peek_.units;
    cls = peek_.breakClass;
    if (sourcePosition() != at + n) moveTo(at + n);
  } else {
    if (sourcePosition() != at) moveTo(at);
    n = readForward(&c);
    if (n == 0) {
      out->end = at;
      out->breakClass = kEndOfText;
      return;
    }
    cls = classify(c);
  }
  int32_t end = at + n;
  peek_.position = -1;
  if (attachesMarks_) {
    bool marked = false;
    for (int i = 0; i < kMaxMarks; ++i) {
      int32_t m = readForward(&c);
      if (m == 0) break;
      int next = classify(c);
      if (next != kMark) {
        peek_ = {end, m, next};
        break;
      }
      end += m;
      marked = true;
    }
    if (cls == kSkipped && marked) cls = kMarkedSkip;
  }
  out->end = end;
  out->breakClass = cls;
}

void SlBreakIterator::clusterBackward(int32_t at, Cluster* out) {
  moveTo(at);
  int32_t c;
  int32_t n = readBackward(&c);
  out->end = at;
  if (n == 0) {
    out->start = at;
    out->breakClass = kStartOfText;
    return;
  }
  int32_t start = at - n;
  int cls = classify(c);
  if (descriptor_->attachesMarks && cls == kMark) {
    for (int marks = 1;; ++marks) {
      int32_t m = readBackward(&c);
      if (m == 0) break;  // marks with nothing before them
      int base = classify(c);
      if (base == kMark && marks < kMaxMarks + 1) {
        start -= m;
        continue;
      }
      if (base != kMark) {
        start -= m;
        cls = base == kSkipped ? kMarkedSkip : base;
      }
      break;
    }
  }
  out->start = start;
  out->breakClass = cls;
}

SL_BREAK_INLINE void SlBreakIterator::nonSkippedForward(int32_t at, Cluster* out) {
  for (;;) {
    clusterForward(at, out);
    if (out->breakClass != kSkipped) return;
    at = out->end;
  }
}

void SlBreakIterator::nonSkippedBackward(int32_t at, Cluster* out) {
  for (;;) {
    clusterBackward(at, out);
    if (out->breakClass != kSkipped) return;
    at = out->start;
  }
}

void SlBreakIterator::computeContext(int32_t at) {
  nonSkippedBackward(at, &context_.left);
  nonSkippedForward(at, &context_.right);
  context_.rightTakesLeft = false;
  if (context_.right.breakClass == kMark && context_.left.breakClass != kStartOfText) {
    context_.right.breakClass = context_.left.breakClass;
    context_.rightTakesLeft = true;
  }
  context_.valid = true;
}

void SlBreakIterator::contextAt(int32_t at) {
  if (!context_.valid || at < context_.left.end || at > context_.right.start) computeContext(at);
}

SL_BREAK_INLINE bool SlBreakIterator::decidePair(const Cluster& left, const Cluster& right) const {
  uint8_t pair = pairs_[left.breakClass * kClassCount + right.breakClass];
  return pair & (left.end < right.start ? kBreakAcrossSkipped : kBreakAdjacent);
}

SL_BREAK_INLINE bool SlBreakIterator::decide() const {
  // Inside a run the segmenter has answered for, its boundaries are the only ones.
  if (run_.answered && context_.right.start > run_.start && context_.right.start < run_.end &&
      context_.left.breakClass == kComplex && context_.right.breakClass == kComplex) {
    return false;
  }
  return decidePair(context_.left, context_.right);
}

// The nearest pair boundary after (direction 1) or before (-1) `at`, or DONE.
int32_t SlBreakIterator::pairStep(int direction, int32_t at) {
  contextAt(at);
  if (direction > 0) {
    // Marks right after `at` belong to the cluster before it.
    if (context_.rightTakesLeft) computeContext(context_.right.end);
    if (!segmenter_) {
      // The same walk with the clusters in locals.
      Cluster left;
      Cluster right;
      copyCluster(context_.left, &left);
      copyCluster(context_.right, &right);
      int32_t answer;
      for (;;) {
        if (right.start > at) {
          if (decidePair(left, right)) {
            answer = right.start;
            break;
          }
          at = right.start;
        }
        if (right.breakClass == kEndOfText) {
          answer = kSlBreakDone;
          break;
        }
        copyCluster(right, &left);
        nonSkippedForward(left.end, &right);
      }
      copyCluster(left, &context_.left);
      copyCluster(right, &context_.right);
      context_.rightTakesLeft = false;
      return answer;
    }
    for (;;) {
      if (segmenter_) {
        int32_t b = offerSegmenter(direction, at);
        if (b != kSlBreakDone) return b;
      }
      if (context_.right.start > at) {
        if (decide()) return context_.right.start;
        at = context_.right.start;
      }
      if (context_.right.breakClass == kEndOfText) return kSlBreakDone;
      copyCluster(context_.right, &context_.left);
      nonSkippedForward(context_.left.end, &context_.right);
      context_.rightTakesLeft = false;
    }
  }
  // From inside a cluster, its start is the first candidate. Past a long run of marks the
  // clusters read backward may be cut elsewhere than those read forward: only candidates before
  // the starting offset count.
  const int32_t from = at;
  if (context_.rightTakesLeft) computeContext(context_.right.end);
  for (;;) {
    if (segmenter_) {
      int32_t b = offerSegmenter(direction, at);
      if (b != kSlBreakDone) return b;
    }
    if (context_.left.breakClass == kStartOfText) return kSlBreakDone;
    copyCluster(context_.left, &context_.right);
    nonSkippedBackward(context_.right.start, &context_.left);
    context_.rightTakesLeft = false;
    at = context_.right.start;
    if (at < from && decide()) return at;
  }
}

bool SlBreakIterator::isPairBoundary(int32_t at) {
  if (at == 0 || at == sourceLength()) return true;
  contextAt(at);
  if (context_.rightTakesLeft || at != context_.right.start || at != context_.left.end) {
    return false;
  }
  return decide();
}

// ---------------------------------------------------------------------------------------------
// The dictionary segmenter.

int32_t SlBreakIterator::offerSegmenter(int direction, int32_t at) {
  if (context_.left.breakClass != kComplex && context_.right.breakClass != kComplex) {
    return kSlBreakDone;
  }
  if (run_.start < 0 || at < run_.start || at > run_.end) {
    int32_t start = at;
    int32_t end = at;
    run_.startComplete = run_.endComplete = true;
    Cluster c;
    for (;;) {
      clusterBackward(start, &c);
      if (c.breakClass != kComplex) break;
      if (at - c.start > kRunHalf) {
        run_.startComplete = false;
        break;
      }
      start = c.start;
    }
    for (;;) {
      clusterForward(end, &c);
      if (c.breakClass != kComplex) break;
      if (c.end - at > kRunHalf) {
        run_.endComplete = false;
        break;
      }
      end = c.end;
    }
    if (start == end) return kSlBreakDone;
    uint16_t buffer[2 * kRunHalf];
    moveTo(start);
    for (int32_t i = 0; i < end - start; ++i) unitNext(&buffer[i]);
    if (segmenter_->setText(buffer, end - start)) {
      run_.start = -1;
      return kSlBreakDone;
    }
    run_.start = start;
    run_.end = end;
    run_.answered = false;
  }
  int32_t offset = segmenter_->findBoundary(type_, at - run_.start, direction);
  run_.answered = offset > 0;
  if (offset <= 0) return kSlBreakDone;
  // Only boundaries inside the run: its edges, and where the window cut it short, are the pair
  // rules' to decide.
  int32_t b = run_.start + offset;
  if (b >= run_.end) return kSlBreakDone;
  if (direction > 0 ? b <= at : b >= at) return kSlBreakDone;
  context_.valid = false;
  return b;
}

// ---------------------------------------------------------------------------------------------
// The word and sentence machines.

// Forward without a segmenter, the pair boundary that ends the segment is found on the way, from
// the clusters of the code points the machine reads (a base and up to 11 marks); otherwise the
// pair steps find both ends first.
int32_t SlBreakIterator::machineStep(int direction, int32_t at) {
  const bool pairsOnTheWay = direction > 0 && !segmenter_;
  int32_t length = sourceLength();
  int32_t segmentStart;
  int32_t segmentEnd = length;
  int32_t position;
  int state = 0;
  int previous = -1;
  int cluster = -1;  // class of the cluster being read; -1 at a segment's start
  int marks = 0;
  if (direction > 0 && resume_.valid && resume_.position == at) {
    if (!pairsOnTheWay) segmentEnd = resume_.segmentEnd;
    segmentStart = position = at;
    state = resume_.state;
    previous = resume_.previousClass;
    cluster = resume_.clusterClass;
    marks = resume_.clusterMarks;
  } else if (direction > 0) {
    segmentStart = isPairBoundary(at) ? at : pairStep(-1, at);
    if (segmentStart == kSlBreakDone) segmentStart = 0;
    if (!pairsOnTheWay) {
      segmentEnd = pairStep(1, at);
      if (segmentEnd == kSlBreakDone) segmentEnd = length;
    }
    position = segmentStart;
  } else {
    segmentStart = pairStep(-1, at);
    if (segmentStart == kSlBreakDone) segmentStart = 0;
    segmentEnd = isPairBoundary(at) ? at : pairStep(1, at);
    if (segmentEnd == kSlBreakDone) segmentEnd = length;
    position = segmentStart;
  }
  resume_.valid = false;

  // The machine's state before a character, to resume from it.
  struct Before {
    int state;
    int previous;
    int cluster;
    int marks;
  };
  const Transition* moves = machineMoves(type_);
  const uint32_t* breakMasks = descriptor_->breakMasks;
  int32_t last = segmentStart;  // the last boundary so far
  int32_t tentative = -1;
  Before tentativeBefore = {};
  int32_t best = segmentStart;  // backward: the last boundary before `at`
  int32_t answer = kSlBreakDone;
  Before answerBefore = {};
  Before before = {};

  auto emit = [&](int32_t b, const Before& at_b) {
    if (b <= last) return;
    last = b;
    if (direction > 0) {
      if (b > at && answer == kSlBreakDone) {
        answer = b;
        answerBefore = at_b;
      }
    } else if (b < at) {
      best = b;
    }
  };
  // One character of class `cls` at `where`.
  // The rule engine's state lives here while `apply` runs; the loop below keeps its own copy in
  // a register and hands it over only for the characters that need the engine.
  int engineState = 0;
  auto apply = [&](int cls, int32_t where) {
    const Before here = before;
    int& engine = engineState;
    for (int pass = 0; pass < 2; ++pass) {
      const Transition& move = moves[engine * kMachineClasses + cls];
      int newState = move.newState;
      int flags = move.flags;
      if (flags & 4) tentative = -1;
      if ((flags & 3) && tentative >= 0) {
        emit(tentative, tentativeBefore);
        tentative = -1;
      }
      if (flags & 1) emit(where, here);
      if ((flags & 2) && where > last) {
        tentative = where;
        tentativeBefore = here;
      }
      bool again = engine != 0 && newState == 0;
      engine = newState;
      if (!again) break;
    }
  };

  moveTo(position);
  bool ended = false;
  bool found = false;
  while (position < segmentEnd) {
    if (found) break;
    if (direction < 0 && position >= at && (tentative < 0 || tentative >= at)) break;
    int32_t c;
    int32_t n = readForward(&c);
    if (n == 0) break;
    int cls = classify(c);
    const int clusterBefore = cluster;
    const int marksBefore = marks;
    if (pairsOnTheWay) {
      if (cls == kMark && cluster >= 0 && marks < kMaxMarks) {
        ++marks;
      } else {
        // Words and sentences have no class bit table and no never-break masks.
        if (cluster >= 0 && ((breakMasks[cluster] >> cls) & 1)) {
          if (position > at) {
            segmentEnd = position;
            ended = true;
            break;
          }
          // Long runs of marks can put a pair boundary before `at` that the backward reading
          // did not see: the segment starts there instead.
          state = 0;
          previous = -1;
          tentative = -1;
          last = position;
        }
        cluster = cls;
        marks = 0;
      }
    }
    // Marks and format characters stay with what they follow, and a run of complex-context
    // letters is one piece here: the pair rules (and a segmenter) decide inside it.
    bool attached = previous >= 0 && ((cls == kMark && !isSeparatorClass(previous)) ||
                                      (cls == kComplex && previous == kComplex));
    if (!attached) {
      const Transition& move = moves[state * kMachineClasses + cls];
      if (move.flags == kQuiet) {
        state = move.newState;  // the common case: no boundary, no second look
      } else {
        before = {state, previous, clusterBefore, marksBefore};
        engineState = state;
        apply(cls, position);
        state = engineState;
        found = direction > 0 && answer != kSlBreakDone;
      }
      previous = cls;
    }
    position += n;
  }
  if (position >= segmentEnd) ended = true;
  if (ended && (direction < 0 || answer == kSlBreakDone)) {
    before = {0, -1, -1, 0};
    engineState = state;
    apply(kEndOfText, segmentEnd);
  }
  if (direction < 0) return best;
  if (answer == kSlBreakDone) answer = segmentEnd;
  if (answer < segmentEnd) {
    resume_ = {true,
               answer,
               answerBefore.state,
               answerBefore.previous,
               segmentEnd,
               answerBefore.cluster,
               answerBefore.marks};
  } else if (pairsOnTheWay) {
    resume_ = {true, answer, 0, -1, length, -1, 0};  // a pair boundary: a fresh segment
  }
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Navigation.

SL_BREAK_INLINE int32_t SlBreakIterator::step(int direction) {
  int32_t at = sourcePosition();
  int32_t length = sourceLength();
  if (direction < 0 ? at <= 0 : at >= length) return kSlBreakDone;
  int32_t b = descriptor_->rules ? machineStep(direction, at) : pairStep(direction, at);
  if (b == kSlBreakDone) b = direction > 0 ? length : 0;
  moveTo(b);
  return b;
}

int32_t SlBreakIterator::first() {
  moveTo(0);
  return 0;
}

int32_t SlBreakIterator::last() {
  int32_t length = sourceLength();
  moveTo(length);
  return length;
}

int32_t SlBreakIterator::next(int32_t count) {
  if (count < 1) return kSlBreakDone;
  int32_t b = kSlBreakDone;
  for (int32_t i = 0; i < count; ++i) {
    b = step(1);
    if (b == kSlBreakDone) break;
  }
  return b;
}

int32_t SlBreakIterator::previous(int32_t count) {
  if (count < 1) return kSlBreakDone;
  int32_t b = kSlBreakDone;
  for (int32_t i = 0; i < count; ++i) {
    b = step(-1);
    if (b == kSlBreakDone) break;
  }
  return b;
}

// An offset outside the text is refused by the source, which then stays where it was.
int32_t SlBreakIterator::following(int32_t offset) {
  if (moveTo(offset)) return kSlBreakDone;
  return step(1);
}

int32_t SlBreakIterator::preceding(int32_t offset) {
  if (moveTo(offset)) return kSlBreakDone;
  return step(-1);
}

int SlBreakIterator::setPosition(int32_t offset) { return moveTo(offset); }

// ---------------------------------------------------------------------------------------------
// Truncation scanners.

namespace {

enum LetterKind { kOther, kLetter, kIdeograph };

LetterKind letterKind(uint16_t u) {
  if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return kLetter;
  if ((u >= 0x00BC && u <= 0x0250) || (u >= 0x0386 && u <= 0x03F3) ||
      (u >= 0x0400 && u <= 0x047F) || (u >= 0x05D0 && u <= 0x05F2) ||
      (u >= 0x0621 && u <= 0x064A)) {
    return kLetter;
  }
  if (u >= 0x3400 && u <= 0xA0A5) return kIdeograph;
  return kOther;
}

}  // namespace

int32_t SlBreakIterator::truncateByLetters(const uint16_t* text, int32_t length) const {
  int32_t i = length - 1;
  while (i >= 0 && text[i] == 0x20) --i;
  bool haveNext = false;
  LetterKind nextKind = kOther;
  bool spaceBetween = false;
  for (; i >= 0; --i) {
    if (text[i] == 0x20) {
      spaceBetween = true;
      continue;
    }
    LetterKind kind = letterKind(text[i]);
    if (kind == kOther) return kSlBreakDone;
    if (kind == kIdeograph && (options_ & 2)) kind = kLetter;
    if (haveNext && (spaceBetween || kind == kIdeograph || nextKind == kIdeograph)) return i + 1;
    haveNext = true;
    nextKind = kind;
    spaceBetween = false;
  }
  return kSlBreakDone;
}

int32_t SlBreakIterator::truncateByCategories(const uint16_t* text, int32_t length) const {
  constexpr uint32_t kPunctuation = kSlCatPc | kSlCatPd | kSlCatPi | kSlCatPf | kSlCatPo;
  constexpr uint32_t kLetterOrNumber =
      kSlCatLu | kSlCatLl | kSlCatLt | kSlCatLm | kSlCatLo | kSlCatNd | kSlCatNl | kSlCatNo;
  constexpr uint32_t kLowerOrNumber = kSlCatLl | kSlCatNd | kSlCatNl | kSlCatNo;
  for (int32_t i = length - 2; i >= 0; --i) {
    uint32_t here = slCharCategory(text[i]);
    uint32_t next = slCharCategory(text[i + 1]);
    if ((here & kPunctuation) && (next & kLetterOrNumber)) return i + 1;
    if ((next & kSlCatSc) && !(here & kSlCatSc)) return i + 1;
    if ((here & kLowerOrNumber) && (next & (kSlCatLu | kSlCatLt))) return i + 1;
  }
  return kSlBreakDone;
}

// ---------------------------------------------------------------------------------------------
// The handle and the factory.

SlBreakIteratorHandle::SlBreakIteratorHandle(int type, SlCharSource* owned)
    : iterator(type, owned, 0), source(owned) {}

SlBreakIteratorHandle::~SlBreakIteratorHandle() {
  source->~SlCharSource();
  slDeallocate(source);
}

int32_t SlBreakIteratorHandle::first() { return iterator.first(); }
int32_t SlBreakIteratorHandle::last() { return iterator.last(); }
int32_t SlBreakIteratorHandle::next() { return iterator.next(1); }
int32_t SlBreakIteratorHandle::previous() { return iterator.previous(1); }
int32_t SlBreakIteratorHandle::current() { return iterator.current(); }
int32_t SlBreakIteratorHandle::preceding(int32_t offset) { return iterator.preceding(offset); }
int32_t SlBreakIteratorHandle::following(int32_t offset) { return iterator.following(offset); }
void SlBreakIteratorHandle::reserved() {}
int SlBreakIteratorHandle::setPosition(int32_t offset) { return iterator.setPosition(offset); }

namespace {

int32_t textLength(const uint16_t* text, int32_t length) {
  if (length >= 0) return length;
  int32_t n = 0;
  if (text) {
    while (text[n]) ++n;
  }
  return n;
}

}  // namespace

void SlBreakIteratorHandle::setText(const uint16_t* text, int32_t length) {
  // The source has no way to be pointed elsewhere: a fresh one takes the old one's place.
  source->~SlCharSource();
  new (source) SlCharSource(text, textLength(text, length));
  iterator.textChanged();
}

SlBreakIteratorHandle* slCreateBreakIterator(int* error, int type, const uint16_t* text,
                                             int32_t length) {
  if (!slBreakTypeValid(type)) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  void* place = slAllocate(sizeof(SlCharSource));
  if (!place) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  auto* source = new (place) SlCharSource(text, textLength(text, length));
  auto* handle = new SlBreakIteratorHandle(type, source);
  if (!handle) {
    source->~SlCharSource();
    slDeallocate(place);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  return handle;
}
