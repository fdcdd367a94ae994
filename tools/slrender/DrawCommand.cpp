// slrender draw: runs a script of drawing-context operations on a bitmap target and writes it.
//
//   slrender draw <script> <out.png> [--raw F]
//
// One operation a line ('#' starts a comment):
//   target FORMAT W H [VALUE]   the target (first line); VALUE fills it (at its depth)
//   colour C | effect C         main and second colour (internal form 0xTTRRGGBB)
//   alpha A | penmode M | maskmode M
//   pen W H                     pen size in pixels
//   clip L T R B                clip rectangle
//   rect L T R B [effect]       fillRect with the main (or the second) colour
//   fill <path> | stroke <path> a path (path commands "M x y L x y Q .. C ..", pixels)
//   line STYLE X0 Y0 X1 Y1      styled line (0 solid, 1 dashed, 2 dotted, 3 wavy)
//   mask FILE.png X Y [FORMAT]  a mask or image bitmap made from a PNG (default format 7)
//   glyph FONT CHAR SIZE X Y    an outline glyph image drawn with the pen at (X, Y)
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "src/raster/SlBitmap.h"
#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlEngineRaster.h"
#include "src/raster/SlGlyphImage.h"
#include "tools/slrender/Slrender.h"
#include "tools/slrender/StrokeShapes.h"

namespace {

uint32_t number(const std::string& s) {
  return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 0));
}

}  // namespace

int slrDrawCommand(int argc, char** argv) {
  SlrOptions options(argc, argv);
  if (options.positional().size() != 2) {
    std::fprintf(stderr, "usage: slrender draw <script> <out.png> [--raw F]\n");
    return 2;
  }
  std::ifstream script(options.positional()[0]);
  if (!script) {
    std::fprintf(stderr, "slrender draw: cannot read %s\n", options.positional()[0].c_str());
    return 1;
  }
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return 1;
  SlResult error;
  std::unique_ptr<SlEngineRaster> engine(
      SlEngineRaster::create(&error, reinterpret_cast<FT_LibraryRec_*>(library)));
  SlBitmap* target = nullptr;
  std::unique_ptr<SlBitmapContext> context;
  std::string line;
  int32_t lineNumber = 0;
  int status = 0;
  while (status == 0 && std::getline(script, line)) {
    ++lineNumber;
    if (line.find('#') != std::string::npos) line.resize(line.find('#'));
    std::istringstream in(line);
    std::string op;
    if (!(in >> op)) continue;
    std::string a, b, c, d, e;
    SlResult r = kSlOk;
    if (op == "target") {
      in >> a >> b >> c;
      slDestroyBitmap(target);
      target = slCreateBitmap(&error, number(a), static_cast<int32_t>(number(b)),
                              static_cast<int32_t>(number(c)), 0, nullptr);
      if (target == nullptr) {
        std::fprintf(stderr, "slrender draw: line %d: no bitmap (0x%x)\n", lineNumber, error);
        status = 1;
        break;
      }
      if (in >> d) slFillBitmap(target, number(d));
      context = std::make_unique<SlBitmapContext>(engine.get(), target, nullptr);
      continue;
    }
    if (!context) {
      std::fprintf(stderr, "slrender draw: line %d: no target yet\n", lineNumber);
      status = 1;
      break;
    }
    if (op == "colour") {
      in >> a;
      context->setColor(number(a));
    } else if (op == "effect") {
      in >> a;
      context->setEffectColor(number(a));
    } else if (op == "alpha") {
      in >> a;
      context->setAlpha(static_cast<uint8_t>(number(a)));
    } else if (op == "penmode") {
      in >> a;
      context->setPenMode(static_cast<int32_t>(number(a)));
    } else if (op == "maskmode") {
      in >> a;
      context->setMaskMode(static_cast<int32_t>(number(a)));
    } else if (op == "pen") {
      in >> a >> b;
      context->setPenSize(slDoubleToFixed(std::atof(a.c_str())),
                          slDoubleToFixed(std::atof(b.c_str())));
    } else if (op == "clip" || op == "rect") {
      int32_t l, t, rr, bb;
      in >> l >> t >> rr >> bb;
      if (op == "clip") {
        context->setClip({0, {l, t, rr, bb}});
      } else {
        in >> e;
        r = context->fillRect({l, t, rr, bb}, e != "effect");
      }
    } else if (op == "fill" || op == "stroke") {
      SlPointPath path;
      if (!slrReadPathCommands(in, &path)) {
        status = 1;
        break;
      }
      r = context->drawPath(path, kSlPathFormat26, op == "fill", op == "stroke", nullptr);
    } else if (op == "line") {
      int32_t style, x0, y0, x1, y1;
      in >> style >> x0 >> y0 >> x1 >> y1;
      r = context->drawStyledLine(style, {x0, y0}, {x1, y1});
    } else if (op == "mask") {
      int32_t x, y;
      in >> a >> x >> y;
      const uint32_t format = (in >> b) ? number(b) : kSlFormatMask8;
      SlrImage image;
      if (!slrReadPng(a, &image)) {
        status = 1;
        break;
      }
      SlBitmap* mask = slrBitmapFromImage(image, format);
      if (mask == nullptr) {
        status = 1;
        break;
      }
      r = context->drawMask(*mask, {x, y});
      slDestroyBitmap(mask);
    } else if (op == "glyph") {
      int32_t size, x, y;
      in >> a >> b >> size >> x >> y;
      auto* outline = new SlPointPath();
      if (!slrLoadGlyphPath(library, a, static_cast<uint8_t>(b[0]), size, 0, 0, outline)) {
        delete outline;
        status = 1;
        break;
      }
      SlOutlineGlyph glyph(&error, nullptr, {0, 0, 0, 0, 0}, nullptr, 0, outline);
      r = context->drawImage(&glyph, x, y);
    } else {
      std::fprintf(stderr, "slrender draw: line %d: unknown operation %s\n", lineNumber,
                   op.c_str());
      status = 2;
      break;
    }
    if (r != kSlOk) std::printf("line %d: %s answers 0x%x\n", lineNumber, op.c_str(), r);
  }
  if (status == 0 && target != nullptr) {
    if (!slrWritePng(options.positional()[1], slrImageFromBitmap(*target))) status = 1;
    if (options.has("raw") && !slrWriteRaw(options.value("raw"), target->pixels,
                                           static_cast<size_t>(slBitmapDataSize(*target))))
      status = 1;
  }
  context.reset();
  slDestroyBitmap(target);
  engine.reset();
  FT_Done_FreeType(library);
  return status;
}
