// FreeType as the oracle of the path and rasteriser tests: faces of the system fonts, glyph
// outlines turned into the library's paths, and FreeType's own renderings of the same outlines.
//
// Glyph outlines are y-up; the library draws y-down, so a glyph placed in a bitmap of
// (width, height) pixels is flipped about the bitmap's height: row r of both renderings is the
// same stripe of the outline.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <cstdint>
#include <string>
#include <vector>

#include "src/raster/SlPath.h"

namespace ftoracle {

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kWqyZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

class Face {
 public:
  explicit Face(const char* path);
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  bool ok() const { return face_ != nullptr; }
  FT_Library library() const { return library_; }
  int32_t glyphCount() const { return face_ ? static_cast<int32_t>(face_->num_glyphs) : 0; }
  // Loads glyph `index` unhinted at `pixels` per em; the outline stays valid until the next load.
  FT_Outline* load(uint32_t index, int32_t pixels);
  uint32_t glyphOf(uint32_t character) const;

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Where an outline goes: shifted by (dx, dy) 26.6 and flipped in a bitmap of width x height.
struct Placement {
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t width = 0;
  int32_t height = 0;
};
// The placement that puts the outline's control box inside its bitmap, with `margin` pixels
// around it.
Placement placeOutline(const FT_Outline& outline, int32_t margin);
// Moves the outline by the placement (the FreeType side).
void shiftOutline(FT_Outline* outline, const Placement& place);

// The outline as the library's path (points as they are: no flip, no shift).
void toPath(const FT_Outline& outline, SlPointPath* path);
// The outline shifted and flipped into the bitmap's y-down space.
void toPlacedPath(const FT_Outline& outline, const Placement& place, SlPointPath* path);

// FreeType's rendering of the (already shifted) outline: 8-bit coverage, or 1-bit unpacked to
// 0/1 bytes; rows top to bottom, `width` bytes each.
std::vector<uint8_t> renderSmooth(FT_Library library, FT_Outline* outline, int32_t width,
                                  int32_t height, bool evenOdd);
std::vector<uint8_t> renderMono(FT_Library library, FT_Outline* outline, int32_t width,
                                int32_t height);

// An outline owned by the caller's vectors, for crafted shapes.
struct OwnedOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> contours;
  FT_Outline outline{};
  // Appends a contour of (x, y, tag) triples; tag as the library's (0 on, 1 conic, 2 cubic).
  void addContour(const std::vector<SlPathPoint>& contour);
  FT_Outline* get();
};

}  // namespace ftoracle
