// raster_blit: runs one raster framework request (copy, blend, fill) or one operation record's
// scalar or vector entry by name over raw surfaces, prints the status and writes the destination.
//
//   raster_blit copy  --src SURF --dst SURF [--rot N] [--vflip] [--force-hw] [OUTPUT]
//   raster_blit blend --src SURF --dst SURF --mode N --alpha N --dst-mode N [--rot N] [--vflip]
//                     [OUTPUT]
//   raster_blit fill  --dst SURF --colour HEX [--mode N --alpha N --dst-mode N] [OUTPUT]
//   raster_blit entry NAME c|vec [--src SURF] --dst SURF [any option above] [OUTPUT]
//
//   SURF   = TYPE,WIDTH,HEIGHT[,STRIDE[,INPUT]]: a bitmap type code, its size, its row stride in
//            bytes (default WIDTH x bytes per pixel) and its pixels: a raw file of rows STRIDE
//            bytes apart, or =HEX for every pixel that value; zeros when absent.
//   OUTPUT = --out FILE (the destination's raw rows) and/or --print (its pixels in hex, one
//            line per row). --log N sets the log level (lines go to the debug log, standard
//            error by default), --kd-log N the kd threshold (2 adds the verbose request lines).
//
// Prints "status N" on standard output; the exit status is 0 when the request ran (whatever
// status it returned) and 1 for a usage error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kd/kd.h"
#include "raster/RasterFw.h"
#include "raster/RasterFwOps.h"
#include "util/Log.h"

namespace {

struct RawSurface {
  std::vector<uint32_t> words;  // word-aligned pixel memory
  BitMap bm{};
  uint32_t bytesPerPixel = 0;
  bool given = false;

  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  size_t size() const { return static_cast<size_t>(bm.stride) * bm.high; }
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "raster_blit: %s\n(see the comment at the top of RasterBlitTool.cpp)\n",
               why);
  std::exit(1);
}

uint32_t number(const std::string& text, int base = 0) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, base);
  if (text.empty() || *end != '\0') usage(("not a number: " + text).c_str());
  return static_cast<uint32_t>(v);
}

RawSurface parseSurface(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) break;
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  parts.push_back(text.substr(start));
  if (parts.size() < 3) usage(("surface needs TYPE,WIDTH,HEIGHT: " + text).c_str());
  RawSurface s;
  s.given = true;
  s.bm.type = number(parts[0]);
  const uint32_t wide = number(parts[1]), high = number(parts[2]);
  if (wide > 0xFFFF || high > 0xFFFF) usage("surface larger than 65535 pixels");
  s.bm.wide = static_cast<uint16_t>(wide);
  s.bm.high = static_cast<uint16_t>(high);
  s.bytesPerPixel = rasterTypeBytesPerPixel(s.bm.type);
  s.bm.stride = parts.size() > 3 && !parts[3].empty() ? number(parts[3]) : wide * s.bytesPerPixel;
  s.words.assign((s.size() + 3) / 4 + 1, 0);
  s.bm.data = s.words.data();
  if (parts.size() > 4 && !parts[4].empty()) {
    const std::string& input = parts[4];
    if (input[0] == '=') {
      const uint32_t value = number(input.substr(1), 16);
      for (uint32_t y = 0; y < high; ++y)
        for (uint32_t x = 0; x < wide; ++x)
          std::memcpy(s.bytes() + static_cast<size_t>(y) * s.bm.stride + x * s.bytesPerPixel,
                      &value, s.bytesPerPixel < 4 ? s.bytesPerPixel : 4);
    } else {
      FILE* f = std::fopen(input.c_str(), "rb");
      if (f == nullptr) usage(("cannot open " + input).c_str());
      const size_t n = std::fread(s.bytes(), 1, s.size(), f);
      std::fclose(f);
      if (n != s.size()) usage(("short input file " + input).c_str());
    }
  }
  return s;
}

void printSurface(RawSurface& s) {
  for (uint32_t y = 0; y < s.bm.high; ++y) {
    std::string line;
    for (uint32_t x = 0; x < s.bm.wide; ++x) {
      uint32_t v = 0;
      const uint8_t* p = s.bytes() + static_cast<size_t>(y) * s.bm.stride + x * s.bytesPerPixel;
      for (uint32_t i = 0; i < s.bytesPerPixel && i < 4; ++i) v |= uint32_t{p[i]} << (8 * i);
      char text[16];
      std::snprintf(text, sizeof text, "%0*x", static_cast<int>(s.bytesPerPixel * 2), v);
      if (x > 0) line += ' ';
      line += text;
    }
    std::printf("%s\n", line.c_str());
  }
}

template <typename Op>
Op* findRecord(Op* ops, const std::string& name) {
  for (Op* op = ops; op->name[0] != '\0'; ++op)
    if (name == op->name) return op;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("missing command");
  const std::string command = argv[1];
  int next = 2;
  std::string entryName, entryKind;
  if (command == "entry") {
    if (argc < 4) usage("entry needs NAME and c or vec");
    entryName = argv[2];
    entryKind = argv[3];
    if (entryKind != "c" && entryKind != "vec") usage("entry kind is c or vec");
    next = 4;
  } else if (command != "copy" && command != "blend" && command != "fill") {
    usage(("unknown command " + command).c_str());
  }

  RawSurface src, dst;
  RasterFwOpts opts{};
  opts.reserved0 = opts.reserved1 = 1;
  BlendOpts blend{};
  uint32_t colour = 0;
  std::string out;
  bool print = false;
  for (int i = next; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
      return argv[++i];
    };
    if (arg == "--src") {
      src = parseSurface(value());
    } else if (arg == "--dst") {
      dst = parseSurface(value());
    } else if (arg == "--rot") {
      opts.rot = number(value());
    } else if (arg == "--vflip") {
      opts.vFlip = 1;
    } else if (arg == "--force-hw") {
      opts.forceHW = 1;
    } else if (arg == "--mode") {
      blend.srcMode = number(value());
    } else if (arg == "--alpha") {
      blend.srcGlblAlpha = number(value());
    } else if (arg == "--dst-mode") {
      blend.dstMode = number(value());
    } else if (arg == "--colour") {
      colour = number(value(), 16);
    } else if (arg == "--out") {
      out = value();
    } else if (arg == "--print") {
      print = true;
    } else if (arg == "--log") {
      setLogLevel(number(value()));
    } else if (arg == "--kd-log") {
      _kdLogLevel.store(static_cast<KDint32>(number(value())));
    } else {
      usage(("unknown option " + arg).c_str());
    }
  }
  if (!dst.given) usage("--dst is required");
  const bool needsSource = command == "copy" || command == "blend";
  if (needsSource && !src.given) usage("--src is required");

  RfwHandle handle = 0;
  RasterFwCapabilities caps{};
  if (ZelRasterFwInit(&handle, &caps, 1) != 1) {
    std::fprintf(stderr, "raster_blit: framework init failed\n");
    return 1;
  }

  int32_t status;
  if (command == "copy") {
    status = ZelRasterFwCopy(handle, &src.bm, &dst.bm, &opts);
  } else if (command == "blend") {
    status = ZelRasterFwBlend(handle, &src.bm, &dst.bm, &blend, &opts);
  } else if (command == "fill") {
    status = ZelRasterFwFill(handle, &dst.bm, colour, &blend, &opts);
  } else {
    const bool vec = entryKind == "vec";
    if (RasterCopyOp* op = findRecord(gRasterCopyOps, entryName)) {
      const RasterCopyImpl* impl = vec ? op->VEC_OP : op->C_OP;
      if (impl == nullptr || !src.given)
        usage(impl ? "--src is required" : "the record has no such entry");
      status = impl->op(handle, &src.bm, &dst.bm, &opts);
    } else if (RasterBlendOp* bop = findRecord(gRasterBlendOps, entryName)) {
      const RasterBlendImpl* impl = vec ? bop->VEC_OP : bop->C_OP;
      if (impl == nullptr || !src.given)
        usage(impl ? "--src is required" : "the record has no such entry");
      status = impl->op(handle, &src.bm, &dst.bm, &blend, &opts);
    } else if (RasterFillOp* fop = findRecord(gRasterFillOps, entryName)) {
      const RasterFillImpl* impl = vec ? fop->VEC_OP : fop->C_OP;
      if (impl == nullptr) usage("the record has no such entry");
      status = impl->op(handle, &dst.bm, colour, &blend, &opts);
    } else {
      usage(("no operation record named " + entryName).c_str());
    }
  }

  std::printf("status %d\n", static_cast<int>(status));
  if (print) printSurface(dst);
  if (!out.empty()) {
    FILE* f = std::fopen(out.c_str(), "wb");
    if (f == nullptr || std::fwrite(dst.bytes(), 1, dst.size(), f) != dst.size()) {
      std::fprintf(stderr, "raster_blit: cannot write %s\n", out.c_str());
      if (f != nullptr) std::fclose(f);
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
