// The text engine as its callers include it: the engine object (declared with the font layer,
// which needs its first fields) and the parts it owns.
#pragma once

#include "src/engine/SlFont.h"
#include "src/engine/SlGlyphCache.h"
#include "src/engine/SlGlyphEffects.h"
#include "src/fonts/SlFontManager.h"
#include "src/fonts/SlTextEngine.h"
#include "src/raster/SlEngineRaster.h"
