// Drawing contexts: the targets text, glyph masks, paths and rectangles are drawn into.
//
// SlDrawingContext holds the drawing state (colours, clip, pen, alpha and modes, each with a
// changed bit that makes the next operation sync) and the operations expressed through others:
// rectangles as paths, strokes through the engine's pen, thin-pen hairlines, styled lines.
// SlBitmapContext draws in software into an SlBitmap it does not own.
//
// Colours are in the library's internal form (transparency in the top byte). A context belongs
// to one thread at a time and never owns its target; it uses its engine's pen and rasterisers.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlMatrix.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlMaskBlit.h"
#include "src/raster/SlPath.h"

struct SlGlyphImage;
class SlEngineRaster;

// Changed bits.
enum : uint16_t {
  kSlChangedTarget = 0x1,
  kSlChangedClip = 0x2,
  kSlChangedColour = 0x4,
  kSlChangedEffectColour = 0x8,
  kSlChangedPenMode = 0x10,
  kSlChangedMaskMode = 0x20,
  kSlChangedAlpha = 0x40,
  kSlChangedPenTransform = 0x80,
  kSlChangedAll = 0xff,
};

// A rectangle record: a leading word the operations do not use, then left, top, right, bottom
// (right and bottom exclusive).
struct SlClipRect {
  int32_t lead;
  SlRect rect;
};

// A transform of six doubles (xx, yx, xy, yy, tx, ty) and its identity flag.
struct SlBitmapTransform {
  double m[6];
  bool identity;
};

// Styled lines.
constexpr int32_t kSlLineSolid = 0;
constexpr int32_t kSlLineDashed = 1;
constexpr int32_t kSlLineDotted = 2;
constexpr int32_t kSlLineWavy = 3;

// Path coordinate format of the library's own 26.6 paths.
constexpr int32_t kSlPathFormat26 = 6;

// Contour flags, kept in the leading word of a contour's first point: bit 0 skips the contour in
// hairlines, bit 1 strokes it once more with the pen offset by half its size.
constexpr int32_t kSlContourSkipHairline = 1;
constexpr int32_t kSlContourStrokeOffset = 2;

class SlDrawingContext : public SlObject {
 public:
  explicit SlDrawingContext(SlEngineRaster* engine);
  virtual ~SlDrawingContext() = default;
  SlDrawingContext(const SlDrawingContext&) = delete;
  SlDrawingContext& operator=(const SlDrawingContext&) = delete;

  // 0 for software contexts.
  virtual int32_t backend() = 0;
  virtual SlResult drawMask(const SlBitmap& bitmap, SlPoint point) = 0;
  virtual void sync() = 0;
  // `format`: fractional bits of the path's coordinates (6: the library's 26.6 paths); `offset`
  // (in the path's units, or null) is added first.
  virtual SlResult drawPath(const SlPath& path, int32_t format, bool fill, bool stroke,
                            const SlPoint* offset);
  virtual SlResult fillRect(const SlRect& rect, bool useMain);
  virtual SlResult drawImage(SlGlyphImage* image, double x, double y);
  virtual SlResult fillRectMain(const SlRect& rect) { return fillRect(rect, true); }
  virtual const uint8_t* coverageTable() { return nullptr; }
  virtual SlResult setCoverageTable(const uint8_t* table) { return kSlErrUnsupported; }
  virtual SlBitmap* targetBitmap() { return nullptr; }
  virtual SlResult beginDrawing() { return kSlOk; }
  virtual SlResult endDrawing() { return kSlOk; }
  virtual SlResult drawBitmap(const SlBitmap& bitmap, SlPoint point,
                              const SlBitmapTransform* transform);
  virtual SlResult drawStyledLine(int32_t style, SlPoint from, SlPoint to);

  void setColor(uint32_t colour);
  void setEffectColor(uint32_t colour);
  void setTarget(SlBitmap* bitmap);
  void setClip(const SlClipRect& clip);
  void setPenMode(int32_t mode);
  void setMaskMode(int32_t mode);
  void setAlpha(uint8_t alpha);
  void setPenTransform(const SlMatrix& matrix);
  // The pen transform scaling by (max(w, 0), max(h, 0)) (16.16).
  void setPenSize(SlFixed width, SlFixed height);
  void penSize(SlFixed* width, SlFixed* height) const {
    *width = penWidth_;
    *height = penHeight_;
  }
  // Strokes the two-point path from -> to (coordinates in `format`).
  SlResult drawLine(SlPoint from, SlPoint to, int32_t format);
  // Fills the closed path through the points.
  SlResult fillPolygon(const SlPoint* points, int32_t count, int32_t format);
  // Builds a 256-entry coverage table and hands it to setCoverageTable; 4 for unknown kinds.
  SlResult setCoverageCurve(int32_t kind, SlFixed exponent, int32_t low, int32_t high);
  // The path's bounds grown by `penBox` (the context's pen box when null).
  void strokeBounds(const SlPath& path, SlRect* out, const SlRect* penBox) const;
  // The coverage table setCoverageCurve would build (256 entries); false for unknown kinds.
  static bool buildCoverageCurve(int32_t kind, SlFixed exponent, int32_t low, int32_t high,
                                 uint8_t table[256]);

  uint16_t changed() const { return changed_; }
  bool thinPen() const { return thinPen_; }
  const SlRect& penBox() const { return penBox_; }
  uint32_t colour() const { return colour_; }
  uint32_t effectColour() const { return effectColour_; }
  SlEngineRaster* engine() const { return engine_; }
  void setHairlineReverse(uint8_t reverse) { reverseCorner_ = reverse; }
  // Raised when the clip (for software contexts the clip rectangle within the target's bounds)
  // left out part of a mask, rectangle or path drawn since the last clearClipped(); a text pass
  // reads it to tell its caller that the drawing was cut.
  bool clipped() const { return clipped_ != 0; }
  void clearClipped() { clipped_ = 0; }

 protected:
  // Fills a 26.6 path with the main colour (offset in 26.6 or null).
  SlResult fillPath(const SlPath& path, const SlPoint* offset);
  SlResult strokeWithPen(const SlPath& path, const SlPoint* offset);
  void syncIfChanged() {
    if (changed_ != 0) sync();
  }
  void updateThinPen();

  SlEngineRaster* engine_;
  uint16_t changed_ = kSlChangedAll;
  SlBitmap* requestedTarget_ = nullptr;
  SlClipRect clip_ = {0, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};
  uint32_t colour_ = 0;
  uint32_t effectColour_ = 0;
  int32_t penMode_ = 2;
  int32_t maskMode_ = 0;
  SlMatrix penTransform_;
  uint8_t alpha_ = 255;
  uint8_t reverseCorner_ = 0;
  SlFixed penWidth_ = kSlFixedOne;
  SlFixed penHeight_ = kSlFixedOne;
  SlRect penBox_ = {0, 0, 1, 1};
  bool thinPen_ = false;
  uint8_t clipped_ = 0;

 private:
  class Hairline;
  SlResult hairlines(const SlPath& path, const SlPoint* offset);
};

class SlBitmapContext : public SlDrawingContext {
 public:
  // `table` (256 entries or null) is kept, not copied.
  SlBitmapContext(SlEngineRaster* engine, SlBitmap* bitmap, const uint8_t* table);
  // Takes `other`'s coverage table, pen transform and drawing state, then requests `bitmap`.
  SlBitmapContext(SlEngineRaster* engine, SlBitmap* bitmap, const SlBitmapContext& other);

  int32_t backend() override { return 0; }
  SlResult drawMask(const SlBitmap& bitmap, SlPoint point) override;
  void sync() override;
  SlResult fillRect(const SlRect& rect, bool useMain) override;
  const uint8_t* coverageTable() override { return table_; }
  SlBitmap* targetBitmap() override;
  virtual SlColourCache* colourCache() { return nullptr; }
  virtual SlBitmap* alphaBitmap() { return nullptr; }
  virtual void dirtyRect(const SlRect& rect) {}

  SlResult plotPoint(SlPoint point, bool useMain);
  const SlRect& activeClip() const { return activeClip_.rect; }
  bool fastFill() const { return fastFill_; }

 private:
  SlBlendState blendState(uint32_t colour);

  SlBitmap* target_ = nullptr;
  SlClipRect activeClip_ = {0, {0, 0, 0, 0}};
  const uint8_t* table_;
  bool fastFill_ = false;
};
