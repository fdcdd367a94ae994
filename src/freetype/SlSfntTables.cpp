// The library's own sfnt readers (see the header). Offsets are file offsets of the font stream;
// every sum is formed in 64 bits and compared with the table or stream end before a read.
#include "src/freetype/SlSfntTables.h"

#include <cstring>

#include "src/base/SlMemory.h"

namespace {

// Locates tables and subtables in an sfnt stream, turns character codes into glyph indexes, and
// scans kern and name tables already held in memory. The two find functions yield file offsets
// that suit SlSfntCmap::bind, which has to succeed before a lookup can give a glyph. Binding
// records where the arrays lie, may copy them into memory, and samples every 32nd first code. A
// lookup tries the recent-code slots, narrows to one sampled block, then searches there in place
// or value by value. Stream reads move the reader's position, so each lookup read seeks first.
constexpr uint32_t kTtcTag = slSfntTag('t', 't', 'c', 'f');

// Subtracting after the first test keeps the check from wrapping even for huge values: fits(10, 4,
// 12) fails because 4 exceeds 12 - 10. An empty range ending exactly at the limit fits.
inline bool fits(uint64_t offset, uint64_t length, uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

// Bytes are combined one at a time, so `p` needs no alignment. There is no bounds check here:
// callers prove the range first.
inline uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }
inline uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

SlResult slSfntFindTable(SlDataReader* reader, int32_t faceIndex, uint32_t tag, uint32_t* offset,
                         uint32_t* length) {
  const uint64_t size = static_cast<uint64_t>(reader->size());
  SlResult e = kSlOk;
  if (faceIndex < 0 || size < 12 || reader->seek(0) != kSlOk) return kSlErrFontSection;
  uint64_t directory = 0;
  // A collection starts with its own header and a list of directory offsets, while a plain sfnt
  // starts with the directory itself, so `directory` stays 0 for the latter.
  if (reader->readU32(&e) == kTtcTag) {
    reader->readU32(&e);  // version
    const uint32_t faces = reader->readU32(&e);
    if (e != kSlOk || static_cast<uint32_t>(faceIndex) >= faces ||
        !fits(12 + 4 * static_cast<uint64_t>(faceIndex), 4, size))
      return kSlErrFontSection;
    // The directory offsets start at byte 12, four bytes each, so face 2 is read from byte 20. The
    // range check before it also keeps this 32-bit sum from overflowing.
    reader->seek(12 + 4 * faceIndex);
    directory = reader->readU32(&e);
  } else if (faceIndex != 0) {
    return kSlErrFontSection;
  }
  // The fixed part of a directory takes 12 bytes: a 4-byte version, the table count, and three
  // search hints that are not used here.
  if (e != kSlOk || !fits(directory, 12, size)) return kSlErrFontSection;
  reader->seek(static_cast<int32_t>(directory + 4));
  const uint32_t tables = reader->readU16(&e);
  if (e != kSlOk || !fits(directory + 12, 16 * uint64_t{tables}, size)) return kSlErrFontSection;
  reader->seek(static_cast<int32_t>(directory + 12));
  // Records are 16 bytes and are read in sequence, so all four fields must be consumed even when
  // the tag does not match. The first record with the tag decides.
  for (uint32_t i = 0; i < tables; ++i) {
    const uint32_t recordTag = reader->readU32(&e);
    reader->readU32(&e);  // checksum
    const uint32_t start = reader->readU32(&e);
    const uint32_t bytes = reader->readU32(&e);
    if (e != kSlOk) return kSlErrFontSection;
    if (recordTag != tag) continue;
    // Only the wanted table's range is checked; a bad range in another record does not stop the
    // search.
    if (!fits(start, bytes, size)) return kSlErrFontSection;
    *offset = start;
    *length = bytes;
    return kSlOk;
  }
  return kSlErrNotFound;
}

SlResult slSfntFindCmapSubtable(SlDataReader* reader, uint32_t tableOffset, uint32_t tableLength,
                                int32_t platform, int32_t encoding, int32_t format, int32_t nth,
                                uint32_t* subtableOffset) {
  const uint64_t size = static_cast<uint64_t>(reader->size());
  if (!fits(tableOffset, tableLength, size) || tableLength < 4) return kSlErrFontSection;
  SlResult e = kSlOk;
  reader->seek(static_cast<int32_t>(tableOffset + 2));
  const uint32_t records = reader->readU16(&e);
  // The cmap header takes 4 bytes and each record 8, so 3 records need a table of at least 28
  // bytes.
  if (e != kSlOk || !fits(4, 8 * uint64_t{records}, tableLength)) return kSlErrFontSection;
  for (uint32_t i = 0; i < records; ++i) {
    // Reading a subtable's format below moves the reader away from the record list, so each round
    // has to seek again.
    reader->seek(static_cast<int32_t>(tableOffset + 4 + 8 * i));
    const int32_t p = static_cast<int32_t>(reader->readU16(&e));
    const int32_t c = static_cast<int32_t>(reader->readU16(&e));
    const uint32_t at = reader->readU32(&e);
    if (e != kSlOk) return kSlErrFontSection;
    // Subtable offsets count from the start of the cmap table. A record pointing outside it is
    // passed over rather than failing the whole search.
    if (p != platform || c != encoding || !fits(at, 2, tableLength)) continue;
    reader->seek(static_cast<int32_t>(tableOffset + at));
    const int32_t f = static_cast<int32_t>(reader->readU16(&e));
    if (e != kSlOk) return kSlErrFontSection;
    if (f != format) continue;
    // Only records that match platform, encoding and format count down, so nth = 1 gives the
    // second full match. A negative `nth` ends in not found.
    if (nth-- == 0) {
      *subtableOffset = tableOffset + at;
      return kSlOk;
    }
  }
  return kSlErrNotFound;
}

uint32_t SlSfntCmap::u16(uint32_t position) const {
  SlResult e;
  // Positions outside the subtable read as 0 rather than as an error, so callers need no error
  // path of their own. The same test keeps reads from `copy_` within it, because the copy ends at
  // `limit_`.
  if (static_cast<uint64_t>(position) + 2 > limit_) return 0;
  if (copy_ != nullptr && position >= copyStart_) return be16(copy_ + (position - copyStart_));
  if (reader_->seek(static_cast<int32_t>(position)) != kSlOk) return 0;
  const uint32_t v = reader_->readU16(&e);
  return e == kSlOk ? v : 0;
}

uint32_t SlSfntCmap::u32(uint32_t position) const {
  SlResult e;
  if (static_cast<uint64_t>(position) + 4 > limit_) return 0;
  if (copy_ != nullptr && position >= copyStart_) return be32(copy_ + (position - copyStart_));
  if (reader_->seek(static_cast<int32_t>(position)) != kSlOk) return 0;
  const uint32_t v = reader_->readU32(&e);
  return e == kSlOk ? v : 0;
}

// The reader is not freed: it belongs to whoever passed it to bind.
SlSfntCmap::~SlSfntCmap() {
  slFree(recent_);
  slFree(index_);
  slFree(copy_);
}

void SlSfntCmap::copyIn(uint32_t start) {
  // `limit_` and `reader_` must be set before this call. With a copy limit of 0 every nonempty
  // range is refused here.
  if (start > limit_ || limit_ - start > copyLimit_ || limit_ == start) return;
  const uint32_t length = limit_ - start;
  auto* bytes = static_cast<uint8_t*>(slMalloc(length));
  if (bytes == nullptr) return;
  if (reader_->seek(static_cast<int32_t>(start)) != kSlOk ||
      reader_->read(static_cast<int32_t>(length), bytes) != kSlOk) {
    slFree(bytes);
    return;
  }
  // The members are set only after the whole read succeeded, so `copy_` never points at partly
  // filled bytes.
  copy_ = bytes;
  copyStart_ = start;
}

SlResult SlSfntCmap::bind(SlDataReader* reader, uint32_t offset, uint32_t limit,
                          uint32_t glyphCount) {
  // Everything from an earlier bind is dropped before the new data is examined. If this bind then
  // fails on its header or arrays, `reader_` stays null and lookups give 0.
  reader_ = nullptr;
  flags_ = 0;
  slFree(recent_);
  recent_ = nullptr;
  recentTried_ = false;
  slFree(index_);
  index_ = nullptr;
  indexCount_ = 0;
  slFree(copy_);
  copy_ = nullptr;
  if (limit > static_cast<uint32_t>(reader->size()) || !fits(offset, 4, limit))
    return kSlErrFontSection;
  SlResult e = kSlOk;
  reader->seek(static_cast<int32_t>(offset));
  const uint32_t format = reader->readU16(&e);
  if (e != kSlOk) return kSlErrFontSection;
  glyphCount_ = glyphCount;
  if (format == 4) {
    if (!fits(offset, 14, limit)) return kSlErrFontSection;
    const uint32_t length = reader->readU16(&e);
    reader->skip(2);
    const uint32_t segments = reader->readU16(&e) / 2;
    if (e != kSlOk || length < 16) return kSlErrFontSection;
    // A length running past the table is cut at its end, as FreeType does.
    limit_ = fits(offset, length, limit) ? offset + length : limit;
    // The arrays follow a 14-byte header, with a 2-byte pad after the end codes. For 3 segments at
    // offset 100, the ends start at 114, the starts at 122, the deltas at 128 and the range
    // offsets at 134, so the subtable must reach 140.
    count_ = segments;
    ends_ = offset + 14;
    starts_ = ends_ + 2 * segments + 2;
    deltas_ = starts_ + 2 * segments;
    offsets_ = deltas_ + 2 * segments;
    if (!fits(offsets_, 2 * uint64_t{segments}, limit_)) return kSlErrFontSection;
    // The reads made by copyIn, segmentStart and segmentEnd go through `reader_`, so it is set
    // before them, once the arrays are known to fit.
    reader_ = reader;
    copyIn(ends_);
    uint32_t lastStart = 0, lastEnd = 0;
    // Each segment is compared with the one before it. After 10-20, a segment 15-30 counts as
    // overlapping, but 15-18 counts as unsorted because its end falls back. Both flags may be set;
    // lookup4 tests the unsorted one first.
    for (uint32_t i = 0; i < segments; ++i) {
      const uint32_t start = segmentStart(i), end = segmentEnd(i);
      if (i > 0 && start <= lastEnd) {
        if (lastStart > start || lastEnd > end)
          flags_ |= kSlCmapUnsorted;
        else
          flags_ |= kSlCmapOverlapping;
      }
      lastStart = start;
      lastEnd = end;
    }
    // This has to follow the scan, since an unsorted subtable must not get an index.
    buildIndex();
    return kSlOk;
  }
  if (format == 12) {
    if (!fits(offset, 16, limit)) return kSlErrFontSection;
    reader->skip(2);
    const uint32_t length = reader->readU32(&e);
    reader->skip(4);
    const uint32_t groups = reader->readU32(&e);
    // Unlike format 4, a length past the table is refused, not cut. Groups take 12 bytes after a
    // 16-byte header, so 10 groups need a length of 136. This check also keeps later sums such as
    // `ends_ + 12 * i` within 32 bits.
    if (e != kSlOk || !fits(offset, length, limit) || !fits(16, 12 * uint64_t{groups}, length))
      return kSlErrFontSection;
    limit_ = offset + length;
    count_ = groups;
    ends_ = offset + 16;
    // Set before buildIndex, because firstCode uses this flag to choose between 12-byte groups and
    // the segment arrays.
    flags_ = kSlCmapFormat12;
    reader_ = reader;
    copyIn(ends_);
    buildIndex();
    return kSlOk;
  }
  return kSlErrUnsupported;
}

void SlSfntCmap::buildIndex() {
  if (count_ <= kIndexStep || (flags_ & kSlCmapUnsorted)) return;
  // Rounded up so that a short last block gets an entry too: 70 elements make 3 blocks, sampled at
  // 0, 32 and 64.
  const uint32_t blocks = (count_ + kIndexStep - 1) / kIndexStep;
  index_ = static_cast<uint32_t*>(slMalloc(sizeof(uint32_t) * blocks));
  if (index_ == nullptr) return;  // searches then run over the whole subtable
  for (uint32_t b = 0; b < blocks; ++b) index_[b] = firstCode(b * kIndexStep);
  indexCount_ = blocks;
}

void SlSfntCmap::narrow(uint32_t code, uint32_t* low, uint32_t* high) const {
  *low = 0;
  *high = count_;
  if (indexCount_ == 0) return;
  // The last block whose first code is at most `code` (block 0 when there is none), without
  // branches on the data.
  const uint32_t* block = index_;
  // With first codes 10, 100 and 200, code 150 moves to the second entry and then stays, giving
  // elements 32 to 63. If starts and ends never fall, one block is enough even with overlaps: when
  // an earlier segment holds the code, the block's first segment does too.
  uint32_t n = indexCount_;
  while (n > 1) {
    const uint32_t half = n / 2;
    block = block[half] <= code ? block + half : block;
    n -= half;
  }
  *low = static_cast<uint32_t>(block - index_) * kIndexStep;
  *high = *low + kIndexStep < count_ ? *low + kIndexStep : count_;
}

uint32_t SlSfntCmap::segmentGlyph(uint32_t segment, uint32_t code) const {
  const uint32_t start = segmentStart(segment);
  uint32_t delta = u16(deltas_ + 2 * segment);
  uint32_t rangeOffset = u16(offsets_ + 2 * segment);
  const uint32_t at = offsets_ + 2 * segment;
  // A closing 0xFFFF segment whose glyph array lies outside the table maps through idDelta 1
  // (that is, to nothing), as FreeType reads such fonts.
  if (segment + 1 == count_ && start == 0xffff && segmentEnd(segment) == 0xffff &&
      rangeOffset != 0 && static_cast<uint64_t>(at) + rangeOffset + 2 > limit_) {
    delta = 1;
    rangeOffset = 0;
  }
  // The sum wraps at 16 bits, which lets the delta act as a negative number: code 0x41 with delta
  // 0xffe2 gives glyph 0x23.
  if (rangeOffset == 0) return (code + delta) & 0xffff;
  // The range offset counts from the position of its own array entry, not from the subtable. With
  // that entry at 134, an offset of 4 and a code 3 above the start, the glyph is read at 134 + 4 +
  // 6 = 144. The caller must ensure the code is not below the start.
  const uint64_t entry = uint64_t{at} + rangeOffset + 2 * uint64_t{code - start};
  if (entry + 2 > limit_) return 0;
  const uint32_t glyph = u16(static_cast<uint32_t>(entry));
  // A stored 0 means no glyph and must stay 0; adding the delta would turn it into a real glyph
  // index.
  return glyph == 0 ? 0 : (glyph + delta) & 0xffff;
}

uint32_t SlSfntCmap::lookup4(uint32_t code) const {
  // Format 4 holds 16-bit codes only.
  if (code > 0xffff) return 0;
  if (flags_ & kSlCmapUnsorted) {
    // In file order, as FreeType reads them: a segment starting above the code ends the search.
    for (uint32_t i = 0; i < count_; ++i) {
      if (code < segmentStart(i)) return 0;
      if (code > segmentEnd(i)) continue;
      // A range offset of 0xffff marks a segment as unusable, yet a later one may still hold the
      // code, so the search goes on.
      if (u16(offsets_ + 2 * i) == 0xffff) continue;
      return segmentGlyph(i, code);
    }
    return 0;
  }
  uint32_t low, high;
  narrow(code, &low, &high);
  // The block of end codes, searched in place when it lies in one chunk; the segment found is
  // then checked against its start.
  if (!(flags_ & kSlCmapOverlapping)) {
    if (const uint8_t* block = span(ends_ + 2 * low, 2 * (high - low))) {
      const uint32_t base = low;
      // With end codes 20, 40 and 60, code 35 stops at the second. `low` can also finish at the
      // end of the block, which names the next block's first segment or no segment at all; the
      // tests after the loop cover both. The reader is not used between span and the last access
      // to `block`.
      while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (be16(block + 2 * (mid - base)) < code)
          low = mid + 1;
        else
          high = mid;
      }
      // Without overlaps the first segment ending at or above the code is the only candidate.
      if (low >= count_ || code < segmentStart(low) || code > segmentEnd(low)) return 0;
      if (u16(offsets_ + 2 * low) == 0xffff) return 0;
      return segmentGlyph(low, code);
    }
  }
  // Reached for overlapping segments, or when the end codes could not be had as one piece. Here
  // each probe reads its values separately.
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (code < segmentStart(mid)) {
      high = mid;
    } else if (code > segmentEnd(mid)) {
      low = mid + 1;
    } else {
      uint32_t found = mid;
      if (flags_ & kSlCmapOverlapping) {
        // Segments holding the code are neighbours: take the first of them with a usable glyph
        // array, searching back from the one found and then forward.
        uint32_t first = mid;
        while (first > 0 && segmentEnd(first - 1) >= code) --first;
        // The walk back needs to test ends alone, since earlier starts are no higher. Both walks
        // may leave the block chosen by narrow, because neighbours holding the code can lie across
        // its border.
        uint32_t last = mid;
        while (last + 1 < count_ && segmentStart(last + 1) <= code && segmentEnd(last + 1) >= code)
          ++last;
        // One past the last candidate stands for none usable, which the test after the loop turns
        // into 0.
        found = last + 1;
        for (uint32_t i = first; i <= last; ++i) {
          if (u16(offsets_ + 2 * i) != 0xffff) {
            found = i;
            break;
          }
        }
        if (found > last) return 0;
      } else if (u16(offsets_ + 2 * mid) == 0xffff) {
        return 0;
      }
      return segmentGlyph(found, code);
    }
  }
  return 0;
}

const uint8_t* SlSfntCmap::span(uint32_t position, uint32_t length) const {
  if (static_cast<uint64_t>(position) + length > limit_) return nullptr;
  if (copy_ != nullptr && position >= copyStart_) return copy_ + (position - copyStart_);
  if (reader_->seek(static_cast<int32_t>(position)) != kSlOk) return nullptr;
  const uint8_t* p = reader_->peek(static_cast<int32_t>(length));
  // A first null from peek is not final: the chunk at this position is requested and peek is tried
  // once more. Null after that sends the callers to their value-by-value search.
  if (p != nullptr) return p;
  SlResult e;
  if (reader_->chunkAt(&e, static_cast<int32_t>(position)) == nullptr) return nullptr;
  return reader_->peek(static_cast<int32_t>(length));
}

uint32_t SlSfntCmap::lookup12(uint32_t code) const {
  uint32_t low, high;
  narrow(code, &low, &high);
  // Usually the block lies in one chunk of the stream: search its bytes in place.
  if (const uint8_t* block = span(ends_ + 12 * low, 12 * (high - low))) {
    // The first group ending at or above the code (groups are sorted and apart), without
    // branches on the data; it maps the code when it also starts at or below it.
    const uint8_t* g = block;
    uint32_t n = high - low;
    // With group ends 20, 40 and 60, code 35 steps past the first group and then stays at the
    // second. The group left over may never have been compared with the code, so both of its
    // bounds are tested afterwards.
    while (n > 1) {
      const uint32_t half = n / 2;
      g = be32(g + 12 * (half - 1) + 4) < code ? g + 12 * half : g;
      n -= half;
    }
    const uint32_t start = be32(g);
    if (code < start || code > be32(g + 4)) return 0;
    const uint32_t first = be32(g + 8);
    // Keeps the glyph sum from wrapping: a first glyph of 0xfffffff0 with a distance of 0x20 would
    // otherwise come out as 0x10, a plausible but wrong glyph.
    if (first > 0xffffffffu - (code - start)) return 0;
    return first + (code - start);
  }
  // Used when span gave no bytes, with the same rules applied through single reads.
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    const uint32_t at = ends_ + 12 * mid;
    const uint32_t start = u32(at);
    if (code < start) {
      high = mid;
    } else if (code > u32(at + 4)) {
      low = mid + 1;
    } else {
      const uint32_t first = u32(at + 8);
      if (first > 0xffffffffu - (code - start)) return 0;
      return first + (code - start);
    }
  }
  return 0;
}

uint32_t SlSfntCmap::lookup(uint32_t code) const {
  if (reader_ == nullptr) return 0;
  Recent* slot = recent_ != nullptr ? recent_ + code % kRecentSlots : nullptr;
  // The test for a nonzero glyph is what keeps code 0 from matching an empty, zeroed slot. Codes
  // 0x41 and 0xc1 share slot 65, so the full code is compared as well.
  if (slot != nullptr && slot->glyph != 0 && slot->code == code) return slot->glyph;
  // A glyph at or above the glyph count becomes 0 here, before it can be remembered or returned.
  const uint32_t glyph = checked((flags_ & kSlCmapFormat12) ? lookup12(code) : lookup4(code));
  if (glyph == 0) return 0;
  if (slot == nullptr && !recentTried_) {
    // Set before the allocation, so that after a failure later lookups do not try again until the
    // next bind.
    recentTried_ = true;
    recent_ = static_cast<Recent*>(slMalloc(sizeof(Recent) * kRecentSlots));
    if (recent_ != nullptr) {
      std::memset(recent_, 0, sizeof(Recent) * kRecentSlots);
      slot = recent_ + code % kRecentSlots;
    }
  }
  if (slot != nullptr) *slot = {code, glyph};
  return glyph;
}

uint32_t SlSfntCmap::next(uint32_t* code) const {
  // The input is saved before `*code` is cleared, so that every early return leaves 0 there.
  const uint32_t from = *code;
  *code = 0;
  if (reader_ == nullptr || from == 0xffffffffu) return 0;
  // One above the largest 32-bit code, so the first candidate always beats it.
  uint64_t bestCode = uint64_t{1} << 32;
  uint32_t bestGlyph = 0;
  if (flags_ & kSlCmapFormat12) {
    // Glyphs rise through a group: its first mapped code above `from` follows directly.
    for (uint32_t i = 0; i < count_; ++i) {
      const uint32_t at = ends_ + 12 * i;
      const uint32_t start = u32(at), end = u32(at + 4), first = u32(at + 8);
      if (end <= from || start > end || start >= bestCode) continue;
      // Held in 64 bits so that stepping past `from` or past glyph 0 cannot wrap around.
      uint64_t c = start > from ? start : uint64_t{from} + 1;
      uint64_t glyph = uint64_t{first} + (c - start);
      // Glyph 0 means unmapped, so a group starting with it begins one code later: for codes 32 to
      // 126 with first glyph 0, the candidate is 33 with glyph 1.
      if (glyph == 0) {
        ++c;
        ++glyph;
      }
      // If this glyph is already too high, so are the later ones in the group, and the group can
      // be left at once.
      if (c > end || glyph >= glyphCount_ || c >= bestCode) continue;
      // A damaged table may hold groups the search never reaches.
      if (lookup(static_cast<uint32_t>(c)) != glyph) continue;
      bestCode = c;
      bestGlyph = static_cast<uint32_t>(glyph);
    }
  } else {
    // Every segment in any order; a code counts when the lookup maps it, which needs the
    // segment at hand to map it. The work is bounded for damaged tables.
    int64_t budget = int64_t{1} << 20;
    for (uint32_t i = 0; i < count_ && budget > 0; ++i) {
      const uint32_t start = segmentStart(i), end = segmentEnd(i);
      if (end <= from || start > end || start >= bestCode) continue;
      for (uint32_t c = start > from ? start : from + 1; c <= end && c < bestCode; ++c) {
        if (--budget <= 0) break;
        // A cheap test first: the full lookup runs only for codes this segment maps. It is still
        // needed, because another segment may decide the code's glyph.
        if (segmentGlyph(i, c) == 0) continue;
        const uint32_t g = lookup(c);
        // An unsorted lookup may walk every segment and is charged for that; other lookups cost a
        // flat 16. When the budget runs out, the best code found so far is returned.
        budget -= (flags_ & kSlCmapUnsorted) ? count_ : 16;
        if (g != 0) {
          bestCode = c;
          bestGlyph = g;
          // Codes rise within a segment, so its first mapped code is its smallest.
          break;
        }
      }
    }
  }
  if (bestGlyph != 0) *code = static_cast<uint32_t>(bestCode);
  return bestGlyph;
}

SlResult slSfntKernLeftGlyphs(const uint8_t* data, uint32_t length, uint8_t* leftGlyphs,
                              uint32_t glyphCount) {
  if (length < 4 || be16(data) != 0) return kSlErrFontSection;
  const uint32_t tables = be16(data + 2);
  uint64_t at = 4;
  for (uint32_t t = 0; t < tables; ++t) {
    if (!fits(at, 6, length)) break;
    const uint32_t subtableLength = be16(data + at + 2);
    // Clearing bit 3, the override flag, and comparing with 1 accepts 0x0001 and 0x0009, but not
    // vertical, minimum or cross-stream subtables, nor other formats.
    const uint32_t coverage = be16(data + at + 4);
    // A length shorter than the subtable header would leave `at` standing still or inside that
    // header. The scan ends there, and the marks already made are kept.
    if (subtableLength < 6) break;
    // Horizontal pairs of format 0; the length is the header's, but not past the table.
    if ((coverage & ~8u) == 1 && fits(at, 14, length)) {
      const uint64_t pairs = be16(data + at + 6);
      const uint64_t end = fits(at, subtableLength, length) ? at + subtableLength : length;
      // Pairs take 6 bytes each and follow a 14-byte header. The stated pair count is honoured
      // only as far as whole pairs fit before `end`.
      for (uint64_t p = 0; p < pairs && at + 14 + 6 * p + 6 <= end; ++p) {
        const uint32_t left = be16(data + at + 14 + 6 * p);
        // Glyph 10 sets bit 0x20 of byte 1. Bits are only ever added, so the caller has to supply
        // a cleared array of at least (glyphCount + 7) / 8 bytes.
        if (left < glyphCount) leftGlyphs[left >> 3] |= static_cast<uint8_t>(0x80u >> (left & 7));
      }
    }
    at += subtableLength;
  }
  return kSlOk;
}

SlResult slSfntFindName(const uint8_t* data, uint32_t length, int32_t nameId, int32_t* platform,
                        const uint8_t** text, uint32_t* textLength) {
  if (length < 6) return kSlErrFontSection;
  const uint32_t records = be16(data + 2);
  const uint32_t storage = be16(data + 4);
  for (uint32_t i = 0; i < records; ++i) {
    const uint64_t at = 6 + 12 * uint64_t{i};
    // Records are checked as they are reached, so a list cut short does no harm when the wanted
    // name comes earlier.
    if (!fits(at, 12, length)) return kSlErrFontSection;
    const uint8_t* r = data + at;
    const int32_t p = static_cast<int32_t>(be16(r));
    if (static_cast<int32_t>(be16(r + 6)) != nameId) continue;
    if (!(p == 0 || p == 2 || (p == 1 && be16(r + 2) == 0 && be16(r + 4) == 0))) continue;
    const uint32_t bytes = be16(r + 8);
    // Text offsets count from the storage area, whose own offset counts from the start of the
    // table.
    const uint64_t start = uint64_t{storage} + be16(r + 10);
    // A matching record whose text does not fit ends the search with an error; later matches are
    // not tried. On success the text pointer refers into `data`, so it is valid only as long as
    // that buffer.
    if (!fits(start, bytes, length)) return kSlErrFontSection;
    *platform = p;
    *text = data + start;
    *textLength = bytes;
    return kSlOk;
  }
  return kSlErrNotFound;
}

uint16_t slMacRomanToUnicode(uint8_t byte) {
  static const uint16_t kHigh[128] = {
      0x00c4, 0x00c5, 0x00c7, 0x00c9, 0x00d1, 0x00d6, 0x00dc, 0x00e1, 0x00e0, 0x00e2, 0x00e4,
      0x00e3, 0x00e5, 0x00e7, 0x00e9, 0x00e8, 0x00ea, 0x00eb, 0x00ed, 0x00ec, 0x00ee, 0x00ef,
      0x00f1, 0x00f3, 0x00f2, 0x00f4, 0x00f6, 0x00f5, 0x00fa, 0x00f9, 0x00fb, 0x00fc, 0x2020,
      0x00b0, 0x00a2, 0x00a3, 0x00a7, 0x2022, 0x00b6, 0x00df, 0x00ae, 0x00a9, 0x2122, 0x00b4,
      0x00a8, 0x2260, 0x00c6, 0x00d8, 0x221e, 0x00b1, 0x2264, 0x2265, 0x00a5, 0x00b5, 0x2202,
      0x2211, 0x220f, 0x03c0, 0x222b, 0x00aa, 0x00ba, 0x03a9, 0x00e6, 0x00f8, 0x00bf, 0x00a1,
      0x00ac, 0x221a, 0x0192, 0x2248, 0x2206, 0x00ab, 0x00bb, 0x2026, 0x00a0, 0x00c0, 0x00c3,
      0x00d5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201c, 0x201d, 0x2018, 0x2019, 0x00f7, 0x25ca,
      0x00ff, 0x0178, 0x2044, 0x20ac, 0x2039, 0x203a, 0xfb01, 0xfb02, 0x2021, 0x00b7, 0x201a,
      0x201e, 0x2030, 0x00c2, 0x00ca, 0x00c1, 0x00cb, 0x00c8, 0x00cd, 0x00ce, 0x00cf, 0x00cc,
      0x00d3, 0x00d4, 0xf8ff, 0x00d2, 0x00da, 0x00db, 0x00d9, 0x0131, 0x02c6, 0x02dc, 0x00af,
      0x02d8, 0x02d9, 0x02da, 0x00b8, 0x02dd, 0x02db, 0x02c7,
  };
  // Values below 0x80 are the same in both encodings. The table starts at 0x80, so that byte picks
  // entry 0 and 0xff picks entry 127.
  return byte < 0x80 ? byte : kHigh[byte - 0x80];
}
