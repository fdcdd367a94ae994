// The cbtf file as data (see SlCbtfFont.h and docs/font-formats.md).
#include "src/fonts/SlCbtfFont.h"

#include <algorithm>

namespace {

// Reads a bitmap font whose glyphs are stored once per strike, that is, per size. load checks the
// header, then the directory, and fills the tables the queries depend on, so it must succeed
// first. glyphIndex turns a code point into a glyph number, locateGlyph finds that glyph's record
// in a strike, and readPixels copies the bytes the record points to. The queries that read the
// file share one reader and seek before reading, so they do not depend on where an earlier call
// left it.
constexpr int32_t kHeaderBytes = 7;    // glyph record header
constexpr int32_t kExtendedBytes = 3;  // real left bearing and kerning offset
constexpr int32_t kNoBitmap = 1;       // offset-table value of a glyph missing in a strike
constexpr int32_t kBankSpan = 65536;
constexpr int32_t kMaxFamilyUnits = 32;
// The top byte holds transparency rather than opacity, so 0xff there means invisible.
constexpr uint32_t kTransparent = 0xff000000u;

bool validDepth(int32_t bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace

SlCbtfFont::SlCbtfFont(SlStream* stream)
    : reader_(stream), size_(stream->size()), strikes_(4), thresholds_(4), ranges_(8) {
  for (int32_t& s : section_) s = -1;
  for (uint32_t& c : palette_) c = kTransparent;
}

void SlCbtfFont::dropChunk() { reader_ = SlDataReader(reader_); }

SlResult SlCbtfFont::load() {
  SlResult e;
  if (reader_.seek(0) != kSlOk) return kSlErrNotThisFormat;
  const uint32_t tag = reader_.readU32(&e);
  if (e != kSlOk || tag != kSlCbtfTag) return kSlErrNotThisFormat;
  const uint32_t headerSize = reader_.readU16(&e);
  if (e != kSlOk) return kSlErrNotThisFormat;
  const uint32_t version = reader_.readU16(&e);
  if (e != kSlOk || version != 2) return kSlErrNotThisFormat;
  // From here on the file is known to have this format, so later failures no longer answer
  // kSlErrNotThisFormat.
  if (reader_.seek(static_cast<int32_t>(headerSize)) != kSlOk) return kSlErrFontSection;
  SlResult rc = loadDirectory();
  if (rc == kSlOk) rc = loadNames();
  // Must precede loadStrikes, which checks the length of the offset table against glyphCount_.
  if (rc == kSlOk) rc = loadStyle();
  if (rc == kSlOk) rc = loadStrikes();
  if (rc == kSlOk) rc = loadCharacterMap();
  if (rc == kSlOk) rc = loadPalette();
  return rc;
}

SlResult SlCbtfFont::loadDirectory() {
  SlResult e;
  const int32_t count = static_cast<int32_t>(reader_.readU16(&e));
  if (e != kSlOk) return kSlErrFontSection;
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t index = reader_.readU16(&e);
    if (e != kSlOk) return kSlErrFontSection;
    const uint32_t offset = reader_.readU32(&e);
    if (e != kSlOk) return kSlErrFontSection;
    // Unknown section numbers are skipped; a number listed twice keeps its last offset.
    if (index >= kSlCbtfSectionCount) continue;
    if (offset >= static_cast<uint64_t>(size_)) return kSlErrFontSection;
    section_[index] = static_cast<int32_t>(offset);
  }
  // Sections 0 to 5 are required; the palette in 6 and the kerning in 7 may be absent.
  for (int32_t i = 0; i <= 5; ++i) {
    if (section_[i] < 0) {
      dropChunk();
      return kSlErrFontSection;
    }
  }
  return kSlOk;
}

SlResult SlCbtfFont::loadNames() {
  SlResult e;
  if (reader_.seek(section_[0]) != kSlOk) return kSlErrFontSection;
  const uint32_t records = reader_.readU16(&e);
  if (e != kSlOk || records == 0) return kSlErrFontSection;
  reader_.readU16(&e);  // name id
  if (e != kSlOk) return kSlErrFontSection;
  int32_t length = static_cast<int32_t>(reader_.readU16(&e));
  if (e != kSlOk) return kSlErrFontSection;
  const int64_t text = static_cast<int64_t>(section_[0]) + reader_.readU16(&e);
  if (e != kSlOk) return kSlErrFontSection;
  // Cut before the bounds check, so a longer name only needs its first 32 units inside the file.
  if (length > kMaxFamilyUnits) length = kMaxFamilyUnits;
  if (!inside(text, 2 * static_cast<int64_t>(length))) return kSlErrFontSection;
  reader_.seek(static_cast<int32_t>(text));
  for (int32_t i = 0; i < length; ++i) {
    family_[i] = static_cast<uint16_t>(reader_.readU16(&e));
    if (e != kSlOk) return kSlErrFontSection;
  }
  familyLength_ = length;
  return kSlOk;
}

SlResult SlCbtfFont::loadStyle() {
  if (reader_.seek(section_[1]) != kSlOk) return kSlErrFontSection;
  uint8_t bytes[5];
  if (reader_.read(5, bytes) != kSlOk) return kSlErrFontSection;
  style_ = bytes[0] | 0x4000u;
  if (bytes[1] & 1) style_ |= 0x100;
  if (bytes[1] & 2) style_ |= 0x200;
  bitsPerPixel_ = bytes[2];
  glyphCount_ = (bytes[3] << 8) | bytes[4];
  return validDepth(bitsPerPixel_) ? kSlOk : kSlErrFontSection;
}

SlResult SlCbtfFont::loadStrikes() {
  SlResult e;
  if (reader_.seek(section_[2]) != kSlOk) return kSlErrFontSection;
  const int32_t recordSize = static_cast<int32_t>(reader_.readU16(&e));
  if (e != kSlOk || recordSize < kSlCbtfStrikeBytes) return kSlErrFontSection;
  const int32_t count = static_cast<int32_t>(reader_.readU8(&e));
  if (e != kSlOk || count == 0) return kSlErrFontSection;
  if (!inside(reader_.position(), static_cast<int64_t>(recordSize) * count))
    return kSlErrFontSection;
  if (strikes_.reserve(count) != kSlOk) return kSlErrNoMemory;
  for (int32_t i = 0; i < count; ++i) {
    SlCbtfStrike s;
    if (reader_.read(kSlCbtfStrikeBytes, s.metric) != kSlOk) return kSlErrFontSection;
    // Records may be longer than the fields known here; the surplus is skipped so that the next
    // read starts on a record boundary.
    if (reader_.skip(recordSize - kSlCbtfStrikeBytes) != kSlOk) return kSlErrFontSection;
    if (strikes_.push(s) != kSlOk) return kSlErrNoMemory;
  }
  // The offset table holds one entry per strike and glyph.
  if (!inside(section_[3], 2 * static_cast<int64_t>(count) * glyphCount_)) return kSlErrFontSection;
  return kSlOk;
}

SlResult SlCbtfFont::loadCharacterMap() {
  SlResult e;
  if (reader_.seek(section_[4]) != kSlOk) return kSlErrFontSection;
  const int32_t banks = static_cast<int32_t>(reader_.readU8(&e));
  if (e != kSlOk) return kSlErrFontSection;
  const int32_t count = static_cast<int32_t>(reader_.readU16(&e));
  if (e != kSlOk) return kSlErrFontSection;
  if (thresholds_.reserve(banks) != kSlOk || ranges_.reserve(count) != kSlOk) return kSlErrNoMemory;
  for (int32_t i = 0; i < banks; ++i) {
    const uint16_t t = static_cast<uint16_t>(reader_.readU16(&e));
    if (e != kSlOk) return kSlErrFontSection;
    thresholds_.push(t);
  }
  int64_t glyphs = 0;
  firstCode_ = 0x10000;
  endCode_ = 0;
  for (int32_t i = 0; i < count; ++i) {
    Range r;
    r.first = static_cast<int32_t>(reader_.readU16(&e));
    if (e != kSlOk) return kSlErrFontSection;
    r.end = static_cast<int32_t>(reader_.readU16(&e));
    if (e != kSlOk) return kSlErrFontSection;
    r.glyphCount = static_cast<int32_t>(reader_.readU16(&e));
    if (e != kSlOk || r.end < r.first) return kSlErrFontSection;
    r.bitmapPosition = reader_.position();
    // Glyphs are numbered through the ranges in file order: after a first range of 26 glyphs the
    // next starts at 26. The sum has 64 bits because 65535 ranges of 65535 glyphs exceed an
    // int32_t; a capped value is later refused by glyphIndex.
    r.firstGlyph = static_cast<int32_t>(glyphs > INT32_MAX ? INT32_MAX : glyphs);
    glyphs += r.glyphCount;
    // One bit per code point, rounded up to bytes: 26 codes take 4. Only the position is kept, and
    // rank reads the bits on demand.
    if (reader_.skip((r.end - r.first + 7) / 8) != kSlOk) return kSlErrFontSection;
    // Touching ranges still count as sorted; an overlap or a step back sends glyphIndex to the
    // linear search.
    if (i > 0 && r.first < ranges_[i - 1].end) rangesSorted_ = false;
    if (r.first < firstCode_) firstCode_ = r.first;
    if (r.end > endCode_) endCode_ = r.end;
    ranges_.push(r);
  }
  if (count == 0) firstCode_ = 0;
  return kSlOk;
}

SlResult SlCbtfFont::loadPalette() {
  if (section_[6] < 0) return kSlOk;
  SlResult e;
  if (reader_.seek(section_[6]) != kSlOk) return kSlErrFontSection;
  const uint32_t entryBits = reader_.readU8(&e);
  if (e != kSlOk) return kSlErrFontSection;
  if (entryBits != 32) return kSlErrUnsupported;
  // The count is stored less one, so a byte of 255 means 256 entries. Palette entries beyond the
  // count stay transparent.
  const int32_t count = static_cast<int32_t>(reader_.readU8(&e)) + 1;
  if (e != kSlOk || !inside(reader_.position(), 4 * static_cast<int64_t>(count)))
    return kSlErrFontSection;
  for (int32_t i = 0; i < count; ++i) {
    // An opaque 0xff102030 is stored as 0x00102030.
    const uint32_t argb = reader_.readU32(&e);
    if (e != kSlOk) return kSlErrFontSection;
    // Straight alpha in the file; the library keeps the transparency in the top byte.
    palette_[i] = ((255u - (argb >> 24)) << 24) | (argb & 0x00ffffffu);
  }
  hasPalette_ = true;
  return kSlOk;
}

// Counts the set bits before `bit`, taking the highest bit of a byte first, and answers -1 when
// the bit itself is clear or cannot be read.
int32_t SlCbtfFont::rank(int32_t position, int32_t bit) {
  const int32_t bytes = bit >> 3;
  if (reader_.seek(position) != kSlOk) return -1;
  SlResult e;
  const uint8_t* p = reader_.peek(bytes + 1);
  // peek needs the bytes in one piece; asking for the chunk at this position gives it a second try
  // before the slow path.
  if (p == nullptr && reader_.chunkAt(&e, position) != nullptr) p = reader_.peek(bytes + 1);
  int32_t before = 0;
  uint32_t last;
  if (p != nullptr) {
    int32_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
      const uint32_t w = (uint32_t{p[i]} << 24) | (uint32_t{p[i + 1]} << 16) |
                         (uint32_t{p[i + 2]} << 8) | p[i + 3];
      before += __builtin_popcount(w);
    }
    for (; i < bytes; ++i) before += __builtin_popcount(p[i]);
    last = p[bytes];
  } else {
    // The bitmap crosses a chunk boundary: byte by byte.
    for (int32_t i = 0; i < bytes; ++i) {
      before += __builtin_popcount(reader_.readU8(&e));
      if (e != kSlOk) return -1;
    }
    last = reader_.readU8(&e);
    if (e != kSlOk) return -1;
  }
  const int32_t shift = 7 - (bit & 7);
  if (((last >> shift) & 1) == 0) return -1;
  // Take bit 10 of the bytes F0 A0: the first byte counts 4, the shift is 5, the tested bit is
  // set, and A0 >> 6 leaves one more set bit, so the rank is 5.
  return before + __builtin_popcount(last >> (shift + 1));
}

int32_t SlCbtfFont::glyphIndex(int32_t codePoint) {
  const int32_t n = ranges_.count();
  const Range* found = nullptr;
  if (rangesSorted_) {
    int32_t low = 0, high = n;
    while (low < high) {
      const int32_t mid = (low + high) >> 1;
      // Looks for the first range that ends beyond the code point; with sorted ranges no other one
      // can contain it.
      if (ranges_[mid].end <= codePoint)
        low = mid + 1;
      else
        high = mid;
    }
    if (low < n && ranges_[low].first <= codePoint) found = &ranges_[low];
  } else {
    for (int32_t i = 0; i < n && found == nullptr; ++i) {
      if (ranges_[i].first <= codePoint && codePoint < ranges_[i].end) found = &ranges_[i];
    }
  }
  if (found == nullptr) return -1;
  const int32_t r = rank(found->bitmapPosition, codePoint - found->first);
  // More set bits than declared glyphs would run into the numbers of the next range, so the
  // surplus counts as missing.
  if (r < 0 || r >= found->glyphCount) return -1;
  const int64_t index = static_cast<int64_t>(found->firstGlyph) + r;
  return index < glyphCount_ ? static_cast<int32_t>(index) : -1;
}

SlResult SlCbtfFont::locateGlyph(int32_t strike, int32_t glyph, SlCbtfGlyphRecord* record) {
  if (strike < 0 || strike >= strikes_.count() || glyph < 0 || glyph >= glyphCount_)
    return kSlErrNotFound;
  const int32_t t = strike * glyphCount_ + glyph;  // below 255 x 65535
  SlResult e;
  // The table is flat, strike after strike: strike 2 and glyph 5 of a 200-glyph font give t 405,
  // at byte 810 of the section.
  if (reader_.seek(section_[3] + 2 * t) != kSlOk) return kSlErrNotFound;
  const int32_t value = static_cast<int32_t>(reader_.readU16(&e));
  if (e != kSlOk) return e;
  if (value == kNoBitmap) return kSlErrNotFound;
  // Offsets have only 16 bits, so each threshold passed adds 65536. With thresholds 300 and 700, t
  // 405 lands in bank 1. The search stops at the first threshold above t, so they must ascend.
  int32_t bank = 0;
  while (bank < thresholds_.count() && thresholds_[bank] <= t) ++bank;
  const int64_t at = static_cast<int64_t>(section_[5]) + value + int64_t{kBankSpan} * bank;
  if (!inside(at, kHeaderBytes)) return kSlErrNotFound;
  reader_.seek(static_cast<int32_t>(at));
  uint8_t local[kHeaderBytes];
  const uint8_t* h = reader_.peek(kHeaderBytes);
  if (h == nullptr) {
    const SlResult rc = reader_.read(kHeaderBytes, local);
    if (rc != kSlOk) return rc;
    h = local;
  } else {
    // Puts the position behind the header, as the copying branch does, because the extension or
    // the pixels are read from there.
    reader_.skip(kHeaderBytes);
  }
  record->left = static_cast<int8_t>(h[0]);
  record->top = static_cast<int8_t>(h[1]);
  record->advance = static_cast<int8_t>(h[2]);
  record->width = h[3];
  record->height = h[4];
  record->packedLength = (h[5] << 8) | h[6];
  record->kerningOffset = -1;
  // With a kerning section a left bearing of -128 is an escape: three more bytes hold the real
  // bearing and the kerning offset. Without one it is an ordinary bearing.
  if (record->left == -128 && hasKerning()) {
    uint8_t more[kExtendedBytes];
    const SlResult rc = reader_.read(kExtendedBytes, more);
    if (rc == kSlErrPositionRange) return kSlErrNotFound;
    if (rc != kSlOk) return rc;
    record->left = static_cast<int8_t>(more[0]);
    record->kerningOffset = (more[1] << 8) | more[2];
  }
  // Width and height are bytes, so the plain size stays below 2^18.
  const int32_t rowBytes = (bitsPerPixel_ * record->width + 7) / 8;
  // A packed length of zero means plain rows padded to bytes: 5 pixels of 4 bits take 3 bytes, so
  // 10 rows take 30.
  record->dataLength = record->packedLength != 0 ? record->packedLength : rowBytes * record->height;
  record->dataPosition = reader_.position();
  if (!inside(record->dataPosition, record->dataLength)) return kSlErrNotFound;
  return kSlOk;
}

// Copies the stored bytes unchanged, packed or plain; `out` must have room for dataLength bytes.
SlResult SlCbtfFont::readPixels(const SlCbtfGlyphRecord& record, uint8_t* out) {
  if (reader_.seek(record.dataPosition) != kSlOk) return kSlErrNotFound;
  const SlResult rc = reader_.read(record.dataLength, out);
  return rc == kSlErrPositionRange ? kSlErrNotFound : rc;
}

int32_t SlCbtfFont::nearestStrike(int32_t pixels) const {
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < strikes_.count(); ++i) {
    const int32_t size = strikes_[i].metric[kSlCbtfSize];
    const int64_t d = size > pixels ? int64_t{size} - pixels : int64_t{pixels} - size;
    // Strict, so a tie keeps the earlier strike: for 14 pixels, sizes 10, 12 and 16 give 12.
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
    // Relies on ascending sizes: once one exceeds the request, later ones are no nearer.
    if (size > pixels) break;
  }
  return best;
}

int32_t SlCbtfFont::kerning(int32_t kerningOffset, int32_t following) {
  if (!hasKerning() || kerningOffset < 0) return 0;
  SlResult e;
  // Capped at the file size so that the narrowing cannot overflow.
  if (reader_.seek(static_cast<int32_t>(
          std::min<int64_t>(int64_t{section_[7]} + kerningOffset, size_))) != kSlOk)
    return 0;
  const int32_t classes = static_cast<int32_t>(reader_.readU8(&e));
  if (e != kSlOk) return 0;
  for (int32_t c = 0; c < classes; ++c) {
    const int32_t ranges = static_cast<int32_t>(reader_.readU8(&e));
    if (e != kSlOk) return 0;
    const int32_t singles = static_cast<int32_t>(reader_.readU8(&e));
    if (e != kSlOk) return 0;
    // A match does not end the loops below, because the remaining entries must be read to reach
    // the adjustment byte behind them.
    bool match = false;
    for (int32_t i = 0; i < ranges; ++i) {
      const int32_t first = static_cast<int32_t>(reader_.readU16(&e));
      if (e != kSlOk) return 0;
      const int32_t end = static_cast<int32_t>(reader_.readU16(&e));
      if (e != kSlOk) return 0;
      if (first <= following && following < end) match = true;
    }
    for (int32_t i = 0; i < singles; ++i) {
      const int32_t g = static_cast<int32_t>(reader_.readU16(&e));
      if (e != kSlOk) return 0;
      if (g == following) match = true;
    }
    // A signed byte, so 0xfe means -2. The first matching class decides, and a read error anywhere
    // on the way gives 0.
    const int32_t adjustment = static_cast<int8_t>(reader_.readU8(&e));
    if (e != kSlOk) return 0;
    if (match) return adjustment;
  }
  return 0;
}
