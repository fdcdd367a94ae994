// The cbtf bitmap-font file as data: its directory, names, style, strikes, character map, glyph
// offset table, palette and kerning classes (the layout is in docs/font-formats.md). The face
// that turns glyph records into glyph images sits in the raster area (SlCbtfFace), which owns
// one of these.
//
// Font files are untrusted: load() checks every section it keeps against the stream, and each
// glyph record, its pixel data and its kerning record are checked when they are read. Offsets
// are summed in 64 bits. Damage found by load() is 0x52450006; damage of one glyph makes that
// glyph missing (3). The object reads through one SlDataReader over a stream it does not own;
// the reader's current chunk stays pinned until dropChunk(). No locks: one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/base/sl_error.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlStream.h"

constexpr uint32_t kSlCbtfTag = 0x63627466;  // 'cbtf'
constexpr int32_t kSlCbtfSectionCount = 8;
constexpr int32_t kSlCbtfPaletteSize = 256;

// The metric bytes of a strike, in file order.
enum : int32_t {
  kSlCbtfSize = 0,
  kSlCbtfAscent,
  kSlCbtfMaxAscent,
  kSlCbtfDescent,
  kSlCbtfMaxDescent,
  kSlCbtfUnderlinePosition,
  kSlCbtfUnderlineThickness,
  kSlCbtfLeading,
  kSlCbtfLeadingBelow,
  kSlCbtfSpaceAdvance,
  kSlCbtfMaxAdvance,
  kSlCbtfStrikeBytes,
};

struct SlCbtfStrike {
  uint8_t metric[kSlCbtfStrikeBytes];
};

// A glyph record as located and checked: where its pixel data lies and how long it is.
struct SlCbtfGlyphRecord {
  int32_t left;
  int32_t top;
  int32_t advance;
  int32_t width;
  int32_t height;
  int32_t packedLength;  // 0 for plain rows
  int32_t dataPosition;
  int32_t dataLength;
  int32_t kerningOffset;  // from section 7, or -1
};

class SlCbtfFont {
 public:
  // `stream` outlives the object.
  explicit SlCbtfFont(SlStream* stream);
  SlCbtfFont(const SlCbtfFont&) = delete;
  SlCbtfFont& operator=(const SlCbtfFont&) = delete;

  // Reads and checks the header, the directory and the sections a face keeps: 0x52450000 when
  // the data is not cbtf, 0x52450006 for damage, 4 for a palette entry size other than 32, 1
  // when memory runs out.
  SlResult load();

  // The glyph index of a code point, or -1 (also for an index the strikes cannot hold).
  int32_t glyphIndex(int32_t codePoint);
  // The record of glyph `glyph` in strike `strike`: 3 when the strike has none or the record is
  // damaged; stream errors pass through.
  SlResult locateGlyph(int32_t strike, int32_t glyph, SlCbtfGlyphRecord* record);
  // Copies a located record's pixel data (dataLength bytes).
  SlResult readPixels(const SlCbtfGlyphRecord& record, uint8_t* out);
  // The strike nearest to `pixels`: the earlier of two equally near, and the scan stops after
  // the first strike larger than `pixels`.
  int32_t nearestStrike(int32_t pixels) const;
  // The kerning adjustment in pixels of the glyph whose record starts at `kerningOffset` when
  // glyph `following` comes after it; 0 when no class holds it or the record is damaged.
  int32_t kerning(int32_t kerningOffset, int32_t following);
  // Lets go of the reader's current chunk.
  void dropChunk();

  const uint16_t* familyUnits() const { return family_; }
  int32_t familyLength() const { return familyLength_; }
  uint32_t styleWord() const { return style_; }
  int32_t bitsPerPixel() const { return bitsPerPixel_; }
  int32_t glyphCount() const { return glyphCount_; }
  int32_t strikeCount() const { return strikes_.count(); }
  const SlCbtfStrike& strike(int32_t i) const { return strikes_[i]; }
  int32_t firstCode() const { return firstCode_; }
  int32_t endCode() const { return endCode_; }
  bool hasPalette() const { return hasPalette_; }
  // 256 colours in the library's form; the entries past the stored ones are transparent.
  const uint32_t* palette() const { return palette_; }
  bool hasKerning() const { return section_[7] >= 0; }

 private:
  struct Range {
    int32_t first;
    int32_t end;
    int32_t bitmapPosition;
    int32_t firstGlyph;
    int32_t glyphCount;
  };

  SlResult loadDirectory();
  SlResult loadNames();
  SlResult loadStyle();
  SlResult loadStrikes();
  SlResult loadCharacterMap();
  SlResult loadPalette();
  bool inside(int64_t position, int64_t length) const {
    return position >= 0 && length >= 0 && position + length <= size_;
  }
  // The number of set bits before bit `bit` of the bitmap at `position`, or -1 when it is clear.
  int32_t rank(int32_t position, int32_t bit);

  SlDataReader reader_;
  int64_t size_;
  int32_t section_[kSlCbtfSectionCount];
  uint16_t family_[32] = {};
  int32_t familyLength_ = 0;
  uint32_t style_ = 0;
  int32_t bitsPerPixel_ = 1;
  int32_t glyphCount_ = 0;
  SlArrayOf<SlCbtfStrike> strikes_;
  SlArrayOf<uint16_t> thresholds_;
  SlArrayOf<Range> ranges_;
  bool rangesSorted_ = true;
  int32_t firstCode_ = 0;
  int32_t endCode_ = 0;
  bool hasPalette_ = false;
  uint32_t palette_[kSlCbtfPaletteSize];
};
