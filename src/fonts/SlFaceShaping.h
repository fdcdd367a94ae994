// A face's shaping binding: what an outline face's shaping slots go through. The binding is
// made above the font layer (the HarfBuzz layer implements it) by the binder the text engine
// carries, so that faces can be opened with or without OpenType shaping.
//
// Ownership: the face owns its binding and destroys it before its FreeType face. One thread at
// a time.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"

class SlFontFace;
class SlShaperStage;
class SlShapingFont;
struct SlShapingStretch;
struct FT_FaceRec_;

class SlFaceShaping : public SlObject {
 public:
  virtual ~SlFaceShaping() = default;
  virtual int32_t canShape() = 0;
  virtual SlShaperStage* createShaperRun(SlResult* error, const SlShapingStretch& stretch,
                                         SlShapingFont* font) = 0;
  virtual void destroyShaperRun(SlShaperStage* shaper) = 0;
};

// Makes the binding of an opened face over its FreeType face, or null: without error when the
// face needs none; a non-zero error fails the face's opening.
using SlFaceShapingBinder = SlFaceShaping* (*)(SlResult* error, SlFontFace* face,
                                               FT_FaceRec_* ftFace);
