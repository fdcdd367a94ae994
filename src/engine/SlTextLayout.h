// The text layout: one routine behind drawing, measuring and hit-testing a UTF-16 string with a
// font. It walks the text cluster by cluster (complex stretches through the engine's shaper
// chain), fetches every glyph through the font, positions glyphs with kerning, tracking, tab
// stops and rotation, stops at a width or character limit, draws through a drawing context when
// one is given and fills the metrics record. The truncation and box stages run in front of it.
//
// A pass raises the glyph cache's `busy` for its duration and restores the font's transform on
// every way out. The caller owns the font, the context and the observer; nothing outlives a
// call. One thread at a time (the engine's).
#pragma once

#include <cstdint>

#include "src/base/SlMatrix.h"
#include "src/base/sl_error.h"
#include "src/engine/SlTextLayoutOptions.h"
#include "src/text/SlShaper.h"
#include "src/text/SlUtf16String.h"

class SlFont;
class SlDrawingContext;
class SlPointPath;

// What a pass tells an observer after each drawn cluster and once at the end (then `glyphs`
// is 0 and `final` set).
struct SlTextClusterReport {
  SlPoint advance;   // pen after the cluster, pixels from the origin
  SlRect ink;        // ink box so far, pixels from the origin
  int32_t consumed;  // characters consumed so far
  float ascent;
  int32_t descent;
  int32_t lineFlag;
  // The cluster itself.
  int32_t offset;  // first character in the text (-1 for an added ellipsis or mask)
  int32_t chars;   // characters it consumed
  int32_t glyphs;
  uint32_t faceIds[kSlClusterMax];      // the face each glyph came from (0: none)
  int32_t glyphIndexes[kSlClusterMax];  // its glyph index in that face (-1: the missing box)
  // Pen before the cluster, 1/64 pixel from the origin; along a path, the point of the path
  // where the cluster's origin was placed.
  int32_t penX64;
  int32_t penY64;
  int32_t advance64;  // the cluster's advance, 1/64 pixel
  bool final;
};

class SlTextRunObserver {
 public:
  virtual ~SlTextRunObserver() = default;
  virtual void begin(SlPoint origin) = 0;
  virtual void cluster(const SlTextClusterReport& report) = 0;
};

class SlTextLayout {
 public:
  // Lays out (and draws, with a context) `text` at `origin`: the advance in pixels. `*error`
  // is 0, 1 (no memory), 0x52450004 (no face) or a glyph or drawing error.
  static int32_t layoutText(SlResult* error, SlDrawingContext* context, SlFont* font,
                            const SlUtf16StringView& text, SlPoint origin,
                            const SlTextLayoutOptions* options, SlTextMetrics* metrics,
                            uint32_t decorations, SlTextRunObserver* observer);
  // The pen advance x of the whole text; direction 3 gives error 4.
  static int32_t measureText(SlResult* error, SlFont* font, const SlUtf16StringView& text,
                             const SlTextLayoutOptions& options, SlTextMetrics* metrics);
  // The character offset at x (pixels) by `mode` (0..4); direction 3 gives error 4.
  static int32_t hitTestText(SlResult* error, SlFont* font, const SlUtf16StringView& text,
                             int32_t x, int32_t mode, const SlTextLayoutOptions& options);
  // The text's outlines (26.6, the origin at (0, 0)) mapped by `transform`: the caller owns the
  // path. Null with *error on failure.
  static SlPointPath* drawTextToPath(SlFont* font, const SlUtf16StringView& text,
                                     const SlMatrix& transform, SlResult* error);
  // With false every cluster takes the general way through the iterator and the positioning,
  // plain characters too (for the tests that compare both ways); true by default.
  static void setPlainClusters(bool on);
};
