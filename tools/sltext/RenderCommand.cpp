// sltext render: draws a text through the engine's public interface into a software surface (or,
// with --vg, a hardware surface) and prints what the layout did with it.
//
//   sltext render --font PATH... --size PX [--weight W] [--width N] [--mode M] [--direction D]
//                 [--decor W] [--hit X] [--budget BYTES] [--effect CODE] [--vg] [--png FILE]
//                 TEXT
//
// --effect sets the font's effect code (style bits 8..13: halo 256..1280, engrave and emboss
// 1536..2304, glow 2560..6400, 0x1b00, 0x1c00) with a grey first and a black second colour:
// through the request's outline and glow fields where the interface converts the code into
// them, otherwise on the font made from the request. --vg draws through OpenVG into a 512x512
// white pixmap surface of the graphics stack's EGL over the vendor's drivers (our fakes unless
// GPU_VENDOR_* name others), with the caller's matrices turning VG's upward y downward.
//
// Output, one line each: "cluster offset=O chars=C glyphs=F:G,... pen=X,Y advance=A" per drawn
// cluster (face id, glyph index; pen and advance in 1/64 pixel), then "metrics" with the ten
// values of the drawing, then "hit mode=M offset=K" for modes 0 to 4 at X (with --hit). Errors
// as "error N". Font paths are device paths.
#include <EGL/egl.h>
#include <VG/openvg.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vendor/FakeVgState.h"
#include "src/api/SlGraphicsEngine.h"
#include "src/backend/SlVgContext.h"
#include "src/engine/SlTextEngine.h"
#include "src/engine/SlTextLayout.h"
#include "src/raster/SlBitmap.h"
#include "src/text/SlUtf16String.h"

// The graphics stack's start-up (the process calls it once before any EGL call).
extern "C" void eglInitZel(void);

namespace {

class Printer : public SlTextRunObserver {
 public:
  void begin(SlPoint) override {}
  void cluster(const SlTextClusterReport& r) override {
    if (r.final) return;
    std::string glyphs;
    for (int32_t i = 0; i < r.glyphs; ++i) {
      char one[32];
      snprintf(one, sizeof one, "%s%u:%d", i ? "," : "", r.faceIds[i], r.glyphIndexes[i]);
      glyphs += one;
    }
    printf("cluster offset=%d chars=%d glyphs=%s pen=%d,%d advance=%d\n", r.offset, r.chars,
           glyphs.c_str(), r.penX64, r.penY64, r.advance64);
  }
};

// 512x512 32-bit pixels as straight RGBA: the software surface's bitmap (format 63,
// transparency first) or the hardware surface's pixmap (XRGB words, opaque).
struct Pixels {
  const uint8_t* data;
  int32_t width, height, stride;
  bool xrgb;
};

bool savePng(const char* path, const Pixels& b) {
  FILE* const f = fopen(path, "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row(static_cast<size_t>(b.width) * 4);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(b.width), static_cast<png_uint_32>(b.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < b.height; ++y) {
    const uint8_t* in = b.data + static_cast<ptrdiff_t>(y) * b.stride;
    for (int32_t x = 0; x < b.width; ++x) {
      uint8_t* out = &row[static_cast<size_t>(x) * 4];
      if (b.xrgb) {
        uint32_t word;
        std::memcpy(&word, in + x * 4, 4);
        out[0] = static_cast<uint8_t>(word >> 16);
        out[1] = static_cast<uint8_t>(word >> 8);
        out[2] = static_cast<uint8_t>(word);
        out[3] = 255;
      } else {
        out[0] = in[x * 4 + 1];
        out[1] = in[x * 4 + 2];
        out[2] = in[x * 4 + 3];
        out[3] = static_cast<uint8_t>(255 - in[x * 4]);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(f);
  return true;
}

std::vector<uint16_t> utf16(const char* text) {
  SlUtf16String s;
  s.appendUtf8(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(strlen(text)));
  std::vector<uint16_t> out(s.data(), s.data() + s.length());
  out.push_back(0);
  return out;
}

int fail(SlResult error) {
  printf("error %d\n", static_cast<int>(error));
  return 1;
}

constexpr int32_t kPixmapSize = 512;
constexpr uint32_t kEffectMask = 0x3f00;
constexpr uint32_t kEffectFirst = 0x808080ff;  // grey: halo, glow, shadow, engraving
constexpr uint32_t kEffectSecond = 0x000000ff;

// The effect fields of a request as the interface's conversion writes them for `code` (none
// for codes it has no fields for).
void setRequestEffect(SlFontRequest* request, uint32_t code) {
  SlFontDescription d;
  d.instance.colour = slColourFromRgba(kEffectFirst);
  d.instance.backgroundColour = slColourFromRgba(kEffectSecond);
  SlFontRequest e;
  slToFontRequest(d, code, &e);
  request->outlineKind = e.outlineKind;
  request->outlineWidth = e.outlineWidth;
  request->outlineColor1 = e.outlineColor1;
  request->hasOutlineColor1 = e.hasOutlineColor1;
  request->outlineColor2 = e.outlineColor2;
  request->hasOutlineColor2 = e.hasOutlineColor2;
  request->glow = e.glow;
  request->glowRadius = e.glowRadius;
  request->glowRadiusRelative = e.glowRadiusRelative;
  request->glowColor1 = e.glowColor1;
  request->hasGlowColor1 = e.hasGlowColor1;
  request->glowColor2 = e.glowColor2;
  request->hasGlowColor2 = e.hasGlowColor2;
  if (code == 0x1b00) request->outlineKind = 2;
  if (code == 0x1c00) request->outlineKind = 3;
}

// The caller's side of a hardware surface: the stack's EGL display, an OpenVG context and a
// pixmap surface over white 32-bit pixels, current, with VG's y turned downward.
class VgTarget {
 public:
  ~VgTarget() {
    if (display_ == EGL_NO_DISPLAY) return;
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    eglTerminate(display_);
  }
  bool open() {
    vgfake::reset();  // our fake driver's drawing state (unused by a real driver)
    eglInitZel();
    display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr)) return false;
    eglBindAPI(EGL_OPENVG_API);
    const EGLint attributes[] = {EGL_RED_SIZE,     8,
                                 EGL_GREEN_SIZE,   8,
                                 EGL_BLUE_SIZE,    8,
                                 EGL_ALPHA_SIZE,   8,
                                 EGL_SURFACE_TYPE, EGL_PIXMAP_BIT,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (!eglChooseConfig(display_, attributes, &config, 1, &found) || found < 1) return false;
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
    if (context_ == EGL_NO_CONTEXT) return false;
    pixels_.assign(static_cast<size_t>(kPixmapSize) * kPixmapSize, 0xffffffffu);
    pixmap_ = {kSlVgPixmapXrgb8888, kPixmapSize, kPixmapSize, pixels_.data(), kPixmapSize * 4};
    surface_ = eglCreatePixmapSurface(display_, config,
                                      reinterpret_cast<EGLNativePixmapType>(&pixmap_), nullptr);
    return surface_ != EGL_NO_SURFACE;
  }
  // After the hardware surface made the context current.
  void turnY() {
    const VGfloat flip[9] = {1, 0, 0, 0, -1, 0, 0, kPixmapSize, 1};
    for (VGint mode : {VG_MATRIX_IMAGE_USER_TO_SURFACE, VG_MATRIX_PATH_USER_TO_SURFACE,
                       VG_MATRIX_GLYPH_USER_TO_SURFACE}) {
      vgSeti(VG_MATRIX_MODE, mode);
      vgLoadMatrix(flip);
    }
  }
  Pixels pixels() const {
    return {reinterpret_cast<const uint8_t*>(pixels_.data()), kPixmapSize, kPixmapSize,
            kPixmapSize * 4, true};
  }
  EGLDisplay display() const { return display_; }
  EGLContext context() const { return context_; }
  EGLSurface surface() const { return surface_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  std::vector<uint32_t> pixels_;
  SlVgNativePixmap pixmap_ = {};
};

}  // namespace

int renderCommand(int argc, char** argv) {
  std::vector<const char*> fonts;
  const char* png = nullptr;
  const char* text = nullptr;
  double size = 0, width = 0, hit = 0;
  int32_t weight = 0, mode = 0, direction = 0, budget = 0;
  uint32_t decorations = 0;
  uint32_t effect = 0;
  bool hitTest = false, vg = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--font" && more) {
      while (i + 1 < argc && strncmp(argv[i + 1], "--", 2) != 0 && i + 2 < argc) {
        fonts.push_back(argv[++i]);
      }
    } else if (a == "--size" && more) {
      size = atof(argv[++i]);
    } else if (a == "--weight" && more) {
      weight = atoi(argv[++i]);
    } else if (a == "--width" && more) {
      width = atof(argv[++i]);
    } else if (a == "--mode" && more) {
      mode = atoi(argv[++i]);
    } else if (a == "--direction" && more) {
      direction = atoi(argv[++i]);
    } else if (a == "--decor" && more) {
      decorations = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
    } else if (a == "--hit" && more) {
      hit = atof(argv[++i]);
      hitTest = true;
    } else if (a == "--budget" && more) {
      budget = atoi(argv[++i]);
    } else if (a == "--effect" && more) {
      effect = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
    } else if (a == "--vg") {
      vg = true;
    } else if (a == "--png" && more) {
      png = argv[++i];
    } else if (text == nullptr && a.compare(0, 2, "--") != 0) {
      text = argv[i];
    } else {
      fprintf(stderr, "render: unexpected %s\n", argv[i]);
      return 2;
    }
  }
  if (fonts.empty() || text == nullptr || size <= 0) {
    fprintf(stderr, "render: --font PATH... --size PX and a text are needed\n");
    return 2;
  }
  if ((effect & ~kEffectMask) != 0) {
    fprintf(stderr, "render: --effect takes a code of bits 8..13\n");
    return 2;
  }
  VgTarget target;
  if (vg && !target.open()) {
    fprintf(stderr, "render: no OpenVG pixmap surface\n");
    return 1;
  }

  SlResult error = kSlOk;
  SlGraphicsEngine* engine = slCreateEngine(&error, budget > 0, budget);
  if (engine == nullptr) return fail(error);
  int status = 0;
  SlSurface* surface = nullptr;
  SlFontHandle* font = nullptr;
  do {
    for (const char* path : fonts) {
      std::vector<uint16_t> p = utf16(path);
      SlFontFile* file = nullptr;
      if ((error = engine->addFontFile(&file, p.data(), nullptr, nullptr)) != kSlOk) break;
    }
    if (error != kSlOk) break;
    SlFontRequest request;
    slInitFontRequest(&request);
    request.size = size;
    request.weight = weight;
    request.decorations = decorations;
    setRequestEffect(&request, effect);
    if ((font = engine->createFont(&error, &request)) == nullptr) break;
    SlFont& core = font->font();
    if ((core.styleBits() & kEffectMask) != effect) {
      core.setColours(slColourFromRgba(kEffectFirst), slColourFromRgba(kEffectSecond));
      core.setStyleBits((core.styleBits() & ~kEffectMask) | effect);
    }
    if (vg) {
      surface = engine->createSurfaceEx(&error, 1, target.display(), nullptr, target.surface());
      if (surface == nullptr) break;
      surface->setContext(target.context());
      target.turnY();
    } else if ((surface = engine->createSurface(&error, 0, nullptr)) == nullptr) {
      break;
    }
    surface->setColor(0x000000ff);
    std::vector<uint16_t> units = utf16(text);
    SlLayoutRequest layout = {};
    layout.alignment = mode;
    layout.direction = direction;
    Printer printer;
    double metrics[10] = {};
    slSetRunObserver(engine, &printer);
    const int32_t ascent = static_cast<int32_t>(size);
    error = engine->drawText(surface, font, units.data(), 0, ascent, width, -1, &layout, metrics);
    slSetRunObserver(engine, nullptr);
    if (error != kSlOk) break;
    printf("metrics");
    for (double m : metrics) printf(" %g", m);
    printf("\n");
    double measured = 0;
    if ((error = engine->measureText(&measured, font, units.data(), -1, &layout)) != kSlOk) break;
    printf("measure %g\n", measured);
    for (int32_t m = 0; hitTest && m <= 4; ++m) {
      int32_t offset = 0;
      if ((error = engine->hitTestText(&offset, m, font, hit, units.data(), -1, &layout)) != kSlOk)
        break;
      printf("hit mode=%d offset=%d\n", m, offset);
    }
    if (error != kSlOk) break;
    const SlBitmap* b = surface->bitmap();
    const Pixels pixels =
        vg ? target.pixels() : Pixels{b->pixels, b->width, b->height, b->stride, false};
    if (png != nullptr && !savePng(png, pixels)) {
      fprintf(stderr, "render: cannot write %s\n", png);
      status = 1;
    }
  } while (false);
  if (error != kSlOk) status = fail(error);
  delete surface;
  delete font;
  slDestroyEngine(engine);
  return status;
}
