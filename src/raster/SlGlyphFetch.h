// Fetching a glyph image from a face: the face and its ring, the synthesised space characters,
// then the face's fallbacks (a face found by script and style class, the last fallback face, a
// face selected for the character) and the missing-glyph box.
//
// The fallback table, the last fallback face and the fallback description belong to one face
// (the one the request selected); SlFaceFallback holds them for it. Its owner keeps one record
// per face for the face's life. Glyph images returned are new and owned by the caller (the
// glyph cache). One thread at a time, the engine's.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/fonts/SlFontDescription.h"
#include "src/fonts/SlFontFace.h"
#include "src/fonts/SlTextEngine.h"
#include "src/raster/SlGlyphImage.h"

struct SlFallbackEntry {
  SlFontFace* face;
  uint32_t scripts;     // script mask
  uint32_t styleClass;  // style-class bits
};

// Fallback flags.
constexpr uint32_t kSlFallbackFaces = 1;
constexpr uint32_t kSlFallbackMissingBox = 2;

class SlFaceFallback : public SlObject {
 public:
  SlArrayOf<SlFallbackEntry> table{1};
  SlFontFace* last = nullptr;
  SlFontDescription description;  // the request, style bit 0x4000 cleared
  uint32_t instanceId = 0;        // 0 until first used
  uint32_t requestId = 0;         // the instance id of the request it was copied from
  bool prepared = false;
};

// The glyph for `codePoint` from `face` or a face of its ring that has it (each with the
// request's instance applied), else a synthesised empty glyph for space characters; null with
// 3 for any other character the ring lacks, 1 for memory.
SlGlyphImage* slFaceGetGlyph(SlResult* error, SlTextEngine* engine, SlFontFace* face,
                             const SlFontDescription& request, uint32_t instanceId,
                             int32_t codePoint, uint32_t flags);
// slFaceGetGlyph, then (kSlFallbackFaces) the fallback faces, marked kSlGlyphFromFallback, then
// (kSlFallbackMissingBox) the missing-glyph box, marked kSlGlyphMissingBox.
SlGlyphImage* slFaceGetGlyphWithFallback(SlResult* error, SlTextEngine* engine, SlFontFace* face,
                                         SlFaceFallback* fallback, const SlFontDescription& request,
                                         uint32_t instanceId, int32_t codePoint, uint32_t flags,
                                         uint32_t fallbackFlags);
// The script mask fallback looks faces up by: the character's script bit, CJK punctuation and
// full-width forms as the CJK bit, bit 31 as bit 0.
uint32_t slFallbackScripts(int32_t codePoint);
