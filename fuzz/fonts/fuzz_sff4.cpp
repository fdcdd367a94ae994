// The sff4 reader over untrusted bytes: the face loads or fails with a library code; a loaded
// face composes, fits and strokes every character of its first ranges at two sizes without
// reading outside the data.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlSff4Face.h"
#include "src/raster/SlSff4Renderer.h"

namespace {

struct Setup {
  Setup() {
    FT_Init_FreeType(&library);
    SlResult error;
    raster = SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library));
  }
  FT_Library library = nullptr;
  SlEngineRaster* raster = nullptr;
  SlTextEngine engine;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size > (1 << 20) || setup.raster == nullptr) return 0;
  SlDataReader reader(data, static_cast<int32_t>(size));
  SlResult error;
  SlSff4Face* face = readSff4Face(&error, &setup.engine, reader);
  if (face == nullptr) {
    if (error == kSlOk) abort();
    return 0;
  }
  SlSff4RasterRenderer renderer(setup.raster);
  face->setRenderer(&renderer);
  uint32_t id = 1;
  for (int32_t pixels : {11, 24}) {
    SlFontDescription request;
    request.instance.size = pixels;
    request.instance.renderMode = 2;
    if (face->setInstance(&setup.engine, request, id++) != kSlOk) continue;
    int32_t drawn = 0;
    for (int32_t code = face->firstCode(); code < face->endCode() && drawn < 32; ++code) {
      if (!face->hasGlyph(code)) continue;
      ++drawn;
      SlGlyphImage* image = face->renderGlyph(&error, &setup.engine, code, 0);
      if (image == nullptr && error == kSlOk) abort();
      delete image;
    }
  }
  delete face;
  return 0;
}
