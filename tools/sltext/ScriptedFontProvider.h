// A font provider for tests and the sltext harness: it reads faces from a small text format
// instead of a real font format, so that selection can be exercised over any set of faces.
//
//   scripted-fonts 1
//   face family=Zeta; style=0x40; name=Bold; flags=1; ranges=20-7e,4e00-9fff; sizes=12,16
//
// One `face` line per face; fields are `key=value` separated by ';' (blanks around them are
// ignored). `style` and `flags` are numbers (0x for hexadecimal), `ranges` covered code points
// as hexadecimal first-last pairs, `sizes` the pixel sizes of a bitmap face (the nearest is
// chosen by adjustInstance). Data that does not start with the magic line is not this format
// (0x52450000); a malformed line gives 0x52450006. Faces render no glyphs (4).
#pragma once

#include <cstdint>

#include "src/fonts/SlFontFace.h"

class SlScriptedFontProvider : public SlFontProvider {
 public:
  SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) override;
};

// The magic line of the format.
extern const char kSlScriptedMagic[];
