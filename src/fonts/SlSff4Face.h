// The sff4 stroke-font face: its reader (header, section directory, names, metrics, the banked
// character map, components, hint map, group, gate, hinted-stroke and fitting-class sections),
// the composition of a character from its components into centre-line contours, the component
// cache, the per-instance pens, zones and metrics, and the width classes and cell placement.
//
// The face composes, fits and measures; drawing the strokes into a glyph image is the job of an
// SlSff4Renderer, which the raster area implements (see SlSff4Renderer.h there), so that this
// area needs no bitmaps. The coordinates are settled in docs/font-formats.md.
//
// A face belongs to its font file; the file owns the stream. The face's reader keeps its current
// chunk pinned until purge(). No locks: one engine thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlFontFace.h"
#include "src/fonts/SlGlyphFitting.h"

// Storage of a composed character; view() lends it to the fitting.
class SlSff4Outline {
 public:
  SlSff4Outline() : points(0), tags(0), ends(0), contourFlags(0), groupEnds(0) {}
  void clear() {
    points.clear();
    tags.clear();
    ends.clear();
    contourFlags.clear();
    groupEnds.clear();
  }
  SlResult copyFrom(const SlSff4Outline& other);
  SlGlyphOutline view() const {
    SlGlyphOutline v;
    v.points = points.items();
    v.tags = tags.items();
    v.pointCount = points.count();
    v.contourEnds = ends.items();
    v.contourFlags = contourFlags.items();
    v.contourCount = ends.count();
    return v;
  }

  SlArrayOf<SlPoint> points;
  SlArrayOf<uint8_t> tags;
  SlArrayOf<int32_t> ends;
  SlArrayOf<uint8_t> contourFlags;
  SlArrayOf<int32_t> groupEnds;  // last point index of each group (rendering only)
};

// What the cell placement needs of a glyph (see slSff4PlaceInCell).
struct SlSff4Cell {
  int32_t widthClass = 0;  // 0 proportional, 1 narrow, 2 wide
  int32_t alignment = 0;   // 0 keep, 1 left, 2 centre, 3 right
  bool fixedAdvance = false;
  bool keepNarrow = false;  // narrow characters that are not moved
  int32_t advance = 0;      // pixels: the advance the class asks for
  int32_t inset = 0;        // pixels
};

// Left edge (pixels) of a glyph `width` pixels wide whose own left edge is `left`, in `cell`.
int32_t slSff4PlaceInCell(const SlSff4Cell& cell, int32_t left, int32_t width);

// One glyph ready to draw: the fitted outline (26.6, y upwards, the em's top at y = 0), how to
// stroke it and where it sits.
struct SlSff4Glyph {
  int32_t code = 0;
  SlGlyphOutline outline;
  SlFitBox box;          // fitted box (26.6)
  int32_t penWidth = 1;  // pixels
  int32_t penHeight = 1;
  int32_t renderMode = 1;   // 2: 8-bit, 4: 4-bit, else 1-bit
  bool hangulMode = false;  // Hangul syllables: stroked in the Hangul pen mode, no contour flags
  int32_t baseline = 0;     // y of the baseline (26.6)
  int32_t widenX = 0;       // pixels to widen the finished bitmap by
  int32_t widenY = 0;
  SlSff4Cell cell;
  SlFixed advanceUnit = kSlFixedOne;
  const uint16_t* hints = nullptr;  // hint table (u16 words), or null
  int32_t hintWords = 0;
  int32_t hintPairs = 0;
  int32_t hintSingles = 0;
};

class SlSff4Face;

// Draws a glyph of a stroke face into a glyph image.
class SlSff4Renderer {
 public:
  virtual ~SlSff4Renderer() = default;
  virtual SlGlyphImage* render(SlResult* error, SlSff4Face* face, const SlSff4Glyph& glyph) = 0;
};

class SlSff4Face : public SlFontFace {
 public:
  static constexpr uint32_t kTag = 0x73666634;
  static constexpr int32_t kCacheBuckets = 128;

  SlSff4Face(SlTextEngine* engine, const SlDataReader& reader);
  ~SlSff4Face() override;

  SlResult prepareInstance(SlTextEngine* engine) override;
  SlGlyphImage* renderGlyph(SlResult* error, SlTextEngine* engine, int32_t codePoint,
                            uint32_t flags) override;
  int32_t hasGlyph(int32_t codePoint) override { return lookupRecord(codePoint) >= 0 ? 1 : 0; }
  void purge() override;
  void releaseCaches() override;
  void mapSize(int32_t size, int32_t* emSize, int32_t* extra) override;
  void metrics(SlFaceMetrics* out) override;

  // Position of the character's record, or -1.
  int64_t lookupRecord(int32_t codePoint);
  // Position of the character's hint record, or -1.
  int64_t lookupHint(int32_t codePoint);

  // The character's contours in 16.16 design units, as composed for rendering (`rendering`:
  // group components start groups) at the instance's pixel size. 3 when the font lacks it.
  SlResult composeDesign(int32_t codePoint, bool rendering, SlSff4Outline* out);
  // Composes, transforms (26.6, see the file comment) and fits a glyph; `glyph` points into the
  // face's scratch storage until the next call.
  SlResult prepareGlyph(int32_t codePoint, SlSff4Glyph* glyph);
  // The hint table of a character for the instance (u16 words: pair count, single count, pairs
  // {a, b, strength} sorted by a, singles {a, strength} sorted by a); empty when it has none.
  SlResult hintTable(int32_t codePoint, SlArrayOf<uint16_t>* out);

  // Width class (0, 1, 2) of a code point under the face's settings.
  int32_t widthClass(int32_t codePoint) const;

  void setRenderer(SlSff4Renderer* renderer) { renderer_ = renderer; }

  // Loading (readSff4Face).
  SlResult load();

  // Read-only views for tests and tools.
  int32_t emHeight() const { return em_; }
  int32_t gridSize() const { return grid_; }
  int32_t ascent() const { return ascent_; }
  int32_t descent() const { return descent_; }
  int32_t maxAscent() const { return maxAscent_; }
  int32_t maxDescent() const { return maxDescent_; }
  int32_t baselineOffset() const { return baseline_; }
  int32_t xHeight() const { return xHeight_; }
  int32_t spaceUnits() const { return spaceUnits_; }
  int32_t hintParameter(int32_t i) const { return hintParams_[i]; }
  int32_t penWidthPixels() const { return penX_ >> 16; }
  int32_t penHeightPixels() const { return penY_ >> 16; }
  int32_t renderMode() const { return mode_; }
  const SlGlyphZones& zones() const { return zones_; }
  bool gateOpen() const { return gate_; }
  int32_t firstCode() const { return firstCode_; }
  int32_t endCode() const { return endCode_; }

 private:
  struct Range {
    int32_t first;
    int32_t end;
    int32_t count;
    int32_t bitmap;   // position of the presence bitmap
    int32_t offsets;  // position of the offset table (character map) or hint offsets
  };
  struct CacheEntry {
    int32_t code = -1;
    int32_t hint = -1;
    SlSff4Outline outline;
  };

  SlResult loadNames(int32_t offset);
  SlResult loadMetrics(int32_t offset, int32_t length);
  SlResult loadMap(int32_t offset);
  SlResult loadHints(int32_t offset);
  SlResult loadOverrides(int32_t offset);
  SlResult readPair(int32_t offset, int32_t* a, int32_t* b);
  // Reads a component's (or an inline list's) contours at the reader's position.
  SlResult readContours(SlSff4Outline* out, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                        bool hinted, bool gate);
  // Composes into the cache entry of the code point (transformed, 26.6).
  SlResult composeCached(int32_t codePoint, CacheEntry** entry);
  uint32_t fittingWord(int32_t codePoint, int32_t widthClass) const;
  int32_t measureAdvance(int32_t codePoint);  // pixels, from the ink of a character
  SlResult measureXHeight();

  SlDataReader reader_;
  SlSff4Renderer* renderer_ = nullptr;
  int64_t section3_ = 0, section4_ = 0, section5_ = 0;
  int32_t section5Count_ = 0;  // component offset table entries
  // Section 1.
  int32_t em_ = 105, grid_ = 128, ascent_ = 82, descent_ = 23, maxAscent_ = 82, maxDescent_ = 23;
  int32_t fixed_ = 0, baseline_ = 26, xHeight_ = 0, spaceUnits_ = 0;
  int32_t hintParams_[4] = {116, 16, 12, 100};
  int32_t boldThreshold_ = 22, penFactor_ = 0, widest_ = 0;
  // Section 2.
  SlArrayOf<Range> ranges_;
  SlArrayOf<int32_t> banks_;
  // Section 6.
  SlArrayOf<Range> hintRanges_;
  int64_t hintOffsets_ = 0, hintData_ = 0;
  // Sections 7, 8, 9, 11.
  int32_t groupFirst_ = 0, groupEnd_ = 0;
  int32_t marker_ = -1, gateMin_ = 0, gateMax_ = 0;
  bool hasGate_ = false;
  int32_t hintedFirst_ = 0, hintedEnd_ = 0;
  struct Override {
    int32_t first, end;
    uint32_t value;
  };
  SlArrayOf<Override> overrides_;
  // Instance.
  int32_t size_ = 0;  // vertical pixel size
  int32_t mode_ = 1;
  SlFixed penX_ = kSlFixedOne, penY_ = kSlFixedOne;
  int32_t widenX_ = 0, widenY_ = 0;
  bool hangul_ = false;
  bool ambiguous_ = false;
  bool gate_ = true;
  bool measuring_ = false;
  SlGlyphZones zones_;
  CacheEntry* cache_ = nullptr;  // kCacheBuckets entries, made on first use
  SlSff4Outline scratch_;
  SlSff4Outline work_;
  SlArrayOf<uint8_t> masks_;
  SlArrayOf<uint16_t> hintScratch_;
};

// Reads an sff4 face over the reader's stream; null with the error (0x52450000: not sff4).
SlSff4Face* readSff4Face(SlResult* error, SlTextEngine* engine, const SlDataReader& reader);

// The sff4 provider. `renderer` (not owned, may be null: glyphs then give 4) draws its glyphs.
SlFontProvider* slCreateSff4Provider(SlResult* error, SlSff4Renderer* renderer);
