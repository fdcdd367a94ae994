// Glyph images: construction, cache charges, drawing and the bitmap replacement of effects.
#include "src/raster/SlGlyphImage.h"

#include <algorithm>
#include <cstring>

#include "src/base/SlAllocator.h"
#include "src/fonts/SlFontFace.h"
#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlEngineRaster.h"

namespace {

// Glyph images own their picture (a bitmap, an outline or a stack of bitmaps, or just a
// rectangle's metrics) and draw it into an SlDrawingContext at a pen position. The base class
// keeps the metrics, the face's line metrics and the pinned instance; the derived classes add
// their data to size() and free it when destroyed. Effects go through SlBitmapGlyph, where
// makeEffectBitmap supplies a target and replaceBitmap installs it, or through
// SlLayeredGlyph::renderLayers, which turns an outline into filled, stroked and glowing layers.
// Glow layers depend on the file-wide hook held here, which has to be set before they are
// rendered.
SlGlowHook gGlowHook = nullptr;

// An unpacked bitmap with stride 8 and height 10 costs 80 plus the fixed charge; no bitmap costs
// nothing.
int32_t bitmapCharge(const SlBitmap* bitmap) {
  if (bitmap == nullptr) return 0;
  // A bitmap with the caller's stride (packed data) charges its stride alone.
  const int32_t bytes =
      (bitmap->format & kSlBitmapPacked) != 0 ? bitmap->stride : bitmap->stride * bitmap->height;
  return bytes + kSlGlyphBitmapCharge;
}

}  // namespace

// One hook serves all engines, and setting null makes later glow layers fail with
// kSlErrUnsupported.
void slSetGlowHook(SlGlowHook hook) { gGlowHook = hook; }

SlGlyphImage::SlGlyphImage(SlResult* error, SlFontFace* face_, const SlGlyphMetrics& metrics_,
                           const SlGlyphMetrics* layout, uint32_t style_)
    : face(face_), metrics(metrics_), style(style_) {
  *error = kSlOk;
  if (face != nullptr) {
    const int32_t* m = face->metricWords();
    // The sums are narrowed to 16 bits, so they have to stay within -32768 to 32767.
    ascentLeading = static_cast<int16_t>(m[kSlMetricAscent] + m[kSlMetricLeading]);
    leadingDescent = static_cast<int16_t>(m[kSlMetricLeadingBelow] + m[kSlMetricDescent]);
    underline = m[kSlMetricUnderlinePosition];
  }
  if (layout != nullptr) {
    layoutMetrics = static_cast<SlGlyphMetrics*>(slMalloc(sizeof(SlGlyphMetrics)));
    // The object still exists after this failure, with layoutMetrics null. Whoever creates a glyph
    // must therefore check *error as well as the pointer, and delete the glyph on error.
    if (layoutMetrics == nullptr)
      *error = kSlErrNoMemory;
    else
      *layoutMetrics = *layout;
  }
}

SlGlyphImage::~SlGlyphImage() {
  // Releases the pin on the instance, if one is held.
  setInstance(nullptr);
  slFree(layoutMetrics);
}

int32_t SlGlyphImage::size() const {
  return kSlGlyphImageCharge + (layoutMetrics != nullptr ? kSlGlyphLayoutMetricsCharge : 0);
}

void SlGlyphImage::setInstance(SlInstancePin* pinned) {
  // The new instance is pinned before the old one is released, so setting the same instance again
  // never drops its last pin in between.
  if (pinned != nullptr) pinned->pin();
  if (instance != nullptr) instance->unpin();
  instance = pinned;
}

// ---- bitmap glyphs ----

SlBitmapGlyph::SlBitmapGlyph(SlResult* error, SlFontFace* face_, const SlGlyphMetrics& metrics_,
                             const SlGlyphMetrics* layout, uint32_t style_, SlBitmap* bitmap_)
    : SlGlyphImage(error, face_, metrics_, layout, style_) {
  // The glyph takes over `bitmap_` even when it is empty. Destroying an empty one here lets draw
  // and size test for null alone.
  if (bitmap_ != nullptr && (bitmap_->height <= 0 || bitmap_->pixels == nullptr)) {
    slDestroyBitmap(bitmap_);
    bitmap_ = nullptr;
  }
  bitmap = bitmap_;
}

SlBitmapGlyph::~SlBitmapGlyph() { slDestroyBitmap(bitmap); }

int32_t SlBitmapGlyph::size() const { return SlGlyphImage::size() + bitmapCharge(bitmap); }

SlResult SlBitmapGlyph::draw(SlDrawingContext* context, int32_t x, int32_t y) {
  if (bitmap == nullptr) return kSlOk;
  return context->drawMask(*bitmap, {x + metrics.left, y + metrics.top});
}

// Takes ownership of `replacement`, which must not be the current bitmap, as that is destroyed
// before the new one is stored. Null leaves the glyph with no picture and zero width and height.
void SlBitmapGlyph::replaceBitmap(SlBitmap* replacement, bool growAdvance, int32_t shift) {
  // Saved first, because the first apply call overwrites metrics and the second still needs the
  // old size.
  const int32_t oldWidth = metrics.width, oldHeight = metrics.height;
  const int32_t newWidth = replacement != nullptr ? replacement->width : 0;
  const int32_t newHeight = replacement != nullptr ? replacement->height : 0;
  slDestroyBitmap(bitmap);
  bitmap = replacement;
  auto apply = [&](SlGlyphMetrics* m, bool layout) {
    // For a 10 by 12 glyph at left 1, top -12, a 14 by 16 replacement with shift 2 gives left -1
    // and top -14, so the growth in height is split above and below. With growAdvance the advance
    // gains 4 pixels. An odd difference is cut toward zero: 3 moves the top by 1.
    m->left -= shift;
    m->top -= (newHeight - oldHeight) / 2;
    if (growAdvance) m->advance += (newWidth - oldWidth) * kSlFixedOne;
    // The layout size may differ from the bitmap's, so it changes by the difference instead of
    // being set: a layout width of 11 becomes 15 in the example above.
    if (layout) {
      m->width += newWidth - oldWidth;
      m->height += newHeight - oldHeight;
    } else {
      m->width = newWidth;
      m->height = newHeight;
    }
  };
  apply(&metrics, false);
  if (layoutMetrics != nullptr) apply(layoutMetrics, true);
}

// Creates a bitmap big enough for the glyph plus the extra margins and picks its format; the glyph
// itself stays unchanged. The caller owns the result and can pass it to replaceBitmap.
SlBitmap* SlBitmapGlyph::makeEffectBitmap(SlResult* error, int32_t extraWidth, int32_t extraHeight,
                                          bool hollow, bool colour) const {
  // A glyph without a bitmap counts as an empty 8-bit mask, so the result then has just the extra
  // size.
  const uint32_t in = bitmap != nullptr ? bitmap->format : kSlFormatMask8;
  int32_t width = (bitmap != nullptr ? bitmap->width : 0) + extraWidth;
  const int32_t height = (bitmap != nullptr ? bitmap->height : 0) + extraHeight;
  uint32_t format;
  // Colour is tested first and overrides whatever the source format would lead to.
  if (colour) {
    format = kSlFormatColour32;
  } else if ((in & kSlBitmapSubpixel) != 0) {
    // A sub-pixel glyph: kept as 4-bit sub-pixel samples when hollow, else converted and made
    // three samples a pixel wide.
    format = kSlFormatMask4;
    if (!hollow) {
      format = kSlFormatMask8;
      // The margin is tripled along with the glyph: width 10 with 2 extra becomes 36 samples.
      width *= 3;
    }
  } else if ((in & ~kSlBitmapPacked) == kSlFormatMask4) {
    format = kSlFormatMask8;
  } else {
    format = in & ~kSlBitmapPacked;
    // One-bit masks cannot hold partial coverage, so they are widened to 8 bits unless the effect
    // is hollow.
    if (slFormatBits(format) == 1 && !hollow) format = kSlFormatMask8;
  }
  return slCreateBitmap(error, format, width, height, 0, nullptr);
}

// ---- rectangle glyphs ----

SlResult SlRectGlyph::draw(SlDrawingContext* context, int32_t x, int32_t y) {
  // Empty rectangles, such as synthesised spaces, succeed without touching the context.
  if (metrics.width <= 0 || metrics.height <= 0) return kSlOk;
  const SlRect r = {x + metrics.left, y + metrics.top, x + metrics.left + metrics.width,
                    y + metrics.top + metrics.height};
  return context->fillRect(r, true);
}

// ---- outline glyphs ----

SlOutlineGlyph::SlOutlineGlyph(SlResult* error, SlFontFace* face_, const SlGlyphMetrics& metrics_,
                               const SlGlyphMetrics* layout, uint32_t style_, SlPointPath* outline_)
    : SlGlyphImage(error, face_, metrics_, layout, style_), outline(outline_) {}

SlOutlineGlyph::~SlOutlineGlyph() { delete outline; }

int32_t SlOutlineGlyph::size() const {
  // The flat outline charge applies even when there is no path.
  int32_t data = kSlGlyphOutlineCharge;
  if (outline != nullptr) {
    data += outline->pointCount() * kSlGlyphOutlinePointCharge +
            outline->contourCount() * kSlGlyphOutlineContourCharge;
  }
  return SlGlyphImage::size() + data;
}

SlResult SlOutlineGlyph::draw(SlDrawingContext* context, int32_t x, int32_t y) {
  if (outline == nullptr) return kSlOk;
  // Whole pixels become 26.6 units: x = 3 gives 192. The metrics' left and top are not added,
  // because the path's points are already relative to the pen.
  const SlPoint pen = {x * 64, y * 64};
  return context->drawPath(*outline, kSlPathFormat26, true, false, &pen);
}

// ---- layered glyphs ----

SlLayeredGlyph::SlLayeredGlyph(SlResult* error, SlFontFace* face_, const SlGlyphMetrics& metrics_,
                               const SlGlyphMetrics* layout, uint32_t style_)
    : SlGlyphImage(error, face_, metrics_, layout, style_) {}

SlLayeredGlyph::~SlLayeredGlyph() {
  // The list stores plain records with bitmap pointers, so the bitmaps have to be destroyed one by
  // one.
  for (int32_t i = 0; i < layers.count(); ++i) slDestroyBitmap(layers[i].bitmap);
}

int32_t SlLayeredGlyph::size() const {
  int32_t total = SlGlyphImage::size();
  for (int32_t i = 0; i < layers.count(); ++i) total += bitmapCharge(layers[i].bitmap);
  return total;
}

SlResult SlLayeredGlyph::draw(SlDrawingContext* context, int32_t x, int32_t y) {
  // Layers are drawn in list order, later ones over earlier ones. The first failure ends the loop,
  // and what was drawn before it stays.
  for (int32_t i = 0; i < layers.count(); ++i) {
    const SlGlyphLayer& layer = layers[i];
    const SlPoint at = {x + metrics.left + layer.x, y + metrics.top + layer.y};
    SlResult r;
    if (layer.kind == kSlLayerTinted) {
      const uint32_t saved = context->colour();
      context->setColor(context->effectColour());
      r = context->drawMask(*layer.bitmap, at);
      // Restored before the result is looked at, so a failed draw does not leave the effect colour
      // set in the context.
      context->setColor(saved);
    } else {
      r = context->drawMask(*layer.bitmap, at);
    }
    if (r != kSlOk) return r;
  }
  return kSlOk;
}

// The position is relative to the glyph's metrics.left and metrics.top, as draw adds them. Unlike
// renderLayers, this leaves the metrics alone, so the caller has to keep them in step.
SlResult SlLayeredGlyph::addLayer(uint32_t format, int32_t width, int32_t height, int32_t x,
                                  int32_t y, int32_t kind) {
  SlResult error;
  SlBitmap* bitmap = slCreateBitmap(&error, format, width, height, 0, nullptr);
  if (bitmap == nullptr) return error;
  const SlGlyphLayer layer = {bitmap, x, y, kind};
  if (SlResult r = layers.push(layer)) {
    slDestroyBitmap(bitmap);
    return r;
  }
  return kSlOk;
}

namespace {

// Fills `path` (26.6, pen at the origin) into a new 8-bit mask of its box; *box gets the box.
SlBitmap* fillMask(SlResult* error, SlEngineRaster* engine, const SlPath& path, SlRect* box) {
  if ((*error = path.boundingBox(box, nullptr, nullptr)) != kSlOk) return nullptr;
  const int32_t w = box->right - box->left, h = box->bottom - box->top;
  // An empty box still gets a 1 by 1 mask: renderLayers takes a null bitmap as failure, and a
  // blank outline is not one.
  SlBitmap* mask = slCreateBitmap(error, kSlFormatMask8, w > 0 ? w : 1, h > 0 ? h : 1, 0, nullptr);
  if (mask == nullptr) return nullptr;
  // Moves the box's top-left corner to the mask's first pixel: a box at (-2, -10) gives an offset
  // of (128, 640) in 26.6.
  const SlPoint offset = {-box->left * 64, -box->top * 64};
  if ((*error = engine->renderPath(path, mask, &offset)) != kSlOk) {
    slDestroyBitmap(mask);
    return nullptr;
  }
  return mask;
}

// An ARGB copy of `mask` in `colour` (internal form) with the mask as coverage.
SlBitmap* colourLayer(SlResult* error, const SlBitmap& mask, uint32_t colour) {
  SlBitmap* out = slCreateBitmap(error, kSlFormatColour32, mask.width, mask.height, 0, nullptr);
  if (out == nullptr) return nullptr;
  // The colour's top byte is inverted alpha, 0 being opaque, and the output pixels use the same
  // form. For a top byte of 128, alpha is 127; coverage 128 then gives (16256 + 127) / 255 = 64,
  // stored as 191. Adding 127 rounds to the nearest value.
  const uint32_t alpha = 255 - (colour >> 24);
  for (int32_t y = 0; y < mask.height; ++y) {
    for (int32_t x = 0; x < mask.width; ++x) {
      // Reads one byte per pixel, so the mask must be 8-bit, which is what fillMask makes.
      const uint32_t c = mask.pixels[y * mask.stride + x];
      const uint32_t a = (c * alpha + 127) / 255;
      slPutPixel(out, {x, y}, ((255 - a) << 24) | (colour & 0xffffff), kSlPutReplace);
    }
  }
  return out;
}

}  // namespace

SlResult SlLayeredGlyph::renderLayers(SlEngineRaster* engine, const SlGlyphStyleLayer* styles,
                                      int32_t count, const SlPath& outline) {
  // Each layer is made in glyph space (pen at the origin) and kept with its box's top-left; the
  // offsets are made relative to the union of the boxes at the end, which becomes the glyph's
  // left and top, so that every layer keeps the glyph's origin.
  const int32_t first = layers.count();
  SlRect all = {0, 0, 0, 0};
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    const SlGlyphStyleLayer& style = styles[i];
    SlResult error = kSlOk;
    SlRect box;
    SlBitmap* bitmap = nullptr;
    SlPoint at = {0, 0};
    if (style.kind == kSlStyleFill) {
      bitmap = fillMask(&error, engine, outline, &box);
      at = {box.left, box.top};
    } else if (style.kind == kSlStyleStroke) {
      SlMatrix pen;
      // The pen's circle is one pixel across before scaling, so style.width sets the width of the
      // stroke.
      pen.scale(style.width, style.width);
      SlPointPath* stroked = slStrokeToNewPath(&error, engine, outline, pen, true, true);
      if (stroked != nullptr) {
        bitmap = fillMask(&error, engine, *stroked, &box);
        at = {box.left, box.top};
        delete stroked;
      }
    } else if (style.kind == kSlStyleGlow) {
      if (gGlowHook == nullptr) {
        error = kSlErrUnsupported;
      } else {
        SlBitmap* mask = fillMask(&error, engine, outline, &box);
        if (mask != nullptr) {
          SlPoint offset = {0, 0};
          // The hook supplies the bitmap, which the layer then owns, and its offset from the
          // mask's corner; the mask stays ours to destroy.
          error = gGlowHook(*mask, style.colour, style.width, &bitmap, &offset);
          at = {box.left + offset.x, box.top + offset.y};
          slDestroyBitmap(mask);
        }
      }
    } else {
      error = kSlErrBadArgument;
    }
    // Glow is left out because the hook was already given the colour.
    if (bitmap != nullptr && style.coloured && style.kind != kSlStyleGlow) {
      SlBitmap* coloured = colourLayer(&error, *bitmap, style.colour);
      slDestroyBitmap(bitmap);
      bitmap = coloured;
    }
    // Failures of all kinds arrive here as a null bitmap. A hook that reports success without a
    // bitmap is treated as out of memory.
    if (bitmap == nullptr) {
      if (error == kSlOk) error = kSlErrNoMemory;
      // Removes just the layers this call added; those present before it stay.
      while (layers.count() > first) {
        slDestroyBitmap(layers[layers.count() - 1].bitmap);
        layers.remove(layers.count() - 1, 1);
      }
      return error;
    }
    // Tinted wins over the bitmap's own format, so draw uses the context's effect colour for such
    // a layer even if its bitmap is in colour.
    const int32_t kind = style.tinted                          ? kSlLayerTinted
                         : bitmap->format == kSlFormatColour32 ? kSlLayerImage
                                                               : kSlLayerMask;
    const SlGlyphLayer layer = {bitmap, at.x, at.y, kind};
    if (SlResult r = layers.push(layer)) {
      slDestroyBitmap(bitmap);
      while (layers.count() > first) {
        slDestroyBitmap(layers[layers.count() - 1].bitmap);
        layers.remove(layers.count() - 1, 1);
      }
      return r;
    }
    const SlRect b = {at.x, at.y, at.x + bitmap->width, at.y + bitmap->height};
    // The first box replaces the initial zeros; merging with them would pull the pen origin into
    // the union.
    if (!any) {
      all = b;
      any = true;
    } else {
      all = {std::min(all.left, b.left), std::min(all.top, b.top), std::max(all.right, b.right),
             std::max(all.bottom, b.bottom)};
    }
  }
  // Boxes (0, -10, 8, 0) and (-1, -11, 9, 1) have the union (-1, -11, 9, 1). The layers move to
  // (1, 1) and (0, 0), and the glyph gets left -1, top -11, width 10 and height 12; draw adds left
  // and top back, so both land where they were made. With no styles the metrics stay as they are.
  if (any) {
    for (int32_t i = first; i < layers.count(); ++i) {
      layers[i].x -= all.left;
      layers[i].y -= all.top;
    }
    metrics.left = all.left;
    metrics.top = all.top;
    metrics.width = all.right - all.left;
    metrics.height = all.bottom - all.top;
  }
  return kSlOk;
}
