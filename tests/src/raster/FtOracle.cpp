/*
 * Turns FreeType outlines into SlPointPath contours and into FreeType's own bitmaps, so a test can
 * hold two renderings of one shape against each other. Face supplies a glyph outline, placeOutline
 * measures it, and then either shiftOutline moves it for the render functions or toPlacedPath
 * builds a shifted and flipped path. toPlacedPath adds the shift itself, so it must read the
 * outline before shiftOutline has moved it. OwnedOutline brings hand-made contours into the same
 * functions.
 */
#include "tests/src/raster/FtOracle.h"

#include <algorithm>
#include <cstring>

namespace ftoracle {

Face::Face(const char* path) {
  // Failure here or in the next call leaves face_ null, which is what ok() reports.
  if (FT_Init_FreeType(&library_) != 0) return;
  if (FT_New_Face(library_, path, 0, &face_) != 0) face_ = nullptr;
}

Face::~Face() {
  // The face goes first: FT_Done_FreeType also destroys the faces still open in its library.
  if (face_ != nullptr) FT_Done_Face(face_);
  if (library_ != nullptr) FT_Done_FreeType(library_);
}

FT_Outline* Face::load(uint32_t index, int32_t pixels) {
  // A width of 0 tells FreeType to use the height for both directions.
  if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels)) != 0) return nullptr;
  if (FT_Load_Glyph(face_, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return nullptr;
  if (face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
  return &face_->glyph->outline;
}

uint32_t Face::glyphOf(uint32_t character) const { return FT_Get_Char_Index(face_, character); }

Placement placeOutline(const FT_Outline& outline, int32_t margin) {
  FT_BBox box;
  FT_Outline_Get_CBox(&outline, &box);
  // Coordinates are 26.6, so the low edges round down and the high edges round up to whole pixels.
  // With margin 1, xMin -70 gives left -3 and xMax 130 gives right 4: width 7 and dx 192.
  const int32_t left = static_cast<int32_t>(box.xMin >> 6) - margin;
  const int32_t bottom = static_cast<int32_t>(box.yMin >> 6) - margin;
  const int32_t right = static_cast<int32_t>((box.xMax + 63) >> 6) + margin;
  const int32_t top = static_cast<int32_t>((box.yMax + 63) >> 6) + margin;
  Placement p;
  p.dx = -left * 64;
  p.dy = -bottom * 64;
  // An empty outline with margin 0 would give a bitmap of no size; it gets one pixel instead.
  p.width = std::max(1, right - left);
  p.height = std::max(1, top - bottom);
  return p;
}

void shiftOutline(FT_Outline* outline, const Placement& place) {
  FT_Outline_Translate(outline, place.dx, place.dy);
}

namespace {
int32_t tagOf(char t) {
  // Only the low two bits hold the point type; other bits may carry drop-out settings, so the raw
  // tag cannot be compared.
  switch (FT_CURVE_TAG(t)) {
    case FT_CURVE_TAG_ON:
      return kSlTagOn;
    case FT_CURVE_TAG_CONIC:
      return kSlTagConic;
    default:
      return kSlTagCubic;
  }
}
}  // namespace

void toPath(const FT_Outline& o, SlPointPath* path) {
  path->clear();
  int32_t first = 0;
  for (int32_t c = 0; c < o.n_contours; ++c) {
    // contours[c] is the index of the contour's last point, hence the inclusive bound and the + 1
    // below.
    for (int32_t i = first; i <= o.contours[c]; ++i) {
      const int32_t x = static_cast<int32_t>(o.points[i].x),
                    y = static_cast<int32_t>(o.points[i].y);
      if (i == first) {
        path->startContour(x, y, tagOf(o.tags[i]));
      } else {
        path->appendRawPoint(x, y, tagOf(o.tags[i]));
      }
    }
    first = o.contours[c] + 1;
  }
}

void toPlacedPath(const FT_Outline& o, const Placement& place, SlPointPath* path) {
  toPath(o, path);
  SlPathPoint* p = path->points();
  for (int32_t i = 0; i < path->pointCount(); ++i) {
    p[i].x += place.dx;
    // The shift comes before the flip: in a bitmap 3 pixels high, a shifted y of 0 becomes 192,
    // the bottom edge.
    p[i].y = place.height * 64 - (p[i].y + place.dy);
  }
}

namespace {
std::vector<uint8_t> render(FT_Library library, FT_Outline* outline, int32_t width, int32_t height,
                            bool mono, bool evenOdd) {
  const int32_t pitch = mono ? (width + 7) / 8 : width;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height, 0);
  FT_Bitmap bitmap;
  std::memset(&bitmap, 0, sizeof bitmap);
  bitmap.rows = static_cast<unsigned>(height);
  bitmap.width = static_cast<unsigned>(width);
  bitmap.pitch = pitch;
  bitmap.buffer = pixels.data();
  bitmap.pixel_mode = mono ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY;
  bitmap.num_grays = mono ? 2 : 256;
  // The flags belong to the caller's outline, so this rendering's additions are undone afterwards.
  const int saved = outline->flags;
  if (mono) outline->flags |= FT_OUTLINE_SMART_DROPOUTS | FT_OUTLINE_HIGH_PRECISION;
  if (evenOdd) outline->flags |= FT_OUTLINE_EVEN_ODD_FILL;
  FT_Outline_Get_Bitmap(library, outline, &bitmap);
  outline->flags = saved;
  if (!mono) return pixels;
  // Mono pixels are packed with the leftmost in the high bit: x = 10 is bit 5 of byte 1.
  std::vector<uint8_t> bits(static_cast<size_t>(width) * height, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      bits[static_cast<size_t>(y) * width + x] =
          (pixels[static_cast<size_t>(y) * pitch + x / 8] >> (7 - x % 8)) & 1;
  return bits;
}
}  // namespace

std::vector<uint8_t> renderSmooth(FT_Library library, FT_Outline* outline, int32_t width,
                                  int32_t height, bool evenOdd) {
  return render(library, outline, width, height, false, evenOdd);
}

std::vector<uint8_t> renderMono(FT_Library library, FT_Outline* outline, int32_t width,
                                int32_t height) {
  return render(library, outline, width, height, true, false);
}

void OwnedOutline::addContour(const std::vector<SlPathPoint>& contour) {
  for (const SlPathPoint& p : contour) {
    points.push_back(FT_Vector{p.x, p.y});
    tags.push_back(p.tag == kSlTagOn      ? FT_CURVE_TAG_ON
                   : p.tag == kSlTagConic ? FT_CURVE_TAG_CONIC
                                          : FT_CURVE_TAG_CUBIC);
  }
  // End indices count through all contours: contours of 4 and 3 points end at 3 and 6.
  contours.push_back(static_cast<short>(points.size() - 1));
}

// The pointers are taken anew because addContour may reallocate the vectors; call this again after
// adding a contour.
FT_Outline* OwnedOutline::get() {
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(contours.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = contours.data();
  outline.flags = 0;
  return &outline;
}

}  // namespace ftoracle
