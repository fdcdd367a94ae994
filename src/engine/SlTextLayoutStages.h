// The two front stages of a layout pass: truncation (ellipsis, alignment within the width limit)
// and the box stage (scale the text onto a rectangle). Both decide from measuring passes of the
// run engine, which they reach through SlLayoutPass, and end in one drawing pass.
//
// The stages own nothing beyond a call; the pass keeps the font and restores its transform.
#pragma once

#include <cstdint>

#include "src/base/SlMatrix.h"
#include "src/base/sl_error.h"
#include "src/engine/SlTextLayoutOptions.h"

class SlLayoutPass {
 public:
  // One run-engine pass over `text` at `origin` (pixels). Fills `metrics` (zeroed first; ink box
  // relative to the origin) and the advance in pixels; draws only with `draw`.
  virtual SlResult run(const uint16_t* text, int32_t length, SlPoint origin,
                       const SlTextLayoutOptions& options, bool draw, SlTextMetrics* metrics,
                       int32_t* advance) = 0;
  // The advance (pixels) of the ellipsis character, fetched with fallback faces.
  virtual int32_t ellipsisAdvance(int32_t ellipsis) = 0;
  virtual int32_t ellipsisChar() = 0;
  // The font's m9 metric (what one space takes off an aligned width).
  virtual int32_t spaceMetric() = 0;
  // Writes `length` characters of `text` in visual order to `out`.
  virtual SlResult reorderVisual(const uint16_t* text, int32_t length, uint16_t* out) = 0;
  virtual SlMatrix transform() = 0;
  virtual void setTransform(const SlMatrix& transform) = 0;

 protected:
  ~SlLayoutPass() = default;
};

// Modes 1 to 3 and alignments. `swap` exchanges start and end truncation once more.
SlResult slTruncationStage(SlLayoutPass& pass, const uint16_t* text, int32_t length, SlPoint origin,
                           const SlTextLayoutOptions& options, bool swap, bool draw,
                           SlTextMetrics* metrics, int32_t* advance);

// The box flag of the extended options: fits the ink box onto extras->box. The font's transform
// is restored before it returns.
SlResult slBoxStage(SlLayoutPass& pass, const uint16_t* text, int32_t length, SlPoint origin,
                    const SlTextLayoutOptions& options, bool draw, SlTextMetrics* metrics,
                    int32_t* advance);
