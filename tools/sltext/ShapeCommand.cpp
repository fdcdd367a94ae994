// `sltext shape --font PATH --size PX TEXT`: shapes UTF-8 text through SlHbShaper with a
// FreeType-backed font and prints it as hb-shape's text format,
// [gid=cluster@dx,dy+ax|...], positions in whole pixels (y up, as hb-shape prints them) and
// clusters as code point indices; "@dx,dy" is left out when both are 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/harfbuzz/SlHbShaper.h"
#include "src/text/SlText.h"
#include "tools/sltext/FtShapingFont.h"

namespace {

// Converts the text to UTF-16, shapes it item by item and prints the glyphs of all items in one
// bracketed list. The shaper reports clusters in UTF-16 units within an item, so shapeCommand
// first builds a table from unit to code point index and then maps each glyph back through its
// cluster's first unit. Output is collected in a string and printed after the last item has
// succeeded. This helper calls the converter twice, once with no buffer to learn the length and
// once to fill it.
std::vector<uint16_t> utf16(const char* s) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s);
  const int32_t length = static_cast<int32_t>(strlen(s));
  std::vector<uint16_t> out(static_cast<size_t>(slUtf8ToUtf16(bytes, length, nullptr, 0, nullptr)));
  slUtf8ToUtf16(bytes, length, out.data(), static_cast<int32_t>(out.size()), nullptr);
  return out;
}

// Rounds 1/64 pixel to the nearest pixel, halves upward: 96 gives 2, 31 gives 0 and -32 gives 0.
int32_t pixels(int32_t v) { return (v + 32) >> 6; }

}  // namespace

int shapeCommand(int argc, char** argv) {
  const char* path = nullptr;
  const char* text = nullptr;
  int32_t size = 0;
  // A later text argument replaces an earlier one, and an option in last place, with no value
  // after it, is taken as the text.
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--font") == 0 && i + 1 < argc)
      path = argv[++i];
    else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc)
      size = atoi(argv[++i]);
    else
      text = argv[i];
  }
  // atoi gives 0 for a size that is not a number, so the size test covers that case as well.
  if (path == nullptr || text == nullptr || size <= 0) {
    fprintf(stderr, "usage: sltext shape --font PATH --size PX TEXT\n");
    return 2;
  }
  SlResult error = kSlOk;
  SlFtShapingFont* font = SlFtShapingFont::open(&error, path, size);
  if (font == nullptr) {
    printf("error %d\n", error);
    return 1;
  }
  const std::vector<uint16_t> units = utf16(text);
  // Code point index of every unit.
  std::vector<uint32_t> codePointIndex(units.size() + 1);
  // The count does not advance on the second half of a surrogate pair. For A, U+1F600, B the four
  // units get 0, 1, 2, 2, so the leading half carries the right index. A lone surrogate counts as
  // a code point of its own.
  uint32_t n = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    codePointIndex[i] = n;
    if (!(units[i] >= 0xDC00 && units[i] < 0xE000 && i > 0 && units[i - 1] >= 0xD800 &&
          units[i - 1] < 0xDC00))
      ++n;
  }
  // Both pairs of pointers span the whole text. They point into units, which must not be resized
  // while the stretch is in use.
  const SlShapingStretch stretch = {units.data(), units.data(), units.data() + units.size(),
                                    units.data() + units.size()};
  SlShapingSize shapingSize;
  font->shapingSize(&shapingSize);
  SlHbShaper* shaper = SlHbShaper::create(&error, stretch, shapingSize, font->hbFont(), font);
  if (shaper == nullptr) {
    // Covers a null shaper that came without an error code, so that "error 0" is not printed.
    printf("error %d\n", error != kSlOk ? error : kSlErrUnsupported);
    delete font;
    return 1;
  }
  std::string out = "[";
  bool first = true;
  while ((error = shaper->shapeNextItem()) == kSlOk) {
    const HB_ShaperItem& item = shaper->shaperItem();
    const uint32_t start = shaper->itemStart();
    const uint32_t length = shaper->itemEnd() - start;
    // The first unit of each cluster, with the cluster's first glyph.
    std::vector<std::pair<uint32_t, uint32_t>> clusters;
    // log_clusters gives, per unit of the item, the index of its cluster's first glyph. Values
    // 0,0,1,3 make clusters at units 0, 2 and 3, and glyph 2 then belongs to the one at unit 2.
    // The search below moves k forward only, so it depends on these values ascending.
    for (uint32_t i = 0; i < length; ++i) {
      if (i == 0 || item.log_clusters[i] != item.log_clusters[i - 1])
        clusters.push_back({item.log_clusters[i], start + i});
    }
    size_t k = 0;
    for (uint32_t g = 0; g < item.num_glyphs; ++g) {
      while (k + 1 < clusters.size() && clusters[k + 1].first <= g) ++k;
      char glyph[96];
      const int32_t dx = pixels(item.offsets[g].x);
      // Negated after rounding to turn y upward: an offset of 32 becomes 1 and then -1, whereas
      // negating first would give 0.
      const int32_t dy = -pixels(item.offsets[g].y);
      if (dx != 0 || dy != 0)
        snprintf(glyph, sizeof glyph, "%u=%u@%d,%d+%d", item.glyphs[g],
                 codePointIndex[clusters[k].second], dx, dy, pixels(item.advances[g]));
      else
        snprintf(glyph, sizeof glyph, "%u=%u+%d", item.glyphs[g],
                 codePointIndex[clusters[k].second], pixels(item.advances[g]));
      // first is kept across items, so the separator also joins the glyphs of neighbouring items.
      if (!first) out += "|";
      out += glyph;
      first = false;
    }
  }
  out += "]";
  // The shaper was built on the font and its HarfBuzz font, so it goes first.
  delete shaper;
  delete font;
  // kSlErrNotFound is the normal end of the items. Another code is a failure, and the glyphs
  // collected so far are dropped.
  if (error != kSlErrNotFound) {
    printf("error %d\n", error);
    return 1;
  }
  printf("%s\n", out.c_str());
  return 0;
}
