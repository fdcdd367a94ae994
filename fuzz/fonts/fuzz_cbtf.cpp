// The cbtf reader over arbitrary bytes: the first byte picks the instance (size, parameter mode,
// emboldening), the rest is the font. A font that loads renders every code point its character
// map spans (bounded), at every strike, and kerns each glyph with the next; every answer must be
// a library code and no read may leave the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/fonts/SlStream.h"
#include "src/fonts/SlTextEngine.h"
#include "src/raster/SlCbtfFace.h"

namespace {

bool libraryCode(SlResult rc) {
  return rc == kSlOk || rc == kSlErrNoMemory || rc == kSlErrNotFound || rc == kSlErrUnsupported ||
         rc == kSlErrNotThisFormat || rc == kSlErrFontSection || rc == kSlErrBitmapSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const uint8_t mode = data[0];
  SlResult rc;
  SlStream* stream = slCreateMemoryStream(&rc, data + 1, static_cast<int32_t>(size - 1), false);
  if (stream == nullptr) return 0;
  SlTextEngine engine;
  SlCbtfFace* face = readCbtfFace(&rc, &engine, stream);
  if (!libraryCode(rc)) abort();
  if (face != nullptr) {
    uint32_t instanceId = 1;
    for (int32_t s = 0; s < face->font().strikeCount(); ++s) {
      SlFontDescription request;
      request.style = face->description().style;
      if (mode & 1) request.style = (request.style & ~0xffu) | 200;
      request.instance.size = face->font().strike(s).metric[kSlCbtfSize] + (mode >> 4);
      request.instance.renderFlags = (mode & 2) ? 0x8000 : 0;
      if (face->setInstance(&engine, request, instanceId++) != kSlOk) abort();
      SlGlyphImage* previous = nullptr;
      const int32_t end = face->font().endCode() < face->font().firstCode() + 512
                              ? face->font().endCode()
                              : face->font().firstCode() + 512;
      for (int32_t c = face->font().firstCode(); c < end; ++c) {
        SlGlyphImage* image = face->renderGlyph(&rc, &engine, c, 0);
        if (!libraryCode(rc) || (rc == kSlOk) != (image != nullptr)) abort();
        if (image == nullptr) continue;
        if (previous != nullptr) previous->kernWithNext(image);
        delete previous;
        previous = image;
      }
      delete previous;
    }
    delete face;
  }
  delete stream;
  return 0;
}
