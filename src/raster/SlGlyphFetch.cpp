// The glyph fetch of a face: ring walk, space synthesis, fallback faces, missing-glyph box.
#include "src/raster/SlGlyphFetch.h"

#include "src/fonts/SlFontManager.h"
#include "src/unicode/SlUnicode.h"

namespace {

// Looks a glyph up in stages and hands back a new image or null with an error. slFaceGetGlyph
// walks the face's ring through render, then makes an empty rectangle glyph for the characters
// accepted here. slFaceGetGlyphWithFallback starts with that, goes on to fallback faces and ends
// with the missing-glyph box. kSlErrNotFound is the signal to move on to the next stage, while
// other errors stop the search. SlFaceFallback carries the table of known faces, the last chosen
// face and the adapted request from one call to the next.
bool isSpace(int32_t c) {
  return c == 0x20 || c == 0xa0 || c == 0x1680 || c == 0x3000 || (c >= 0x2000 && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202f);
}

// The advance of a synthesised space (16.16).
SlFixed spaceAdvance(SlFontFace* face, int32_t c) {
  SlFaceMetrics m;
  face->metrics(&m);
  const bool fixedPitch = (face->description().instance.renderFlags & kSlRenderFixedPitch) != 0 ||
                          (face->description().style & kSlStyleFixedPitch) != 0;
  // This test comes first, so a fixed-pitch face gives 0x3000 and 0x200b the plain space advance
  // too.
  if (c == 0x20 || c == 0xa0 || fixedPitch) return m.spaceAdvance;
  if (c == 0x3000) return m.emHeight;
  if (c >= 0x200b && c <= 0x202e) return 0;
  // Characters not named below keep half the size. With pixelSizeY() at 12 pixels (786432 in
  // 16.16), 0x2002 gives 393216 (6 pixels) and 0x2005, with n = 4, gives 196608 (3 pixels).
  int32_t n = 2;
  if (c == 0x2001 || c == 0x2003)
    n = 1;
  else if (c == 0x2004)
    n = 3;
  else if (c == 0x2005)
    n = 4;
  else if (c == 0x2006 || (c >= 0x2008 && c <= 0x200a))
    n = 6;
  return face->pixelSizeY() / n;
}

SlGlyphImage* render(SlResult* error, SlTextEngine* engine, SlFontFace* face,
                     const SlFontDescription& request, uint32_t instanceId, int32_t c,
                     uint32_t flags) {
  // The instance has to be set before renderGlyph, and for each ring member separately, since each
  // face holds its own.
  if ((*error = face->setInstance(engine, request, instanceId)) != kSlOk) return nullptr;
  return face->renderGlyph(error, engine, c, flags);
}

SlGlyphImage* newRect(SlResult* error, SlFontFace* face, const SlGlyphMetrics& metrics,
                      uint16_t imageFlags) {
  SlRectGlyph* glyph = new SlRectGlyph(error, face, metrics, nullptr, face->description().style);
  if (glyph == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // The constructor reports through *error, so an object can exist although its construction
  // failed; deleting it leaves callers with either a usable glyph or null.
  if (*error != kSlOk) {
    delete glyph;
    return nullptr;
  }
  glyph->flags |= imageFlags;
  return glyph;
}

}  // namespace

uint32_t slFallbackScripts(int32_t c) {
  // Tested ahead of slScriptBit, so that these characters share table entries with the CJK script.
  if ((c >= 0x3000 && c <= 0x303f) || (c >= 0x3200 && c <= 0x32ff) ||
      (c >= 0xff01 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffee))
    return kSlCoverageCjk;
  const uint32_t bit = slScriptBit(c);
  return bit == 0x80000000u ? 1u : bit;
}

SlGlyphImage* slFaceGetGlyph(SlResult* error, SlTextEngine* engine, SlFontFace* face,
                             const SlFontDescription& request, uint32_t instanceId,
                             int32_t codePoint, uint32_t flags) {
  // A face with kSlFaceSynthesiseSpace skips the ring for 0x20, even if it has a glyph for it.
  if (!(codePoint == 0x20 && (face->flags() & kSlFaceSynthesiseSpace) != 0)) {
    SlFontFace* member = face;
    do {
      // The face itself is tried without asking hasGlyph; other members must claim the character
      // first.
      if (member == face || member->hasGlyph(codePoint)) {
        SlGlyphImage* glyph = render(error, engine, member, request, instanceId, codePoint, flags);
        if (glyph != nullptr || *error != kSlErrNotFound) return glyph;
      }
      member = member->ringNext();
    } while (member != face && member != nullptr);
    if (!isSpace(codePoint)) {
      *error = kSlErrNotFound;
      return nullptr;
    }
  }
  // The space is made from this face's instance.
  if ((*error = face->setInstance(engine, request, instanceId)) != kSlOk) return nullptr;
  // Zero width and height make the rectangle's draw return early, so the glyph only advances the
  // pen.
  return newRect(error, face, {0, 0, spaceAdvance(face, codePoint), 0, 0}, 0);
}

SlGlyphImage* slFaceGetGlyphWithFallback(SlResult* error, SlTextEngine* engine, SlFontFace* face,
                                         SlFaceFallback* fallback, const SlFontDescription& request,
                                         uint32_t instanceId, int32_t codePoint, uint32_t flags,
                                         uint32_t fallbackFlags) {
  SlGlyphImage* glyph = slFaceGetGlyph(error, engine, face, request, instanceId, codePoint, flags);
  if (glyph != nullptr || *error != kSlErrNotFound) return glyph;
  if ((fallbackFlags & kSlFallbackFaces) != 0 && fallback != nullptr &&
      engine->fontManager != nullptr) {
    const uint32_t h = slFallbackScripts(codePoint);
    const uint32_t g = request.style & kSlStyleClass;
    // Fonts of other sizes and styles reach the same face: the copy follows the request, or the
    // fallback glyphs of every font would be drawn at the first one's size.
    if (!fallback->prepared || fallback->requestId != instanceId) {
      // Only the request part is rebuilt; the table and `last` survive, since they name faces and
      // not sizes.
      fallback->description = request;
      fallback->description.style &= ~kSlStyleOwnFormat;
      fallback->description.instance.renderMode = face->description().instance.renderMode;
      fallback->description.coverage = 0;
      // Faces compare the id with the font ids that fonts apply their requests under.
      fallback->instanceId = engine->takeFontId();
      fallback->requestId = instanceId;
      fallback->prepared = true;
    }
    // A reference, so the coverage written further down is also what later uses of `fd` see.
    const SlFontDescription& fd = fallback->description;
    SlFontFace* entryFace = nullptr;
    for (int32_t i = 0; i < fallback->table.count(); ++i) {
      const SlFallbackEntry& e = fallback->table[i];
      // One shared script bit is enough, but every requested class bit must be present: an entry
      // with class 3 serves a request for 1, while an entry with class 1 does not serve 3. The
      // first match wins.
      if ((e.scripts & h) != 0 && (e.styleClass & g) == g) {
        entryFace = e.face;
        break;
      }
    }
    if (entryFace == nullptr) {
      fallback->description.coverage = h;
      entryFace = engine->fontManager->selectFace(engine, fallback->description, 0, 0);
      if (entryFace != nullptr && entryFace != face) {
        // A face keeps a single row. If it is already listed, the new bits are merged: scripts 2
        // found again for script 4 becomes 6.
        int32_t i = 0;
        while (i < fallback->table.count() && fallback->table[i].face != entryFace) ++i;
        if (i < fallback->table.count()) {
          fallback->table[i].scripts |= h;
          fallback->table[i].styleClass |= g;
        } else if (SlResult r = fallback->table.push({entryFace, h, g})) {
          *error = r;
          return nullptr;
        }
      }
    }
    if (entryFace != nullptr && entryFace != face) {
      glyph = slFaceGetGlyph(error, engine, entryFace, fd, fallback->instanceId, codePoint, flags);
      if (glyph == nullptr && *error != kSlErrNotFound) return nullptr;
    }
    // The last face is skipped when it was already tried above as the face itself or as the
    // table's face.
    if (glyph == nullptr && fallback->last != nullptr && fallback->last != face &&
        fallback->last != entryFace) {
      glyph =
          slFaceGetGlyph(error, engine, fallback->last, fd, fallback->instanceId, codePoint, flags);
      if (glyph == nullptr && *error != kSlErrNotFound) return nullptr;
    }
    if (glyph == nullptr) {
      // This selection passes the character itself, where the one above passed 0 and relied on the
      // script coverage.
      SlFontFace* chosen = engine->fontManager->selectFace(engine, fd, codePoint, 0);
      if (chosen != nullptr && chosen != face) {
        // Remembered before rendering, so it stays the last face even if the render finds no
        // glyph.
        fallback->last = chosen;
        glyph = render(error, engine, chosen, fd, fallback->instanceId, codePoint, flags);
        if (glyph == nullptr && *error != kSlErrNotFound) return nullptr;
      }
    }
    if (glyph != nullptr) {
      glyph->flags |= kSlGlyphFromFallback;
      *error = kSlOk;
      return glyph;
    }
  }
  if ((fallbackFlags & kSlFallbackMissingBox) != 0) {
    // The metric words read next belong to the face's current instance, so the request is applied
    // again first.
    if ((*error = face->setInstance(engine, request, instanceId)) != kSlOk) return nullptr;
    const int32_t size = face->metricWords()[kSlMetricPixelSize];
    // A pixel size of 20 gives g = 10 and width 150 / 16 = 9: a box 9 wide and 10 high with its
    // top at -10, advancing 10 pixels. Sizes below 2 give a 1 by 1 box.
    const int32_t g = size < 2 ? 1 : size / 2;
    const int32_t width = g * 15 / 16 > 1 ? g * 15 / 16 : 1;
    return newRect(error, face, {0, -g, g * kSlFixedOne, width, g}, kSlGlyphMissingBox);
  }
  *error = kSlErrNotFound;
  return nullptr;
}
