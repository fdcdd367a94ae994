// The label placement context: a software context whose target is an occupancy map, a 32-bit
// bitmap (format 1087) in which every cell covered by a placed label holds a non-zero value.
// Text is placed (at a point, or along a path such as a street) only where every glyph mask
// falls on free cells; the cells used are then marked so that later labels avoid them.
//
// A placement runs the layout twice at most: a dry run in which each glyph mask reaching
// drawMask is tested and recorded instead of drawn, then a commit that draws the recorded masks
// (or lays the text out again when there were more than the records hold). A failed placement
// writes nothing.
//
// The map belongs to the caller (clearing it to 0 frees every place); the context never owns it.
// The text comes through an SlLabelText the caller owns. One thread at a time, as every context.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlSegmentWalker.h"
#include "src/text/SlUtf16String.h"

class SlFont;
class SlGlyphCache;
class SlTextRunObserver;
struct SlTextLayoutOptions;

// Where a label's text goes: along `path` (flattened, in map pixels) from `offset` pixels on,
// read backwards when `reverse` is set; without a path at `origin` (the text's start on its
// baseline).
struct SlLabelPlacement {
  const SlContourSource* path = nullptr;
  double offset = 0;
  uint8_t reverse = 0;
  SlPoint origin = {0, 0};
};

// A stretch of a path over free cells: from `start` to `end` pixels along the path.
struct SlLabelStretch {
  double start;
  double end;
};

// A label's text (its font, characters and length) as the placement lays it out.
class SlLabelText {
 public:
  // Lays the text out as `options` and `placement` say and draws every glyph mask through
  // `context`'s drawMask, ending at the first error a drawing call returns (answered).
  virtual SlResult draw(SlDrawingContext* context, const SlTextLayoutOptions& options,
                        const SlLabelPlacement& placement) = 0;
  // The text's advance and its line height in pixels, laid out without a context.
  virtual SlResult measure(const SlTextLayoutOptions& options, double* advance, double* height) = 0;

 protected:
  ~SlLabelText() = default;
};

// A label's text through the text layout. `font` and `text` stay the caller's; `path` (or null)
// is the 26.6 path the layout follows for path placements: the line the placement's contour
// source describes, flattened.
class SlLabelFontText : public SlLabelText {
 public:
  SlLabelFontText(SlFont* font, const SlUtf16StringView& text, const SlPath* path)
      : font_(font), text_(text), path_(path) {}
  SlResult draw(SlDrawingContext* context, const SlTextLayoutOptions& options,
                const SlLabelPlacement& placement) override;
  // The advance of a layout without a context; the height from the font's ascent and descent.
  SlResult measure(const SlTextLayoutOptions& options, double* advance, double* height) override;
  // Told about every cluster the drawing passes lay out (null: none); the caller keeps it.
  void setObserver(SlTextRunObserver* observer) { observer_ = observer; }

 private:
  SlFont* font_;
  SlUtf16StringView text_;
  const SlPath* path_;
  SlTextRunObserver* observer_ = nullptr;
};

class SlLabelContext : public SlBitmapContext {
 public:
  static constexpr SlResult kNoPlace = 0x52450018;
  static constexpr SlResult kBackwards = 0x52450019;
  static constexpr SlResult kPathTooShort = 0x5245001a;
  static constexpr SlResult kNoTarget = 6;
  static constexpr int32_t kRecords = 48;
  static constexpr uint32_t kDefaultValue = 0x10000;

  // Placement modes.
  static constexpr int32_t kAtPoint = 256;
  static constexpr int32_t kFromPathEnd = 257;
  static constexpr int32_t kAlongPath = 258;
  static constexpr int32_t kSearchPath = 259;
  // Alignments of placeAtPoint (any other value ends the text at the point).
  static constexpr int32_t kAlignStart = 512;
  static constexpr int32_t kAlignCentre = 513;

  // `cache` (or null) is marked busy during each dry run, so that the glyphs the run looked at
  // stay until the commit.
  SlLabelContext(SlEngineRaster* engine, SlGlyphCache* cache);
  ~SlLabelContext() override;

  int32_t backend() override { return 8; }
  // While recording: records the mask and answers isFree; otherwise draws it.
  SlResult drawMask(const SlBitmap& bitmap, SlPoint point) override;
  // The map is taken at once by setTarget; nothing is left to sync later.
  void sync() override {}
  // While recording: the rectangle is tested (as a mask would be), and the commit then lays the
  // text out again to draw it, since the records hold masks only.
  SlResult fillRect(const SlRect& rect, bool useMain) override;

  // Format 1087 or none (else 4); takes effect at once.
  SlResult setTarget(SlBitmap* map);
  SlBitmap* map() { return targetBitmap(); }

  // 0 when every cell under a non-zero pixel of `mask` at `point` is 0, else kNoPlace. A mask
  // that leaves the map is cut to it with `clip`, and is refused without; no map: kNoPlace.
  SlResult isFree(const SlBitmap& mask, SlPoint point, bool clip);
  // The rectangle cut to the map: kNoPlace when a cell in it is taken (nothing written),
  // otherwise every cell takes the label value. No map: kNoPlace.
  SlResult reserveRect(const SlRect& rect);

  // Places `text` (`width`: its advance in pixels) with `value` as the cells' new content.
  // Modes: kAtPoint (no path), kFromPathEnd, kAlongPath (turned round when the text would read
  // backwards); others give 4. `placement` may be updated (offset and reverse flag of a path
  // placement).
  SlResult placeText(SlLabelText* text, double width, const SlTextLayoutOptions& options,
                     SlLabelPlacement* placement, uint32_t value, int32_t mode);
  // kSearchPath centres the text in the first free stretch of `path` that takes it; other
  // modes go to placeText with `placement`'s offset scaled by `transform` (null: unscaled).
  SlResult placeOnPath(SlLabelText* text, const SlTextLayoutOptions& options,
                       const SlContourSource& path, const SlMatrixD* transform, uint32_t value,
                       bool clip, int32_t mode, SlLabelPlacement* placement);
  // Places the text's start (kAlignStart), centre (kAlignCentre) or end (others) at `point`.
  SlResult placeAtPoint(SlLabelText* text, const SlTextLayoutOptions& options, SlPointD point,
                        uint32_t value, int32_t alignment);
  // Appends to `out` the stretches of at least `minimum` pixels along which `path` runs over
  // free cells (cells outside the map are taken). 6 without a map, 4 for a map that is not a
  // 32-bit one, 1 when memory fails.
  SlResult freeStretches(const SlContourSource& path, SlArrayOf<SlLabelStretch>* out,
                         double minimum);

  // The start of placeAtPoint's text on its baseline for a text of `advance` pixels.
  static SlPoint alignedOrigin(SlPointD point, double advance, int32_t alignment);

  bool clipFlag() const { return clip_ != 0; }
  void setClipFlag(bool clip) { clip_ = clip ? 1 : 0; }
  uint32_t labelValue() const { return labelValue_; }
  void setLabelValue(uint32_t value) { labelValue_ = value; }
  bool recording() const { return recording_ != 0; }
  // Masks the last dry run saw (at most kRecords kept) and whether there were more.
  int32_t recordCount() const { return recordCount_; }
  bool recordsOverflowed() const { return overflow_ != 0; }

 private:
  struct Record {
    SlBitmap* mask;  // a copy: the layout may hand masks that do not outlive the call
    SlPoint point;
  };

  SlResult record(const SlBitmap& mask, SlPoint point);
  void clearRecords();
  SlResult dryRun(SlLabelText* text, const SlTextLayoutOptions& options,
                  const SlLabelPlacement& placement);
  SlResult commit(SlLabelText* text, const SlTextLayoutOptions& options,
                  const SlLabelPlacement& placement, uint32_t value);

  SlGlyphCache* cache_;
  uint8_t recording_ = 0;
  uint8_t clip_ = 0;
  uint8_t overflow_ = 0;
  // The first failure a recorded mask met: the dry run fails with it even when the layout
  // goes on drawing.
  SlResult recordFailure_ = kSlOk;
  Record* records_ = nullptr;  // kRecords entries, allocated on first use
  int32_t recordCount_ = 0;
  uint32_t labelValue_ = kDefaultValue;
};
