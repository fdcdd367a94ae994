// slrender stroke: strokes a text path or a glyph with a pen and renders the stroke.
//
//   slrender stroke <path.txt> | --font F --char C --size PX
//       --pen W[,H]        pen width and height in pixels (H = W: a round pen, FreeType's stroker)
//       --angle DEG        turns the pen (its matrix is the scaling, then this rotation)
//       --pixels           hands the path over in whole pixels instead of 26.6
//       --closed           strokes the whole path as closed contours
//       --out F.png        the stroke rendered as an 8-bit mask (grey PNG)
//       --raw F            the stroke's points, one "x y tag" line each (26.6)
//       --ref freetype     round pens: FreeType's stroker on the same contours; compares points
//                          and pixels
//       --ref cairo        cairo_stroke with round caps and joins at the pen (under a scaled
//                          matrix for elliptical pens); compares pixels
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_STROKER_H
#include FT_OUTLINE_H
#ifdef SLRENDER_HAS_CAIRO
#include <cairo.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "src/raster/SlBitmap.h"
#include "src/raster/SlEngineRaster.h"
#include "tools/slrender/FtOutline.h"
#include "tools/slrender/Slrender.h"
#include "tools/slrender/StrokeShapes.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: slrender stroke <path.txt> | --font F --char C --size PX  --pen W[,H]\n"
               "       [--angle DEG] [--pixels] [--closed] [--out F.png] [--raw F]\n"
               "       [--ref freetype|cairo]\n");
  // Every usage mistake exits with 2, which keeps it apart from 1, the status of a failed load,
  // stroke or comparison.
  return 2;
}

// Copies row by row because the bitmap's stride can exceed its width, while SlrImage rows carry no
// padding.
SlrImage maskImage(const SlBitmap& mask) {
  SlrImage image;
  image.width = mask.width;
  image.height = mask.height;
  image.channels = 1;
  for (int32_t y = 0; y < mask.height; ++y)
    for (int32_t x = 0; x < mask.width; ++x) image.data.push_back(mask.pixels[y * mask.stride + x]);
  return image;
}

// Both our stroke and FreeType's go through this same rasterizer, so a pixel difference between
// them comes from the outlines and not from the filling. The path must already lie inside the w x
// h mask.
SlrImage render(SlEngineRaster* engine, const SlPath& path, int32_t w, int32_t h) {
  SlResult error;
  SlBitmap* mask = slCreateBitmap(&error, kSlFormatMask8, w, h, 0, nullptr);
  engine->renderPath(path, mask, nullptr);
  SlrImage image = maskImage(*mask);
  slDestroyBitmap(mask);
  return image;
}

}  // namespace

// The source path comes from a glyph or a text file, is stroked with a matrix that describes the
// pen, and is then shifted into a small mask that fits it. Output files and the optional reference
// comparison all use that shifted stroke, so dx, dy, w and h have to be settled before any of
// them.
int slrStrokeCommand(int argc, char** argv) {
  SlrOptions options(argc, argv);
  std::vector<double> pen;
  if (!options.has("pen") ||
      !(slrNumbers(options.value("pen"), 1, &pen) || slrNumbers(options.value("pen"), 2, &pen)))
    return usage();
  // A single width makes a round pen: "8" becomes 8 by 8, which also satisfies the equality check
  // of the FreeType reference.
  if (pen.size() == 1) pen.push_back(pen[0]);
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return 1;
  SlPointPath path;
  if (options.has("font")) {
    const int32_t size = static_cast<int32_t>(options.number("size", 16));
    // Only the first byte of --char is used, giving codes 0 to 255. The cast to uint8_t matters
    // where char is signed: byte 0xE9 stays 233 instead of turning negative and then into a huge
    // code point.
    if (!slrLoadGlyphPath(library, options.value("font"),
                          static_cast<uint8_t>(options.value("char", "a")[0]), size, 0, 0, &path))
      return 1;
  } else if (!options.positional().empty()) {
    std::ifstream in(options.positional()[0]);
    if (!in || !slrReadPathCommands(in, &path)) return 1;
  } else {
    return usage();
  }
  const bool pixels = options.has("pixels");
  if (pixels) {
    for (int32_t i = 0; i < path.pointCount(); ++i) {
      // Adding half a pixel before the shift rounds to the nearest whole pixel: 95 (about 1.48
      // pixels) gives 1, and 96 (1.5 pixels) gives 2. From here on the path is no longer in 26.6,
      // so later calls are told so through `pixels`.
      path.points()[i].x = (path.points()[i].x + 32) >> 6;
      path.points()[i].y = (path.points()[i].y + 32) >> 6;
    }
  }
  const bool closed = options.has("closed");
  SlMatrix matrix;
  // The pen is expressed as a matrix: the diagonal holds width and height, and the rotation is
  // concatenated afterwards so that it turns the already scaled pen.
  matrix.setFromDoubles(pen[0], 0, 0, pen[1], 0, 0);
  if (options.has("angle")) {
    const double a = std::atof(options.value("angle").c_str()) * M_PI / 180;
    SlMatrix turn;
    turn.setFromDoubles(std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
    matrix.concat(turn);
  }
  SlResult error;
  SlEngineRaster* engine =
      SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
  if (engine == nullptr) return 1;
  SlPointPath stroked;
  error = slStrokePath(&stroked, engine, path, matrix, !pixels, closed);
  if (error != kSlOk) {
    std::fprintf(stderr, "slrender stroke: error 0x%x\n", static_cast<unsigned>(error));
    return 1;
  }
  // The rendering keeps the stroke's box in view, moved to a 2-pixel margin.
  SlRect box = stroked.controlBox(nullptr);
  // The box is in whole pixels. With left 10 and right 30, dx is -8 and w is 24, so the stroke
  // spans 2 to 22 and keeps two free columns on each side.
  const int32_t dx = 2 - box.left, dy = 2 - box.top;
  const int32_t w = box.right - box.left + 4, h = box.bottom - box.top + 4;
  // The stroke is in 26.6 even when the input was whole pixels, hence the factor 64 on the pixel
  // offsets.
  stroked.translate(dx * 64, dy * 64);
  std::printf("%d points, %d contours, box %d %d %d %d\n", stroked.pointCount(),
              stroked.contourCount(), box.left, box.top, box.right, box.bottom);
  const SlrImage ours = render(engine, stroked, w, h);
  if (options.has("out") && !slrWritePng(options.value("out"), ours)) return 1;
  if (options.has("raw")) {
    std::string text;
    for (int32_t i = 0; i < stroked.pointCount(); ++i) {
      const SlPathPoint& p = stroked.points()[i];
      // Takes the view offset out again, so the file holds the stroke where the source path put
      // it.
      text += std::to_string(p.x - dx * 64) + " " + std::to_string(p.y - dy * 64) + " " +
              std::to_string(p.tag) + "\n";
    }
    if (!slrWriteRaw(options.value("raw"), text.data(), text.size())) return 1;
  }
  const std::string ref = options.value("ref");
  int status = 0;
  if (ref == "freetype") {
    if (pen[0] != pen[1]) {
      std::fprintf(stderr, "slrender stroke: FreeType strokes round pens only\n");
      return 2;
    }
    SlPointPath source;
    // Brings either kind of input to 26.6: whole pixels have 0 fraction bits, the normal path has
    // 6.
    source.copyScaled(path, pixels ? 0 : 6, 0, 0);
    SlrFtOutline ft;
    slrToFtOutline(source, 0, false, &ft);
    FT_Outline& outline = ft.outline;
    FT_Stroker stroker;
    FT_Stroker_New(library, &stroker);
    // FreeType takes a radius, so the engine's pen width is halved. The width is read from the
    // engine after slStrokePath has used it, which keeps both strokers on the same rounded value.
    // The last argument is a miter limit and has no effect on round joins.
    FT_Stroker_Set(stroker, engine->pen().width / 2, FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0x10000);
    // FreeType's flag means "opened", the opposite of `closed`.
    FT_Stroker_ParseOutline(stroker, &outline, !closed);
    FT_UInt np, nc;
    FT_Stroker_GetCounts(stroker, &np, &nc);
    FT_Outline out;
    FT_Outline_New(library, np, static_cast<FT_Int>(nc), &out);
    // FT_Outline_New sets the counts to the full capacity, but FT_Stroker_Export appends after the
    // points already counted. Without the reset it would write past the arrays.
    out.n_points = 0;
    out.n_contours = 0;
    FT_Stroker_Export(stroker, &out);
    SlPointPath theirs;
    slrAppendOutline(out, 0, 0, false, &theirs);
    FT_Outline_Done(library, &out);
    FT_Stroker_Done(stroker);
    // Moves FreeType's points by the same offset as ours; both the point comparison and the shared
    // mask size depend on it.
    theirs.translate(dx * 64, dy * 64);
    bool same = theirs.pointCount() == stroked.pointCount();
    for (int32_t i = 0; same && i < theirs.pointCount(); ++i) {
      const SlPathPoint& a = theirs.points()[i];
      const SlPathPoint& b = stroked.points()[i];
      // Tags have to match too, since equal coordinates with another tag describe a different
      // curve.
      same = a.x == b.x && a.y == b.y && a.tag == b.tag;
    }
    std::printf("freetype: %d points, %s\n", theirs.pointCount(),
                same ? "points equal" : "points differ");
    // The pixel comparison comes first in the condition so that its report is printed even when
    // the points already differ. Either kind of difference gives status 1.
    if (slrCompare(ours, render(engine, theirs, w, h), 10) > 0 || !same) status = 1;
  } else if (ref == "cairo") {
#ifdef SLRENDER_HAS_CAIRO
    // Cairo dictates the row stride, which is rounded up: a width of 30 needs 32 bytes per A8 row.
    // The vector starts at zero, which is an empty mask.
    std::vector<uint8_t> pixelsA8(
        static_cast<size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_A8, w)) * h);
    const int32_t stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(pixelsA8.data(), CAIRO_FORMAT_A8, w, h, stride);
    cairo_t* cr = cairo_create(s);
    // The source path is not shifted like the stroke, so cairo's matrix applies the offset
    // instead.
    cairo_translate(cr, dx, dy);
    SlPointPath flat;
    flat.copyScaled(path, pixels ? 0 : 6, 0, 0);
    for (int32_t c = 0; c < flat.contourCount(); ++c) {
      const SlPathPoint* p;
      const SlPathPoint* end;
      flat.contour(c, &p, &end);
      // Curves as cairo's cubics (quadratic controls raised; implied midpoints).
      const int32_t n = static_cast<int32_t>(end - p);
      // (cx, cy) follows the current point in pixels, because raising a quadratic to a cubic needs
      // its start.
      double cx = p[0].x / 64.0, cy = p[0].y / 64.0;
      cairo_move_to(cr, cx, cy);
      for (int32_t i = 1; i < n; ++i) {
        if (p[i].tag == kSlTagOn) {
          cx = p[i].x / 64.0, cy = p[i].y / 64.0;
          cairo_line_to(cr, cx, cy);
        } else if (p[i].tag == kSlTagConic) {
          const double qx = p[i].x / 64.0, qy = p[i].y / 64.0;
          double ex = p[0].x / 64.0, ey = p[0].y / 64.0;
          // Two quadratic controls in a row imply an on-curve point halfway between them. Dividing
          // the sum by 128 averages and leaves 26.6 in one step: 64 and 192 give 2 pixels. The
          // second control is not consumed, as it starts the next curve.
          if (i + 1 < n && p[i + 1].tag == kSlTagConic) {
            ex = (p[i].x + p[i + 1].x) / 128.0, ey = (p[i].y + p[i + 1].y) / 128.0;
          } else if (i + 1 < n) {
            ex = p[i + 1].x / 64.0, ey = p[i + 1].y / 64.0;
            // The on-curve end point belongs to this curve, so the loop must not draw a line to it
            // again. A control that ends the contour keeps p[0] as its end.
            ++i;
          }
          // Each cubic control lies two thirds of the way from an end point to the quadratic
          // control. With start 0, control 3 and end 6 they are 2 and 4.
          cairo_curve_to(cr, cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy),
                         ex + 2.0 / 3 * (qx - ex), ey + 2.0 / 3 * (qy - ey), ex, ey);
          cx = ex, cy = ey;
        } else if (i + 2 <= n) {
          const double ex = i + 2 < n ? p[i + 2].x / 64.0 : p[0].x / 64.0;
          const double ey = i + 2 < n ? p[i + 2].y / 64.0 : p[0].y / 64.0;
          cairo_curve_to(cr, p[i].x / 64.0, p[i].y / 64.0, p[i + 1].x / 64.0, p[i + 1].y / 64.0, ex,
                         ey);
          cx = ex, cy = ey;
          // Skips the second control and the end point; the loop's own increment then moves on to
          // the next segment.
          i += 2;
        }
      }
      // Closing makes cairo join the two ends; an open contour gets round caps there.
      if (closed) cairo_close_path(cr);
    }
    // The pen under the matrix: a unit line width scaled to W x H.
    cairo_matrix_t pm;
    cairo_matrix_init(&pm, matrix.xx / 65536.0, matrix.yx / 65536.0, matrix.xy / 65536.0,
                      matrix.yy / 65536.0, 0, 0);
    cairo_save(cr);
    // Cairo has already transformed the path's points as they were added, so changing the matrix
    // now shapes only the pen. The entries are 16.16 values, hence the division by 65536 above.
    cairo_transform(cr, &pm);
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
    // The pixel buffer belongs to the vector and outlives the surface, so it can still be read
    // after the surface is destroyed.
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    SlrImage theirs;
    theirs.width = w;
    theirs.height = h;
    theirs.channels = 1;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) theirs.data.push_back(pixelsA8[y * stride + x]);
    // Differences from cairo are only printed and leave the status alone, unlike those from
    // FreeType. --list sets how many pixels are listed.
    slrCompare(ours, theirs, static_cast<int32_t>(options.number("list", 10)));
#else
    std::fprintf(stderr, "slrender stroke: built without cairo\n");
    return 2;
#endif
  }
  // The engine was created over this FreeType library, so it goes first.
  delete engine;
  FT_Done_FreeType(library);
  return status;
}
