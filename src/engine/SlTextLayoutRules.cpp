// Font-free arithmetic of the text layout.
#include "src/engine/SlTextLayoutRules.h"

#include <cmath>

int32_t slNormaliseLayoutMode(int32_t mode) {
  int32_t align = mode & kSlAlignMask;
  if (align == kSlAlignMask) align = 0;
  int32_t trunc = mode & kSlTruncMask;
  if (trunc > kSlEllipsisAfter) trunc = kSlTruncNone;
  return align | trunc;
}

SlLayoutStage slLayoutStageFor(const SlTextLayoutOptions& options) {
  if (options.extras != nullptr && options.extras->boxFlag != 0) return SlLayoutStage::kBox;
  const int32_t mode = slNormaliseLayoutMode(options.mode);
  // The whole mode is compared, so an alignment bit alone sends text to the truncation stage,
  // which does the aligning: mode 4 is a plain run, 0x44 is not.
  if (mode == kSlTruncNone || mode == kSlEllipsisBefore || mode == kSlEllipsisAfter) {
    return SlLayoutStage::kRun;
  }
  return SlLayoutStage::kTruncation;
}

SlFixed slLayoutRotationRadians(SlFixed degrees) {
  // 1144 is pi / 180 in 16.16; one turn of degrees times it stays far inside 64 bits, and the
  // reduced angle keeps the result within one turn of radians.
  constexpr int64_t kTurn = int64_t{360} << 16;
  int64_t reduced = int64_t{degrees} % kTurn;
  // The remainder keeps the sign of the dividend, so a negative angle is lifted by one turn: -90
  // becomes 270 and yields 270 * 1144 = 308880, about 4.71 in 16.16.
  if (reduced < 0) reduced += kTurn;
  return static_cast<SlFixed>((reduced * 1144) >> 16);
}

SlMatrix slLayoutRotation(SlFixed degrees) {
  SlMatrix m;
  SlFixed sine = 0;
  SlFixed cosine = kSlFixedOne;
  slFixedSinCos(slLayoutRotationRadians(degrees), &sine, &cosine);
  m.set(cosine, -sine, sine, cosine, 0, 0);
  return m;
}

int32_t slBaselineShift(int32_t selector, const SlLayoutFaceMetrics& metrics) {
  const int32_t* m = metrics.m;
  switch (selector) {
    case 1:
    case 7:
      return -m[3];
    case 2:
    case 6:
      return m[1];
    case 3:
      return m[1] / 2;
    case 4:
      // Centres the line on the origin: ascent 12 and descent 4 give 12 - 8 = 4, which leaves 8
      // pixels on either side.
      return m[1] - (m[3] + m[1]) / 2;
    case 5:
      return m[1] / 3;
    case 8:
      return m[1] + m[7];
    case 9:
      return m[1] + m[7] - (m[7] + m[0]) / 2;
    case 10:
      return -m[3] - m[8];
    default:
      return 0;
  }
}

bool slApplyBaselineShift(int32_t shift, int32_t orientation, bool followingPath, SlPoint* origin) {
  // Tested before the path, so a zero shift succeeds there too and needs no transform.
  if (shift == 0) return true;
  if (followingPath) return false;
  switch (orientation) {
    case 0:
      origin->y += shift;
      return true;
    case 1:
      origin->x -= shift;
      return true;
    case 2:
      origin->y -= shift;
      return true;
    case 3:
      origin->x += shift;
      return true;
    default:
      return false;
  }
}

int32_t slLayoutCutMode(const SlTextLayoutOptions& options, bool followingPath,
                        int32_t orientation) {
  if (options.widthLimit == kSlNoLimit || followingPath || orientation != 0) return 0;
  if (options.extras != nullptr && options.extras->advanceOnlyCut != 0) return 1;
  return 2;
}

int32_t slLayoutCharLimit(const SlTextLayoutOptions& options, int32_t length) {
  int32_t limit = options.charLimit;
  const bool endBefore = options.end < length;
  const bool rtlStart = options.direction == kSlDirRightToLeft && options.start > 0;
  // Outside right-to-left text a start beyond 0 does not shorten the limit by itself. With length
  // and end 10, start 4 and limit 20, right-to-left gives 6 and left-to-right 20.
  if (endBefore || rtlStart) {
    const int64_t end = endBefore ? options.end : length;
    const int64_t span = end - options.start;
    if (span < limit) limit = span < 0 ? 0 : static_cast<int32_t>(span);
  }
  return limit;
}

SlFixed slTrackedSpacing(SlFixed spacing, const SlTextLayoutExtras* extras,
                         const SlLayoutFaceMetrics& metrics) {
  if (extras == nullptr) return spacing;
  int64_t extra = 0;
  switch (extras->trackingMode) {
    case kSlTrackFixed:
      extra = extras->tracking;
      break;
    case kSlTrackPlusM9:
      // Tracking is 16.16 while m9 is whole pixels, hence the shift. In the next case whole m10
      // times a 16.16 factor is already 16.16: m10 of 16 and tracking 0x8000 add 8 pixels.
      extra = int64_t{extras->tracking} + (int64_t{metrics.m[9]} << 16);
      break;
    case kSlTrackTimesM10:
      extra = int64_t{metrics.m[10]} * extras->tracking;
      break;
    default:
      break;
  }
  const int64_t sum = spacing + extra;
  if (sum > INT32_MAX) return INT32_MAX;
  if (sum < INT32_MIN) return INT32_MIN;
  return static_cast<SlFixed>(sum);
}

// Rounds the pen to the nearest pixel and answers 1 to 24, not 0: pen 30.4 gives 18, and a pen
// exactly on 24 moves a full 24 to the next stop.
int32_t slTabAdvance(double penX) {
  const int64_t x = slClampCoordinate(std::floor(penX + 0.5));
  // Floor modulo: a pen left of the origin still stops within 24 pixels.
  int64_t phase = x % 24;
  if (phase < 0) phase += 24;
  return static_cast<int32_t>(24 - phase);
}

int32_t slRunTabAdvance(double penX, int32_t index, const SlTextLayoutExtras* extras) {
  if (extras != nullptr && extras->tabAdvances != nullptr && index >= 0 && index < extras->tabCount)
    return extras->tabAdvances[index];
  return slTabAdvance(penX);
}

int32_t slDecorationLines(uint32_t word, const SlLayoutFaceMetrics& metrics,
                          const SlTextLayoutExtras* extras, SlDecorationLine out[6]) {
  const int32_t* m = metrics.m;
  SlFixed thickness = m[6] * kSlFixedOne;
  if (extras != nullptr && extras->decorationThickness != 0) {
    // Rounds the 16.16 value to whole pixels: 0x18000, which is 1.5, becomes 2.
    thickness = ((extras->decorationThickness + 0x8000) >> 16) * kSlFixedOne;
  }
  if (thickness < kSlFixedOne) thickness = kSlFixedOne;
  const int32_t t = thickness >> 16;
  int32_t underline = m[4];
  if (extras != nullptr && extras->decorationOffsetGiven != 0) {
    underline = (extras->decorationOffset + 0x8000) >> 16;
  }
  const int32_t positions[3] = {underline, -m[1] / 2, -(m[5] + m[1])};
  int32_t count = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t style = (word >> (8 * i)) & 0xff;
    if (style == 0) continue;
    if (style == 4) {
      // Three times the thickness in all: two strokes of t with a gap of t between them.
      out[count++] = {1, positions[i] - t, thickness};
      out[count++] = {1, positions[i] + t, thickness};
    } else if (style <= 3) {
      // Styles above 4 add no line, so the count can be lower than the number of nonzero bytes;
      // 0x00010004 gives three lines.
      out[count++] = {style, positions[i], thickness};
    }
  }
  return count;
}

int32_t slHitTestOffset(int32_t mode, int32_t direction, int32_t x, int32_t length,
                        const SlTextMetrics& metrics) {
  const int32_t before = metrics.fitChars;
  const int32_t after = metrics.consumedChars > before ? metrics.consumedChars : before;
  int32_t offset;
  switch (mode) {
    case 0:
      offset = before;
      break;
    case 2:
      offset = after;
      break;
    case 3:
      offset = direction == kSlDirRightToLeft ? after : before;
      break;
    case 4:
      offset = direction != kSlDirRightToLeft ? after : before;
      break;
    default: {
      const int64_t toRight = int64_t{metrics.lastAdvanceX} - x;
      const int64_t toLeft = int64_t{x} - metrics.fitAdvanceX;
      // The nearer edge wins and a tie stays before: with edges at 10 and 18, x 15 answers after
      // and x 14 before.
      offset = after > before && toRight < toLeft ? after : before;
      break;
    }
  }
  // Clamped before mirroring, so the right-to-left answer stays within 0..length too: offset 3 of
  // 10 becomes 7.
  if (offset > length) offset = length;
  if (offset < 0) offset = 0;
  return direction == kSlDirRightToLeft ? length - offset : offset;
}

SlRect slInkBoxPixels(double left, double top, double right, double bottom) {
  return {slClampCoordinate(std::floor(left)), slClampCoordinate(std::floor(top)),
          slClampCoordinate(std::ceil(right)), slClampCoordinate(std::ceil(bottom))};
}

int32_t slClampCoordinate(double value) {
  // NaN fails both comparisons below and converting it to an integer is undefined, so it is caught
  // first.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double slSanitiseSize(double size, double maxSize) {
  if (!std::isfinite(size) || size <= 0 || size > maxSize) return 16;
  return size;
}

double slSanitiseRadius(double radius) {
  if (!std::isfinite(radius) || radius <= 0 || radius > 32767.0) return 0;
  return radius;
}

SlResult slCheckTransformEntries(const double* entries, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const double v = entries[i];
    // The bounds differ because 32768.0 does not fit signed 16.16, while -32768.0 is its lowest
    // value.
    if (!std::isfinite(v) || v >= 32768.0 || v < -32768.0) return kSlErrTransformRange;
  }
  return kSlOk;
}

uint16_t slLayoutMirror(uint16_t c) {
  switch (c) {
    case '(':
      return ')';
    case ')':
      return '(';
    case '<':
      return '>';
    case '>':
      return '<';
    case '[':
      return ']';
    case ']':
      return '[';
    case '{':
      return '}';
    case '}':
      return '{';
    default:
      return c;
  }
}

// Covers Hebrew and Arabic blocks, the bidi embedding and override controls, the Hebrew and Arabic
// presentation forms and the object replacement character. The controls count whichever direction
// they name.
bool slMarksRightToLeft(uint32_t c) {
  return (c >= 0x590 && c <= 0x77f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfefc) || c == 0xfffc;
}
