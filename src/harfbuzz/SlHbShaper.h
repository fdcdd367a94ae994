// A shaper for one stretch of text in one face with layout tables: it itemises the stretch by
// script, shapes each item through HB_ShapeItem and hands the result out as glyph clusters
// (up to kSlClusterMax glyphs, each tag | glyph index, placed at the pen with its 26.6 offset).
//
// Ownership: the shaper owns its glyph block; the text, the font binding and the glyph facts
// are the caller's and must outlive it (the stretch is the run's text). One thread at a time.
#pragma once

#include <cstdint>

#include "src/harfbuzz/SlHbFont.h"
#include "src/harfbuzz/SlHbInterface.h"
#include "src/text/SlOpenTypeStage.h"

class SlHbShaper : public SlShaperStage {
 public:
  // A shaper over [stretch.begin, stretch.contextEnd), or null: without error when the font has
  // no shaping face; 1 when memory fails.
  static SlHbShaper* create(SlResult* error, const SlShapingStretch& stretch,
                            const SlShapingSize& size, SlHbFont* font, SlGlyphFacts* facts);
  ~SlHbShaper() override;

  // The cluster at *position (a position of the stretch): 1 with *position after its
  // characters; 0 outside the stretch or with *error set when shaping failed.
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult* error) override;
  int32_t alternative(SlGlyphCluster* cluster) override { return 0; }

  // The current item (offsets into the stretch) and its shaping result, for tests and tools.
  uint32_t itemStart() const { return itemStart_; }
  uint32_t itemEnd() const { return itemEnd_; }
  HB_Script itemScript() const { return item_.item.script; }
  const HB_ShaperItem& shaperItem() const { return item_; }
  const HB_FontRec& fontRecord() const { return record_; }

  // Shapes the item that starts at the end of the current one; 3 at the end of the stretch.
  // An item that ends at or before `skipUntil` (an offset into the stretch) is only cut.
  SlResult shapeNextItem(uint32_t skipUntil = 0);

  // The glyph capacity the next shaping starts with, whatever the item's length (0 to go back
  // to three times the length): lets tests take the too-small-arrays path.
  static void setInitialCapacityForTesting(uint32_t capacity);

 private:
  SlHbShaper() = default;
  SlResult reserve(uint32_t capacity, uint32_t logCount);
  SlResult shapeItem();

  HB_ShaperItem item_ = {};
  HB_FontRec record_ = {};
  SlHbFontBinding binding_ = {};
  uint32_t tag_ = 0;
  const uint16_t* text_ = nullptr;
  uint32_t length_ = 0;
  // The glyph block and what it holds room for.
  void* block_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t logCapacity_ = 0;
  // The item in the stretch's text: [itemStart_, itemEnd_). An item shaped from a substitute
  // sequence (SARA AM after a tone mark) covers its characters with one cluster.
  uint32_t itemStart_ = 0;
  uint32_t itemEnd_ = 0;
  bool shaped_ = false;
  uint16_t substitute_[4] = {};
};
