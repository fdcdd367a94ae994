// The glyphs the raster benchmarks draw: DejaVu Sans' printable ASCII loaded unhinted through
// FreeType, and their outlines turned into the library's point paths. Plain functions; the caller
// owns the FreeType library and everything it builds from the outlines.
#pragma once

#include <ft2build.h>

#include <cstdint>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "src/raster/SlPath.h"

namespace benchglyphs {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Calls visit(const FT_Outline&) with the outline of every printable ASCII character at `size`
// pixels (y up, as FreeType loads it; valid during the call only). False when the font cannot be
// opened.
template <typename Visit>
bool forEachAsciiOutline(FT_Library library, int32_t size, Visit visit) {
  FT_Face face;
  if (FT_New_Face(library, kFont, 0, &face) != 0) return false;
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
  for (uint32_t c = 33; c < 127; ++c) {
    if (FT_Load_Char(face, c, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    visit(face->glyph->outline);
  }
  FT_Done_Face(face);
  return true;
}

// Appends `outline` to `path` y down: a point (x, y) lands at (x - left, top - y), all in 26.6.
inline void appendOutline(const FT_Outline& outline, int32_t left, int32_t top, SlPointPath* path) {
  int32_t first = 0;
  for (int32_t k = 0; k < outline.n_contours; ++k) {
    for (int32_t i = first; i <= outline.contours[k]; ++i) {
      const int32_t x = static_cast<int32_t>(outline.points[i].x) - left;
      const int32_t y = top - static_cast<int32_t>(outline.points[i].y);
      const int32_t tag = FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_ON      ? kSlTagOn
                          : FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_CONIC ? kSlTagConic
                                                                                : kSlTagCubic;
      if (i == first) {
        path->startContour(x, y, tag);
      } else {
        path->appendRawPoint(x, y, tag);
      }
    }
    first = outline.contours[k] + 1;
  }
}

}  // namespace benchglyphs
