// Benchmarks of the EGL layer's surfaces, each beside its natural reference, run interleaved
// (three rounds of each pair) on wall-clock time; the median rounds are compared and printed
// as "ratio <ours> vs <ref> x.xx":
//   - eglSwapBuffers of a preserved 32-bit window whose dirty rectangle is the whole window
//     (480 x 800 and 64 x 64), beside pixman_blt of the same rectangle;
//   - eglMakeCurrent switching between two layer-rendered contexts, beside Mesa's switching
//     between two contexts on its surfaceless display (left out when Mesa cannot be opened);
//   - eglCopyBuffers of a 16-bit 480 x 800 surface into a 32-bit pixmap, beside pixman's SRC
//     composite of the same conversion.
#include <EGL/egl.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "bench/egl/MesaEgl.h"
#include "egl/EglSurface.h"
#include "platform/WindowManager.h"
#include "tests/support/DeviceRoot.h"
#include "util/Log.h"

namespace {

// Shared state of the benchmark bodies. setUp() must fill it before main() registers anything,
// because registration tests gMesaMakeCurrent.
EGLDisplay gDpy = EGL_NO_DISPLAY;
EGLSurface gBig = EGL_NO_SURFACE, gSmall = EGL_NO_SURFACE, g565 = EGL_NO_SURFACE;
EGLSurface gPb[2] = {};
EGLContext gCtx[2] = {};
// Each holds 480 * 800 32-bit pixels. The 64x64 blit uses only the first 4096 of them, and both
// copy benchmarks write to gPixmap.
std::vector<uint32_t> gBlitSrc, gBlitDst, gPixmap;

using MakeCurrentFn = EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext);
// Stays null unless setUpMesa() gets through every step, so this one pointer tells whether the
// Mesa variables below can be used.
MakeCurrentFn gMesaMakeCurrent = nullptr;
EGLDisplay gMesaDpy = EGL_NO_DISPLAY;
EGLSurface gMesaPb[2] = {};
EGLContext gMesaCtx[2] = {};

// A surface handle of this layer is the address of its descriptor. Handles from Mesa must not be
// passed here.
EglSurfaceDesc* rec(EGLSurface s) { return static_cast<EglSurfaceDesc*>(s); }

// The plain egl names in this file call the layer under test, so Mesa's functions are reached only
// through pointers looked up here. Any failure returns quietly and costs only the Mesa variant.
void setUpMesa() {
  const benchegl::MesaEgl mesa = benchegl::openMesaEgl();
  auto choose = mesa.entry<EGLBoolean (*)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*)>(
      "eglChooseConfig");
  auto pbuffer =
      mesa.entry<EGLSurface (*)(EGLDisplay, EGLConfig, const EGLint*)>("eglCreatePbufferSurface");
  auto context = mesa.entry<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>(
      "eglCreateContext");
  auto bind = mesa.entry<EGLBoolean (*)(EGLenum)>("eglBindAPI");
  auto make = mesa.entry<MakeCurrentFn>("eglMakeCurrent");
  EGLDisplay dpy = mesa.display;
  if (dpy == EGL_NO_DISPLAY || !choose || !pbuffer || !context || !bind || !make) return;
  const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                         EGL_NONE};
  EGLConfig c;
  EGLint n = 0;
  // eglChooseConfig can succeed with no match, leaving c unset, so the count is checked too.
  if (!choose(dpy, want, &c, 1, &n) || n < 1) return;
  bind(EGL_OPENGL_ES_API);
  const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  for (int i = 0; i < 2; ++i) {
    gMesaPb[i] = pbuffer(dpy, c, size);
    gMesaCtx[i] = context(dpy, c, EGL_NO_CONTEXT, version);
    // A return here can leave one pair filled in. Nothing reads it, since gMesaMakeCurrent is
    // still null.
    if (!gMesaPb[i] || !gMesaCtx[i]) return;
  }
  gMesaDpy = dpy;
  gMesaMakeCurrent = make;
}

// Unlike a missing Mesa, a missing surface or context of the layer ends the process with status 1,
// before any benchmark has run.
void setUp() {
  setLogLevel(0);
  eglInitZel();
  gDpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  eglInitialize(gDpy, nullptr, nullptr);
  auto window = [](int w, int h) {
    return reinterpret_cast<EGLNativeWindowType>(platform::wmCreateTestWindow(w, h, 0));
  };
  // This layer's configs are small integers cast to handles: 3 for the 32-bit windows and the
  // pbuffers, 1 for the 16-bit window.
  gBig = eglCreateWindowSurface(gDpy, reinterpret_cast<EGLConfig>(3), window(480, 800), nullptr);
  gSmall = eglCreateWindowSurface(gDpy, reinterpret_cast<EGLConfig>(3), window(64, 64), nullptr);
  g565 = eglCreateWindowSurface(gDpy, reinterpret_cast<EGLConfig>(1), window(480, 800), nullptr);
  const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
  for (int i = 0; i < 2; ++i) {
    gPb[i] = eglCreatePbufferSurface(gDpy, reinterpret_cast<EGLConfig>(3), size);
    gCtx[i] = eglCreateContext(gDpy, reinterpret_cast<EGLConfig>(3), EGL_NO_CONTEXT, nullptr);
  }
  if (!gBig || !gSmall || !g565 || !gPb[0] || !gPb[1] || !gCtx[0] || !gCtx[1]) {
    std::fprintf(stderr, "setup failed: 0x%x\n", eglGetError());
    std::exit(1);
  }
  // Filling the buffers here also touches their pages, which keeps first-access page faults out of
  // the timed loops.
  gBlitSrc.assign(480 * 800, 0x12345678);
  gBlitDst.assign(480 * 800, 0);
  gPixmap.assign(480 * 800, 0);
  setUpMesa();
}

void swapWindow(benchmark::State& s, EGLSurface surface) {
  for (auto _ : s) benchmark::DoNotOptimize(eglSwapBuffers(gDpy, surface));
}
void swapBig(benchmark::State& s) { swapWindow(s, gBig); }
void swapSmall(benchmark::State& s) { swapWindow(s, gSmall); }
// pixman_blt counts strides in 32-bit words, so passing w means tightly packed rows: 64 words a
// row for the small case, 480 for the big one.
void blt(benchmark::State& s, int w, int h) {
  for (auto _ : s)
    benchmark::DoNotOptimize(
        pixman_blt(gBlitSrc.data(), gBlitDst.data(), w, w, 32, 32, 0, 0, 0, 0, w, h));
}
void bltBig(benchmark::State& s) { blt(s, 480, 800); }
void bltSmall(benchmark::State& s) { blt(s, 64, 64); }

void makeOurs(benchmark::State& s) {
  int i = 0;
  for (auto _ : s) {
    benchmark::DoNotOptimize(eglMakeCurrent(gDpy, gPb[i], gPb[i], gCtx[i]));
    // Alternates 0, 1, 0, 1, so that successive calls switch context and surface instead of making
    // the same pair current again.
    i ^= 1;
  }
}
void makeMesa(benchmark::State& s) {
  int i = 0;
  for (auto _ : s) {
    benchmark::DoNotOptimize(gMesaMakeCurrent(gMesaDpy, gMesaPb[i], gMesaPb[i], gMesaCtx[i]));
    i ^= 1;
  }
}

void copyOurs(benchmark::State& s) {
  // The layer gets the address of this local as its pixmap handle. A row is 480 * 4 = 1920 bytes.
  BitMap target{0x1C00, 480, 800, gPixmap.data(), 480 * 4};
  for (auto _ : s)
    benchmark::DoNotOptimize(
        eglCopyBuffers(gDpy, g565, reinterpret_cast<EGLNativePixmapType>(&target)));
}
void copyPixman(benchmark::State& s) {
  // The source image wraps the surface's own pixels without copying them, and pixman takes the
  // stride in bytes.
  const BitMap& b = rec(g565)->backBuffer;
  pixman_image_t* src = pixman_image_create_bits(
      PIXMAN_r5g6b5, 480, 800, static_cast<uint32_t*>(b.data), static_cast<int>(b.stride));
  pixman_image_t* dst =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, 480, 800, gPixmap.data(), 480 * 4);
  // SRC overwrites the destination without blending: 5- and 6-bit channels widen to 8 bits (red 31
  // becomes 255) and alpha becomes 255.
  for (auto _ : s)
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, 480, 800);
  // Frees only the image headers, as the pixels belong to the surface and to gPixmap.
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

}  // namespace

int main(int argc, char** argv) {
  // Must be constructed before setUp() and stay alive until the benchmarks have finished.
  qjtest::DeviceRoot root;  // the graphics memory's device node
  setUp();
  // The round count is fixed here, so BENCH_ROUNDS has no effect. With three samples the median is
  // the middle one.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("Swap480x800/ours", swapBig)->UseRealTime();
    benchmark::RegisterBenchmark("Swap480x800/pixman_blt", bltBig)->UseRealTime();
    benchmark::RegisterBenchmark("Swap64x64/ours", swapSmall)->UseRealTime();
    benchmark::RegisterBenchmark("Swap64x64/pixman_blt", bltSmall)->UseRealTime();
    benchmark::RegisterBenchmark("MakeCurrent/ours", makeOurs)->UseRealTime();
    if (gMesaMakeCurrent != nullptr)
      benchmark::RegisterBenchmark("MakeCurrent/mesa", makeMesa)->UseRealTime();
    benchmark::RegisterBenchmark("CopyBuffers16to32/ours", copyOurs)->UseRealTime();
    benchmark::RegisterBenchmark("CopyBuffers16to32/pixman", copyPixman)->UseRealTime();
  }
  using benchpairs::Reading;
  // When the Mesa variant was not registered, its pair has no samples and its ratio line is
  // omitted.
  return benchpairs::runInterleaved(
      &argc, argv,
      {{"Swap480x800/ours", "Swap480x800/pixman_blt", Reading::kCost},
       {"Swap64x64/ours", "Swap64x64/pixman_blt", Reading::kCost},
       {"MakeCurrent/ours", "MakeCurrent/mesa", Reading::kCost},
       {"CopyBuffers16to32/ours", "CopyBuffers16to32/pixman", Reading::kCost}});
}
