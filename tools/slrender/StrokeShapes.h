// Shapes for the path, stroke and draw commands: text paths ("M x y", "L x y", "Q cx cy x y",
// "C c1x c1y c2x c2y x y", pixels, y down; "Z" closes nothing and is skipped) and glyph outlines
// loaded through FreeType, both as 26.6 paths. Single-threaded tool.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <istream>
#include <string>

#include "src/raster/SlPath.h"

// Reads path commands from `in` until its end; false (with a message) on a malformed command.
bool slrReadPathCommands(std::istream& in, SlPointPath* path);
// The outline of `character` at `size` pixels, unhinted, y down with the pen at (x, y) pixels.
bool slrLoadGlyphPath(FT_Library library, const std::string& font, uint32_t character, int32_t size,
                      int32_t x, int32_t y, SlPointPath* path);
