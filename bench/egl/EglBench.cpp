// Benchmarks of the graphics stack's entry points, each beside its natural reference, run
// interleaved (three rounds of each pair) on wall-clock time; the fastest round of each is
// compared and printed as "ratio <ours> vs <ref> x.xx".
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
#include <iostream>
#include <map>
#include <string>
#include <vector>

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
  setenv("EGL_PLATFORM", "surfaceless", 1);
  if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND)) {
    auto getDisplay =
        reinterpret_cast<EGLDisplay (*)(EGLNativeDisplayType)>(dlsym(egl, "eglGetDisplay"));
    auto initialize =
        reinterpret_cast<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>(dlsym(egl, "eglInitialize"));
    gMesaChooseConfig =
        reinterpret_cast<decltype(gMesaChooseConfig)>(dlsym(egl, "eglChooseConfig"));
    if (getDisplay != nullptr && initialize != nullptr) {
      gMesaDisplay = getDisplay(EGL_DEFAULT_DISPLAY);
      if (gMesaDisplay == EGL_NO_DISPLAY || !initialize(gMesaDisplay, nullptr, nullptr))
        gMesaDisplay = EGL_NO_DISPLAY;
    }
  }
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

std::map<std::string, double> gBest;  // nanoseconds per iteration

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations == 0) continue;
      double ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      std::string name = r.benchmark_name();
      const std::string suffix = "/real_time";
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
      auto it = gBest.find(name);
      if (it == gBest.end() || ns < it->second) gBest[name] = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void ratio(const char* ours, const char* ref) {
  if (gBest.count(ours) == 0 || gBest.count(ref) == 0) return;
  char line[160];
  std::snprintf(line, sizeof line, "ratio %s vs %s %.2f  (%.2f ns vs %.2f ns)", ours, ref,
                gBest[ours] / gBest[ref], gBest[ours], gBest[ref]);
  std::cout << line << std::endl;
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
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The console reporter may end on a colour reset without a newline: start the ratios afresh.
  std::fflush(stdout);
  std::cout << std::endl;
  ratio("GlCall/ours", "GlCall/direct");
  ratio("GlCall/ours", "GlCall/mesa");
  ratio("ChooseConfig/ours", "ChooseConfig/mesa");
  ratio("VgCall/ours", "VgCall/direct");
  benchmark::Shutdown();
  return 0;
}
