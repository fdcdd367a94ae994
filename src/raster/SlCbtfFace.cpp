// The cbtf face, its glyphs and its provider (see SlCbtfFace.h).
#include "src/raster/SlCbtfFace.h"

#include <cmath>
#include <cstdlib>

#include "src/base/SlFixed.h"

namespace {

// Scaled metrics of huge requests saturate instead of overflowing the integer conversion.
constexpr double kLimit = 1 << 30;
// Both limits fit int32_t, so the casts after rounding stay in range.
double clampScaled(double v) { return v > kLimit ? kLimit : v < -kLimit ? -kLimit : v; }
// Halves go away from zero here, -2.5 to -3, while roundUp takes -2.5 to -2.
int32_t roundNearest(double v) { return static_cast<int32_t>(std::lround(clampScaled(v))); }
int32_t roundUp(double v) { return static_cast<int32_t>(std::ceil(clampScaled(v))); }
// A 16.16 size in whole pixels; the largest sizes must not overflow the rounding.
int32_t roundPixels(SlFixed v) { return static_cast<int32_t>((int64_t{v} + 0x8000) >> 16); }

}  // namespace

// ---- glyphs -----------------------------------------------------------------------------------

SlCbtfGlyph::SlCbtfGlyph(SlResult* error, SlCbtfFace* face, const SlGlyphMetrics& metrics,
                         uint32_t style, SlBitmap* bitmap)
    : SlBitmapGlyph(error, face, metrics, nullptr, style, bitmap), cbtfFace(face) {}

// A glyph index has meaning only within its own font, so a neighbour of another type or from
// another face gives no kerning, nor does one whose index was not set.
SlFixed SlCbtfGlyph::kernWithNext(const SlGlyphImage* next) {
  if (kerningOffset < 0 || next == nullptr) return 0;
  const auto* other = dynamic_cast<const SlCbtfGlyph*>(next);
  if (other == nullptr || other->cbtfFace != cbtfFace || other->glyphIndex < 0) return 0;
  return cbtfFace->kerning(kerningOffset, other->glyphIndex);
}

// ---- the face ---------------------------------------------------------------------------------

SlCbtfFace::~SlCbtfFace() {
  // Handle 0 stands for no registered palette. The body runs before font_ is destroyed, so the
  // registry lets go of the table while it still exists.
  if (paletteHandle_ != 0) slUnregisterPalette(paletteHandle_);
}

// The font has to load first, since the name, style, palette and code range are read from it. A
// failure part way needs no undoing here: readCbtfFace deletes the face, and the destructor drops
// a registered palette.
SlResult SlCbtfFace::load() {
  SlResult rc = font_.load();
  if (rc != kSlOk) return rc;
  rc = description_.family.assign(font_.familyUnits(), font_.familyLength());
  if (rc != kSlOk) return rc;
  description_.style = font_.styleWord();
  if (font_.hasKerning()) flags_ |= kSlFaceExtraData;
  if (font_.hasPalette()) {
    rc = slRegisterPalette(font_.palette(), &paletteHandle_);
    if (rc != kSlOk) return rc;
  }
  firstCode_ = font_.firstCode();
  endCode_ = font_.endCode();
  computeCoverage();
  flags_ &= ~kSlFaceScalable;
  return kSlOk;
}

SlCbtfFace* readCbtfFace(SlResult* error, SlTextEngine* engine, SlStream* stream) {
  auto* face = new SlCbtfFace(engine, stream);
  if (face == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = face->load();
  if (*error != kSlOk) {
    delete face;
    return nullptr;
  }
  return face;
}

// Only the size changes, to that of the strike picked for the request; the other fields pass
// through.
void SlCbtfFace::adjustInstance(const SlFontInstancePart& request, SlFontInstancePart* out) {
  *out = request;
  out->size = font_.strike(font_.nearestStrike(request.size)).metric[kSlCbtfSize];
}

// Finds the strike whose size plus leading is closest to the wanted height. For strikes of 12 + 2
// and 16 + 3 and a height of 16 the distances are 2 and 3, so the result is 12 with 2 extra. The
// first strike wins a tie, and without strikes the size comes back unchanged.
void SlCbtfFace::mapSize(int32_t size, int32_t* emSize, int32_t* extra) {
  int64_t best = INT64_MAX;
  *emSize = size;
  *extra = 0;
  for (int32_t i = 0; i < font_.strikeCount(); ++i) {
    const uint8_t* m = font_.strike(i).metric;
    const int64_t d = std::llabs(int64_t{m[kSlCbtfSize]} + m[kSlCbtfLeading] - size);
    if (d < best) {
      best = d;
      *emSize = m[kSlCbtfSize];
      *extra = m[kSlCbtfLeading];
    }
  }
}

// Picks the strike and fills the metrics and matrix that renderGlyph and kerning use later, so it
// must run before them.
SlResult SlCbtfFace::prepareInstance(SlTextEngine*) {
  const int32_t r = roundPixels(pixelSizeY());
  strike_ = font_.nearestStrike(r);
  const uint8_t* m = font_.strike(strike_).metric;
  for (int32_t i = 0; i < kSlCbtfStrikeBytes; ++i) metrics_[i] = m[i];
  metrics_[kSlMetricAverageAdvance] = m[kSlCbtfSpaceAdvance];

  const SlFontInstancePart& instance = description_.instance;
  const int32_t d = m[kSlCbtfSize];
  // The strike size is the divisor below, so a strike of size 0 is left unscaled.
  scaled_ = (instance.renderFlags & 0x8000) != 0 && d > 0;
  // Reset each time, or the scale of an earlier instance would remain on an unscaled one.
  matrix_[0] = matrix_[3] = 1;
  matrix_[1] = matrix_[2] = 0;
  if (scaled_) {
    // Vertical metrics scale by f, advances by the horizontal size. A strike of 16 at 24 pixels
    // gives f = 1.5.
    const double f = static_cast<double>(r) / d;
    const double other = static_cast<double>(roundPixels(pixelSizeX())) / d;
    metrics_[kSlMetricPixelSize] = r;
    metrics_[kSlMetricAscent] = roundUp(m[kSlCbtfAscent] * f);
    metrics_[kSlMetricMaxAscent] = roundUp(m[kSlCbtfMaxAscent] * f);
    metrics_[kSlMetricMaxDescent] = roundUp(m[kSlCbtfMaxDescent] * f);
    // Taken as the remainder so that ascent and descent add up to r. With f = 1.5, ascent 13
    // becomes 20 and leaves 4; rounding a descent of 3 up as well would give 5, one too many.
    metrics_[kSlMetricDescent] = r - metrics_[kSlMetricAscent];
    metrics_[kSlMetricUnderlinePosition] = roundNearest(m[kSlCbtfUnderlinePosition] * f);
    const int32_t thickness = roundNearest(m[kSlCbtfUnderlineThickness] * f);
    metrics_[kSlMetricUnderlineThickness] = thickness < 1 ? 1 : thickness;
    metrics_[kSlMetricLeading] = roundNearest(m[kSlCbtfLeading] * f);
    metrics_[kSlMetricLeadingBelow] = roundNearest(m[kSlCbtfLeadingBelow] * f);
    metrics_[kSlMetricSpaceAdvance] = roundNearest(m[kSlCbtfSpaceAdvance] * other);
    metrics_[kSlMetricMaxAdvance] = roundNearest(m[kSlCbtfMaxAdvance] * other);
    metrics_[kSlMetricAverageAdvance] = metrics_[kSlMetricSpaceAdvance];
    // At least one pixel, so that a size rounding to 0 does not turn the matrix into zeros.
    const double k = static_cast<double>(r < 1 ? 1 : r) / d;
    const SlMatrix& t = instance.transform;
    matrix_[0] = k * t.xx / 65536.0;
    matrix_[1] = k * t.yx / 65536.0;
    matrix_[2] = k * t.xy / 65536.0;
    matrix_[3] = k * t.yy / 65536.0;
  }
  // Exact comparison works: with r equal to d and a unit transform the divisions give exactly 1.
  identity_ = matrix_[0] == 1 && matrix_[1] == 0 && matrix_[2] == 0 && matrix_[3] == 1;
  embolden_ = (instance.renderFlags & 0x80) != 0;
  // Comes last because it passes on the leading values after scaling.
  setLeading(metrics_[kSlMetricLeading], metrics_[kSlMetricLeadingBelow], true);
  return kSlOk;
}

SlFixed SlCbtfFace::kerning(int32_t kerningOffset, int32_t following) {
  const int32_t pixels = font_.kerning(kerningOffset, following);
  if (pixels == 0) return 0;
  if (!scaled_) return pixels * kSlFixedOne;
  return slDoubleToFixed(pixels * matrix_[0]);
}

// Looks up the glyph, reads its pixels into a new bitmap, emboldens it if asked, then scales the
// metrics. The pixels themselves stay at strike size; the scale travels in the glyph's matrix.
SlGlyphImage* SlCbtfFace::renderGlyph(SlResult* error, SlTextEngine*, int32_t codePoint, uint32_t) {
  const int32_t index = font_.glyphIndex(codePoint);
  if (index < 0) {
    *error = kSlErrNotFound;
    return nullptr;
  }
  SlCbtfGlyphRecord record;
  *error = font_.locateGlyph(strike_, index, &record);
  if (*error != kSlOk) return nullptr;

  const int32_t bits = font_.bitsPerPixel();
  const bool palette = font_.hasPalette();
  const bool packed = record.packedLength != 0;
  // The low format bits hold the depth less one, so 8 bits a pixel gives 7.
  uint32_t format = static_cast<uint32_t>(bits - 1);
  if (packed) format |= kSlBitmapPacked;
  if (bits >= 16 || palette) format |= kSlBitmapColour;
  if (palette) format |= kSlBitmapTagged;
  // Rows end on whole bytes: 13 pixels of 1 bit take 2. A packed glyph passes its stream length
  // instead.
  const int32_t rowBytes = (bits * record.width + 7) / 8;
  SlBitmap* bitmap = slCreateBitmap(error, format, record.width, record.height,
                                    packed ? record.packedLength : rowBytes, nullptr);
  if (bitmap == nullptr) return nullptr;
  *error = font_.readPixels(record, bitmap->pixels);
  if (*error != kSlOk) {
    slDestroyBitmap(bitmap);
    return nullptr;
  }

  int32_t advance = record.advance;
  if (embolden_) {
    const SlResult rc = slEmboldenBitmap(bitmap, 1, 0);
    // Formats other than the two 1-bit masks are refused as unsupported; such a glyph is kept as
    // it is, with its advance unchanged.
    if (rc == kSlOk) {
      ++advance;
    } else if (rc != kSlErrUnsupported) {
      slDestroyBitmap(bitmap);
      *error = rc;
      return nullptr;
    }
  }
  if (palette) slSetBitmapTag(bitmap, paletteHandle_);

  // Width and height come from the bitmap, not the record, because emboldening may have widened it
  // by one.
  SlGlyphMetrics metrics = {record.left, record.top, advance * kSlFixedOne, bitmap->width,
                            bitmap->height};
  if (scaled_) {
    // Absolute values keep sizes positive under a mirroring transform.
    const double sx = std::fabs(matrix_[0]);
    const double sy = std::fabs(matrix_[3]);
    metrics.left = roundNearest(metrics.left * sx);
    // The advance is rounded to whole pixels before conversion: 7 at 1.5 is 10.5 and becomes 11.0.
    metrics.advance = slDoubleToFixed(std::round(clampScaled(advance * sx)));
    metrics.top = roundNearest(metrics.top * sy);
    metrics.width = roundUp(metrics.width * sx);
    metrics.height = roundUp(metrics.height * sy);
  }
  auto* glyph = new SlCbtfGlyph(error, this, metrics, description_.style, bitmap);
  if (glyph == nullptr) {
    slDestroyBitmap(bitmap);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  if (*error != kSlOk) {
    delete glyph;
    return nullptr;
  }
  glyph->glyphIndex = index;
  if (!identity_) {
    glyph->hasMatrix = true;
    for (int32_t i = 0; i < 4; ++i) glyph->matrix[i] = matrix_[i];
  }
  if (record.kerningOffset >= 0) {
    glyph->flags |= kSlGlyphKernAsRight;
    glyph->kerningOffset = record.kerningOffset;
  }
  return glyph;
}

// ---- provider ---------------------------------------------------------------------------------

SlFontFile* SlCbtfProvider::openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) {
  SlCbtfFace* face = readCbtfFace(error, engine, stream);
  if (face == nullptr) return nullptr;
  auto* file = new SlCbtfFontFile();
  if (file == nullptr) {
    delete face;
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = file->addFace(face);
  // The file takes over the face only when addFace succeeds, so on failure both are deleted here.
  if (*error != kSlOk) {
    delete face;
    delete file;
    return nullptr;
  }
  return file;
}

SlFontProvider* slCreateCbtfProvider(SlResult* error) {
  auto* provider = new SlCbtfProvider();
  *error = provider != nullptr ? kSlOk : kSlErrNoMemory;
  return provider;
}
