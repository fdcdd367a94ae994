// The part of the text engine that the font manager and the faces read: the engine's font
// manager, the face and instance id counters and the font-missing hook. The rest of the engine
// (glyph cache, rasterisers, shaping, settings) joins it with the glyph pipeline.
//
// One engine is used by one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/fonts/SlFaceShaping.h"

class SlFontManager;
class SlFontDescription;
class SlTextEngine;

// Called by face selection at most once per selection when no installed face matched the
// requested family; it may install fonts, which the selection then scans.
using SlFontMissingHook = void (*)(SlTextEngine* engine, const SlFontDescription& request);

class SlTextEngine : public SlObject {
 public:
  SlFontManager* fontManager = nullptr;  // owned by the engine's creator until the engine exists
  uint32_t nextFaceId = 1;
  uint32_t nextInstanceId = 1;
  SlFontMissingHook fontMissingHook = nullptr;
  // Binds outline faces to OpenType shaping as they are opened; none: faces do not shape.
  SlFaceShapingBinder shapingBinder = nullptr;
};
