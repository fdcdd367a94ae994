// slrender path: renders a path anti-aliased (non-zero or even-odd) or 1-bit.
//
//   slrender path <file> [options]          a text path: commands "M x y", "L x y",
//                                           "Q cx cy x y", "C c1x c1y c2x c2y x y" (pixels,
//                                           y down; every M starts a contour, contours close)
//   slrender path --font F (--glyph N | --char C) --size PX [options]
//                                           a glyph outline loaded through FreeType (unhinted)
//   --mode aa|evenodd|mono   rendering (default aa)
//   --width W --height H     bitmap size (default: the path's box plus one pixel; for a glyph
//                            its box with a one-pixel margin)
//   --out F.png              grey PNG (1-bit: 0 or 255)
//   --raw F                  exact bytes: the 8-bit mask, or the 1-bit rows as stored
//   --ref freetype           renders the same outline through FreeType and prints the largest
//                            and mean difference and the differing pixels (--list N of them)
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/raster/SlBitmap.h"
#include "src/raster/SlOutlineRasterizer.h"
#include "src/raster/SlPath.h"
#include "src/raster/SlPolygonFiller.h"
#include "tools/slrender/FtOutline.h"
#include "tools/slrender/Slrender.h"
#include "tools/slrender/StrokeShapes.h"

namespace {

bool readTextPath(const std::string& file, SlPointPath* path) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "slrender path: cannot read %s\n", file.c_str());
    return false;
  }
  return slrReadPathCommands(in, path);
}

}  // namespace

int slrPathCommand(int argc, char** argv) {
  SlrOptions options(argc, argv);
  const std::string mode = options.value("mode", "aa");
  if (mode != "aa" && mode != "evenodd" && mode != "mono") {
    std::fprintf(stderr, "slrender path: --mode aa|evenodd|mono\n");
    return 2;
  }
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    std::fprintf(stderr, "slrender path: FreeType does not start\n");
    return 1;
  }
  SlPointPath path;
  int32_t width = static_cast<int32_t>(options.number("width", 0));
  int32_t height = static_cast<int32_t>(options.number("height", 0));
  if (options.has("font")) {
    FT_Face face;
    if (FT_New_Face(library, options.value("font").c_str(), 0, &face) != 0) {
      std::fprintf(stderr, "slrender path: cannot open %s\n", options.value("font").c_str());
      return 1;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(options.number("size", 16)));
    const uint32_t glyph =
        options.has("char")
            ? FT_Get_Char_Index(face, static_cast<FT_ULong>(options.value("char")[0]))
            : static_cast<uint32_t>(options.number("glyph", 0));
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      std::fprintf(stderr, "slrender path: glyph %u has no outline\n", glyph);
      return 1;
    }
    const FT_Outline& o = face->glyph->outline;
    FT_BBox box;
    FT_Outline_Get_CBox(&o, &box);
    const int32_t left = static_cast<int32_t>(box.xMin >> 6) - 1;
    const int32_t bottom = static_cast<int32_t>(box.yMin >> 6) - 1;
    const int32_t top = static_cast<int32_t>((box.yMax + 63) >> 6) + 1;
    if (width == 0) width = static_cast<int32_t>((box.xMax + 63) >> 6) + 1 - left;
    if (height == 0) height = top - bottom;
    slrAppendOutline(o, -left * 64, top * 64, true, &path);
    FT_Done_Face(face);
  } else {
    if (options.positional().empty()) {
      std::fprintf(stderr, "slrender path: a path file or --font is needed\n");
      return 2;
    }
    if (!readTextPath(options.positional()[0], &path)) return 1;
    const SlRect box = path.controlBox(nullptr);
    if (width == 0) width = box.right + 1 > 1 ? box.right + 1 : 1;
    if (height == 0) height = box.bottom + 1 > 1 ? box.bottom + 1 : 1;
  }
  if (width <= 0 || height <= 0 || width > 32767 || height > 32767) {
    std::fprintf(stderr, "slrender path: bitmap size %dx%d\n", width, height);
    return 2;
  }

  const bool mono = mode == "mono";
  const int32_t stride = mono ? (width + 7) / 8 : width;
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0);
  SlBitmap target{mono ? kSlFormatMask1 : kSlFormatMask8, width, height, stride, pixels.data()};
  std::vector<uint32_t> work(4096 / 4);
  SlResult error = kSlOk;
  SlResult result;
  if (mono) {
    SlPolygonFiller* filler = SlPolygonFiller::create(&error, work.data(), 4096);
    result = filler == nullptr ? error : filler->render(path, &target, 0, nullptr);
    SlPolygonFiller::destroy(filler);
  } else {
    std::unique_ptr<SlOutlineRasterizer> rasterizer(
        slCreateOutlineRasterizer(&error, work.data(), 4096));
    result = rasterizer == nullptr
                 ? error
                 : rasterizer->renderToMask(
                       path, &target, mode == "evenodd" ? kSlFillEvenOdd : kSlFillNonZero, nullptr);
  }
  std::printf("%dx%d %s: result 0x%x\n", width, height, mode.c_str(),
              static_cast<unsigned>(result));

  SlrImage image;
  image.width = width;
  image.height = height;
  image.channels = 1;
  image.data.resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* row = pixels.data() + static_cast<size_t>(y) * stride;
      image.data[static_cast<size_t>(y) * width + x] =
          mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
    }
  }
  if (options.has("out") && !slrWritePng(options.value("out"), image)) return 1;
  if (options.has("raw") && !slrWriteRaw(options.value("raw"), pixels.data(), pixels.size()))
    return 1;

  int status = result == kSlOk ? 0 : 1;
  if (options.has("ref")) {
    if (options.value("ref") != "freetype") {
      std::fprintf(stderr, "slrender path: --ref freetype (the only oracle of paths)\n");
      return 2;
    }
    SlrFtOutline ft;
    slrToFtOutline(path, height * 64, true, &ft);
    FT_Outline& outline = ft.outline;
    const int32_t pitch = mono ? (width + 7) / 8 : width;
    std::vector<uint8_t> theirs(static_cast<size_t>(pitch) * height, 0);
    FT_Bitmap bitmap;
    std::memset(&bitmap, 0, sizeof bitmap);
    bitmap.rows = static_cast<unsigned>(height);
    bitmap.width = static_cast<unsigned>(width);
    bitmap.pitch = pitch;
    bitmap.buffer = theirs.data();
    bitmap.pixel_mode = mono ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY;
    bitmap.num_grays = mono ? 2 : 256;
    outline.flags = mono ? FT_OUTLINE_SMART_DROPOUTS | FT_OUTLINE_HIGH_PRECISION
                         : (mode == "evenodd" ? FT_OUTLINE_EVEN_ODD_FILL : 0);
    if (FT_Outline_Get_Bitmap(library, &outline, &bitmap) != 0) {
      std::fprintf(stderr, "slrender path: FreeType cannot render the outline\n");
      return 1;
    }
    SlrImage reference = image;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* row = theirs.data() + static_cast<size_t>(y) * pitch;
        reference.data[static_cast<size_t>(y) * width + x] =
            mono ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x];
      }
    }
    slrCompare(image, reference, static_cast<int32_t>(options.number("list", 20)));
  }
  FT_Done_FreeType(library);
  return status;
}
