// The face base: instances, leading, metrics over the ring, coverage probes; font files; the
// bitmap helpers of the formats (see SlFontFace.h).
#include "src/fonts/SlFontFace.h"

#include <cmath>
#include <cstdlib>

#include "src/fonts/SlFontManager.h"

namespace {

// One representative character per coverage bit.
constexpr int32_t kCoverageProbes[31] = {
    0x0041, 0x0391, 0x0410, 0x0531, 0x05D0, 0x0627, 0x0710, 0x0780, 0x0905, 0x0985, 0x0A05,
    0x0A85, 0x0B05, 0x0B85, 0x0C05, 0x0C85, 0x0D05, 0x0D85, 0x0E01, 0x0E81, 0x0F40, 0x1000,
    0x10D0, 0xAC00, 0x1200, 0x1780, 0x1820, 0x3042, 0x30A2, 0x3105, 0x4E00,
};

SlFixed toFixed(double v) { return slDoubleToFixed(v); }

}  // namespace

// The engine must not be null here, although setInstance accepts a null one.
SlFontFace::SlFontFace(SlTextEngine* engine) : id_(engine->nextFaceId++), ringNext_(this) {}

// Leaving the ring here keeps the remaining faces from pointing at a deleted one.
SlFontFace::~SlFontFace() { unlinkFromRing(); }

void SlFontFace::metrics(SlFaceMetrics* out) {
  // Adding half before the shift rounds to the nearest pixel: 12.5 is 0xC8000, which becomes
  // 0xD0000 and then 13.
  out->pixelSize = (pixelSizeY_ + 0x8000) >> 16;
  out->emHeight = pixelSizeY_;
  out->spaceAdvance = metrics_[kSlMetricSpaceAdvance] << 16;
}

SlResult SlFontFace::enumerateName(SlNameVisitor* visitor, int32_t nameId, int32_t* length) {
  *length = 0;
  // A nonzero answer ends the call with the length that the visitor stored.
  if (visitor->begin(nameId, length) != 0) return kSlOk;
  // Name id 1 is the family name, the only one the base can supply. The length is cleared again
  // because `begin` could have changed it.
  if (nameId != 1) {
    *length = 0;
    return kSlOk;
  }
  const SlUtf16String& family = description_.family;
  *length = family.length();
  for (int32_t i = 0; i < family.length(); ++i) visitor->unit(family.data()[i]);
  return kSlOk;
}

// Leaving the old ring first keeps a face in one ring at a time. Inserting C after A in A, B gives
// A, C, B; a lone A points to itself, so the pair closes without a special case.
void SlFontFace::insertIntoRingAfter(SlFontFace* face) {
  unlinkFromRing();
  ringNext_ = face->ringNext_;
  face->ringNext_ = this;
}

void SlFontFace::unlinkFromRing() {
  if (ringNext_ == this) return;
  // Links run one way, so the predecessor is found by walking round the ring, which must be closed
  // for the loop to end. Pointing to itself afterwards makes a second call harmless.
  SlFontFace* previous = ringNext_;
  while (previous->ringNext_ != this) previous = previous->ringNext_;
  previous->ringNext_ = ringNext_;
  ringNext_ = this;
}

uint32_t SlFontFace::coverage() {
  if (!coverageValid_) computeCoverage();
  return description_.coverage;
}

// A set bit means only that the one probe character has a glyph. Bit 30, probed with 0x4E00, is
// kSlCoverageCjk, which setInstance tests; bit 31 stays clear.
void SlFontFace::computeCoverage() {
  uint32_t mask = 0;
  for (int32_t bit = 0; bit < 31; ++bit) {
    if (hasGlyph(kCoverageProbes[bit])) mask |= 1u << bit;
  }
  description_.coverage = mask;
  coverageValid_ = true;
}

void SlFontFace::setLeading(int32_t leading, int32_t below, bool allowSplit) {
  uint32_t& flags = description_.instance.renderFlags;
  // setInstance stores the size-mapping extra plus one in the top byte, so 0 means that nothing
  // was mapped and the face's own leading applies.
  uint32_t top = flags >> kSlRenderExtraShift;
  if (top == 0) {
    metrics_[kSlMetricLeading] = leading;
    metrics_[kSlMetricLeadingBelow] = below;
    return;
  }
  int32_t l = static_cast<int32_t>(top) - 1;
  int32_t b = 0;
  // The split moves one pixel below and keeps the sum. A stored 4 means 3 pixels: 3 and 0 unsplit,
  // 2 and 1 split. A stored 2 is a single pixel and stays whole.
  if (allowSplit && top > 2 && metrics_[kSlMetricDescent] < metrics_[kSlMetricMaxDescent]) {
    l = static_cast<int32_t>(top) - 2;
    b = 1;
  }
  metrics_[kSlMetricLeading] = l;
  metrics_[kSlMetricLeadingBelow] = b;
  // `flags` refers to the stored instance, so when the mapped leading matches what was asked for,
  // the extra is removed from it.
  if (l == leading && b == below) flags &= 0x00ffffffu;
}

SlResult SlFontFace::setInstance(SlTextEngine* engine, const SlFontDescription& request,
                                 uint32_t instanceId) {
  // Only the id is compared, so a caller that changes its request must pass a new id or reset the
  // face's id first.
  if (instanceId == instanceId_) return kSlOk;
  // The copy holds its own count on the extra record.
  SlFontDescription copyHolder;
  copyHolder.setInstance(request.instance);
  SlFontInstancePart& copy = copyHolder.instance;
  const uint32_t faceStyle = description_.style;
  if (!request.family.view().equals(description_.family.view(), false) && engine != nullptr &&
      engine->fontManager != nullptr) {
    engine->fontManager->applyFamilyScale(&copy, request.family.view(), description_.family.view());
  }
  if (request.style != faceStyle) {
    if ((request.style & kSlStyleItalic) && !(faceStyle & kSlStyleItalic)) copy.oblique = 1;
    uint32_t rw = request.style & kSlStyleWeight;
    uint32_t fw = faceStyle & kSlStyleWeight;
    // A face without a weight counts as 64, so asking it for 64 adds nothing. A weight already
    // present in the rendering flags takes precedence over the one in the style word.
    if (rw != 0 && rw != (fw == 0 ? 64u : fw) && (copy.renderFlags & kSlRenderWeight) == 0) {
      copy.renderFlags |= rw;
    }
    if ((request.style & kSlStyleFixedPitch) && !(faceStyle & kSlStyleFixedPitch)) {
      copy.renderFlags |= kSlRenderFixedPitch;
    }
    if ((request.coverage & kSlCoverageCjk) && !(description_.coverage & kSlCoverageCjk)) {
      copy.renderFlags |= kSlRenderCjkWidths;
    }
    // Moves the class bits 10 to 13 of the style word to bits 20 to 23 of the flags: style 0x1400
    // gives 5, stored as 0x500000.
    copy.renderFlags = (copy.renderFlags & ~0xF00000u) | (((request.style >> 10) & 0xF) << 20);
    if ((request.style & kSlStyleSmallCaps) && !(faceStyle & kSlStyleSmallCaps)) {
      copy.renderFlags |= kSlRenderSmallCaps;
    }
  }
  if (copy.renderFlags & kSlRenderMapSize) {
    int32_t em = copy.size;
    int32_t extra = 0;
    mapSize(copy.size, &em, &extra);
    // A scalable face turns the pixels between the requested size and the em size into leading;
    // others use the extra that mapSize reports. Size 20 with em 16 gives 4, stored as 5.
    int32_t value = (flags_ & kSlFaceScalable) ? copy.size - em : extra;
    if (value < 0) value = 0;
    // The limit of 254 lets value + 1 fit in one byte, and the lower limit of 0 keeps the stored
    // byte nonzero.
    if (value > 254) value = 254;
    copy.size = em;
    copy.renderFlags = (copy.renderFlags & ~kSlRenderMapSize & 0x00ffffffu) |
                       (static_cast<uint32_t>(value + 1) << kSlRenderExtraShift);
  }
  // Without `applied_`, a first request equal to the default instance would return here before any
  // metrics had been prepared.
  if (applied_ && slInstanceEquals(copy, description_.instance)) return kSlOk;
  description_.setInstance(copy);
  applied_ = true;

  const SlMatrix& m = description_.instance.transform;
  // Direction: where the matrix takes (1024, 0) relative to the origin.
  int64_t dx = static_cast<int64_t>(m.xx) * 1024;
  int64_t dy = static_cast<int64_t>(m.yx) * 1024;
  // 0 to 3 stand for +x, +y, -x and -y. Slanted directions give 4, and so does a matrix that takes
  // the x axis to zero. Only the first column is looked at, so shear and vertical mirroring do not
  // matter.
  if (dy == 0 && dx > 0) {
    direction_ = 0;
  } else if (dx == 0 && dy > 0) {
    direction_ = 1;
  } else if (dy == 0 && dx < 0) {
    direction_ = 2;
  } else if (dx == 0 && dy < 0) {
    direction_ = 3;
  } else {
    direction_ = 4;
  }
  // m = rotation x [[sx, shear], [0, sy]].
  double xx = m.xx / 65536.0, yx = m.yx / 65536.0, xy = m.xy / 65536.0, yy = m.yy / 65536.0;
  // The first column's length is sx and its direction is the rotation; turning the second column
  // back by that rotation leaves shear and sy. A quarter turn at double size (xx 0, yx 2, xy -2,
  // yy 0) gives sx 2, c 0, s 1, shear 0, sy 2. A zero first column falls back to no rotation
  // instead of dividing by zero.
  double sx = std::sqrt(xx * xx + yx * yx);
  double c = sx > 0 ? xx / sx : 1.0;
  double s = sx > 0 ? yx / sx : 0.0;
  double shear = c * xy + s * yy;
  double sy = -s * xy + c * yy;
  rotation_.set(toFixed(c), toFixed(s), toFixed(-s), toFixed(c), 0, 0);
  SlFixed fsx = toFixed(sx);
  SlFixed fsy = toFixed(sy);
  SlFixed fshear = toFixed(shear);
  // Scales within 1/256 of one become exactly one, and tiny shears vanish, so rounding in the
  // split does not leave a nearly plain scale. Only sy can be negative, from a mirrored matrix,
  // hence its extra test.
  if (fsx >= 0xff00 && fsx <= 0x10100) fsx = kSlFixedOne;
  if (fsy >= 0xff00 && fsy <= 0x10100) fsy = kSlFixedOne;
  if (fsy <= -0xff00 && fsy >= -0x10100) fsy = -kSlFixedOne;
  if (std::abs(fshear) <= 40) fshear = 0;
  scale_.set(fsx, 0, fshear, fsy, 0, 0);
  int64_t size = description_.instance.size;
  // Whole pixels times a 16.16 scale is again 16.16, in 64 bits until the clamp below. Size 16 at
  // 1.5 gives 24 pixels; a vertical factor of one half then makes the height 12 and leaves the
  // width alone.
  int64_t px = size * std::abs(static_cast<int64_t>(fsx));
  int64_t py = size * std::abs(static_cast<int64_t>(fsy));
  SlFixed factor = description_.instance.verticalFactor;
  if (factor != kSlFixedOne) py = (py * factor) >> 16;
  pixelSizeX_ = static_cast<SlFixed>(px > INT32_MAX ? INT32_MAX : px);
  pixelSizeY_ = static_cast<SlFixed>(py > INT32_MAX ? INT32_MAX : py);
  advanceUnit_ = fsx;
  SlResult rc = prepareInstance(engine);
  if (rc != kSlOk) return rc;
  // Needs the metric words that prepareInstance has just updated. An underline at 3 with thickness
  // 2 ends at 5; with descent 4 it needs 1 pixel below, so a smaller lower leading is raised to
  // that.
  int32_t fit = metrics_[kSlMetricUnderlinePosition] + metrics_[kSlMetricUnderlineThickness] -
                metrics_[kSlMetricDescent];
  if (metrics_[kSlMetricLeadingBelow] < fit) metrics_[kSlMetricLeadingBelow] = fit;
  instanceId_ = instanceId;
  return kSlOk;
}

SlResult SlFontFace::copyMetrics(SlTextEngine* engine, const SlFontDescription& request,
                                 uint32_t instanceId, SlMetricRecord* out,
                                 SlMetricCombiner combine) {
  SlResult rc = setInstance(engine, request, instanceId);
  if (rc != kSlOk) return rc;
  for (int32_t i = 0; i < kSlMetricCount; ++i) out->field[i] = metrics_[i];
  // Switches every other face of the ring to this request as a side effect. An error part way
  // leaves `out` holding only the faces combined so far.
  for (SlFontFace* other = ringNext_; other != this; other = other->ringNext_) {
    rc = other->setInstance(engine, request, instanceId);
    if (rc != kSlOk) return rc;
    SlMetricRecord theirs;
    for (int32_t i = 0; i < kSlMetricCount; ++i) theirs.field[i] = other->metrics_[i];
    (combine != nullptr ? combine : slMergeMetrics)(out, theirs);
  }
  return kSlOk;
}

// ---- font files -------------------------------------------------------------------------------

SlFontFile::~SlFontFile() {
  // Faces are deleted while the stream still exists. A file that does not own its faces still
  // deletes its stream.
  if (ownsFaces_) {
    for (int32_t i = 0; i < faces_.count(); ++i) delete faces_[i];
  }
  delete stream_;
}

SlResult SlFontFile::purge() {
  if (stream_ != nullptr) {
    SlResult rc = stream_->purge();
    if (rc != kSlOk) return rc;
  }
  for (int32_t i = 0; i < faces_.count(); ++i) faces_[i]->purge();
  return kSlOk;
}

void SlFontFile::releaseCaches() {
  for (int32_t i = 0; i < faces_.count(); ++i) faces_[i]->releaseCaches();
}

// ---- bitmap helpers ---------------------------------------------------------------------------

int32_t slCountBits(const SlDataReader& reader, int32_t byteCount) {
  // Reading through a copy leaves the caller's reader in place. If the data ends early, the bits
  // counted so far are returned.
  SlDataReader r(reader);
  int32_t bits = 0;
  for (int32_t i = 0; i < byteCount; ++i) {
    SlResult e;
    uint32_t b = r.readU8(&e);
    if (e != kSlOk) break;
    bits += __builtin_popcount(b);
  }
  return bits;
}

int32_t slBitmapRank(const SlDataReader& reader, int32_t bit) {
  if (bit < 0) return -1;
  SlDataReader r(reader);
  // A bit beyond the data gives -1, just like a clear bit.
  if (r.skip(bit >> 3) != kSlOk) return -1;
  SlResult e;
  uint32_t b = r.readU8(&e);
  if (e != kSlOk || !(b & (0x80u >> (bit & 7)))) return -1;
  int32_t before = slCountBits(reader, bit >> 3);
  // Whole bytes before the bit are counted from the untouched reader, then the higher bits of its
  // own byte. In bytes F0 A0, bit 10 is set: 4 from the first byte plus 1 from A0 >> 6 gives rank
  // 5.
  return before + __builtin_popcount(b >> (8 - (bit & 7)));
}

void slKeepApart(int32_t* point, int32_t* neighbour, int32_t low, int32_t high, int32_t gap) {
  int32_t p = *point;
  // Points on or outside the ends are left alone.
  if (!(p > low && p < high)) return;
  int32_t moved = p;
  // Only the end on the point's own side of the neighbour is checked. Between 0 and 100 with gap
  // 10, a point at 4 with its neighbour at 7 puts both at 10; a point at 95 with its neighbour at
  // 92 puts both at 90.
  if (p <= *neighbour) {
    if (p - low < gap) moved = low + gap;
    if (moved > *neighbour) *neighbour = moved;
  } else {
    if (high - p < gap) moved = high - gap;
    if (moved < *neighbour) *neighbour = moved;
  }
  *point = moved;
}
