/*
 * Runs a glyph through the handlers in the order they were added, striking off the bits each one
 * reports as done so that the next is asked only for the rest.
 */
#include "src/engine/SlGlyphEffects.h"

SlGlyphEffects::~SlGlyphEffects() {
  if (!ownsHandlers_) return;
  for (int32_t i = 0; i < handlers_.count(); ++i) delete handlers_[i];
}

SlResult SlGlyphEffects::add(SlGlyphEffectHandler* handler) {
  if (handler == nullptr) return kSlErrNoMemory;
  if (SlResult r = handlers_.push(handler)) {
    if (ownsHandlers_) delete handler;
    return r;
  }
  return kSlOk;
}

SlResult SlGlyphEffects::apply(SlTextEngine* engine, SlFixed pixelSize, SlGlyphImage* glyph,
                               uint32_t wanted, uint32_t* applied, const SlEffectColours* colours) {
  *applied = 0;
  for (int32_t i = 0; i < handlers_.count() && wanted != 0; ++i) {
    uint32_t done = 0;
    const SlResult r = handlers_[i]->apply(engine, pixelSize, glyph, wanted, &done, colours);
    *applied |= done;
    // With 0x280 wanted and 0x200 reported done, the next handler is asked for 0x80.
    wanted &= ~done;
    if (r != kSlOk) return r;
  }
  return kSlOk;
}
