// FreeType outlines and the library's point paths, one into the other, for the raster harnesses
// (slrender and the raster benchmarks): both hold 26.6 points with on, conic and cubic tags,
// FreeType's y up and ours y down. Header only, so that a benchmark can use it without the tool.
// Plain functions; an SlrFtOutline is used by one thread.
#pragma once

#include <ft2build.h>

#include <cstdint>
#include <cstring>
#include <vector>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "src/raster/SlPath.h"

// Appends `outline` to `path`: a point (x, y) lands at (x + dx, y + dy), or at (x + dx, dy - y)
// with `flipY`, which turns FreeType's y up into ours y down.
inline void slrAppendOutline(const FT_Outline& outline, int32_t dx, int32_t dy, bool flipY,
                             SlPointPath* path) {
  int32_t first = 0;
  for (int32_t c = 0; c < outline.n_contours; ++c) {
    for (int32_t i = first; i <= outline.contours[c]; ++i) {
      const int32_t x = static_cast<int32_t>(outline.points[i].x) + dx;
      const int32_t y = flipY ? dy - static_cast<int32_t>(outline.points[i].y)
                              : static_cast<int32_t>(outline.points[i].y) + dy;
      const int32_t tag = FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_ON      ? kSlTagOn
                          : FT_CURVE_TAG(outline.tags[i]) == FT_CURVE_TAG_CONIC ? kSlTagConic
                                                                                : kSlTagCubic;
      if (i == first) {
        path->startContour(x, y, tag);
      } else {
        path->appendRawPoint(x, y, tag);
      }
    }
    first = outline.contours[c] + 1;
  }
}

// A path as FreeType reads it: `outline` points into the vectors beside it, so the whole must
// not be copied or moved once filled.
struct SlrFtOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  FT_Outline outline;
};

// Fills `out` with `path`, a point (x, y) at (x, y + dy), or at (x, dy - y) with `flipY`.
inline void slrToFtOutline(const SlPointPath& path, int32_t dy, bool flipY, SlrFtOutline* out) {
  for (int32_t c = 0; c < path.contourCount(); ++c) {
    const SlPathPoint* p;
    const SlPathPoint* end;
    path.contour(c, &p, &end);
    for (; p < end; ++p) {
      out->points.push_back(FT_Vector{p->x, flipY ? dy - p->y : p->y + dy});
      out->tags.push_back(p->tag == kSlTagOn      ? FT_CURVE_TAG_ON
                          : p->tag == kSlTagConic ? FT_CURVE_TAG_CONIC
                                                  : FT_CURVE_TAG_CUBIC);
    }
    out->ends.push_back(static_cast<short>(out->points.size() - 1));
  }
  std::memset(&out->outline, 0, sizeof out->outline);
  out->outline.n_points = static_cast<short>(out->points.size());
  out->outline.n_contours = static_cast<short>(out->ends.size());
  out->outline.points = out->points.data();
  out->outline.tags = out->tags.data();
  out->outline.contours = out->ends.data();
}
