// The library's own readers of sfnt data that FreeType's public interface does not hand out: the
// table directory (also inside a collection), the 'cmap' subtables of formats 4 and 12 read from
// the font stream, the left glyphs of 'kern' pairs and the records of the 'name' table.
//
// Font data is untrusted: every offset, count and length is checked against its table (and the
// stream) in 64 bits before it is read; damage gives 0x52450006, never a read outside. A cmap
// reader reads through the data reader it is given, which must outlive it. No locks: these
// belong to one face, used by the engine's caller only.
#pragma once

#include <cstdint>

#include "src/base/sl_error.h"
#include "src/fonts/SlDataReader.h"

constexpr uint32_t slSfntTag(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint8_t>(d);
}

// The file offset and length of table `tag` of face `faceIndex` (a plain sfnt has face 0 only):
// 3 when the face has no such table, 0x52450006 when the directory or the table lies outside
// the data.
SlResult slSfntFindTable(SlDataReader* reader, int32_t faceIndex, uint32_t tag, uint32_t* offset,
                         uint32_t* length);

// Cmap subtable flags.
enum : uint32_t {
  kSlCmapUnsorted = 1,
  kSlCmapOverlapping = 2,
  kSlCmapFormat12 = 4,
};

// The file offset of the `nth` (from 0) subtable of the 'cmap' table at [tableOffset,
// tableOffset + tableLength) with this platform, encoding and format: 3 when there is none.
SlResult slSfntFindCmapSubtable(SlDataReader* reader, uint32_t tableOffset, uint32_t tableLength,
                                int32_t platform, int32_t encoding, int32_t format, int32_t nth,
                                uint32_t* subtableOffset);

// A format 4 or 12 subtable read on demand. Lookups follow FreeType's: format 4 by binary search
// over the segments, linear in file order when their ends are unsorted, and for overlapping
// segments the last segment holding the code that maps it to a glyph; format 12 by binary search
// over the groups.
class SlSfntCmap {
 public:
  SlSfntCmap() = default;
  ~SlSfntCmap();
  SlSfntCmap(const SlSfntCmap&) = delete;
  SlSfntCmap& operator=(const SlSfntCmap&) = delete;

  // Checks the subtable at `offset`, which must lie inside the 'cmap' table ending at `limit`;
  // the glyph indexes it gives are below `glyphCount`. 4 for another format, 0x52450006 for a
  // damaged header or array.
  SlResult bind(SlDataReader* reader, uint32_t offset, uint32_t limit, uint32_t glyphCount);
  // The glyph of `code`, 0 when none (or on a read error).
  uint32_t lookup(uint32_t code) const;
  // The smallest mapped code above *code (stored there) and its glyph; 0 (and *code 0) when there
  // is none.
  uint32_t next(uint32_t* code) const;
  int32_t format() const { return (flags_ & kSlCmapFormat12) ? 12 : 4; }
  uint32_t flags() const { return flags_; }
  bool bound() const { return reader_ != nullptr; }
  // The largest subtable the next bind copies into memory (a larger one is read through the
  // stream); 0 keeps every subtable in the stream.
  void setCopyLimit(uint32_t bytes) { copyLimit_ = bytes; }
  bool copied() const { return copy_ != nullptr; }

 private:
  uint32_t u16(uint32_t position) const;
  uint32_t u32(uint32_t position) const;
  // Format 4: the glyph of `code` in segment `segment` (which holds it), before the glyph-count
  // check.
  uint32_t segmentGlyph(uint32_t segment, uint32_t code) const;
  uint32_t segmentStart(uint32_t segment) const { return u16(starts_ + 2 * segment); }
  uint32_t segmentEnd(uint32_t segment) const { return u16(ends_ + 2 * segment); }
  uint32_t lookup4(uint32_t code) const;
  uint32_t lookup12(uint32_t code) const;
  void buildIndex();
  // Copies the subtable from `start` to its end into memory when it is at most copyLimit_ bytes,
  // so that lookups stop paying for the stream's page switches; without memory (or on a read
  // error) lookups keep reading through the stream.
  void copyIn(uint32_t start);
  // `length` bytes at `position` inside the subtable when they lie in one chunk, else null.
  const uint8_t* span(uint32_t position, uint32_t length) const;
  // The part [*low, *high) of the segments or groups where a search for `code` may end.
  void narrow(uint32_t code, uint32_t* low, uint32_t* high) const;
  uint32_t firstCode(uint32_t element) const {
    return (flags_ & kSlCmapFormat12) ? u32(ends_ + 12 * element) : segmentStart(element);
  }
  uint32_t checked(uint32_t glyph) const { return glyph < glyphCount_ ? glyph : 0; }

  SlDataReader* reader_ = nullptr;
  uint32_t flags_ = 0;
  uint32_t count_ = 0;  // segments or groups
  uint32_t ends_ = 0;   // file offsets of the arrays (format 12: of the groups)
  uint32_t starts_ = 0;
  uint32_t deltas_ = 0;
  uint32_t offsets_ = 0;
  uint32_t limit_ = 0;  // end of the subtable as far as it lies inside the 'cmap' table
  uint32_t glyphCount_ = 0;
  // The first code of every kIndexStep-th segment or group, so that a search reads the file
  // only inside one block of the subtable; null for short or unsorted subtables.
  static constexpr uint32_t kIndexStep = 32;
  uint32_t* index_ = nullptr;
  uint32_t indexCount_ = 0;
  // The bytes [copyStart_, limit_) of the subtable, or null. Every format 4 subtable fits (its
  // length is 16 bits); a larger format 12 subtable stays in the stream.
  uint32_t copyLimit_ = 65536;
  uint8_t* copy_ = nullptr;
  uint32_t copyStart_ = 0;
  // Codes looked up lately and their glyphs, direct-mapped by the code's low bits: running text
  // asks for the same few codes again and again (drawing, kerning, shaping). Only codes that map
  // to a glyph are kept, so a read error is never remembered, and the table is made at the first
  // such code (a face that maps nothing asked of it, as in a fallback search, pays nothing).
  // Dropped by every bind; null when there was no memory for it.
  struct Recent {
    uint32_t code;
    uint32_t glyph;  // 0: the slot is empty
  };
  static constexpr uint32_t kRecentSlots = 128;
  mutable Recent* recent_ = nullptr;
  mutable bool recentTried_ = false;
};

// Marks in `leftGlyphs` (a bit per glyph, most significant bit first, `glyphCount` bits) every
// glyph that is the left glyph of a pair in a horizontal format 0 subtable of the 'kern' table
// `data`. Subtables that do not fit are skipped; 0x52450006 when the header does not fit.
SlResult slSfntKernLeftGlyphs(const uint8_t* data, uint32_t length, uint8_t* leftGlyphs,
                              uint32_t glyphCount);

// The first record of the 'name' table `data` with this name id from platform 0 or 2, or from
// platform 1 with encoding 0 and language 0: its platform and the bytes of its text (inside the
// table). 3 when there is none, 0x52450006 when the header does not fit.
SlResult slSfntFindName(const uint8_t* data, uint32_t length, int32_t nameId, int32_t* platform,
                        const uint8_t** text, uint32_t* textLength);

// Mac OS Roman to Unicode.
uint16_t slMacRomanToUnicode(uint8_t byte);
