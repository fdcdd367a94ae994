// The sff4 stroke-font face (see SlSff4Face.h and docs/font-formats.md).
//
// Font data is untrusted: every section offset, count and length is checked against the stream
// before it is used, positions are summed in 64 bits, and a character may not grow beyond
// 65,535 points or ±32768 pixels.
#include "src/fonts/SlSff4Face.h"

#include <cstdlib>
#include <new>

#include "src/base/sl_error.h"
#include "src/unicode/SlUnicode.h"

namespace {

// Loads a stroke font whose characters are pen paths assembled from shared shapes, and turns one
// code point at a time into a fitted outline with pen size, cell and advance for the renderer.
// load() reads the section directory and tables; prepareInstance() must come next, because it
// derives the size, mode, pens and zones and drops outlines cached for the previous size.
// prepareGlyph() then takes the pixel outline from composeCached(), which fills misses through
// composeDesign(), and fits a copy of it. Reading moves one shared reader, and the work arrays are
// reused between calls, so calls on one face must not overlap.
constexpr int32_t kMaxContourPoints = 1000;
constexpr int32_t kMaxPoints = 65535;
// The limit in 16.16 pixels, held in 64 bits because 32768 << 16 is 2^31, one more than an int32_t
// can hold.
constexpr int64_t kMaxPixels16 = int64_t{32768} << 16;
constexpr uint32_t kCoverageHangul = 0x800000;
constexpr uint32_t kScriptKana = 0x18000000;

// Upper bounds of code-point ranges and the alignment of wide characters in them.
struct AlignBound {
  // The last code point of the range, inclusive; the range begins just after the previous entry's
  // bound.
  uint16_t bound;
  uint8_t alignment;
};
// The entries must stay in ascending order of bound, since alignmentOf() takes the first one that
// reaches the character. Alignment 0 keeps the glyph's own left edge, 1 puts the ink at the left
// inset, 2 centres it and 3 sets it flush right.
constexpr AlignBound kAlignments[] = {
    {0x2FFF, 2}, {0x3007, 0}, {0x3008, 3}, {0x3009, 1}, {0x300A, 3}, {0x300B, 1}, {0x300C, 3},
    {0x300D, 1}, {0x300E, 3}, {0x300F, 1}, {0x3010, 3}, {0x3011, 1}, {0x3013, 2}, {0x3014, 3},
    {0x3015, 1}, {0x3016, 3}, {0x3017, 1}, {0x3018, 3}, {0x3019, 1}, {0x301A, 3}, {0x301B, 1},
    {0x301C, 2}, {0x301D, 3}, {0x301F, 1}, {0x312F, 2}, {0x318E, 0}, {0xABFF, 2}, {0xD7AF, 3},
    {0xFF00, 2}, {0xFF01, 1}, {0xFF07, 2}, {0xFF08, 3}, {0xFF09, 1}, {0xFF0B, 2}, {0xFF0C, 1},
    {0xFF0D, 2}, {0xFF0E, 1}, {0xFF19, 2}, {0xFF1B, 1}, {0xFF1E, 2}, {0xFF1F, 1}, {0xFF3A, 2},
    {0xFF3B, 3}, {0xFF3C, 2}, {0xFF3D, 1}, {0xFF5A, 2}, {0xFF5B, 3}, {0xFF5C, 2}, {0xFF5D, 1},
    {0xFF5E, 2},
};

// For 0x3009 the bounds up to 0x3008 are too small and {0x3009, 1} matches, giving 1. Characters
// beyond the last bound, 0xFF5E, get 0. The result matters only for width class 2, so the 2 that
// Latin letters receive from the first entry has no effect on them.
int32_t alignmentOf(int32_t c) {
  for (const AlignBound& a : kAlignments) {
    if (a.bound >= c) return a.alignment;
  }
  return 0;
}

// Bold-step size thresholds: rows Latin, CJK, Hangul; columns mode 1 (B = 1, 2), modes 2/4
// (B = 1, 2), mode 3 (B = 1, 2).
constexpr int32_t kBoldThresholds[3][6] = {
    {10, 16, 10, 16, 10, 16},
    {16, 18, 21, 23, 22, 27},
    {17, 19, 21, 23, 19, 23},
};

// Characters that take a full-width cell when the style class is 4 and ambiguous widths are on;
// widthClass() tests them before its general ranges.
constexpr uint16_t kClassTwoWithStyle4[16] = {0x02D9, 0x2038, 0x203B, 0x203F, 0x2040, 0x20AC,
                                              0x2260, 0x22C6, 0x2572, 0x25B2, 0x25B3, 0x25CB,
                                              0x25CE, 0x25CF, 0x2606, 0x2715};

// Both values are 64-bit, so an offset and a length taken from the file are added without wrapping
// at 32 bits. A range ending exactly at the stream's end fits.
bool fitsStream(int64_t position, int64_t length, int32_t size) {
  return position >= 0 && length >= 0 && position + length <= size;
}

// Rounds 26.6 to whole pixels with halves going up: 96 (1.5 pixels) gives 2, and -96 gives -1.
int32_t roundPixels(int64_t v26) { return static_cast<int32_t>((v26 + 32) >> 6); }

}  // namespace

// ---- outline storage ----------------------------------------------------------------------------

SlResult SlSff4Outline::copyFrom(const SlSff4Outline& other) {
  // On failure the arrays copied so far stay filled, so the caller has to treat the outline as
  // unusable; composeCached() does that by leaving the entry's code at -1.
  clear();
  SlResult rc = points.insert(other.points.items(), 0, other.points.count());
  if (rc == kSlOk) rc = tags.insert(other.tags.items(), 0, other.tags.count());
  if (rc == kSlOk) rc = ends.insert(other.ends.items(), 0, other.ends.count());
  if (rc == kSlOk) {
    rc = contourFlags.insert(other.contourFlags.items(), 0, other.contourFlags.count());
  }
  if (rc == kSlOk) rc = groupEnds.insert(other.groupEnds.items(), 0, other.groupEnds.count());
  return rc;
}

// ---- cell placement -----------------------------------------------------------------------------

int32_t slSff4PlaceInCell(const SlSff4Cell& cell, int32_t left, int32_t width) {
  const int32_t a = cell.advance;
  const int32_t i = cell.inset;
  if (cell.widthClass == 1) {
    // Characters flagged keepNarrow keep the position their outline already has.
    if (cell.keepNarrow) return left;
    int32_t free = a - width;
    // Ink wider than the cell ends at the right edge and overhangs on the left: advance 8 and
    // width 10 give -2.
    if (free < 0) return a - width;
    // Centred with half the inset on each side.
    return (free + 1) / 2 > i / 2 ? free / 2 : i / 2;
  }
  // Class 0 cells take their advance from the ink itself, so there is nothing to align.
  if (cell.widthClass != 2 || cell.alignment == 0) return left;
  // The ink no longer fits beside the inset, so the inset is given up and the ink ends at the
  // right edge. Below this test a, i and width leave at least one free pixel: with a = 16, i = 2
  // and width 6, alignment 1 gives 2, alignment 2 gives 2 + 8 / 2 = 6 and alignment 3 gives 10.
  if (width >= a - i) return a - width;
  switch (cell.alignment) {
    case 1:
      return i;
    case 2:
      return i + (a - i - width) / 2;
    default:
      return a - width;
  }
}

// ---- the face -----------------------------------------------------------------------------------

SlSff4Face::SlSff4Face(SlTextEngine* engine, const SlDataReader& reader)
    : SlFontFace(engine),
      reader_(reader),
      ranges_(0),
      banks_(0),
      hintRanges_(0),
      overrides_(0),
      masks_(0),
      hintScratch_(0) {}

// The cache is a raw block with entries constructed in place, so it needs explicit teardown.
SlSff4Face::~SlSff4Face() { releaseCaches(); }

void SlSff4Face::purge() {
  // A fresh copy drops the pinned chunk; the position does not matter between calls.
  SlDataReader fresh(reader_);
  reader_ = fresh;
}

// Reverses the placement construction in composeCached(): the destructors run by hand before the
// block goes back to the allocator. Nulling the pointer makes a second call harmless and lets the
// next glyph build a new cache.
void SlSff4Face::releaseCaches() {
  if (cache_ == nullptr) return;
  for (int32_t i = 0; i < kCacheBuckets; ++i) cache_[i].~CacheEntry();
  slFree(cache_);
  cache_ = nullptr;
}

// Splits a requested size into an em size and extra leading. Faces with Hangul coverage divide by
// 0x13340 / 65536, about 1.2, with rounding: size 24 gives em 20 and extra 24 - 20 = 4.
void SlSff4Face::mapSize(int32_t size, int32_t* emSize, int32_t* extra) {
  if (coverage() & kCoverageHangul) {
    const int64_t em = (static_cast<int64_t>(size) * 65536 + 0x13340 / 2) / 0x13340;
    *emSize = static_cast<int32_t>(em);
    *extra = static_cast<int32_t>(((em * 0x13340 + 0x8000) >> 16) - em);
    return;
  }
  // Integer division steps the reduction: size 24 gives em 24 - 34 / 13 = 22 and extra 32 / 12 =
  // 2.
  const int32_t em = size - (size + 10) / 13;
  *emSize = em;
  *extra = (em + 10) / 12;
}

void SlSff4Face::metrics(SlFaceMetrics* out) {
  out->pixelSize = size_;
  out->emHeight = pixelSizeY();
  out->spaceAdvance = metrics_[kSlMetricSpaceAdvance] << 16;
}

// Reads two consecutive 16-bit values at an absolute offset. If the first read fails, *b is left
// as it was.
SlResult SlSff4Face::readPair(int32_t offset, int32_t* a, int32_t* b) {
  SlResult rc = reader_.seek(offset);
  if (rc != kSlOk) return kSlErrFontSection;
  *a = static_cast<int32_t>(reader_.readU16(&rc));
  if (rc == kSlOk) *b = static_cast<int32_t>(reader_.readU16(&rc));
  return rc;
}

// Reads the header and section directory, then the tables, stopping at the first error. A wrong
// tag or too new a version answers kSlErrNotThisFormat, while a bad offset in a recognised file
// answers kSlErrFontSection. After a failure the face is partly filled and must be discarded, as
// readSff4Face() does.
SlResult SlSff4Face::load() {
  SlResult rc = reader_.seek(0);
  if (rc != kSlOk) return kSlErrNotThisFormat;
  uint32_t tag = reader_.readU32(&rc);
  if (rc != kSlOk || tag != kTag) return kSlErrNotThisFormat;
  const int32_t headerSize = static_cast<int32_t>(reader_.readU16(&rc));
  if (rc != kSlOk) return rc;
  const uint32_t version = reader_.readU32(&rc);
  if (rc != kSlOk) return rc;
  if (version > 0x10001) return kSlErrNotThisFormat;
  uint32_t flags = 0;
  // Tag, header size, version and flags take 4 + 2 + 4 + 4 = 14 bytes; a shorter header has no
  // flags and they stay 0.
  if (headerSize >= 14) {
    flags = reader_.readU32(&rc);
    if (rc != kSlOk) return rc;
  }
  // The directory starts where the header says it ends, so header fields beyond the ones read here
  // are skipped.
  if (reader_.seek(headerSize) != kSlOk) return kSlErrFontSection;
  const int32_t count = static_cast<int32_t>(reader_.readU16(&rc));
  if (rc != kSlOk) return rc;
  int64_t slot[12] = {};
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t index = reader_.readU16(&rc);
    if (rc != kSlOk) return rc;
    const uint32_t offset = reader_.readU32(&rc);
    if (rc != kSlOk) return rc;
    // Entries with an index of 12 or more are ignored, and a repeated index keeps its last offset.
    if (index < 12) slot[index] = offset;
  }
  const int32_t size = reader_.size();
  for (int32_t i = 0; i < 12; ++i) {
    // Offset 0 holds the file's tag and so stands for an absent section. Sections 0 to 5 are
    // required; the others may be absent.
    if (i <= 5 && slot[i] == 0) return kSlErrFontSection;
    if (slot[i] >= size) return kSlErrFontSection;
  }
  // The directory gives no lengths, so the metrics section is taken to run to the nearest section
  // that starts after it, or to the end of the stream. loadMetrics() needs this length to know
  // which of its fields are present.
  int64_t length1 = size - slot[1];
  for (int32_t i = 0; i < 12; ++i) {
    if (slot[i] > slot[1] && slot[i] - slot[1] < length1) length1 = slot[i] - slot[1];
  }
  section3_ = slot[3];
  section4_ = slot[4];
  section5_ = slot[5];
  // An upper bound: the table is counted as if it ran to the end of the stream. It keeps component
  // indexes within the stream, not within the section.
  section5Count_ = static_cast<int32_t>((size - section5_) / 2);
  description_.style = flags | kSlStyleOwnFormat;

  rc = loadNames(static_cast<int32_t>(slot[0]));
  if (rc == kSlOk) rc = loadMetrics(static_cast<int32_t>(slot[1]), static_cast<int32_t>(length1));
  if (rc == kSlOk) rc = loadMap(static_cast<int32_t>(slot[2]));
  if (rc == kSlOk && slot[6] != 0) rc = loadHints(static_cast<int32_t>(slot[6]));
  if (rc == kSlOk && slot[7] != 0) {
    rc = readPair(static_cast<int32_t>(slot[7]), &groupFirst_, &groupEnd_);
  }
  if (rc == kSlOk && slot[8] != 0) {
    int32_t marker = 0, range = 0;
    rc = readPair(static_cast<int32_t>(slot[8]), &marker, &range);
    // 0xffff means that no component index acts as the gate marker; -1 keeps the test in
    // composeDesign() from matching.
    marker_ = marker == 0xffff ? -1 : marker;
    // One word packs both size limits: 0x0C14 gives 12 to 20 pixels.
    gateMin_ = range >> 8;
    gateMax_ = range & 0xff;
    hasGate_ = true;
  }
  if (rc == kSlOk && slot[9] != 0) {
    rc = readPair(static_cast<int32_t>(slot[9]), &hintedFirst_, &hintedEnd_);
  }
  if (rc == kSlOk && slot[11] != 0) rc = loadOverrides(static_cast<int32_t>(slot[11]));
  if (rc != kSlOk) return rc;

  uint32_t mask = 0;
  // The script is taken from the first code of each range, so a range that runs on into another
  // script reports just the one it starts in.
  for (int32_t i = 0; i < ranges_.count(); ++i) mask |= slScriptBit(ranges_[i].first);
  computeCoverage();
  description_.coverage |= mask;
  flags_ |= kSlFaceSynthesiseSpace;
  // Must follow the merge of the range scripts into the coverage, or Hangul found through the map
  // would be missed.
  hangul_ = (description_.coverage & kCoverageHangul) != 0;
  return kSlOk;
}

// Takes the family name from the first record. The text offset counts from the start of this
// section, not of the file.
SlResult SlSff4Face::loadNames(int32_t offset) {
  SlResult rc = reader_.seek(offset);
  if (rc != kSlOk) return kSlErrFontSection;
  const uint32_t records = reader_.readU16(&rc);
  if (rc != kSlOk) return rc;
  if (records < 1) return kSlErrFontSection;
  reader_.readU16(&rc);  // the name id: not used
  if (rc != kSlOk) return rc;
  int32_t units = static_cast<int32_t>(reader_.readU16(&rc));
  if (rc != kSlOk) return rc;
  const int32_t textOffset = static_cast<int32_t>(reader_.readU16(&rc));
  if (rc != kSlOk) return rc;
  // Longer names are cut to the size of the local buffer.
  if (units > 32) units = 32;
  if (reader_.seek(offset + textOffset) != kSlOk) return kSlErrFontSection;
  uint16_t text[32];
  for (int32_t i = 0; i < units; ++i) {
    text[i] = static_cast<uint16_t>(reader_.readU16(&rc));
    if (rc != kSlOk) return rc;
  }
  // Running out of memory is the one assignment result that stops the load.
  return description_.family.assign(text, units) == kSlErrNoMemory ? kSlErrNoMemory : kSlOk;
}

// Reads a record that may be cut short. A field is taken only when the length covers it; otherwise
// the member keeps its earlier value, or the zeroed buffer shields the read.
SlResult SlSff4Face::loadMetrics(int32_t offset, int32_t length) {
  uint8_t b[32] = {};
  const int32_t n = length < 32 ? length : 32;
  SlResult rc = reader_.seek(offset);
  if (rc == kSlOk) rc = reader_.read(n, b);
  if (rc != kSlOk) return rc;
  auto u16 = [&](int32_t at) { return static_cast<int32_t>((b[at] << 8) | b[at + 1]); };
  auto s16 = [&](int32_t at) { return static_cast<int32_t>(static_cast<int16_t>(u16(at))); };
  if (length >= 2) em_ = u16(0);
  if (length >= 4) grid_ = u16(2);
  if (length >= 12) {
    ascent_ = s16(4);
    descent_ = s16(6);
    maxAscent_ = s16(8);
    maxDescent_ = s16(10);
  }
  if (length >= 13) {
    fixed_ = b[12];
    if (fixed_ != 0) description_.style |= kSlStyleFixedPitch;
  }
  // Without the baseline field the record counts as too short for its vertical metrics, and this
  // fixed set replaces even the ascents and em size read above.
  if (length >= 15) {
    baseline_ = u16(13);
  } else {
    ascent_ = maxAscent_ = 82;
    descent_ = maxDescent_ = 23;
    baseline_ = 26;
    em_ = 105;
  }
  if (length >= 17) xHeight_ = u16(15);
  if (length >= 25) {
    for (int32_t i = 0; i < 4; ++i) hintParams_[i] = u16(17 + 2 * i);
  }
  if (length >= 27) spaceUnits_ = u16(25);
  if (length >= 28 && b[27] != 0) boldThreshold_ = b[27];
  if (length >= 30 && u16(28) != 0) penFactor_ = u16(28);
  if (length >= 32) widest_ = u16(30);
  // em_ and grid_ are divisors later on, so zero has to be refused here. The maximum extents must
  // enclose the normal ones, which keeps the differences added in prepareInstance() from being
  // negative.
  if (em_ < 1 || grid_ < 1 || ascent_ < 1 || maxAscent_ < ascent_ || maxDescent_ < descent_) {
    return kSlErrFontSection;
  }
  return kSlOk;
}

// Reads the bank thresholds, then the code ranges with their bitmaps, and last works out where the
// offset table of each range lies. The tables follow the last bitmap back to back, so their
// positions are known only once the ranges have been read.
SlResult SlSff4Face::loadMap(int32_t offset) {
  SlResult rc = reader_.seek(offset);
  if (rc != kSlOk) return kSlErrFontSection;
  const int32_t rangeCount = static_cast<int32_t>(reader_.readU8(&rc));
  if (rc != kSlOk) return rc;
  const int32_t bankCount = static_cast<int32_t>(reader_.readU8(&rc));
  if (rc != kSlOk) return rc;
  for (int32_t i = 0; i < bankCount; ++i) {
    const int32_t t = static_cast<int32_t>(reader_.readU16(&rc));
    if (rc != kSlOk) return rc;
    if (banks_.push(t) != kSlOk) return kSlErrNoMemory;
  }
  int32_t previousFirst = 0;
  for (int32_t i = 0; i < rangeCount; ++i) {
    Range r;
    r.first = static_cast<int32_t>(reader_.readU16(&rc));
    if (rc == kSlOk) r.end = static_cast<int32_t>(reader_.readU16(&rc));
    if (rc == kSlOk) r.count = static_cast<int32_t>(reader_.readU16(&rc));
    if (rc != kSlOk) return rc;
    // A range covers first to end - 1. Starts must not descend, because lookupRecord() stops at
    // the first range that begins beyond the character.
    if (r.end < r.first || r.first < previousFirst || r.count > r.end - r.first) {
      return kSlErrFontSection;
    }
    previousFirst = r.first;
    r.bitmap = reader_.position();
    const int32_t bytes = (r.end - r.first + 7) / 8;
    if (!fitsStream(r.bitmap, bytes, reader_.size())) return kSlErrFontSection;
    // Bits beyond the range's end do not count.
    int32_t bits = slCountBits(reader_, bytes);
    // Bits run from the top of each byte, so the unused ones are the low bits of the last byte. A
    // range of 10 codes takes 2 bytes and leaves 6 spare, masked with 0x3f.
    const int32_t spare = bytes * 8 - (r.end - r.first);
    if (spare > 0) {
      reader_.skip(bytes - 1);
      const uint32_t last = reader_.readU8(&rc);
      if (rc != kSlOk) return rc;
      bits -= __builtin_popcount(last & ((1u << spare) - 1));
    } else {
      reader_.skip(bytes);
    }
    // The count sizes the offset table and bounds the ranks, so a bitmap that disagrees with it
    // would shift the tables of the ranges after it.
    if (bits != r.count) return kSlErrFontSection;
    r.offsets = 0;
    if (ranges_.push(r) != kSlOk) return kSlErrNoMemory;
  }
  int64_t position = reader_.position();
  for (int32_t i = 0; i < ranges_.count(); ++i) {
    Range& r = ranges_[i];
    if (!fitsStream(position, int64_t{2} * r.count, reader_.size())) return kSlErrFontSection;
    r.offsets = static_cast<int32_t>(position);
    // Two bytes for each present character.
    position += int64_t{2} * r.count;
  }
  if (ranges_.count() > 0) {
    firstCode_ = ranges_[0].first;
    endCode_ = ranges_[ranges_.count() - 1].end;
  }
  return kSlOk;
}

// Reads the ranges of characters with extra hint data. Unlike the map, a range's count comes from
// its bitmap rather than from a stored field.
SlResult SlSff4Face::loadHints(int32_t offset) {
  SlResult rc = reader_.seek(offset);
  if (rc != kSlOk) return kSlErrFontSection;
  const int32_t d = static_cast<int32_t>(reader_.readU16(&rc));
  if (rc != kSlOk) return rc;
  const int32_t e = static_cast<int32_t>(reader_.readU16(&rc));
  if (rc != kSlOk) return rc;
  const int32_t rangeCount = static_cast<int32_t>(reader_.readU8(&rc));
  if (rc != kSlOk) return rc;
  if (rangeCount == 0) return kSlErrFontSection;
  // Two 16-bit values and one byte make the 5 bytes; the two distances d and e count from here.
  const int64_t headerEnd = int64_t{offset} + 5;
  int64_t total = 0;
  for (int32_t i = 0; i < rangeCount; ++i) {
    Range r;
    r.first = static_cast<int32_t>(reader_.readU16(&rc));
    if (rc == kSlOk) r.end = static_cast<int32_t>(reader_.readU16(&rc));
    if (rc != kSlOk) return rc;
    if (r.end < r.first) return kSlErrFontSection;
    r.bitmap = reader_.position();
    // A range of one character has no bitmap, and lookupHint() must skip the bitmap in the same
    // case or it would read the next range as bits.
    if (r.end - r.first == 1) {
      r.count = 1;
    } else {
      const int32_t bytes = (r.end - r.first + 7) / 8;
      if (!fitsStream(r.bitmap, bytes, reader_.size())) return kSlErrFontSection;
      r.count = slCountBits(reader_, bytes);
      reader_.skip(bytes);
    }
    r.offsets = 0;
    total += r.count;
    if (hintRanges_.push(r) != kSlOk) return kSlErrNoMemory;
  }
  hintOffsets_ = headerEnd + d;
  hintData_ = headerEnd + d + e;
  // The offset tables of the ranges lie end to end, so one check of the total covers them.
  if (!fitsStream(hintOffsets_, 2 * total, reader_.size())) return kSlErrFontSection;
  flags_ |= kSlFaceExtraData;
  return kSlOk;
}

// Reads ranges of characters, end exclusive, with a fitting word that replaces the computed one.
// Each entry is 2 + 2 + 4 = 8 bytes.
SlResult SlSff4Face::loadOverrides(int32_t offset) {
  SlResult rc = reader_.seek(offset);
  if (rc != kSlOk) return kSlErrFontSection;
  const int32_t count = static_cast<int32_t>(reader_.readU16(&rc));
  if (rc != kSlOk) return rc;
  if (!fitsStream(reader_.position(), int64_t{8} * count, reader_.size())) {
    return kSlErrFontSection;
  }
  for (int32_t i = 0; i < count; ++i) {
    Override o;
    o.first = static_cast<int32_t>(reader_.readU16(&rc));
    o.end = static_cast<int32_t>(reader_.readU16(&rc));
    o.value = reader_.readU32(&rc);
    if (rc != kSlOk) return rc;
    if (overrides_.push(o) != kSlOk) return kSlErrNoMemory;
  }
  return kSlOk;
}

// Answers the file position of a character's record, or -1 when the font lacks it or a read fails.
// The rank of the character's bit among the set bits of its range selects the entry in that
// range's offset table. Moves the shared reader.
int64_t SlSff4Face::lookupRecord(int32_t c) {
  if (c < firstCode_ || c >= endCode_) return -1;
  for (int32_t i = 0; i < ranges_.count(); ++i) {
    const Range& r = ranges_[i];
    if (r.first > c) return -1;
    if (r.end <= c) continue;
    if (reader_.seek(r.bitmap) != kSlOk) return -1;
    const int32_t rank = slBitmapRank(reader_, c - r.first);
    if (rank < 0 || rank >= r.count) return -1;
    SlResult rc = reader_.seek(r.offsets + 2 * rank);
    if (rc != kSlOk) return -1;
    const int64_t offset = reader_.readU16(&rc);
    if (rc != kSlOk) return -1;
    int64_t bank = 0;
    // Offsets have 16 bits, so a bank number extends them: it counts the thresholds at or below
    // the character. With thresholds 0x4E00 and 0x6000, 0x5000 falls in bank 1, and an offset of
    // 0x0120 lands 0x10120 bytes into section 3.
    for (int32_t b = 0; b < banks_.count(); ++b) bank += banks_[b] <= c ? 1 : 0;
    return section3_ + offset + 65536 * bank;
  }
  return -1;
}

// The counterpart of lookupRecord() for hint data, answering -1 for none. The ranges store no
// table position of their own, so it is summed while walking past the earlier ranges.
int64_t SlSff4Face::lookupHint(int32_t c) {
  int64_t position = hintOffsets_;
  for (int32_t i = 0; i < hintRanges_.count(); ++i) {
    const Range& r = hintRanges_[i];
    // Stopping here relies on the ranges being in ascending order.
    if (r.first > c) return -1;
    if (r.end <= c) {
      position += 2 * r.count;
      continue;
    }
    int32_t rank = 0;
    if (r.end - r.first != 1) {
      if (reader_.seek(r.bitmap) != kSlOk) return -1;
      rank = slBitmapRank(reader_, c - r.first);
      if (rank < 0 || rank >= r.count) return -1;
    }
    SlResult rc = reader_.seek(static_cast<int32_t>(position + 2 * rank));
    if (rc != kSlOk) return -1;
    const int64_t offset = reader_.readU16(&rc);
    if (rc != kSlOk) return -1;
    return hintData_ + offset;
  }
  return -1;
}

// Appends the contours at the reader's position to `out`, in 16.16 design units. A coordinate has
// 7 bits, is scaled by sx / grid or sy / grid and then moved by dx or dy. With grid 128, sx 64 and
// dx 10, a stored 40 becomes 10 + 40 * 64 / 128 = 30. `gate` changes how the first point's flag
// bit is read.
SlResult SlSff4Face::readContours(SlSff4Outline* out, int32_t dx, int32_t dy, int32_t sx,
                                  int32_t sy, bool hinted, bool gate) {
  SlResult rc;
  const int32_t contours = static_cast<int32_t>(reader_.readU8(&rc));
  if (rc != kSlOk) return rc;
  const int64_t g = grid_;
  for (int32_t k = 0; k < contours; ++k) {
    uint8_t flags = hinted ? kSlContourHintedStroke : 0;
    int32_t n = 0;
    bool previousOff = false;
    SlPoint previous = {0, 0};
    // The point that carries the end bit is still stored, so a contour has at least one point.
    for (bool last = false; !last; ++n) {
      if (n >= kMaxContourPoints) return kSlErrFontSection;
      const uint32_t bx = reader_.readU8(&rc);
      if (rc != kSlOk) return rc;
      const uint32_t by = reader_.readU8(&rc);
      if (rc != kSlOk) return rc;
      last = (bx & 0x80) != 0;
      bool on = (by & 0x80) == 0;
      // With the gate on, the top bit of the first y byte marks the whole contour instead of
      // making the point a control, and the point counts as on the curve. prepareGlyph() turns the
      // mark into a contour mask.
      if (n == 0 && gate) {
        if (!on) flags |= kSlContourMarked;
        on = true;
      }
      // The products are formed in 64 bits. Even with grid 1 and a factor of 255 the result is at
      // most 127 * 255 + 127 = 32512 units, which still fits 16.16.
      const SlPoint p = {
          static_cast<int32_t>(int64_t{dx} * 65536 + (int64_t{bx & 0x7f} * sx * 65536) / g),
          static_cast<int32_t>(int64_t{dy} * 65536 + (int64_t{by & 0x7f} * sy * 65536) / g)};
      // Two controls in a row imply an on-curve point halfway between them, written out here so
      // that later code finds at most one control between neighbouring stored points. It counts
      // towards the character's limit but not towards the contour's.
      if (!on && previousOff) {
        if (out->points.count() >= kMaxPoints) return kSlErrFontSection;
        const SlPoint mid = {static_cast<int32_t>((int64_t{previous.x} + p.x) >> 1),
                             static_cast<int32_t>((int64_t{previous.y} + p.y) >> 1)};
        if (out->points.push(mid) != kSlOk || out->tags.push(kSlOutlineOnCurve) != kSlOk) {
          return kSlErrNoMemory;
        }
      }
      if (out->points.count() >= kMaxPoints) return kSlErrFontSection;
      if (out->points.push(p) != kSlOk ||
          out->tags.push(static_cast<uint8_t>(on ? 1 : 0)) != kSlOk) {
        return kSlErrNoMemory;
      }
      previousOff = !on;
      previous = p;
    }
    if (out->ends.push(out->points.count() - 1) != kSlOk || out->contourFlags.push(flags)) {
      return kSlErrNoMemory;
    }
  }
  return kSlOk;
}

// Builds a character in design units from its record: shared shapes first, then contours stored in
// the record itself. `rendering` is false when prepareInstance() only measures letters; group
// separators are then read as ordinary shapes and no groups form.
SlResult SlSff4Face::composeDesign(int32_t codePoint, bool rendering, SlSff4Outline* out) {
  out->clear();
  const int64_t record = lookupRecord(codePoint);
  if (record < 0) return kSlErrNotFound;
  if (record >= reader_.size()) return kSlErrFontSection;
  SlResult rc = reader_.seek(static_cast<int32_t>(record));
  if (rc != kSlOk) return kSlErrFontSection;
  const uint32_t header = reader_.readU16(&rc);
  if (rc != kSlOk) return rc;
  // The header packs four counts of 3, 3, 5 and 5 bits, summed into end indexes. 0x2443 holds 1,
  // 1, 2 and 3: component 0 is plain, component 1 has an offset, components 2 and 3 have an offset
  // and a scale, and three inline contour sets follow, so t4 is 7.
  const int32_t t1 = static_cast<int32_t>(header >> 13);
  const int32_t t2 = t1 + static_cast<int32_t>((header >> 10) & 7);
  const int32_t t3 = t2 + static_cast<int32_t>((header >> 5) & 31);
  const int32_t t4 = t3 + static_cast<int32_t>(header & 31);
  bool gate = gate_;
  for (int32_t i = 0; i < t3; ++i) {
    // The component index: nibble bytes least significant first, then a final byte.
    uint32_t index = 0;
    int32_t shift = 0;
    for (;;) {
      const uint32_t b = reader_.readU8(&rc);
      if (rc != kSlOk) return rc;
      // The bytes F5 12 give 5 | 0x12 << 4 = 0x125. A byte below 0xF0 ends the index and
      // contributes its whole value.
      if (b < 0xf0) {
        // A shift of 24 still leaves room for a full byte in 32 bits; the next step, 28, would
        // push bits out.
        if (shift > 24) return kSlErrFontSection;
        index |= b << shift;
        break;
      }
      if (shift > 24) return kSlErrFontSection;
      index |= (b & 15) << shift;
      shift += 4;
    }
    int32_t dx = 0, dy = 0, sx = grid_, sy = grid_;
    if (i >= t1) {
      dx = static_cast<int8_t>(reader_.readU8(&rc));
      if (rc == kSlOk) dy = static_cast<int8_t>(reader_.readU8(&rc));
    }
    if (rc == kSlOk && i >= t2) {
      sx = static_cast<int32_t>(reader_.readU8(&rc));
      if (rc == kSlOk) sy = static_cast<int32_t>(reader_.readU8(&rc));
    }
    if (rc != kSlOk) return rc;
    if (marker_ >= 0 && index == static_cast<uint32_t>(marker_)) {
      // The marker draws nothing: its offset bytes serve as a size range, 0 as upper limit meaning
      // none, and decide the gate for the rest of this record. With 12 and 20 the gate is on from
      // 12 to 20 pixels. gate_ itself stays unchanged for the next character.
      gate = size_ >= dx && (dy == 0 || size_ <= dy);
      continue;
    }
    const bool inGroups =
        index >= static_cast<uint32_t>(groupFirst_) && index < static_cast<uint32_t>(groupEnd_);
    if (rendering && inGroups) {
      const int32_t last = out->points.count() - 1;
      const int32_t groups = out->groupEnds.count();
      // A separator closes the group at the last point so far. Separators at the start or directly
      // after one another add no entry, so groupEnds stays strictly ascending and no group is
      // empty.
      if (last >= 0 && (groups == 0 || out->groupEnds[groups - 1] < last)) {
        if (out->groupEnds.push(last) != kSlOk) return kSlErrNoMemory;
      }
      continue;
    }
    if (index >= static_cast<uint32_t>(section5Count_)) return kSlErrFontSection;
    // Shapes lie elsewhere in the stream and the reader is shared, so the place in the record is
    // kept and restored once the shape has been read.
    const int32_t resume = reader_.position();
    rc = reader_.seek(static_cast<int32_t>(section5_ + 2 * int64_t{index}));
    if (rc != kSlOk) return kSlErrFontSection;
    const int64_t data = section4_ + reader_.readU16(&rc);
    if (rc != kSlOk) return rc;
    if (data >= reader_.size() || reader_.seek(static_cast<int32_t>(data)) != kSlOk) {
      return kSlErrFontSection;
    }
    const bool hinted =
        index >= static_cast<uint32_t>(hintedFirst_) && index < static_cast<uint32_t>(hintedEnd_);
    rc = readContours(out, dx, dy, sx, sy, hinted, gate);
    if (rc != kSlOk) return rc;
    reader_.seek(resume);
  }
  for (int32_t i = t3; i < t4; ++i) {
    rc = readContours(out, 0, 0, grid_, grid_, false, gate);
    if (rc != kSlOk) return rc;
  }
  const int32_t groups = out->groupEnds.count();
  const int32_t last = out->points.count() - 1;
  // Points after the last separator form a final group. A character without separators keeps
  // groupEnds empty, which prepareGlyph() takes as the sign to use ordinary fitting.
  if (groups > 0 && out->groupEnds[groups - 1] < last) {
    if (out->groupEnds.push(last) != kSlOk) return kSlErrNoMemory;
  }
  return kSlOk;
}

// Answers the character's unfitted pixel outline from a direct-mapped cache: codes with the same
// remainder share a bucket and displace one another. The entry belongs to the face and may be
// replaced by the next call, so callers copy what they change.
SlResult SlSff4Face::composeCached(int32_t codePoint, CacheEntry** entry) {
  if (cache_ == nullptr) {
    void* block = slMalloc(sizeof(CacheEntry) * kCacheBuckets);
    if (block == nullptr) return kSlErrNoMemory;
    cache_ = static_cast<CacheEntry*>(block);
    // The block is raw memory, and the entries hold arrays that must be constructed before use.
    for (int32_t i = 0; i < kCacheBuckets; ++i) new (&cache_[i]) CacheEntry();
  }
  CacheEntry* e = &cache_[std::abs(codePoint) % kCacheBuckets];
  *entry = e;
  if (e->code == codePoint) return kSlOk;
  // The entry stays invalid until it is complete. Otherwise a failure below would leave a
  // half-filled outline that the next call takes for a hit.
  e->code = -1;
  SlResult rc = composeDesign(codePoint, true, &work_);
  if (rc != kSlOk) return rc;
  rc = e->outline.copyFrom(work_);
  if (rc != kSlOk) return rc;
  // Design units (16.16) to 26.6 pixels through the glyph transform, in 64 bits.
  const SlMatrix& m = zones_.transform;
  for (int32_t i = 0; i < e->outline.points.count(); ++i) {
    SlPoint& p = e->outline.points[i];
    const int64_t x = ((int64_t{m.xx} * p.x + int64_t{m.xy} * p.y + 0x8000) >> 16) + m.tx;
    const int64_t y = ((int64_t{m.yx} * p.x + int64_t{m.yy} * p.y + 0x8000) >> 16) + m.ty;
    // Checked while the values are still 64-bit, since narrowing them first could wrap an
    // oversized position back into range.
    if (x < -kMaxPixels16 || x > kMaxPixels16 || y < -kMaxPixels16 || y > kMaxPixels16) {
      return kSlErrFontSection;
    }
    // From 16.16 to 26.6 with rounding: 1.5 pixels is 98304, and (98304 + 512) >> 10 is 96.
    p.x = static_cast<int32_t>((x + 512) >> 10);
    p.y = static_cast<int32_t>((y + 512) >> 10);
  }
  // This moves the reader, which is harmless here because the record has been read completely. A
  // missing hint is stored as -1.
  e->hint = static_cast<int32_t>(lookupHint(codePoint));
  e->code = codePoint;
  return kSlOk;
}

// Answers 2 for a full-width cell, 1 for a half-width cell and 0 for an advance taken from the
// ink. The order of the tests matters, as the special cases come before the wider ranges that
// contain them.
int32_t SlSff4Face::widthClass(int32_t c) const {
  const uint32_t styleClass = (description_.style & kSlStyleClass) >> 10;
  if (ambiguous_ && styleClass == 4) {
    // Both lie within the wide range 0x2E80 to 0xD7A3 and would get class 2 below.
    if (c == 0x3001 || c == 0x3002) return 0;
    for (uint16_t v : kClassTwoWithStyle4) {
      if (v == c) return 2;
    }
  }
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xD7A3) ||
                    (c >= 0xF900 && c <= 0xFA2D) || (c >= 0xFE30 && c <= 0xFE6B) ||
                    (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
  if (wide) {
    // Kana are set proportionally although they lie in the wide ranges; the two excepted
    // characters keep the full cell.
    if ((slScriptBit(c) & kScriptKana) != 0 && c != 0x30A0 && c != 0x30FB) return 0;
    return 2;
  }
  // Private-use characters are full width only when the coverage equals the CJK set exactly; one
  // further script bit turns this off.
  if (c >= 0xE000 && c <= 0xF8FF && description_.coverage == kSlCoverageCjk) return 2;
  if (!ambiguous_) return 0;
  if (c == 0x2010 || c == 0x2013 || c == 0x2014 || (c >= 0x2018 && c <= 0x201F) || c == 0x2026 ||
      c == 0x20AC || c == 0x2122) {
    return 2;
  }
  if (c == 0x20A9 || (c >= 0xFF61 && c <= 0xFFDC) || (c >= 0xFFE8 && c <= 0xFFEE)) return 1;
  return 0;
}

// The first matching override replaces the word completely, so the span flag for half-width
// characters is not added to it.
uint32_t SlSff4Face::fittingWord(int32_t c, int32_t widthClass) const {
  for (int32_t i = 0; i < overrides_.count(); ++i) {
    if (c >= overrides_[i].first && c < overrides_[i].end) return overrides_[i].value;
  }
  uint32_t word = slFittingClass(c);
  if (widthClass == 1) word |= kSlFitSpanWidth;
  return word;
}

// Supplies the x-height and the space width where the font leaves them 0, by measuring 'x' and 'n'
// in design units. Nothing here needs the zones, which is why it can run before they are set up.
// Found values stay in the members, so later sizes do not measure again.
SlResult SlSff4Face::measureXHeight() {
  measuring_ = true;
  if (xHeight_ == 0) {
    // The fallback if the font has no usable 'x'.
    xHeight_ = 86;
    if (composeDesign('x', false, &work_) == kSlOk && work_.points.count() > 0) {
      int32_t top = work_.points[0].y;
      for (int32_t i = 1; i < work_.points.count(); ++i) {
        if (work_.points[i].y > top) top = work_.points[i].y;
      }
      xHeight_ = (top + 0x8000) >> 16;
    }
  }
  if (spaceUnits_ == 0) {
    spaceUnits_ = em_ / 2;
    if (composeDesign('n', false, &work_) == kSlOk && work_.points.count() > 0) {
      int32_t left = work_.points[0].x, right = left;
      for (int32_t i = 1; i < work_.points.count(); ++i) {
        if (work_.points[i].x < left) left = work_.points[i].x;
        if (work_.points[i].x > right) right = work_.points[i].x;
      }
      // The ink and as much again as its left side bearing on the right.
      spaceUnits_ = (right + (left > 0 ? left : 0) + 0x8000) >> 16;
    }
  }
  measuring_ = false;
  return kSlOk;
}

// Derives everything that depends on the size. The order is binding: the size and gate come before
// composing letters, the render mode before the bold step, and the pens and x-height before the
// zones, whose transform then scales the metrics.
SlResult SlSff4Face::prepareInstance(SlTextEngine* engine) {
  // Cached outlines are in pixels of the previous transform and would be wrong at the new size.
  releaseCaches();
  const SlFontInstancePart& instance = description_.instance;
  size_ = static_cast<int32_t>((int64_t{pixelSizeY()} + 0x8000) >> 16);
  if (size_ < 1) size_ = 1;
  const uint32_t coverage = this->coverage();
  const bool cjk = (coverage & kSlCoverageCjk) != 0;
  ambiguous_ = (instance.renderFlags & kSlRenderCjkWidths) != 0 || cjk;
  // A font without gate data behaves as if the gate were open. An upper limit of 0 means no limit.
  gate_ = !hasGate_ || (size_ >= gateMin_ && (gateMax_ == 0 || size_ <= gateMax_));

  // Render mode.
  int32_t mode = instance.renderMode == 0 ? 1 : instance.renderMode;
  // CJK faces below 17 pixels fall back to mode 1. The flag test that follows leaves mode 1 alone,
  // so it cannot undo this.
  if ((mode == 2 || mode == 4) && cjk && size_ < 17) mode = 1;
  if ((instance.renderFlags & 0x8000) != 0 && mode != 1) mode = 2;

  // Pens (16.16). The pen width factor is in 1/256 pixel per pixel of size.
  int64_t base = int64_t{pixelSizeY()} * penFactor_ / 256;
  const int32_t u = static_cast<int32_t>(instance.renderFlags & kSlRenderWeight);
  // A weight of 64 leaves the pen unchanged and 96 makes it half as wide again; 0 also keeps the
  // base.
  if (u != 0) base = base / 64 * u;
  int32_t bold = 0;
  // Weights 128 to 191 give step 0, 192 to 254 step 1 and 255 step 2, so lighter weights change
  // only the pen width above.
  if (u >= 128) bold = u == 255 ? 2 : u / 64 - 2;
  if (bold > 0) {
    const int32_t row = hangul_ ? 2 : (cjk ? 1 : 0);
    int32_t column = mode == 1 ? bold - 1 : (mode == 3 ? bold + 3 : bold + 1);
    // Too small for bold in these modes: the mode changes to 1, and the column has to move with it
    // to stay in that mode's pair of thresholds.
    if (cjk && (mode == 2 || mode == 4) && size_ < kBoldThresholds[row][2]) {
      mode = 1;
      column = bold - 1;
    }
    const int32_t lowest = mode == 1 ? 0 : (mode == 3 ? 4 : 2);
    // Lowers the bold step until the size reaches its threshold. A Latin face at 12 pixels in mode
    // 1 with step 2 fails 16, drops to step 1 and passes 10. `lowest` keeps the column within the
    // mode's own pair.
    while (bold > 0 && size_ < kBoldThresholds[row][column]) {
      --bold;
      if (column > lowest) --column;
    }
  }
  mode_ = mode;
  int64_t penX = base, penY = base;
  widenX_ = widenY_ = 0;
  if (bold > 0) {
    const int64_t boldPen = int64_t{bold + 2} << 16;
    int32_t threshold = boldThreshold_ + (u >= 192 ? 4 * bold + 1 : 0);
    // The main direction is vertical for faces that cover only Hebrew, Arabic, Syriac or Thaana.
    const bool vertical = coverage != 0 && (coverage & ~0xF0u) == 0;
    // At small sizes only the main direction gets the full bold pen of 3 or 4 pixels; the other
    // stays at 1, or 2 above 14 pixels. From the threshold on, the bold pen is just a lower limit
    // for both.
    if (size_ < threshold) {
      penX = penY = kSlFixedOne;
      int64_t& mainPen = vertical ? penY : penX;
      int64_t& otherPen = vertical ? penX : penY;
      mainPen = boldPen;
      if (size_ > 14) otherPen = int64_t{2} << 16;
    } else {
      if (penX < boldPen) penX = boldPen;
      if (penY < boldPen) penY = boldPen;
    }
  }
  // Rounds 16.16 to whole pixels but keeps at least 1, so a thin pen cannot vanish.
  auto wholePixels = [](int64_t v) {
    int64_t p = (v + 0x8000) >> 16;
    return p < 1 ? int64_t{1} : p;
  };
  int64_t px = wholePixels(penX), py = wholePixels(penY);
  if (instance.verticalFactor != kSlFixedOne && (px > 2 || mode == 2 || mode == 4)) {
    // px is a whole number here, so its product with the 16.16 factor is 16.16 again.
    px = wholePixels(px * instance.verticalFactor);
  }
  if ((instance.renderFlags & 0x20000) != 0) {
    py = py / 2 < 1 ? 1 : py / 2;
    px = 2;
  }
  penX_ = static_cast<SlFixed>(px << 16);
  penY_ = static_cast<SlFixed>(py << 16);

  // Zones.
  measureXHeight();
  SlGlyphScaling s;
  const int32_t w = static_cast<int32_t>(px), h = static_cast<int32_t>(py);
  s.input[kSlScalePixelSize] = pixelSizeY();
  s.input[kSlScaleHorizontal] =
      pixelSizeY() == 0 ? kSlFixedOne
                        : static_cast<int32_t>((int64_t{pixelSizeX()} << 16) / pixelSizeY());
  s.input[kSlScaleRenderMode] = mode;
  // The pen's reach on either side of its path, with the extra pixel of an even pen on the far
  // side: width 3 gives -1 and 1, width 4 gives -1 and 2.
  s.input[kSlScalePenLeft] = -((w - 1) / 2);
  s.input[kSlScalePenRight] = w / 2;
  s.input[kSlScalePenTop] = -((h - 1) / 2);
  s.input[kSlScalePenBottom] = h / 2;
  s.input[kSlScaleEmHeight] = em_;
  s.input[kSlScaleTopZone] = ascent_ + baseline_;
  s.input[kSlScaleMaxTop] = baseline_ - maxDescent_;
  s.input[kSlScaleBaseline] = baseline_;
  s.input[kSlScaleXHeight] = xHeight_;
  s.input[kSlScaleSnapA] = hintParams_[1];
  s.input[kSlScaleSnapB] = hintParams_[2];
  s.input[kSlScaleHangul] = hangul_ ? 1 : 0;
  s.input[kSlScaleBoxLeft] = (128 - hintParams_[0]) / 2;
  s.input[kSlScaleBoxTop] = ascent_ + baseline_;
  s.input[kSlScaleBoxWidth] = hintParams_[0];
  s.input[kSlScaleBoxHeight] = -hintParams_[3];
  zones_.setUp(s);

  // Metrics (pixels).
  const int64_t scale = zones_.transform.yy;  // 16.16 pixels per design unit
  auto units = [&](int64_t designUnits) {
    return static_cast<int32_t>((designUnits * scale + 0x8000) >> 16);
  };
  // The strokes fill [-size, 0]; the baseline lies at the image of the baseline offset.
  const int32_t ascent = roundPixels(-int64_t{zones_.baselineZone});
  metrics_[kSlMetricPixelSize] = size_;
  metrics_[kSlMetricAscent] = ascent;
  metrics_[kSlMetricMaxAscent] = ascent + units(maxAscent_ - ascent_);
  // Taken as the remainder, so that ascent and descent add up to the pixel size whatever the
  // rounding of the ascent.
  metrics_[kSlMetricDescent] = size_ - ascent;
  metrics_[kSlMetricMaxDescent] = size_ - ascent + units(maxDescent_ - descent_);
  int32_t position = (size_ + 10) / 12;
  int32_t thickness = position - 1 < 1 ? 1 : position - 1;
  // CJK and Hangul faces put the underline at the descent when that lies further down, and
  // otherwise one pixel closer. The thickness was fixed before this and does not follow.
  if (cjk || hangul_) position = metrics_[kSlMetricDescent] > position ? position : position - 1;
  metrics_[kSlMetricUnderlinePosition] = position;
  metrics_[kSlMetricUnderlineThickness] = thickness;
  const bool fixedPitch = (description_.style & kSlStyleFixedPitch) != 0 ||
                          (instance.renderFlags & kSlRenderFixedPitch) != 0;
  const int64_t unit = advanceUnit() == 0 ? kSlFixedOne : advanceUnit();
  if (fixedPitch) {
    const int32_t fixedUnits = fixed_ != 0 ? fixed_ : em_;
    // Rounded to the nearest pixel: 53 units of an em of 105 at size 20 give (1060 + 52) / 105 =
    // 10.
    int32_t advance = static_cast<int32_t>((int64_t{fixedUnits} * size_ + em_ / 2) / em_);
    metrics_[kSlMetricSpaceAdvance] = static_cast<int32_t>((advance * unit + 0x8000) >> 16);
  } else {
    metrics_[kSlMetricSpaceAdvance] = units(spaceUnits_);
  }
  metrics_[kSlMetricMaxAdvance] = widest_ != 0 ? size_ : (size_ * 3 + 2) / 4;
  metrics_[kSlMetricAverageAdvance] = (size_ + 1) / 2;
  int32_t em = size_, extra = 0;
  // Only the extra leading is used here; the em size it returns is dropped.
  mapSize(size_, &em, &extra);
  setLeading(extra, 0, true);
  return kSlOk;
}

// Builds the character's hint list for the current size: the two counts, then a triple (a, b,
// strength) for each pair, then a couple (a, strength) for each single. The list is empty if the
// character has no hints or their strengths round to 0.
SlResult SlSff4Face::hintTable(int32_t codePoint, SlArrayOf<uint16_t>* out) {
  out->clear();
  const int64_t position = lookupHint(codePoint);
  if (position < 0) return kSlOk;
  if (position >= reader_.size() || reader_.seek(static_cast<int32_t>(position)) != kSlOk) {
    return kSlErrFontSection;
  }
  SlResult rc;
  const int32_t groups = static_cast<int32_t>(reader_.readU8(&rc));
  if (rc != kSlOk) return rc;
  SlArrayOf<uint16_t> pairs(0), singles(0);
  // A weight is in 1/128 of the pixel size. At 24 pixels the value is 12288, so weight 10 gives
  // (122880 + 32768) >> 16 = 2, and weight 2 gives 0.
  const int64_t value = pixelSizeY() / 128;
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t p = static_cast<int32_t>(reader_.readU8(&rc));
    if (rc != kSlOk) return rc;
    const int32_t s = static_cast<int32_t>(reader_.readU8(&rc));
    if (rc != kSlOk) return rc;
    const int32_t start = reader_.position();
    // The weight is stored after the items, so it is read first and the reader then goes back to
    // `start`. That way a group without effect is passed over without reading its items.
    if (reader_.skip(4 * p + 2 * s) != kSlOk) return kSlErrFontSection;
    const int32_t weight = static_cast<int8_t>(reader_.readU8(&rc));
    if (rc != kSlOk) return rc;
    const int32_t end = reader_.position();
    const int64_t strength = (weight * value + 0x8000) >> 16;
    if (strength == 0) continue;
    reader_.seek(start);
    for (int32_t i = 0; i < p + s; ++i) {
      const uint16_t a = static_cast<uint16_t>(reader_.readU16(&rc));
      uint16_t b = 0;
      if (i < p) b = static_cast<uint16_t>(reader_.readU16(&rc));
      if (rc != kSlOk) return rc;
      SlArrayOf<uint16_t>& list = i < p ? pairs : singles;
      const int32_t stride = i < p ? 3 : 2;
      // Sorted by a (insertion keeps the order of equal values).
      int32_t at = list.count();
      while (at > 0 && list[at - stride] > a) at -= stride;
      // Singles insert just the first two words, so their second word has to be the strength. A
      // negative strength is stored as its 16-bit two's complement.
      const uint16_t item[3] = {a, i < p ? b : static_cast<uint16_t>(strength),
                                static_cast<uint16_t>(strength)};
      if (list.insert(item, at, stride) != kSlOk) return kSlErrNoMemory;
    }
    reader_.seek(end);
  }
  const int32_t pairCount = pairs.count() / 3, singleCount = singles.count() / 2;
  if (pairCount + singleCount == 0) return kSlOk;
  const uint16_t head[2] = {static_cast<uint16_t>(pairCount), static_cast<uint16_t>(singleCount)};
  if (out->insert(head, 0, 2) != kSlOk || out->insert(pairs.items(), 2, pairs.count()) != kSlOk ||
      out->insert(singles.items(), out->count(), singles.count()) != kSlOk) {
    return kSlErrNoMemory;
  }
  return kSlOk;
}

// Produces what the renderer needs for one character. The outline is a view taken from scratch_
// and the hints point into hintScratch_, so the result has to be used before the next call on this
// face.
SlResult SlSff4Face::prepareGlyph(int32_t codePoint, SlSff4Glyph* glyph) {
  const int32_t cls = widthClass(codePoint);
  CacheEntry* entry = nullptr;
  SlResult rc = composeCached(codePoint, &entry);
  if (rc != kSlOk) return rc;
  // Fitting moves points in place, so it works on a copy and the cached outline stays unfitted for
  // the next use.
  rc = scratch_.copyFrom(entry->outline);
  if (rc != kSlOk) return rc;
  const bool hangulSyllable = codePoint >= 0xAC00 && codePoint <= 0xD7AF;
  masks_.clear();
  for (int32_t i = 0; i < scratch_.contourFlags.count(); ++i) {
    uint8_t& f = scratch_.contourFlags[i];
    // The mask must be taken before the flags are cleared for Hangul syllables, or the mark would
    // be lost.
    if (masks_.push((f & kSlContourMarked) != 0 ? 1 : 0) != kSlOk) return kSlErrNoMemory;
    if (hangulSyllable) f = 0;
  }

  SlSff4Cell& cell = glyph->cell;
  cell = SlSff4Cell();
  cell.widthClass = cls;
  cell.alignment = alignmentOf(codePoint);
  cell.inset = zones_.insetX >> 6;
  cell.keepNarrow =
      (codePoint >= 0xFF61 && codePoint <= 0xFF65) || (codePoint >= 0xFF9E && codePoint <= 0xFF9F);
  const bool fixedPitch = (description_.style & kSlStyleFixedPitch) != 0 ||
                          (description_.instance.renderFlags & kSlRenderFixedPitch) != 0;
  const int32_t emAdvance = static_cast<int32_t>((int64_t{pixelSizeX()} + 0x8000) >> 16);
  if (fixedPitch) {
    const int32_t fixedUnits = fixed_ != 0 ? fixed_ : em_;
    cell.fixedAdvance = true;
    // A fixed pitch overrides the width class for the advance, with the same rounding as the space
    // advance.
    cell.advance = static_cast<int32_t>((int64_t{fixedUnits} * emAdvance + em_ / 2) / em_);
  } else if (cls == 2) {
    cell.advance = emAdvance;
  } else if (cls == 1) {
    cell.advance = emAdvance / 2;
  }

  SlGlyphOutline view = scratch_.view();
  SlGlyphFitRecord record;
  record.code = codePoint;
  record.flags = fittingWord(codePoint, cls);
  record.left = 0;
  // The advance is in pixels and the fitting works in 26.6. For a proportional character the real
  // advance is not known until its ink has been fitted.
  record.rightLimit = cell.advance * 64;
  record.contourMasks = masks_.items();
  record.maskCount = masks_.count();
  SlFitBox box;
  // Characters built from groups are snapped group by group and skip the general fitting, so `box`
  // is not filled on this path.
  if (scratch_.groupEnds.count() > 0) {
    slSnapGroups(&view, scratch_.groupEnds.items(), scratch_.groupEnds.count());
  } else {
    slFitGlyphOutline(&view, zones_, record, &box);
  }
  // Fitted coordinates are pixel corners; an odd pen strokes through pixel centres, so that a
  // one-pixel stroke on a whole-pixel line covers one row or column exactly.
  const int32_t shiftX = ((penX_ >> 16) & 1) != 0 ? 32 : 0;
  const int32_t shiftY = ((penY_ >> 16) & 1) != 0 ? -32 : 0;
  for (int32_t i = 0; i < view.pointCount; ++i) {
    view.points[i].x += shiftX;
    view.points[i].y += shiftY;
  }
  // The fitted box of the points as they are now.
  if (view.pointCount > 0) {
    // Measured again because the pen shift moved the points and the group path gave no box.
    // `bottom` takes the smallest y and `top` the largest.
    box = {view.points[0].x, view.points[0].y, view.points[0].x, view.points[0].y};
    for (int32_t i = 1; i < view.pointCount; ++i) {
      const SlPoint& p = view.points[i];
      if (p.x < box.left) box.left = p.x;
      if (p.x > box.right) box.right = p.x;
      if (p.y < box.bottom) box.bottom = p.y;
      if (p.y > box.top) box.top = p.y;
    }
  } else {
    box = SlFitBox();
  }
  if (cls == 0 && !fixedPitch) {
    // A proportional character: its ink and a pixel of spacing on each side.
    const int32_t w = penX_ >> 16;
    // With a right edge of 480, a left edge of 32 and a pen of 1, this is 8 + 0 + 1 + 1 = 10
    // pixels. Ink that starts more than a pixel in already has its left spacing and gets no extra
    // one.
    cell.advance = roundPixels(box.right) + w / 2 + 1 + (box.left > 64 ? 0 : 1);
    // A character without points, such as a space, has no ink to measure and takes the scaled
    // space width.
    if (view.pointCount == 0) {
      cell.advance =
          static_cast<int32_t>((int64_t{spaceUnits_} * zones_.transform.xx + 0x8000) >> 16);
    }
  }

  glyph->code = codePoint;
  glyph->outline = view;
  glyph->box = box;
  glyph->penWidth = penX_ >> 16;
  glyph->penHeight = penY_ >> 16;
  glyph->renderMode = mode_;
  glyph->hangulMode = hangulSyllable;
  glyph->baseline = zones_.baselineZone;
  glyph->widenX = widenX_;
  glyph->widenY = widenY_;
  glyph->advanceUnit = advanceUnit();
  glyph->hints = nullptr;
  glyph->hintWords = glyph->hintPairs = glyph->hintSingles = 0;
  // The cached position serves just to skip characters without hints; hintTable() looks it up
  // again.
  if (entry->hint >= 0) {
    rc = hintTable(codePoint, &hintScratch_);
    if (rc != kSlOk) return rc;
    if (hintScratch_.count() > 0) {
      glyph->hints = hintScratch_.items();
      glyph->hintWords = hintScratch_.count();
      glyph->hintPairs = hintScratch_[0];
      glyph->hintSingles = hintScratch_[1];
    }
  }
  return kSlOk;
}

// Preparation comes first, so a missing character or damaged data is reported as such even when no
// renderer is set.
SlGlyphImage* SlSff4Face::renderGlyph(SlResult* error, SlTextEngine* engine, int32_t codePoint,
                                      uint32_t flags) {
  SlSff4Glyph glyph;
  *error = prepareGlyph(codePoint, &glyph);
  if (*error != kSlOk) return nullptr;
  if (renderer_ == nullptr) {
    *error = kSlErrUnsupported;
    return nullptr;
  }
  return renderer_->render(error, this, glyph);
}

// ---- reading and the provider -------------------------------------------------------------------

SlSff4Face* readSff4Face(SlResult* error, SlTextEngine* engine, const SlDataReader& reader) {
  SlSff4Face* face = new SlSff4Face(engine, reader);
  if (face == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = face->load();
  if (*error != kSlOk) {
    // A face that failed to load is partly filled and is destroyed here; the caller gets null and
    // the error from load().
    delete face;
    return nullptr;
  }
  return face;
}

namespace {

// Opens streams as one-face font files and gives each face the provider's renderer. It holds the
// renderer as a plain pointer and does not delete it, so the renderer must outlive the faces that
// use it.
class SlSff4Provider : public SlFontProvider {
 public:
  explicit SlSff4Provider(SlSff4Renderer* renderer) : renderer_(renderer) {}
  SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) override {
    SlDataReader reader(stream);
    SlSff4Face* face = readSff4Face(error, engine, reader);
    if (face == nullptr) return nullptr;
    // Without this, renderGlyph() answers kSlErrUnsupported.
    face->setRenderer(renderer_);
    SlFontFile* file = new SlFontFile();
    // Until addFace() succeeds the face is still treated as owned here, so both objects are
    // deleted; deleting a null file does nothing.
    if (file == nullptr || file->addFace(face) != kSlOk) {
      delete file;
      delete face;
      *error = kSlErrNoMemory;
      return nullptr;
    }
    *error = kSlOk;
    return file;
  }

 private:
  SlSff4Renderer* renderer_;
};

}  // namespace

SlFontProvider* slCreateSff4Provider(SlResult* error, SlSff4Renderer* renderer) {
  SlSff4Provider* provider = new SlSff4Provider(renderer);
  *error = provider == nullptr ? kSlErrNoMemory : kSlOk;
  return provider;
}
