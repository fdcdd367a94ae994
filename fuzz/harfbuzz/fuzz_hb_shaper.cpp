// Arbitrary UTF-16 text (mostly Devanagari, Thai, Latin and marks, with raw units and lone
// surrogates) through SlHbShaper over three installed faces, from a position the input picks:
// every cluster consumes at least one unit, stays inside the text and holds 1 to 12 glyphs;
// only a unit inside a cluster that began before the first position asked for is declined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/harfbuzz/SlHbShaper.h"
#include "tools/sltext/FtShapingFont.h"

namespace {

SlFtShapingFont* font(int i) {
  static SlFtShapingFont* fonts[3] = {};
  static const char* kPaths[3] = {
      "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
      "/usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
  };
  if (fonts[i] == nullptr) {
    SlResult e;
    fonts[i] = SlFtShapingFont::open(&e, kPaths[i], 16);
    if (fonts[i] == nullptr) abort();
  }
  return fonts[i];
}

uint16_t unitOf(uint8_t a, uint8_t b) {
  switch (a >> 5) {
    case 0:
    case 1:
      return static_cast<uint16_t>(0x0900 + b % 0x80);
    case 2:
    case 3:
      return static_cast<uint16_t>(0x0E00 + b % 0x80);
    case 4:
      return static_cast<uint16_t>(0x0300 + b % 0x70);
    case 5:
      return static_cast<uint16_t>(0x20 + b % 0x60);
    case 6:
      return static_cast<uint16_t>(0x2000 + b % 0x30);
    default:
      return static_cast<uint16_t>((a << 8 | b) & 0xFFFF);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  SlFtShapingFont* f = font(data[0] % 3);
  std::vector<uint16_t> text;
  for (size_t i = 2; i + 1 < size && text.size() < 256; i += 2)
    text.push_back(unitOf(data[i], data[i + 1]));
  if (text.empty()) return 0;
  const uint16_t* b = text.data();
  const uint16_t* end = b + text.size();
  const SlShapingStretch stretch = {b, b, end, end};
  const SlShaperRun run = {b, end, b, end, 0, 0, nullptr, nullptr};
  SlShapingSize shapingSize;
  f->shapingSize(&shapingSize);
  SlResult error = kSlOk;
  SlHbShaper* shaper = SlHbShaper::create(&error, stretch, shapingSize, f->hbFont(), f);
  if (shaper == nullptr) abort();
  const uint16_t* p = b + data[1] % text.size();
  bool took = false;
  while (p < end) {
    SlGlyphCluster c;
    const uint16_t* before = p;
    if (!shaper->takeCluster(&p, run, &c, &error)) {
      // Declined only inside a cluster that began before the first position; the chain's
      // other stages would take the unit.
      if (error != kSlOk || p != before || took) abort();
      ++p;
      continue;
    }
    if (p <= before || p > end || c.count < 1 || c.count > kSlClusterMax) abort();
    took = true;
  }
  delete shaper;
  return 0;
}
