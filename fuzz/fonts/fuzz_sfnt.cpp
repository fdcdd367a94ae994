// Fuzz target of the library's own sfnt readers: the table directory (plain and collection), the
// 'cmap' subtable search and the format 4/12 reader with its lookups and next-character walk,
// the 'kern' left glyphs and the 'name' records, over arbitrary bytes taken as a font file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "src/fonts/SlDataReader.h"
#include "src/freetype/SlSfntTables.h"

namespace {

void walkCmap(SlDataReader* reader, uint32_t offset, uint32_t limit) {
  SlSfntCmap cmap;
  if (cmap.bind(reader, offset, limit, 0x10000) != kSlOk) return;
  static const uint32_t kCodes[] = {0,       0x20,     0x41,       0x7f,      0xff,
                                    0x100,   0x4e00,   0xfffe,     0xffff,    0x10000,
                                    0x1f600, 0x10ffff, 0x7fffffff, 0xffffffff};
  for (uint32_t c : kCodes) cmap.lookup(c);
  uint32_t code = 0;
  for (int n = 0; n < 64 && cmap.next(&code) != 0; ++n) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  SlDataReader reader(data, static_cast<int32_t>(size));
  // The bytes as one subtable.
  walkCmap(&reader, 0, static_cast<uint32_t>(size));
  for (int32_t face = 0; face < 2; ++face) {
    uint32_t offset, length;
    if (slSfntFindTable(&reader, face, slSfntTag('c', 'm', 'a', 'p'), &offset, &length) == kSlOk) {
      static const int32_t kMaps[][3] = {{3, 1, 4}, {3, 10, 12}, {0, 3, 4}, {0, 4, 12}, {3, 0, 4}};
      for (const auto& m : kMaps) {
        for (int32_t nth = 0; nth < 2; ++nth) {
          uint32_t subtable;
          if (slSfntFindCmapSubtable(&reader, offset, length, m[0], m[1], m[2], nth, &subtable) ==
              kSlOk)
            walkCmap(&reader, subtable, offset + length);
        }
      }
    }
    if (slSfntFindTable(&reader, face, slSfntTag('k', 'e', 'r', 'n'), &offset, &length) == kSlOk) {
      std::vector<uint8_t> left(8192 + 1);
      slSfntKernLeftGlyphs(data + offset, length, left.data(), 65536);
    }
    if (slSfntFindTable(&reader, face, slSfntTag('n', 'a', 'm', 'e'), &offset, &length) == kSlOk) {
      for (int32_t id = 0; id < 8; ++id) {
        int32_t platform;
        const uint8_t* text;
        uint32_t bytes;
        if (slSfntFindName(data + offset, length, id, &platform, &text, &bytes) != kSlOk) continue;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < bytes; ++i) sum += slMacRomanToUnicode(text[i]);
        if (sum == 0xffffffffu) return 1;
      }
    }
  }
  return 0;
}
