/*
 * Answers the shaping stages by turning each question into a glyph cache request or a query to the
 * resolved face, then converting the reply into the shaping structures. Only the font pointer is
 * kept between calls, so a font set midway is used from the next call on. Depending on the method,
 * failure gives null, index 0, an error code or the nominal size.
 */
#include "src/engine/SlFontShaping.h"

#include "src/engine/SlTextEngine.h"

SlShaperProvider* SlFontShaping::shaperFor(int32_t codePoint, int32_t fallbackLevel) {
  SlResult error = kSlOk;
  SlGlyphImage* glyph = font_->getGlyph(&error, codePoint, fallbackLevel, 0, 0, false);
  if (glyph == nullptr || (glyph->flags & kSlGlyphMissingBox) != 0) return nullptr;
  return glyph->face;
}

void SlFontShaping::shapingSize(SlShapingSize* size) {
  const SlFontDescription& d = font_->description();
  SlResult error = kSlOk;
  SlFontFace* face = font_->resolveFace(&error);
  // The nominal size in 16.16 stays when no face resolves or setInstance fails: size 12 gives 12
  // << 16 = 786432.
  SlFixed x = d.instance.size << 16, y = d.instance.size << 16;
  int32_t fixed = 0;
  if (face != nullptr && face->setInstance(font_->engine(), d, font_->id()) == kSlOk) {
    x = face->pixelSizeX();
    y = face->pixelSizeY();
    fixed = (face->flags() & kSlFaceScalable) == 0;
  }
  *size = {d.instance.size, d.instance.verticalFactor, fixed, x, y};
}

SlResult SlFontShaping::glyphMetrics(uint32_t glyph, SlShapingGlyphMetrics* metrics) {
  SlResult error = kSlOk;
  // A key with bit 31 set turns negative in the cast but keeps its bits.
  SlGlyphImage* image = font_->getGlyph(&error, static_cast<int32_t>(glyph), 2, 0, 0, false);
  if (image == nullptr) return error == kSlOk ? kSlErrNotFound : error;
  const SlGlyphMetrics& m =
      image->layoutMetrics != nullptr ? *image->layoutMetrics : image->metrics;
  metrics->left = m.left;
  metrics->top = m.top;
  metrics->right = m.left + m.width;
  metrics->bottom = m.top + m.height;
  // From 16.16 to pixels, so 0x98000 becomes 9.5; glyphAdvance hands out the raw 16.16 value
  // instead.
  metrics->advance = m.advance / 65536.0;
  return kSlOk;
}

uint32_t SlFontShaping::glyphIndex(uint32_t codePoint) {
  SlResult error = kSlOk;
  SlFontFace* face = font_->resolveFace(&error);
  // Index 0 covers both no face and no glyph; callers cannot tell them apart.
  if (face == nullptr || face->hasGlyph(static_cast<int32_t>(codePoint)) == 0) return 0;
  return static_cast<uint32_t>(face->glyphIndex(static_cast<int32_t>(codePoint)));
}

SlResult SlFontShaping::glyphAdvance(uint32_t glyphKey, int32_t* advance) {
  SlResult error = kSlOk;
  SlGlyphImage* image = font_->getGlyph(&error, static_cast<int32_t>(glyphKey), 2, 0, 0, false);
  if (image == nullptr) return error == kSlOk ? kSlErrNotFound : error;
  *advance =
      image->layoutMetrics != nullptr ? image->layoutMetrics->advance : image->metrics.advance;
  return kSlOk;
}

void SlFontShaping::lineMetrics(SlLineMetrics* metrics) {
  int32_t m[12];
  font_->getMetrics(m);
  *metrics = {m[kSlMetricPixelSize], static_cast<double>(m[kSlMetricAscent]),
              static_cast<double>(m[kSlMetricDescent]), static_cast<double>(m[kSlMetricAscent]),
              static_cast<double>(m[kSlMetricDescent])};
}
