// SlUtf16String: copy-on-write UTF-16 buffers, insertion of 8-, 16- and 32-bit units, and the
// language-sensitive case change with the special-casing rows (SlSpecialCasingTable.h).
#include "src/text/SlUtf16String.h"

#include <cstring>

#include "src/text/SlSimpleCase.h"
#include "src/text/SlSpecialCasingTable.h"
#include "src/unicode/SlUnicode.h"

namespace {

// Starting size of the doubling in allocateBuffer, counted in bytes with the buffer header
// included, so even a one-unit string gets a block of this size. It has to stay above zero, since
// doubling zero would never reach the requested size.
constexpr int32_t kMinimumBufferBytes = 32;

bool isHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 units of an insertion of `count` units of `width` that fit in `room` units, without
// splitting a pair; *taken is the source units used. 32 for an out-of-range UTF-32 value.
SlResult measureInsert(const void* units, int32_t count, int32_t width, int32_t room,
                       int32_t* produced, int32_t* taken) {
  int32_t n = 0;
  int32_t i = 0;
  if (width == 4) {
    const int32_t* p = static_cast<const int32_t*>(units);
    // The whole array is checked first, including values beyond what fits, so a bad value is
    // reported before the caller has changed anything.
    for (int32_t k = 0; k < count; ++k) {
      if (p[k] < 0 || p[k] > 0x10FFFF) return kSlErrCodePointRange;
    }
    for (; i < count; ++i) {
      int32_t need = p[i] >= 0x10000 ? 2 : 1;
      // Stops at the first character that does not fit, even if a later, shorter one would. With
      // room 3 and two supplementary characters, the first needs 2 units, the second would make 4,
      // so produced is 2 and taken is 1.
      if (n + need > room) break;
      n += need;
    }
  } else {
    n = count < room ? count : room;
    // Testing n < count first keeps the read of units[n] inside the source. With count 5 and room
    // 3, a high surrogate at index 2 followed by a low one at index 3 brings n down to 2, so the
    // pair is left out whole.
    if (width == 2 && n < count && n > 0 && isHigh(static_cast<const uint16_t*>(units)[n - 1]) &&
        isLow(static_cast<const uint16_t*>(units)[n])) {
      --n;
    }
    i = n;
  }
  *produced = n;
  *taken = i;
  return kSlOk;
}

// Expects `taken` as measureInsert computed it and room at `out` for the matching `produced`
// units; nothing is checked here. For width 4, U+1F600 less 0x10000 is 0xF600, which gives 0xD83D
// from its upper bits and 0xDE00 from its lower ten.
void writeInsert(uint16_t* out, const void* units, int32_t taken, int32_t width) {
  if (width == 2) {
    if (taken > 0) memmove(out, units, static_cast<size_t>(taken) * 2);
  } else if (width == 1) {
    const uint8_t* p = static_cast<const uint8_t*>(units);
    // Each byte is widened to one unit with the same value, not decoded as UTF-8: the bytes C3 A9
    // become U+00C3 and U+00A9. UTF-8 input belongs in appendUtf8.
    for (int32_t i = 0; i < taken; ++i) out[i] = p[i];
  } else {
    const int32_t* p = static_cast<const int32_t*>(units);
    for (int32_t i = 0; i < taken; ++i) {
      int32_t c = p[i];
      if (c >= 0x10000) {
        *out++ = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
        *out++ = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        *out++ = static_cast<uint16_t>(c);
      }
    }
  }
}

}  // namespace

// ---- view -------------------------------------------------------------------------------------

int32_t SlUtf16StringView::compare(const SlUtf16StringView& other, bool foldCase) const {
  return slCompareText(units_, units_ + length_, 2, other.units_, other.units_ + other.length_, 2,
                       foldCase);
}

// A null pointer gives an empty range and so compares as an empty text. Otherwise the text must
// end in a zero unit, because the scan has no other limit.
int32_t SlUtf16StringView::compare(const uint16_t* zeroTerminated, bool foldCase) const {
  const uint16_t* end = zeroTerminated;
  if (end != nullptr) {
    while (*end != 0) ++end;
  }
  return slCompareText(units_, units_ + length_, 2, zeroTerminated, end, 2, foldCase);
}

int32_t SlUtf16StringView::compareUtf8(const char* zeroTerminated, bool foldCase) const {
  const char* end = zeroTerminated == nullptr ? nullptr : zeroTerminated + strlen(zeroTerminated);
  return slCompareText(units_, units_ + length_, 2, zeroTerminated, end, 1, foldCase);
}

bool SlUtf16StringView::equalUnits(const SlUtf16StringView& other, bool foldCase) const {
  // Names that differ mostly differ at the end ("Family 060", "Family 061"), so the units are
  // compared from there. While neither unit is a surrogate each is a whole code point at the
  // same index of both texts (case mappings stay within their plane), so a difference there is
  // a difference of the comparison; a surrogate leaves the answer to it.
  const uint16_t* a = units_;
  const uint16_t* b = other.units_;
  const SlSimpleCase* table = nullptr;
  // The loop takes this view's length for both texts, so callers must have established that
  // `other` is equally long; a differing length is not detected here.
  for (int32_t i = length_ - 1; i >= 0; --i) {
    int32_t c = a[i];
    int32_t d = b[i];
    // The test also catches U+E000 and above, which are not surrogates. That only costs a full
    // comparison, which starts again from the front and covers the units already matched.
    if (c >= 0xD800 || d >= 0xD800) return compare(other, foldCase) == 0;
    if (c == d) continue;
    if (!foldCase || !slSameLowerBmp(c, d, &table)) return false;
  }
  return true;
}

// Narrows the view only; the units themselves are not touched. Only U+0020 counts as a blank. A
// text of nothing but blanks ends with length 0, and the length tests keep both loops from reading
// outside it.
void SlUtf16StringView::stripBlanks(bool leading, bool trailing) {
  if (leading) {
    while (length_ > 0 && units_[0] == 0x20) {
      ++units_;
      --length_;
    }
  }
  if (trailing) {
    while (length_ > 0 && units_[length_ - 1] == 0x20) --length_;
  }
}

// ---- string storage ---------------------------------------------------------------------------

SlUtf16String::Buffer* SlUtf16String::allocateBuffer(int32_t units) {
  // Sizes are rounded up to a power of two: a need of 40 bytes takes 64. The capacity is computed
  // back from the rounded size, so the spare units can absorb later insertions without another
  // allocation.
  size_t bytes = offsetof(Buffer, units) + static_cast<size_t>(units) * 2;
  size_t rounded = kMinimumBufferBytes;
  while (rounded < bytes) rounded <<= 1;
  if (rounded > 0x7fffffff) return nullptr;
  Buffer* b = static_cast<Buffer*>(slMalloc(rounded));
  if (b == nullptr) return nullptr;
  // The new buffer belongs to the caller with a count of one. Its units are uninitialised, so they
  // have to be filled up to the length the string will report.
  b->references = 1;
  b->capacity = static_cast<int32_t>((rounded - offsetof(Buffer, units)) / 2);
  return b;
}

SlUtf16String::SlUtf16String(const SlUtf16String& other) { assign(other); }

SlUtf16String& SlUtf16String::operator=(const SlUtf16String& other) {
  if (this != &other) assign(other);
  return *this;
}

SlUtf16String::~SlUtf16String() { release(); }

// Gives up this string's share and frees the buffer with the last one. length_ is left as it was,
// so a caller must set it or install another buffer before the string is used again.
void SlUtf16String::release() {
  if (shared_ != nullptr && --shared_->references == 0) slFree(shared_);
  shared_ = nullptr;
}

void SlUtf16String::clear() {
  if (fixed_ == nullptr) release();
  length_ = 0;
}

int32_t SlUtf16String::capacity() const {
  if (fixed_ != nullptr) return fixedCapacity_;
  return shared_ == nullptr ? 0 : shared_->capacity;
}

int32_t SlUtf16String::sharedCount() const { return shared_ == nullptr ? 0 : shared_->references; }

SlResult SlUtf16String::assign(const SlUtf16String& other) {
  if (this == &other) return kSlOk;
  // Two growable strings share one buffer at the cost of a count, and the copy is put off until
  // one of them changes. If either has fixed storage the units are copied instead, and the copy
  // can be cut at a fixed capacity.
  if (fixed_ == nullptr && other.fixed_ == nullptr) {
    if (other.shared_ != nullptr) ++other.shared_->references;
    release();
    shared_ = other.shared_;
    length_ = other.length_;
    return kSlOk;
  }
  return assign(other.data(), other.length_);
}

SlResult SlUtf16String::assign(const uint16_t* units, int32_t count) {
  return replace(0, length_, units, count, 2);
}

// Bytes are taken one per unit through width 1, so only ASCII text keeps its meaning if the source
// is UTF-8. Null empties the string.
SlResult SlUtf16String::assignAscii(const char* zeroTerminated) {
  int32_t n = zeroTerminated == nullptr ? 0 : static_cast<int32_t>(strlen(zeroTerminated));
  return replace(0, length_, zeroTerminated, n, 1);
}

// Makes the buffer exclusive and large enough for `length` units, carrying over the first `keep`.
// A `keep` above zero needs an existing buffer and must not exceed `length`. For fixed storage
// this reports success without looking at the length, so the caller has to check the room itself.
SlResult SlUtf16String::reserveUnshared(int32_t length, int32_t keep) {
  if (fixed_ != nullptr) return kSlOk;
  if (shared_ != nullptr && shared_->references == 1 && shared_->capacity >= length) return kSlOk;
  Buffer* b = allocateBuffer(length);
  if (b == nullptr) return kSlErrNoMemory;
  if (keep > 0) memcpy(b->units, shared_->units, static_cast<size_t>(keep) * 2);
  release();
  shared_ = b;
  return kSlOk;
}

uint16_t* SlUtf16String::mutableUnits() {
  return fixed_ != nullptr ? fixed_ : (shared_ == nullptr ? nullptr : shared_->units);
}

// The central edit that assignments and appendCodePoints go through: units [start, end) give way
// to the insertion. Argument, range and memory errors return before the string is changed.
// Truncation is different: the edit has been made with as much as fitted.
SlResult SlUtf16String::replace(int32_t start, int32_t end, const void* units, int32_t count,
                                int32_t unitWidth) {
  if (unitWidth != 1 && unitWidth != 2 && unitWidth != 4) return kSlErrUnitWidth;
  if (start < 0 || end < start || end > length_ || count < 0 || (count > 0 && units == nullptr)) {
    return kSlErrBadArgument;
  }
  int32_t kept = length_ - (end - start);
  // What surrounds the replaced range is kept whole, and only the insertion is cut. With fixed
  // capacity 10, length 8 and range [2, 5), 5 units are kept and 5 are free, so 7 inserted units
  // lose their last two and the result is truncated.
  int32_t room = fixed_ != nullptr ? fixedCapacity_ - kept : 0x3fffffff - kept;
  if (room < 0) room = 0;
  int32_t produced;
  int32_t taken;
  SlResult rc = measureInsert(units, count, unitWidth, room, &produced, &taken);
  if (rc != kSlOk) return rc;
  int32_t newLength = kept + produced;
  int32_t tail = length_ - end;
  // A growable string may be edited in place only if no other string shares its buffer and the new
  // length fits. Writing into a shared buffer would change the other strings too.
  if (fixed_ == nullptr &&
      (shared_ == nullptr || shared_->references > 1 || shared_->capacity < newLength)) {
    if (newLength == 0) {
      release();
      length_ = 0;
      return kSlOk;
    }
    Buffer* b = allocateBuffer(newLength);
    if (b == nullptr) return kSlErrNoMemory;
    // Without an old buffer the length is 0, which makes start and tail 0 as well, so there is
    // nothing to carry over.
    if (shared_ != nullptr) {
      memcpy(b->units, shared_->units, static_cast<size_t>(start) * 2);
      memcpy(b->units + start + produced, shared_->units + end, static_cast<size_t>(tail) * 2);
    }
    writeInsert(b->units + start, units, taken, unitWidth);
    // The old buffer goes only after the insertion has been written, since `units` may point into
    // it, as when a string is assigned a part of itself.
    release();
    shared_ = b;
  } else {
    uint16_t* u = mutableUnits();
    if (u != nullptr) {
      // The tail moves before the insertion is written, otherwise a longer insertion would
      // overwrite it. Old and new positions can overlap, hence memmove.
      memmove(u + start + produced, u + end, static_cast<size_t>(tail) * 2);
      writeInsert(u + start, units, taken, unitWidth);
    }
  }
  length_ = newLength;
  return taken < count ? kSlErrTruncated : kSlOk;
}

SlResult SlUtf16String::appendCodePoints(const int32_t* codePoints, int32_t count) {
  // All values are checked before the append, so one out of range leaves the string as it was
  // instead of adding the part before it.
  for (int32_t i = 0; i < count; ++i) {
    if (codePoints[i] < 0 || codePoints[i] > 0x10FFFE) return kSlErrCodePointRange;
  }
  return replace(length_, length_, codePoints, count, 4);
}

SlResult SlUtf16String::appendUtf8(const uint8_t* bytes, int32_t length) {
  int32_t used;
  // First of two passes: the null buffer makes this one only count, so the storage can be sized
  // exactly once. Input that yields no units, such as an empty one, returns without touching or
  // unsharing the buffer.
  int32_t units = slUtf8ToUtf16(bytes, length, nullptr, 0, &used);
  if (units == 0) return kSlOk;
  int32_t old = length_;
  if (fixed_ != nullptr) {
    int32_t room = fixedCapacity_ - old;
    // A fixed buffer takes the characters that fit whole and the length grows by just those, so a
    // pair is not split at the capacity.
    int32_t fit = slUtf8ToUtf16(bytes, length, fixed_ + old, room, nullptr);
    length_ = old + fit;
    return fit < units ? kSlErrTruncated : kSlOk;
  }
  SlResult rc = reserveUnshared(old + units, old);
  if (rc != kSlOk) return rc;
  slUtf8ToUtf16(bytes, length, shared_->units + old, units, nullptr);
  length_ = old + units;
  return kSlOk;
}

// ---- case change ------------------------------------------------------------------------------

namespace {

constexpr uint16_t kTurkish = slLanguageCode('t', 'r');
constexpr uint16_t kLithuanian = slLanguageCode('l', 't');
constexpr uint16_t kAzeri = slLanguageCode('a', 'z');

// Case-ignorable characters for the final-sigma look-ahead: marks, format characters, modifier
// letters and symbols, and the word-internal punctuation.
bool isCaseIgnorable(int32_t c) {
  // These are punctuation characters, whose categories are not in the mask below, so they have to
  // be listed one by one.
  switch (c) {
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0xB7:
    case 0x387:
    case 0x55F:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      return (slCharCategory(c) & (kSlCatMn | kSlCatMe | kSlCatCf | kSlCatLm | kSlCatSk)) != 0;
  }
}

// The text being changed, read by code point around a position.
struct CaseText {
  const uint16_t* begin;
  const uint16_t* end;

  // Steps back over a whole surrogate pair, so a supplementary character comes back as one code
  // point; an unpaired surrogate is returned as itself. The start of the text gives -1, which
  // matches none of the characters the conditions look for.
  int32_t before(const uint16_t* at) const {
    if (at <= begin) return -1;
    const uint16_t* p = at - 1;
    if (*p >= 0xDC00 && *p <= 0xDFFF && p > begin && p[-1] >= 0xD800 && p[-1] <= 0xDBFF) --p;
    int32_t c;
    slDecodeUtf16(&p, at, &c);
    return c;
  }
  int32_t at(const uint16_t** p) const {
    int32_t c;
    slDecodeUtf16(p, end, &c);
    return c;
  }
};

// `next` points after the character being changed.
bool conditionHolds(int32_t condition, const CaseText& text, const uint16_t* start,
                    const uint16_t* next, uint16_t language) {
  switch (condition) {
    case 0:
      return true;
    case 1: {
      const uint16_t* p = next;
      int32_t c = -1;
      while (p < text.end) {
        c = text.at(&p);
        if (!isCaseIgnorable(c)) break;
        // Resetting c makes a run of ignorable characters that reaches the end count as the end of
        // the text. A sigma followed only by an apostrophe therefore satisfies the condition,
        // while one followed by a full stop and a letter does not.
        c = -1;
      }
      return c < 0 || slCaseKind(c) == 0;
    }
    default:
      break;
  }
  int32_t previous = text.before(start);
  const uint16_t* q = next;
  // At the end of the text `following` is -1, so the conditions that demand a certain mark fail
  // and those that demand its absence (9 and 10) hold.
  int32_t following = q < text.end ? text.at(&q) : -1;
  switch (condition) {
    case 2:
      return language == kLithuanian && (previous == 0x69 || previous == 0x6A || previous == 0x12F);
    case 3:
      return language == kLithuanian &&
             (following == 0x300 || following == 0x301 || following == 0x303);
    case 4:
      return language == kLithuanian;
    case 5:
      return language == kTurkish;
    case 6:
      return language == kAzeri;
    case 7:
      return language == kTurkish && previous == 'I';
    case 8:
      return language == kAzeri && previous == 'I';
    case 9:
      return language == kTurkish && following != 0x307;
    case 10:
      return language == kAzeri && following != 0x307;
    default:
      return false;
  }
}

// Blocks of 64 code points below U+0600 that hold special-casing rows; the other rows lie in
// U+1E96..U+1FFC and U+FB00..U+FB17.
constexpr uint64_t kRowBlocks = (1ull << 1) | (1ull << 3) | (1ull << 4) | (1ull << 5) |
                                (1ull << 7) | (1ull << 12) | (1ull << 14) | (1ull << 22);

// Returns the first row of `c` or null. The search finds the lowest matching index, so the table
// must be sorted by code point with the rows of one character adjacent. The block test spares most
// characters the search: U+0200 falls in block 8, whose bit is clear. A new row outside these
// blocks and ranges would not be found unless they are extended.
const SlSpecialCasing* findRows(int32_t c) {
  if (c < 0x600) {
    if (!(kRowBlocks & (1ull << (c >> 6)))) return nullptr;
  } else if (!(c >= 0x1E96 && c <= 0x1FFC) && !(c >= 0xFB00 && c <= 0xFB17)) {
    return nullptr;
  }
  int32_t lo = 0;
  int32_t hi = kSlSpecialCasingCount;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    if (kSlSpecialCasing[mid].codePoint < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < kSlSpecialCasingCount && kSlSpecialCasing[lo].codePoint == c ? &kSlSpecialCasing[lo]
                                                                           : nullptr;
}

int32_t putCodePoint(uint16_t* out, int32_t c) {
  if (c >= 0x10000) {
    out[0] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
    out[1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    return 2;
  }
  out[0] = static_cast<uint16_t>(c);
  return 1;
}

// Writes the replacement of `c` (the character at [start, next)) for `target` (1 lower, 2 title,
// 3 upper) into out (room for 3 units) and returns the units written.
int32_t changeOne(int32_t c, const CaseText& text, const uint16_t* start, const uint16_t* next,
                  int32_t target, uint16_t language, bool special, uint16_t* out) {
  // Latin-1 letters whose two cases lie 32 apart are settled by arithmetic. 0xD7 and 0xF7 are
  // signs inside the letter ranges, 0xDF has no single capital at that distance, and 0xFF is
  // beyond the limit because its capital is U+0178.
  if (c <= 0xFE && c != 0xDF && c != 0xD7 && c != 0xF7 &&
      !(special && (c == 'I' || c == 'J' || c == 'i' || c == 0xCC || c == 0xCD))) {
    bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE);
    bool lower = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE);
    if (upper && target == 1) c += 32;
    if (lower && target != 1) c -= 32;
    out[0] = static_cast<uint16_t>(c);
    return 1;
  }
  int32_t kind = slCaseKind(c);
  int32_t mapped = c;
  // A character already in the target case stays. Below U+01C4 title and upper case coincide, so a
  // capital also stays for title; from there on they can differ, as U+01C4 becomes U+01C5.
  if (kind != 0 && kind != target && !(target == 2 && c < 0x1C4 && kind != 1)) {
    for (const SlSpecialCasing* row = findRows(c);
         row != nullptr && row < kSlSpecialCasing + kSlSpecialCasingCount && row->codePoint == c;
         ++row) {
      // The first row whose condition holds decides, so within one character's rows the
      // conditional ones must come before an unconditional one. If none holds, the simple mapping
      // applies.
      if (!conditionHolds(row->condition, text, start, next, language)) continue;
      const uint16_t* units = target == 1 ? row->lower : target == 2 ? row->title : row->upper;
      int32_t n = target == 1 ? row->lowerCount : target == 2 ? row->titleCount : row->upperCount;
      for (int32_t k = 0; k < n; ++k) out[k] = units[k];
      return n;
    }
    mapped = target == 1 ? slFastLower(c) : target == 2 ? slFastTitle(c) : slFastUpper(c);
  }
  return putCodePoint(out, mapped);
}

// The replacement of every character below kCaseTableLimit for each target, where it depends
// on nothing but the character: everything but the characters with special-casing rows (whose
// conditions read the neighbours or the language) and the five letters that the three
// languages keep from the Latin-1 rule. Built once from changeOne itself, so the table and the
// general rules cannot disagree; read-only afterwards.
constexpr int32_t kCaseTableLimit = kSlSimpleCaseLimit;
// These are bits tested against a mask in changeCaseWith; an entry with neither is answered by the
// table whatever the language.
constexpr uint8_t kCaseGeneral = 1;            // always through changeOne
constexpr uint8_t kCaseGeneralInLanguage = 2;  // through changeOne for tr, lt and az

struct CaseEntry {
  uint16_t to[3];  // lower, title, upper
  uint8_t general;
};

const CaseEntry* caseTable() {
  // The function-local static is built on the first call, and the language makes other threads
  // wait until it is complete.
  static const struct Table {
    CaseEntry entries[kCaseTableLimit];
    Table() {
      const uint16_t none[1] = {0};
      const CaseText empty{none, none};
      for (int32_t c = 0; c < kCaseTableLimit; ++c) {
        CaseEntry& e = entries[c];
        e.general = 0;
        if (c == 'I' || c == 'J' || c == 'i' || c == 0xCC || c == 0xCD) {
          e.general = kCaseGeneralInLanguage;
        }
        // Replaces the language-only mark: a character with rows has to reach changeOne in any
        // language. Its `to` values were computed without neighbours and are not used.
        if (findRows(c) != nullptr) e.general = kCaseGeneral;
        for (int32_t target = 1; target <= 3; ++target) {
          uint16_t out[3] = {0, 0, 0};
          int32_t n = changeOne(c, empty, none, none, target, 0, false, out);
          e.to[target - 1] = out[0];
          // An entry holds one unit per target, so a longer replacement cannot be served from here
          // and is sent to changeOne.
          if (n != 1) e.general = kCaseGeneral;
        }
      }
    }
  } table;
  return table.entries;
}

// Ranges without cased characters or special-casing rows (general punctuation and symbols;
// CJK, kana, Hangul and the private use area; not the surrogates): every character stays.
bool caseless(int32_t c) {
  return (c >= 0x2000 && c <= 0x20FF) || (c >= 0x3000 && c < 0xD800) ||
         (c >= 0xE000 && c <= 0xFAFF);
}

}  // namespace

SlResult SlUtf16String::changeCase(int32_t mode, uint16_t language) {
  return changeCaseWith(mode, language, true);
}

// Skips the table and the caseless ranges, so each character to be changed goes through changeOne.
SlResult SlUtf16String::changeCaseGeneral(int32_t mode, uint16_t language) {
  return changeCaseWith(mode, language, false);
}

SlResult SlUtf16String::changeCaseWith(int32_t mode, uint16_t language, bool useTable) {
  // An unknown mode is no error: the string stays as it is and the call succeeds.
  if (mode < kSlCaseLower || mode > kSlCaseCapitalise || length_ == 0) return kSlOk;
  const bool special = language == kTurkish || language == kLithuanian || language == kAzeri;
  const CaseText text{data(), data() + length_};
  const CaseEntry* table = useTable ? caseTable() : nullptr;
  const uint8_t generalMask = special ? kCaseGeneral | kCaseGeneralInLanguage : kCaseGeneral;
  // The result goes into a buffer of its own, which becomes the string's (a fixed-capacity
  // string takes a copy instead). It mostly has the text's length and grows when a
  // replacement is longer.
  Buffer* result = allocateBuffer(length_ + 16);
  if (result == nullptr) return kSlErrNoMemory;
  uint16_t* out = result->units;
  int32_t capacity = result->capacity;
  int32_t n = 0;
  bool wordStart = true;
  for (const uint16_t* p = text.begin; p < text.end;) {
    // changeOne writes at most 3 units, so this room is secured before each character. A capacity
    // of 40 asks for 76 next. If memory runs out only the result is freed, and the string keeps
    // its old text.
    if (capacity - n < 3) {
      Buffer* bigger = allocateBuffer(capacity + capacity / 2 + 16);
      if (bigger == nullptr) {
        slFree(result);
        return kSlErrNoMemory;
      }
      memcpy(bigger->units, out, static_cast<size_t>(n) * 2);
      slFree(result);
      result = bigger;
      out = result->units;
      capacity = result->capacity;
    }
    const uint16_t* start = p;
    int32_t c = *p;
    int32_t target;
    switch (mode) {
      case kSlCaseLower:
        target = 1;
        break;
      case kSlCaseUpper:
        target = 3;
        break;
      case kSlCaseTitle:
        target = wordStart ? 2 : 1;
        break;
      default:
        // Target 0 keeps the character. Capitalising thus turns "aB cD" into "AB CD", where title
        // case, lowering the rest of each word, gives "Ab Cd".
        target = wordStart ? 2 : 0;
        break;
    }
    if (table != nullptr) {
      if (c < kCaseTableLimit && !(table[c].general & generalMask)) {
        out[n++] = target == 0 ? static_cast<uint16_t>(c) : table[c].to[target - 1];
        // Set only after the target was chosen, so it acts on the next character. Only U+0020
        // starts a word; a letter after a hyphen or a tab counts as inside one.
        wordStart = c == 0x20;
        ++p;
        continue;
      }
      if (caseless(c)) {
        out[n++] = static_cast<uint16_t>(c);
        wordStart = false;
        ++p;
        continue;
      }
    }
    // Anything but a surrogate is a whole character in one unit. A surrogate is decoded with its
    // partner, and p moves past both, because changeOne needs p to point after the character.
    if (c < 0xD800 || c > 0xDFFF) {
      ++p;
    } else {
      c = text.at(&p);
    }
    wordStart = c == 0x20;
    if (target == 0) {
      n += putCodePoint(out + n, c);
      continue;
    }
    n += changeOne(c, text, start, p, target, language, special, out + n);
  }
  if (fixed_ != nullptr) {
    // The copy obeys the fixed capacity, so a text that grew can come back cut, with the
    // truncation reported.
    SlResult rc = replace(0, length_, out, n, 2);
    slFree(result);
    return rc;
  }
  // The old buffer can go only now, since `text` read from it throughout the loop. Strings that
  // shared it keep the unchanged text.
  release();
  shared_ = result;
  length_ = n;
  return kSlOk;
}

// Counts first, then converts into a block of exactly that size plus the closing zero. The caller
// owns the result and releases it with slFree; null means no memory. A U+0000 inside the text is
// written as a zero byte, so C string functions would stop there.
char* slUtf16ToUtf8String(const SlUtf16StringView& text) {
  int32_t bytes = slUtf16ToUtf8(text.data(), text.length(), nullptr, 0, nullptr);
  char* out = static_cast<char*>(slMalloc(static_cast<size_t>(bytes) + 1));
  if (out == nullptr) return nullptr;
  slUtf16ToUtf8(text.data(), text.length(), reinterpret_cast<uint8_t*>(out), bytes, nullptr);
  out[bytes] = 0;
  return out;
}
