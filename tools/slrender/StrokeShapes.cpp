// Path and glyph shapes of the path, stroke and draw commands.
#include "tools/slrender/StrokeShapes.h"

#include <cmath>
#include <cstdio>

#include "tools/slrender/FtOutline.h"

namespace {
// Rounds to the nearest 1/64 pixel, halves away from zero: 1.5 becomes 96 and 0.01 becomes 1.
int32_t to26(double v) { return static_cast<int32_t>(std::lround(v * 64)); }
}  // namespace

// Points are appended as commands are read, so after a failure the path keeps those of the earlier
// commands.
bool slrReadPathCommands(std::istream& in, SlPointPath* path) {
  std::string op;
  bool open = false;
  while (in >> op) {
    if (op == "Z" || op == "z") continue;
    // Coordinate pairs per command; 0 marks an unknown one.
    const int32_t pairs = op == "M" || op == "L" ? 1 : op == "Q" ? 2 : op == "C" ? 3 : 0;
    if (pairs == 0) {
      std::fprintf(stderr, "slrender: unknown path command %s\n", op.c_str());
      return false;
    }
    double v[6];
    for (int32_t i = 0; i < 2 * pairs; ++i) {
      if (!(in >> v[i])) {
        std::fprintf(stderr, "slrender: %s needs %d numbers\n", op.c_str(), 2 * pairs);
        return false;
      }
    }
    if (op == "M") {
      path->startContour(to26(v[0]), to26(v[1]), kSlTagOn);
      open = true;
      continue;
    }
    // Once a first M has been seen this stays satisfied, including after a Z.
    if (!open) {
      std::fprintf(stderr, "slrender: %s before M\n", op.c_str());
      return false;
    }
    const int32_t tag = op == "Q" ? kSlTagConic : kSlTagCubic;
    // Every pair but the last is a control. For C, pairs 0 and 1 are cubic controls and v[4], v[5]
    // the on-curve end; L has no controls, so its tag goes unused.
    for (int32_t i = 0; i + 1 < pairs; ++i)
      path->appendRawPoint(to26(v[2 * i]), to26(v[2 * i + 1]), tag);
    path->appendRawPoint(to26(v[2 * pairs - 2]), to26(v[2 * pairs - 1]), kSlTagOn);
  }
  return true;
}

bool slrLoadGlyphPath(FT_Library library, const std::string& font, uint32_t character, int32_t size,
                      int32_t x, int32_t y, SlPointPath* path) {
  FT_Face face;
  if (FT_New_Face(library, font.c_str(), 0, &face) != 0) {
    std::fprintf(stderr, "slrender: cannot open %s\n", font.c_str());
    return false;
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
  // NO_BITMAP keeps an embedded bitmap from being loaded in place of the outline.
  if (FT_Load_Char(face, character, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
      face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    std::fprintf(stderr, "slrender: U+%04X has no outline\n", character);
    FT_Done_Face(face);
    return false;
  }
  // The outline lives in the face's glyph slot, so its points are taken before the face is closed.
  slrAppendOutline(face->glyph->outline, x * 64, y * 64, true, path);
  FT_Done_Face(face);
  return true;
}
