// The glyphs the raster benchmarks draw: DejaVu Sans' printable ASCII loaded unhinted through
// FreeType (tools/slrender/FtOutline.h turns the outlines into the library's point paths). Plain
// functions; the caller owns the FreeType library and everything it builds from the outlines.
#pragma once

#include <ft2build.h>

#include <cstdint>
#include FT_FREETYPE_H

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

}  // namespace benchglyphs
