// The 1-bit polygon filler with drop-out control: renders a path of lines, quadratic and cubic
// curves into a 1-bit bitmap (format 0), rows most significant bit first.
//
// Edges become profiles (runs of x crossings at the pixel centres of successive scan lines,
// ascending or descending) allocated from a work pool the caller provides and keeps alive; a
// sorted table of the scan lines where profiles start and end, growing down from the pool's
// end, bounds the sweeps. The vertical sweep fills spans; the horizontal sweep over columns
// only adds drop-out pixels (smart drop-outs, stubs excluded). Bands of scan lines that do not
// fit the pool are halved (at most 7 bands pending). Profiles are eight 32-bit words and refer
// to each other by word offsets into the pool, so a pool splits into the same bands on every
// build. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlPath.h"

class SlPolygonFiller : public SlObject {
 public:
  // A filler over `pool` (`poolBytes`, the engine's 4096-byte work pool), owned by the caller
  // and released with destroy; null with *error 1 when memory fails, 2 for a pool too small to
  // hold one profile.
  static SlPolygonFiller* create(SlResult* error, void* pool, int32_t poolBytes);
  static void destroy(SlPolygonFiller* filler);

  // Renders `path` (26.6, y down: scan line y is row y) into `target`, OR-ing pixels into what
  // it holds; `offset` (26.6, or null) is added to every point. The path's prepare hook is
  // called first with the target and `flags`. Codes: 0x5245000b a path without contours or a
  // contour without points, 0x5245000d the pool overflows even in the smallest bands,
  // 0x5245000f / 0x52450010 broken profiles, 0x5245000c a target that is not 1-bit, 4 a target
  // beyond 32767 pixels or coordinates beyond 2^24 - 1 (26.6, offset added). A failed render
  // may leave part of the shape drawn.
  SlResult render(SlPath& path, SlBitmap* target, uint32_t flags, const SlPoint* offset);

 private:
  class Converter;
  friend class Converter;

  SlPolygonFiller(int32_t* pool, int32_t words) : pool_(pool), poolWords_(words) {}
  SlResult renderPass(const SlPath& path, bool horizontal);
  SlResult convert(const SlPath& path, int32_t minScan, int32_t maxScan, bool horizontal);
  SlResult finalizeProfiles();
  SlResult insertTurn(int32_t y);
  void sweep(bool horizontal);
  void verticalSpan(int32_t y, int32_t x1, int32_t x2);
  void horizontalSpan(int32_t column, int32_t x1, int32_t x2);
  void dropOut(int32_t y, int32_t x1, int32_t x2, int32_t left, int32_t right, bool horizontal);
  bool isStub(int32_t y, int32_t x1, int32_t x2, int32_t left, int32_t right) const;
  bool pixel(int32_t x, int32_t row) const;
  void setPixel(int32_t x, int32_t row);

  int32_t* pool_;
  int32_t poolWords_;
  int32_t top_ = 0;        // next free word of the profiles
  int32_t turnBase_ = 0;   // first word of the turn table (which ends at the pool's end)
  int32_t profiles_ = -1;  // every finished profile of the band, linked by their link words
  int32_t profileCount_ = 0;

  uint8_t* pixels_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stride_ = 0;
  SlPoint offset_{0, 0};
};
