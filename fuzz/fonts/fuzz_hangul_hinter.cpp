// The Hangul hinter over arbitrary outlines: byte 0 the contour count (up to 23, beyond the
// hinter's 20), byte 1 the pixel size, byte 2 the code point (syllable, jamo or one of the
// vowels cut across first), then per contour a point count and 16-bit coordinates scaled by a
// per-glyph shift. The hinter answers 0 or 0x52450012, and with the error no point has moved;
// the even spacing pass and the flattening sink run over the same points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/fonts/SlHangulHinter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t contours = data[0] % 24;
  const int32_t ppem = 1 + data[1] % 80;
  static const int32_t kCodes[] = {0xAC00, 0xD7A3, 0xB137, 0x3131, 0x1153, 0x1158, 0x3185, 0x314F};
  const int32_t code = kCodes[data[2] % 8];
  const int32_t shift = data[3] % 12;
  size_t at = 4;
  std::vector<SlPoint> points;
  std::vector<uint8_t> tags;
  std::vector<int32_t> ends;
  for (int32_t c = 0; c < contours && at < size; ++c) {
    const int32_t n = 1 + data[at++] % 12;
    for (int32_t i = 0; i < n && at + 4 <= size; ++i, at += 4) {
      int16_t x, y;
      std::memcpy(&x, data + at, 2);
      std::memcpy(&y, data + at + 2, 2);
      points.push_back(SlPoint{static_cast<int32_t>(x) * (1 << shift) / 64,
                               static_cast<int32_t>(y) * (1 << shift) / 64});
      tags.push_back((x & 1) ? kSlOutlineOnCurve : 0);
    }
    if (ends.empty() ? !points.empty() : static_cast<int32_t>(points.size()) - 1 > ends.back()) {
      ends.push_back(static_cast<int32_t>(points.size()) - 1);
    }
  }
  std::vector<uint8_t> flags(ends.size(), 0);
  SlGlyphOutline outline;
  outline.points = points.data();
  outline.tags = tags.data();
  outline.pointCount = static_cast<int32_t>(points.size());
  outline.contourEnds = ends.data();
  outline.contourFlags = flags.data();
  outline.contourCount = static_cast<int32_t>(ends.size());
  SlGlyphZones zones;
  zones.scaling.input[kSlScalePixelSize] = ppem << 16;
  zones.scaling.input[kSlScaleHorizontal] = 65536;
  zones.scaling.input[kSlScaleEmHeight] = 1 + data[1] / 3;
  SlGlyphFitRecord record;
  record.code = code;
  record.rightLimit = (data[3] & 0xf0) << 4;
  const uint8_t masks[2] = {static_cast<uint8_t>(data[2] >> 7), 0};
  record.contourMasks = masks;
  record.maskCount = 2;

  const std::vector<SlPoint> before = points;
  THangulHinter hinter;
  hinter.setDebug((data[2] & 0x40) != 0);
  const SlResult r = hinter.Hint(outline, zones, record);
  if (r != kSlOk && r != kSlErrTooManyContours) abort();
  if (r != kSlOk && std::memcmp(before.data(), points.data(), points.size() * sizeof(SlPoint))) {
    abort();
  }
  slSpaceParallelEdges(outline);

  // The same points as outline operations into a small store: curves and a full buffer.
  SlHangulOutlineStore<256, 8> store;
  SlHangulPointSink sink(&store, 65536 >> (data[1] & 3), 1 + (data[3] & 7));
  for (size_t i = 0; i + 2 < points.size(); i += 3) {
    const SlResult s = (tags[i] & 1)       ? sink.moveTo(points[i])
                       : (tags[i + 1] & 1) ? sink.conicTo(points[i], points[i + 1])
                                           : sink.cubicTo(points[i], points[i + 1], points[i + 2]);
    if (s != kSlOk && s != kSlErrNoMemory) abort();
  }
  return 0;
}
