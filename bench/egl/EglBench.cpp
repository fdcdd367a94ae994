// Benchmarks of the graphics stack's entry points, each beside its natural reference, run
// interleaved (three rounds of each pair) on wall-clock time; the median rounds are compared
// and printed as "ratio <ours> vs <ref> x.xx".
//   - an OpenGL ES call through the public entry, tracing off, into a no-op driver entry, beside
//     a direct call of that entry and Mesa's glGetError through glvnd;
//   - eglChooseConfig on one list, beside Mesa's on its surfaceless display;
//   - an OpenVG wrapper, switch off, beside a direct call of the driver entry.
// Mesa's side is left out when Mesa cannot be opened.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <VG/openvg.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "bench/egl/MesaEgl.h"
#include "egl/EglLayer.h"
#include "egl/GlDispatch.h"
#include "egl/VgVendor.h"
#include "util/Log.h"

namespace {

__attribute__((noinline)) GLenum noopGetError() {
  benchmark::ClobberMemory();
  return 0;
}
__attribute__((noinline)) void noopFlush() { benchmark::ClobberMemory(); }

GLenum (*volatile gDirectGetError)() = &noopGetError;
GLenum (*gMesaGetError)() = nullptr;
EGLBoolean (*gMesaChooseConfig)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*) = nullptr;
EGLDisplay gMesaDisplay = EGL_NO_DISPLAY;
EGLDisplay gOurDisplay = EGL_NO_DISPLAY;
EglContextRecord gContext{};

const EGLint kList[] = {EGL_RED_SIZE,       5,       EGL_DEPTH_SIZE, 16, EGL_RENDERABLE_TYPE,
                        EGL_OPENGL_ES2_BIT, EGL_NONE};

void setUp() {
  setLogLevel(0);
  eglInitZel();
  gOurDisplay = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  eglInitialize(gOurDisplay, nullptr, nullptr);
  gContext.pipelineId = 2;
  eglIntSetCurrentContext(&gContext);
  gGlDispatchTables[2][134] = reinterpret_cast<GlEntry>(&noopGetError);  // glGetError
  gVendorVg.vgFlush = &noopFlush;

  if (void* gles = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND))
    gMesaGetError = reinterpret_cast<GLenum (*)()>(dlsym(gles, "glGetError"));
  const benchegl::MesaEgl mesa = benchegl::openMesaEgl();
  gMesaChooseConfig = mesa.entry<decltype(gMesaChooseConfig)>("eglChooseConfig");
  gMesaDisplay = mesa.display;
}

void glOurs(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(glGetError());
}
void glDirect(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(gDirectGetError());
}
void glMesa(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(gMesaGetError());
}
void chooseOurs(benchmark::State& s) {
  EGLConfig c[16];
  EGLint n;
  for (auto _ : s) benchmark::DoNotOptimize(eglChooseConfig(gOurDisplay, kList, c, 16, &n));
}
void chooseMesa(benchmark::State& s) {
  EGLConfig c[16];
  EGLint n;
  for (auto _ : s) benchmark::DoNotOptimize(gMesaChooseConfig(gMesaDisplay, kList, c, 16, &n));
}
void vgOurs(benchmark::State& s) {
  for (auto _ : s) vgFlush();
}
void vgDirect(benchmark::State& s) {
  for (auto _ : s) gVendorVg.vgFlush();
}

}  // namespace

int main(int argc, char** argv) {
  setUp();
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("GlCall/ours", glOurs)->UseRealTime();
    benchmark::RegisterBenchmark("GlCall/direct", glDirect)->UseRealTime();
    if (gMesaGetError != nullptr)
      benchmark::RegisterBenchmark("GlCall/mesa", glMesa)->UseRealTime();
    benchmark::RegisterBenchmark("ChooseConfig/ours", chooseOurs)->UseRealTime();
    if (gMesaDisplay != EGL_NO_DISPLAY && gMesaChooseConfig != nullptr)
      benchmark::RegisterBenchmark("ChooseConfig/mesa", chooseMesa)->UseRealTime();
    benchmark::RegisterBenchmark("VgCall/ours", vgOurs)->UseRealTime();
    benchmark::RegisterBenchmark("VgCall/direct", vgDirect)->UseRealTime();
  }
  using benchpairs::Reading;
  return benchpairs::runInterleaved(&argc, argv,
                                    {{"GlCall/ours", "GlCall/direct", Reading::kCost},
                                     {"GlCall/ours", "GlCall/mesa", Reading::kCost},
                                     {"ChooseConfig/ours", "ChooseConfig/mesa", Reading::kCost},
                                     {"VgCall/ours", "VgCall/direct", Reading::kCost}});
}
