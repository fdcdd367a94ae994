// Hardware surfaces of the public interface over the graphics stack's EGL layer and the fake
// vendor drivers: what types 1 of createSurface and createSurfaceEx hand out, and text drawn
// through drawText into a pixmap surface against the same text drawn into a software surface.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <VG/openvg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "egl/EglTesting.h"
#include "kd/KdTesting.h"
#include "platform/vendor/FakeVgState.h"
#include "platform/vendor/VendorRecorder.h"
#include "src/api/SlGraphicsEngine.h"
#include "src/backend/SlVgContext.h"
#include "src/backend/SlVgEgl.h"
#include "src/raster/SlBitmap.h"

extern "C" void eglInitZel(void);

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint16_t> u16(const std::string& s) {
  std::vector<uint16_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

struct HardwareFixture : ::testing::Test {
  void SetUp() override {
    eglResetForTesting();
    kd::resetForTesting();
    vendorfake::resetAll();
    vgfake::reset();
    slSetVgEgl(nullptr);
    eglInitZel();
    display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    ASSERT_NE(display, EGL_NO_DISPLAY);
    ASSERT_EQ(eglInitialize(display, nullptr, nullptr), EGL_TRUE);
    SlResult e = 9;
    engine = slCreateEngine(&e, false, 0);
    ASSERT_NE(engine, nullptr);
  }
  void TearDown() override {
    slDestroyEngine(engine);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(display);
    eglResetForTesting();
  }
  // An OpenVG context over an 8-bit RGBA pixmap configuration.
  EGLContext vgContext(EGLConfig* config) {
    eglBindAPI(EGL_OPENVG_API);
    const EGLint attributes[] = {EGL_RED_SIZE,     8,
                                 EGL_GREEN_SIZE,   8,
                                 EGL_BLUE_SIZE,    8,
                                 EGL_ALPHA_SIZE,   8,
                                 EGL_SURFACE_TYPE, EGL_PIXMAP_BIT,
                                 EGL_NONE};
    EGLint found = 0;
    EXPECT_TRUE(eglChooseConfig(display, attributes, config, 1, &found));
    EXPECT_EQ(found, 1);
    return eglCreateContext(display, *config, EGL_NO_CONTEXT, nullptr);
  }

  EGLDisplay display = EGL_NO_DISPLAY;
  SlGraphicsEngine* engine = nullptr;
};

using EngineApiHardware = HardwareFixture;

SlVgContext* vgOf(SlSurface* s) { return static_cast<SlVgContext*>(s->hardwareContext()); }

TEST_F(EngineApiHardware, SurfaceTypesAndHandles) {
  SlResult e = 9;
  SlSurface* s = engine->createSurface(&e, 1, display);
  ASSERT_EQ(e, kSlOk);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->isHardware(), 1);
  EXPECT_EQ(s->softwareContext(), nullptr);
  EXPECT_EQ(s->bitmap(), nullptr);
  ASSERT_NE(s->hardwareContext(), nullptr);
  EXPECT_EQ(s->hardwareContext()->backend(), 4);
  EXPECT_EQ(vgOf(s)->eglDisplay(), display);
  EXPECT_EQ(vgOf(s)->eglContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(vgOf(s)->eglSurface(), EGL_NO_SURFACE);
  s->setColor(0x11223380);
  EXPECT_EQ(s->hardwareContext()->colour(), 0x7f112233u);
  s->setEffectColor(0x445566ff);
  EXPECT_EQ(s->hardwareContext()->effectColour(), 0x00445566u);
  delete s;

  EGLConfig config = nullptr;
  const EGLContext context = vgContext(&config);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  const EGLSurface surface = reinterpret_cast<EGLSurface>(0x5151);
  s = engine->createSurfaceEx(&e, 1, display, context, surface);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(vgOf(s)->eglContext(), context);
  EXPECT_EQ(vgOf(s)->eglSurface(), surface);
  s->setDisplay(display);
  EXPECT_EQ(vgOf(s)->eglContext(), EGL_NO_CONTEXT);
  EXPECT_EQ(vgOf(s)->eglSurface(), EGL_NO_SURFACE);
  delete s;
  for (int32_t type : {2, -1}) {
    EXPECT_EQ(engine->createSurfaceEx(&e, type, display, context, surface), nullptr);
    EXPECT_EQ(e, kSlErrUnsupported);
  }
  eglDestroyContext(display, context);
}

// The same text through the public interface into a software surface (made opaque white) and
// into a hardware surface over a white pixmap: within one grey level at every pixel. The
// caller's image, path and glyph matrices turn VG's upward y into the library's downward one.
TEST_F(EngineApiHardware, TextMatchesSoftwareSurface) {
  std::vector<uint16_t> path = u16(kDejaVu);
  SlFontFile* file = nullptr;
  ASSERT_EQ(engine->addFontFile(&file, path.data(), nullptr, nullptr), kSlOk);
  constexpr int32_t kWidth = 320, kHeight = 96;
  std::vector<uint32_t> pixels(kWidth * kHeight, 0xffffffffu);
  SlVgNativePixmap pixmap = {kSlVgPixmapXrgb8888, kWidth, kHeight, pixels.data(), kWidth * 4};
  EGLConfig config = nullptr;
  const EGLContext context = vgContext(&config);
  ASSERT_NE(context, EGL_NO_CONTEXT);
  const EGLSurface surface = eglCreatePixmapSurface(
      display, config, reinterpret_cast<EGLNativePixmapType>(&pixmap), nullptr);
  ASSERT_NE(surface, EGL_NO_SURFACE);

  SlResult e = 9;
  SlSurface* hardware = engine->createSurfaceEx(&e, 1, display, nullptr, surface);
  ASSERT_NE(hardware, nullptr);
  hardware->setContext(context);  // stores it and makes it current over the pixmap
  ASSERT_EQ(eglGetCurrentContext(), context);
  const VGfloat flip[9] = {1, 0, 0, 0, -1, 0, 0, kHeight, 1};
  for (VGint mode : {VG_MATRIX_IMAGE_USER_TO_SURFACE, VG_MATRIX_PATH_USER_TO_SURFACE,
                     VG_MATRIX_GLYPH_USER_TO_SURFACE}) {
    vgSeti(VG_MATRIX_MODE, mode);
    vgLoadMatrix(flip);
  }
  SlSurface* software = engine->createSurface(&e, 0, nullptr);
  ASSERT_NE(software, nullptr);
  SlBitmap& b = *software->bitmap();
  for (int32_t y = 0; y < b.height; ++y) {
    for (int32_t x = 0; x < b.width; ++x) {
      uint8_t* p = b.pixels + y * b.stride + 4 * x;
      p[0] = 0;
      p[1] = p[2] = p[3] = 255;
    }
  }

  // Three sizes with an underline (a filled rectangle) under the second, and a halo in the
  // style's colours (a 32-bit glyph image, swapped colours) under them.
  struct Line {
    double size, y;
    uint32_t decorations;
    bool halo;
  } lines[] = {{11, 22, 0, false}, {16, 37, 1, false}, {22, 55, 0, false}, {14, 82, 0, true}};
  const std::vector<uint16_t> text = u16("Hamburgefonstiv &W@");
  int32_t inked = 0, worst = 0, halo = 0;
  for (const Line& line : lines) {
    SlFontRequest r;
    slInitFontRequest(&r);
    r.size = line.size;
    r.decorations = line.decorations;
    if (line.halo) {
      r.outlineKind = 1;
      r.outlineColor1 = 0x808080ff;
      r.hasOutlineColor1 = 1;
      r.outlineColor2 = 0x202020ff;
      r.hasOutlineColor2 = 1;
    }
    SlFontHandle* font = engine->createFont(&e, &r);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->font().styleBits() & 0x3f00, line.halo ? 0x300u : 0u);
    for (SlSurface* s : {hardware, software}) {
      s->setColor(0x000000ff);
      ASSERT_EQ(engine->drawText(s, font, text.data(), 6, line.y, 0, -1, nullptr, nullptr), kSlOk);
    }
    delete font;
  }
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const int32_t vg = static_cast<int32_t>((pixels[y * kWidth + x] >> 16) & 0xff);
      const int32_t sw = b.pixels[y * b.stride + 4 * x + 1];
      worst = std::max(worst, std::abs(vg - sw));
      inked += sw < 255;
      halo += y > 66 && std::abs(sw - 0x80) < 4;
    }
  }
  EXPECT_GT(inked, 1500);
  EXPECT_GT(halo, 60) << "the halo's own grey";
  EXPECT_LE(worst, 1);
  delete software;
  delete hardware;
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroySurface(display, surface);
  eglDestroyContext(display, context);
}

}  // namespace
