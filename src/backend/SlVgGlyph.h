// Glyphs for the OpenVG back end: a glyph image that holds its outline as a VG path, and the
// registration of glyph images with a VG font, so that a VG context can queue them by index.
//
// Both make and destroy VG objects, which needs the back end's VG context: every VG call here
// runs inside an SlVgCurrentScope of the context given (the caller's binding comes back after).
// A path glyph owns its VG path; the context must outlive the glyph. One thread at a time.
#pragma once

#include <VG/openvg.h>

#include "src/backend/SlVgContext.h"
#include "src/raster/SlGlyphImage.h"

struct SlVgPathGlyph : public SlGlyphImage {
  // The outline (26.6, y down from the pen) becomes a VG path in pixels; 0x52450015 when VG
  // cannot make it, with the glyph keeping no path.
  SlVgPathGlyph(SlResult* error, SlVgContext* vg, SlFontFace* face, const SlGlyphMetrics& metrics,
                uint32_t style, const SlPath& outline);
  ~SlVgPathGlyph() override;
  // Through a VG context only (the glyph matrix, non-zero fill); 4 on any other context.
  SlResult draw(SlDrawingContext* context, int32_t x, int32_t y) override;

  SlVgContext* vg;
  VGPath path = VG_INVALID_HANDLE;
};

// Registers `image` as glyph `image->code` of `font`, creating the font (vgCreateFont (0)) when
// it is none; answers the font (none on a failure to create one). Path glyphs are registered
// with their VG path (hinted, origin 0), outline glyphs through a temporary VG path, bitmap
// glyphs as a VG image with the origin at minus their left and top; the escapement is the
// advance. Any VG error gives 0x52450015; other kinds of image are left out (0).
VGFont slAddToVgFont(SlResult* error, SlVgContext* vg, VGFont font, SlGlyphImage* image);

// A VG path in pixels from a 26.6 path (`scale` 1/64), or none with 0x52450015.
VGPath slCreateVgGlyphPath(SlResult* error, const SlPath& outline);
