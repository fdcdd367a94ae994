// sltext glyph: the font is installed through the font manager, so that every provider in the
// chain below gets its chance to recognise it; the face asked for is given the instance of the
// options and renders each character.
#include "tools/sltext/GlyphCommand.h"

#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/fonts/SlFontManager.h"
#include "src/freetype/SlOutlineFace.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlCbtfFace.h"
#include "src/raster/SlEngineRaster.h"
#include "src/raster/SlGlyphImage.h"
#include "src/raster/SlPath.h"
#include "src/raster/SlSff4Renderer.h"
#include "src/text/SlUtf16String.h"

namespace {

// The providers the harness installs, in the engine's order: sff4, outline, cbtf. The sff4
// strokes are drawn over the outline provider's FreeType library; `raster` outlives the
// providers.
void installProviders(SlFontManager* manager, SlEngineRaster** raster) {
  SlResult e;
  // The outline provider is created first because the raster engine needs its FreeType library,
  // yet it is added to the manager second. Creation order and lookup order differ on purpose. A
  // provider that fails is reported and skipped, and the others are still installed.
  SlOutlineFontProvider* outline = SlOutlineFontProvider::create(&e);
  if (outline == nullptr) fprintf(stderr, "outline provider: error %d\n", e);
  *raster = SlEngineRaster::create(&e, outline != nullptr ? outline->library() : nullptr);
  SlFontProvider* sff4 = *raster != nullptr ? slCreateSff4RasterProvider(&e, *raster) : nullptr;
  if (sff4 != nullptr) {
    manager->addProvider(sff4, nullptr);
  } else {
    fprintf(stderr, "sff4 provider: error %d\n", e);
  }
  if (outline != nullptr) manager->addProvider(outline, nullptr);
  if (SlFontProvider* cbtf = slCreateCbtfProvider(&e)) {
    manager->addProvider(cbtf, nullptr);
  } else {
    fprintf(stderr, "cbtf provider: error %d\n", e);
  }
}

const char* formatName(uint32_t format) {
  switch (format) {
    case kSlFormatMask1:
      return "mono";
    case kSlFormatMask4:
      return "gray4";
    case kSlFormatMask8:
      return "gray8";
    default:
      return "other";
  }
}

// Coverage 0..255 of a pixel.
uint8_t level(const SlBitmap& b, int32_t x, int32_t y) {
  const uint32_t v = slBitmapPixel(b, SlPoint{x, y});
  switch (slFormatBits(b.format)) {
    case 1:
      return v ? 255 : 0;
    case 4:
      // Spreads 4 bits over the full range: 0 stays 0, 8 becomes 136 and 15 becomes 255.
      return static_cast<uint8_t>(v * 17);
    default:
      return static_cast<uint8_t>(v);
  }
}

// A copy of what the PNG needs, kept after the glyph image itself is deleted. `top` is y down from
// the baseline, and `gray` has no row padding.
struct Rendered {
  int32_t left, top, width, height;
  SlFixed advance;
  std::vector<uint8_t> gray;  // width × height
};

// One 8-bit gray image; nothing in here changes after setjmp.
bool savePng(const char* path, const uint8_t* image, const int32_t width, const int32_t height) {
  FILE* const f = fopen(path, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this branch does the cleanup for any failing
  // png call below it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<uint8_t*>(image + static_cast<size_t>(y) * width));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return true;
}

// Sets the glyphs side by side on a common baseline, in the order they were asked for. The first
// pass finds the image size and the second copies the pixels.
bool writePng(const char* path, const std::vector<Rendered>& glyphs) {
  int32_t ascent = 0, descent = 0, width = 0;
  // Tops are y down (negative above the baseline).
  for (const Rendered& g : glyphs) {
    // A glyph with top -10 and height 12 needs 10 rows above the baseline and 2 below. Both maxima
    // start at 0, so the baseline always stays within the image's extent.
    if (-g.top > ascent) ascent = -g.top;
    if (g.height + g.top > descent) descent = g.height + g.top;
    // Two extra columns per glyph leave one free on each side, which is why x0 starts at 1.
    width += g.width + 2;
  }
  const int32_t height = ascent + descent;
  // Glyphs without any pixels, such as a lone space, leave no height, and then no file is written.
  if (width <= 0 || height <= 0) return false;
  std::vector<uint8_t> image(static_cast<size_t>(width) * height, 0);
  int32_t x0 = 1;
  for (const Rendered& g : glyphs) {
    // Row `ascent` is the baseline. With ascent 10, a glyph whose top is -10 starts at row 0 and
    // one whose top is -4 at row 6.
    for (int32_t y = 0; y < g.height; ++y)
      for (int32_t x = 0; x < g.width; ++x)
        image[static_cast<size_t>(ascent + g.top + y) * width + x0 + x] = g.gray[y * g.width + x];
    x0 += g.width + 2;
  }
  return savePng(path, image.data(), width, height);
}

}  // namespace

// Installs the font, sets one instance on the chosen face, then renders and prints each character
// in turn. Setup errors end the command with 1 and usage errors with 2, while a character that
// fails only marks the status and lets the rest run.
int slTextGlyphCommand(int argc, char** argv) {
  const char* fontPath = nullptr;
  const char* pngPath = nullptr;
  int32_t faceIndex = 0, size = 0, mode = 0, weight = 0;
  bool points = false;
  std::vector<int32_t> chars;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value matches only when another argument follows, so a trailing
    // "--font" falls through to the unknown argument message.
    if (a == "--font" && i + 1 < argc) {
      fontPath = argv[++i];
    } else if (a == "--face" && i + 1 < argc) {
      faceIndex = atoi(argv[++i]);
    } else if (a == "--size" && i + 1 < argc) {
      size = atoi(argv[++i]);
    } else if (a == "--mode" && i + 1 < argc) {
      mode = atoi(argv[++i]);
    } else if (a == "--weight" && i + 1 < argc) {
      weight = atoi(argv[++i]);
    } else if (a == "--points") {
      points = true;
    } else if (a == "--png" && i + 1 < argc) {
      pngPath = argv[++i];
    } else if ((a.rfind("U+", 0) == 0 || a.rfind("u+", 0) == 0) && a.size() > 2) {
      // The digits after the prefix are hexadecimal: U+0041 is 65.
      chars.push_back(static_cast<int32_t>(strtol(a.c_str() + 2, nullptr, 16)));
    } else {
      fprintf(stderr, "glyph: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (fontPath == nullptr || size <= 0 || chars.empty()) {
    fprintf(stderr, "glyph: --font, --size and at least one U+XXXX are needed\n");
    return 2;
  }
  SlResult rc;
  SlFontManager* manager = SlFontManager::create(&rc);
  if (manager == nullptr) {
    printf("error %d\n", rc);
    return 1;
  }
  SlTextEngine engine;
  engine.fontManager = manager;
  SlEngineRaster* raster = nullptr;
  installProviders(manager, &raster);
  // Deleted after the manager and its providers, whichever way the command ends.
  std::unique_ptr<SlEngineRaster> keepRaster(raster);
  // Large files (collections of CJK faces) stream through the page cache instead of being read
  // whole against the context's budget.
  struct stat info;
  // Files up to 4 MiB (4194304 bytes) are read whole. A failed stat also chooses this, and addFont
  // then reports the real error.
  manager->setWholeFile(stat(fontPath, &info) != 0 || info.st_size <= (4 << 20));
  SlUtf16String path;
  path.appendUtf8(reinterpret_cast<const uint8_t*>(fontPath),
                  static_cast<int32_t>(strlen(fontPath)));
  SlFontSource source{};
  source.kind = kSlSourcePath;
  source.path = &path;
  SlFontFile* font = nullptr;
  rc = manager->addFont(&engine, &source, &font, nullptr, false, 0, 0, 0);
  if (rc != kSlOk) {
    printf("error %d\n", rc);
    delete manager;
    return 1;
  }
  // The face count is known only once a provider has accepted the file, so the index cannot be
  // checked with the other options.
  if (faceIndex < 0 || faceIndex >= font->faceCount()) {
    printf("error %d (the file has %d faces)\n", kSlErrNotFound, font->faceCount());
    delete manager;
    return 1;
  }
  SlFontFace* face = font->face(faceIndex);
  SlFontDescription request;
  // Family and style are copied from the face itself, so the request describes this very face and
  // only the instance settings vary.
  request.family = face->description().family;
  request.style = face->description().style;
  request.instance.size = size;
  request.instance.renderMode = mode;
  // The mask keeps --weight from setting render flags outside the weight bits.
  request.instance.renderFlags = static_cast<uint32_t>(weight) & kSlRenderWeight;
  // Each setInstance call takes a fresh id from the engine, here as well as for the outline pass
  // below.
  rc = face->setInstance(&engine, request, engine.nextInstanceId++);
  if (rc != kSlOk) {
    printf("error %d\n", rc);
    delete manager;
    return 1;
  }
  std::vector<Rendered> rendered;
  int status = 0;
  for (int32_t c : chars) {
    SlResult e;
    SlGlyphImage* image = face->renderGlyph(&e, &engine, c, 0);
    if (image == nullptr) {
      printf("U+%04X error %d\n", c, e);
      status = 1;
      // The failed character is left out of the PNG as well.
      continue;
    }
    const SlGlyphMetrics& m = image->metrics;
    const SlBitmap* b = image->pixels();
    printf("U+%04X face %u glyph %d left %d top %d advance %.4f size %dx%d format %s\n", c,
           face->id(), face->glyphIndex(c), m.left, m.top, m.advance / 65536.0, m.width, m.height,
           b != nullptr ? formatName(b->format) : "none");
    // Width and height start at 0 and are taken from the bitmap, not from the metrics, so they
    // always match the size of `gray`. A glyph without a bitmap keeps 0 x 0 and still takes its
    // two spacing columns in the PNG.
    Rendered r{m.left, m.top, 0, 0, m.advance, {}};
    if (b != nullptr) {
      r.width = b->width;
      r.height = b->height;
      r.gray.resize(static_cast<size_t>(b->width) * b->height);
      for (int32_t y = 0; y < b->height; ++y) {
        std::string row;
        for (int32_t x = 0; x < b->width; ++x) {
          const uint8_t v = level(*b, x, y);
          r.gray[static_cast<size_t>(y) * b->width + x] = v;
          // A rough picture in four steps: 85 prints as '-', 102 as '+' and 204 as '#'. Only a
          // coverage of exactly 0 prints as '.'.
          row += v == 0 ? '.' : v < 96 ? '-' : v < 192 ? '+' : '#';
        }
        printf("  %s\n", row.c_str());
      }
    }
    rendered.push_back(std::move(r));
    // The bitmap belongs to the image, so this has to wait until the pixels have been copied.
    delete image;
    if (points) {
      // The outline as a path glyph: the same instance with the path effect.
      SlFontDescription pathRequest = request;
      pathRequest.instance.renderFlags |= 0x1a00;
      face->setInstance(&engine, pathRequest, engine.nextInstanceId++);
      SlGlyphImage* outline = face->renderGlyph(&e, &engine, c, 0);
      if (outline != nullptr) {
        // The cast holds only because the instance just set makes the face return outline glyphs.
        // `p` refers into that glyph, so the glyph is deleted after the last contour is printed.
        const SlPath& p = *static_cast<SlOutlineGlyph*>(outline)->outline;
        for (int32_t k = 0; k < p.contourCount(); ++k) {
          const SlPathPoint *first, *end;
          p.contour(k, &first, &end);
          printf("  contour %d:", k);
          for (const SlPathPoint* q = first; q < end; ++q)
            printf(" %d,%d%s", q->x, q->y,
                   q->tag == kSlTagOn      ? ""
                   : q->tag == kSlTagConic ? "q"
                                           : "c");
          printf("\n");
        }
        delete outline;
      }
      // Puts the original instance back; otherwise the next character would be rendered as a path
      // instead of a bitmap.
      face->setInstance(&engine, request, engine.nextInstanceId++);
    }
  }
  if (pngPath != nullptr && !writePng(pngPath, rendered)) {
    fprintf(stderr, "glyph: cannot write %s\n", pngPath);
    status = 1;
  }
  // The manager goes while `keepRaster` still holds the raster engine, which is released only when
  // the function returns.
  delete manager;
  return status;
}
