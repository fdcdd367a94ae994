// The standard effect handler's factory while the library has no standard handler: the engine
// then runs with an empty registry and glyphs keep their plain bitmaps.
#include "src/engine/SlGlyphEffects.h"

SlGlyphEffectHandler* slCreateStandardEffectHandler(SlResult* error) {
  *error = kSlOk;
  return nullptr;
}
