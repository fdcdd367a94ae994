// Drawing masks and images into target bitmaps with a colour, a global alpha and a coverage
// table: the pixel work of the bitmap drawing context. The per-format writers of 32-bit targets,
// the RGB565 paths with their colour cache and alpha bitmap, and the mask-to-mask combination.
//
// The caller (a drawing context) owns the state, the cache and the alpha bitmap and keeps them
// for one thread at a time. The cache remembers the colour, alpha and coverage table its entries
// were computed for and empties itself when any of them changes; a table changed in place needs
// an explicit clear().
#pragma once

#include <cstdint>

#include "src/base/SlMatrix.h"
#include "src/raster/SlBitmap.h"

// Blended RGB565 results for the current colour and alpha, keyed by coverage (0..255) or by
// the 7-bit sub-pixel key (256 + key). An entry holds the destination in its low half and the
// result in its high half; 4-bit masks use entries 0..15, indexed by the half-byte value, with
// the halves the other way round. Each entry has a valid flag: a cleared entry matches nothing.
class SlColourCache {
 public:
  static constexpr int32_t kEntries = 384;

  SlColourCache() { clear(); }
  void clear();

  uint32_t entries[kEntries];
  uint8_t valid[kEntries];  // 1 when the entry holds a computed pair

  // What the entries were computed for (set by the blits).
  uint32_t colour = 0;
  uint32_t alpha = 0;
  const uint8_t* table = nullptr;
  // Which layout entries 0..15 hold: 0 none, 1 coverage entries, 2 half-byte entries.
  int32_t lowLayout = 0;
};

struct SlBlendState {
  uint32_t colour = 0;  // internal form (transparency, red, green, blue)
  uint32_t alpha = 255;
  const uint8_t* coverageTable = nullptr;        // 256 entries or null
  SlRect clip = {0, 0, 0x7fffffff, 0x7fffffff};  // active clip, right and bottom exclusive
  int32_t maskMode = 0;                          // mask targets: 1 maximum, otherwise union
  SlColourCache* cache = nullptr;                // RGB565 targets, optional
  SlBitmap* alphaBitmap = nullptr;  // RGB565 targets, optional: format 7, the target's size
};

// Draws `mask` with its top-left at `point` into `target`. `drawn` (optional) receives the
// rectangle drawn, empty (left == right) when nothing was. 0x52450007 for a packed target.
SlResult slDrawMask(SlBitmap* target, const SlBitmap& mask, SlPoint point, SlBlendState* state,
                    SlRect* drawn);

// Fills `rect` (within the clip) of a RGB565 or 32-bit colour target with the state's colour at
// full coverage; other formats give 4.
SlResult slBlendFillRect(SlBitmap* target, const SlRect& rect, SlBlendState* state);
