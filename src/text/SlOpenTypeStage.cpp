// The OpenType stage: stretches of one face's text, one shaper per stretch.
#include "src/text/SlOpenTypeStage.h"

#include "src/unicode/SlUnicode.h"

namespace {

constexpr int32_t kContext = 8;
// Faces are asked at the fallback level that also searches the font's fallback faces.
constexpr int32_t kFallbackLevel = 2;

// The code point at p (p < end) and its length in units; a lone surrogate stands for itself.
int32_t charAt(const uint16_t* p, const uint16_t* end, int32_t* units) {
  const uint16_t u = p[0];
  if (u >= 0xD800 && u < 0xDC00 && p + 1 < end && p[1] >= 0xDC00 && p[1] < 0xE000) {
    *units = 2;
    return 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
  }
  *units = 1;
  return u;
}

// The code point ending at p (p > begin) and its length in units.
int32_t charBefore(const uint16_t* p, const uint16_t* begin, int32_t* units) {
  const uint16_t u = p[-1];
  if (u >= 0xDC00 && u < 0xE000 && p - 1 > begin && p[-2] >= 0xD800 && p[-2] < 0xDC00) {
    *units = 2;
    return 0x10000 + ((p[-2] - 0xD800) << 10) + (u - 0xDC00);
  }
  *units = 1;
  return u;
}

bool isAsciiLetter(uint16_t u) { return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'); }

}  // namespace

int32_t slIsRightToLeftChar(int32_t c) {
  return (c >= 0x0590 && c <= 0x07FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFE);
}

int32_t slIsShapingSpace(int32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x3000 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F);
}

SlOpenTypeStage::~SlOpenTypeStage() { endStretch(); }

void SlOpenTypeStage::endStretch() {
  if (shaper_ != nullptr) provider_->destroyShaperRun(shaper_);
  shaper_ = nullptr;
  provider_ = nullptr;
  stretch_ = {};
}

void SlOpenTypeStage::setFont(SlShapingFont* font) {
  endStretch();
  font_ = font;
}

int32_t SlOpenTypeStage::takeCluster(const uint16_t** position, const SlShaperRun& run,
                                     SlGlyphCluster* cluster, SlResult* error) {
  *error = kSlOk;
  hasAlternative_ = 0;
  const uint16_t* p = *position;
  if (p < run.textBegin || p >= run.textEnd) return 0;
  int32_t units;
  const int32_t c = charAt(p, run.textEnd, &units);
  if (slIsRightToLeftChar(c) || slIsShapingSpace(c)) return 0;

  if (shaper_ == nullptr || p < stretch_.start || p >= stretch_.end) {
    endStretch();
    if (font_ == nullptr) return 0;
    SlShaperProvider* provider = font_->shaperFor(c, kFallbackLevel);
    if (provider == nullptr || !provider->canShape()) return 0;
    auto takes = [provider](int32_t ch) {
      return !slIsRightToLeftChar(ch) && provider->covers(ch) != 0;
    };
    SlShapingStretch s;
    s.start = p;
    s.begin = p;
    for (int32_t i = 0; i < kContext && s.begin > run.textBegin; ++i) {
      int32_t n;
      if (!takes(charBefore(s.begin, run.textBegin, &n))) break;
      s.begin -= n;
    }
    s.end = p + units;
    while (s.end < run.textEnd) {
      int32_t n;
      const int32_t ch = charAt(s.end, run.textEnd, &n);
      if (slIsShapingSpace(ch) || !takes(ch)) break;
      s.end += n;
    }
    // The trailing context stays inside the run's text.
    s.contextEnd = s.end;
    for (int32_t i = 0; i < kContext && s.contextEnd < run.textEnd; ++i) {
      int32_t n;
      if (!takes(charAt(s.contextEnd, run.textEnd, &n))) break;
      s.contextEnd += n;
    }
    SlResult e = kSlOk;
    SlShaperStage* shaper = provider->createShaperRun(&e, s, font_);
    if (e != kSlOk) {
      if (shaper != nullptr) provider->destroyShaperRun(shaper);
      *error = e;
      return 0;
    }
    if (shaper == nullptr) return 0;
    provider_ = provider;
    shaper_ = shaper;
    stretch_ = s;
  }

  if (!shaper_->takeCluster(position, run, cluster, error)) return 0;

  // A letter and one mark shaped as two glyphs: the composed letter comes first where it
  // exists, the shaped pair stays as the alternative.
  if (*position - p == 2 && cluster->count >= 2 && isAsciiLetter(p[0])) {
    const int32_t pair[2] = {p[0], p[1]};
    int32_t composite = 0, consumed = 0;
    if (slComposePair(pair, 2, &composite, &consumed) == 1 && consumed == 2) {
      alternative_ = *cluster;
      hasAlternative_ = 1;
      *cluster = {};
      cluster->count = 1;
      cluster->codePoints[0] = static_cast<uint32_t>(composite);
      cluster->placements[0].code = kSlPlaceAbove;
    }
  }
  return 1;
}

int32_t SlOpenTypeStage::alternative(SlGlyphCluster* cluster) {
  if (!hasAlternative_) return 0;
  *cluster = alternative_;
  return 1;
}

SlResult SlShapingRunCallback::begin(void** token) {
  stage_->endStretch();
  *token = stage_;
  return kSlOk;
}

void SlShapingRunCallback::end(void* token) { stage_->endStretch(); }
