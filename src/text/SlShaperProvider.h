// What a face offers the shaping stage: whether it shapes through its own layout tables, a
// shaper per stretch of text, and which characters it covers. Faces implement it (their first
// slots); the OpenType stage (SlOpenTypeStage.h) calls it.
//
// Ownership: a shaper made by createShaperRun belongs to the caller until it hands it back to
// destroyShaperRun of the same provider. One thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"

class SlShaperStage;
class SlShapingFont;
struct SlShapingStretch;

class SlShaperProvider : public SlObject {
 public:
  // Non-zero when the face shapes through its own layout tables.
  virtual int32_t canShape() { return 0; }
  // A shaper for the stretch, or null: with *error 0 when the face cannot shape it.
  virtual SlShaperStage* createShaperRun(SlResult* error, const SlShapingStretch& stretch,
                                         SlShapingFont* font) {
    *error = kSlOk;
    return nullptr;
  }
  virtual void destroyShaperRun(SlShaperStage* shaper) {}
  virtual ~SlShaperProvider() = default;
  // Non-zero when the face has a glyph for the code point.
  virtual int32_t covers(int32_t codePoint) = 0;
};
