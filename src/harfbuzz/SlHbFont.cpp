// The shaping binding of an outline face and its font callbacks.
#include "src/harfbuzz/SlHbFont.h"

#include FT_TRUETYPE_TABLES_H

#include "src/fonts/SlFontFace.h"
#include "src/harfbuzz/SlHbShaper.h"

namespace {

// Ties a FreeType face to the shaping layer: bind keeps a shaping face where layout tables exist,
// the table loader feeds that layer from FreeType, and the class callbacks answer its questions
// while an item is shaped. A callback that needs the face or the glyph facts starts from the font
// record, whose userData must point at a live SlHbFontBinding. Character mapping and advances then
// go through the binding's facts, while canRender and outline points ask FreeType directly.
SlHbFontBinding* bindingOf(HB_Font font) { return static_cast<SlHbFontBinding*>(font->userData); }

// Calls f(code point) for each code point of the string (surrogate pairs joined).
template <typename F>
void forEachCodePoint(const HB_UChar16* s, uint32_t length, F f) {
  for (uint32_t i = 0; i < length; ++i) {
    uint32_t c = s[i];
    // A surrogate without its partner is passed on as its own value. A pair such as D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (!f(c)) return;
  }
}

}  // namespace

// ---- SlHbFont ---------------------------------------------------------------------------------

SlHbFont* SlHbFont::bind(SlResult* error, SlFontFace* face, FT_Face ftFace, uint32_t faceId,
                         uint32_t coverage) {
  *error = kSlOk;
  if ((coverage & kSlHbScriptBits) == 0 || ftFace == nullptr) return nullptr;
  auto* font = new SlHbFont();
  if (font == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // The top bit plus the low 15 bits of the face id leave the lower 16 bits free for a glyph
  // index: id 5 gives 0x80050000, and glyph 0x41 then becomes 0x80050041.
  font->tag_ = 0x80000000u | ((faceId & 0x7FFF) << 16);
  font->face_ = face;
  font->ftFace_ = ftFace;
  const uint32_t upem = ftFace->units_per_EM != 0 ? ftFace->units_per_EM : 2048;
  // One pixel is 64 in 26.6, so this is 64 / upem in 16.16, rounded to nearest: 2048 units per em
  // give 2048, 1000 give 4194.
  font->scaleFactor_ = static_cast<int32_t>(((64u << 16) + upem / 2) / upem);
  if (FT_IS_SFNT(ftFace)) {
    // HB_NewFace already reads tables through loadTable, so ftFace_ has to be set before this
    // call.
    HB_Face hb = HB_NewFace(font, loadTable);
    if (hb == nullptr) {
      delete font;
      *error = kSlErrNoMemory;
      return nullptr;
    }
    const HB_FaceInfo info = HB_GetFaceInfo(hb);
    // Without a layout table hbFace_ stays null; the binding is still returned, but canShape then
    // answers false.
    if (info.hasGdef || info.hasGsub || info.hasGpos)
      font->hbFace_ = hb;
    else
      HB_FreeFace(hb);
  }
  return font;
}

SlHbFont::~SlHbFont() { HB_FreeFace(hbFace_); }

SlShaperStage* SlHbFont::createShaperRun(SlResult* error, const SlShapingStretch& stretch,
                                         SlShapingFont* font) {
  *error = kSlOk;
  // Null with kSlOk means there is nothing to shape with, which is not a failure.
  if (hbFace_ == nullptr || font == nullptr) return nullptr;
  SlShapingSize size;
  font->shapingSize(&size);
  return SlHbShaper::create(error, stretch, size, this, font);
}

void SlHbFont::destroyShaperRun(SlShaperStage* shaper) { delete shaper; }

SlFaceShaping* slHbBindFace(SlResult* error, SlFontFace* face, FT_FaceRec_* ftFace) {
  return SlHbFont::bind(error, face, ftFace, face->id(), face->coverage());
}

// Called twice per table: first with a null buffer for the length, then with a buffer of that
// size. FreeType's own error codes are passed back unchanged, so callers compare with kHbOk only.
HB_Error SlHbFont::loadTable(void* font, HB_Tag tag, uint8_t* buffer, uint32_t* length) {
  FT_Face face = static_cast<SlHbFont*>(font)->ftFace_;
  if (!FT_IS_SFNT(face)) return kHbErrNoTable;
  // FreeType reports a table's size instead of copying it when the length passed in is 0, whatever
  // *length held before.
  FT_ULong size = buffer != nullptr ? *length : 0;
  const FT_Error e = FT_Load_Sfnt_Table(face, tag, 0, buffer, &size);
  if (e != 0) return e;
  *length = static_cast<uint32_t>(size);
  return kHbOk;
}

// ---- SlHbFontClass ----------------------------------------------------------------------------

const HB_FontClass SlHbFontClass::kClass = {
    SlHbFontClass::convertStringToGlyphIndices,
    SlHbFontClass::getGlyphAdvances,
    SlHbFontClass::canRender,
    SlHbFontClass::getPointInOutline,
    SlHbFontClass::getGlyphMetrics,
    SlHbFontClass::getFontMetric,
};

HB_Bool SlHbFontClass::convertStringToGlyphIndices(HB_Font font, const HB_UChar16* string,
                                                   uint32_t length, HB_Glyph* glyphs,
                                                   uint32_t* count, HB_Bool) {
  // A string has no more code points than UTF-16 units, so this one check covers all writes below.
  // On refusal *count is left as it was.
  if (*count < length) return 0;
  SlGlyphFacts* facts = bindingOf(font)->facts;
  uint32_t n = 0;
  forEachCodePoint(string, length, [&](uint32_t c) {
    glyphs[n++] = facts->glyphIndex(c);
    return true;
  });
  *count = n;
  return 1;
}

void SlHbFontClass::getGlyphAdvances(HB_Font font, const HB_Glyph* glyphs, uint32_t count,
                                     HB_Fixed* advances, int32_t) {
  SlHbFontBinding* binding = bindingOf(font);
  const uint32_t tag = binding->font->glyphTag();
  for (uint32_t i = 0; i < count; ++i) {
    int32_t advance = 0;
    // Advances arrive in 16.16 and leave in 26.6, rounded to nearest: 8.625 pixels is 565248, and
    // (565248 + 512) >> 10 = 552 = 8.625 * 64. A glyph whose advance fails counts as zero width.
    if (binding->facts->glyphAdvance(tag | (glyphs[i] & 0xFFFF), &advance) == kSlOk)
      advances[i] = (advance + 512) >> 10;
    else
      advances[i] = 0;
  }
}

HB_Bool SlHbFontClass::canRender(HB_Font font, const HB_UChar16* string, uint32_t length) {
  FT_Face face = bindingOf(font)->font->ftFace();
  // The walk stops at the first code point without a glyph; an empty string counts as renderable.
  bool all = true;
  forEachCodePoint(string, length, [&](uint32_t c) {
    all = FT_Get_Char_Index(face, c) != 0;
    return all;
  });
  return all ? 1 : 0;
}

HB_Error SlHbFontClass::getPointInOutline(HB_Font font, HB_Glyph glyph, int32_t flags,
                                          uint32_t point, HB_Fixed* x, HB_Fixed* y,
                                          uint32_t* pointCount) {
  FT_Face face = bindingOf(font)->font->ftFace();
  const FT_Int32 load = FT_LOAD_NO_BITMAP | ((flags & kHbDesignMetrics) ? FT_LOAD_NO_SCALE : 0);
  // Loading replaces whatever the face's glyph slot held. With kHbDesignMetrics the points are in
  // font units, otherwise at the face's current size.
  const FT_Error e = FT_Load_Glyph(face, glyph, load);
  if (e != 0) return e;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return kHbErrBadPoint;
  const FT_Outline& outline = face->glyph->outline;
  *pointCount = static_cast<uint32_t>(outline.n_points);
  // An empty outline, such as a space, succeeds for any point number but leaves *x and *y
  // untouched, so the caller must set them beforehand.
  if (outline.n_points == 0) return kHbOk;
  if (point >= static_cast<uint32_t>(outline.n_points)) return kHbErrBadPoint;
  *x = static_cast<HB_Fixed>(outline.points[point].x);
  *y = static_cast<HB_Fixed>(outline.points[point].y);
  return kHbOk;
}

// The zeroed box makes fontExtents report that the glyph has no extents.
void SlHbFontClass::getGlyphMetrics(HB_Font, HB_Glyph, HB_GlyphMetrics* metrics) { *metrics = {}; }

HB_Fixed SlHbFontClass::getFontMetric(HB_Font, HB_FontMetric) { return 0; }
