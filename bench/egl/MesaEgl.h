// Mesa's EGL beside ours, for the benchmarks that read our entries against it: libEGL.so.1
// opened privately (RTLD_DEEPBIND, so that its calls do not resolve to our entries of the same
// names) on its surfaceless platform, with its default display initialized. Set up once from
// main before the benchmarks run; the library stays open for the process.
#pragma once

#include <EGL/egl.h>
#include <dlfcn.h>

#include <cstdlib>

namespace benchegl {

struct MesaEgl {
  void* library = nullptr;
  EGLDisplay display = EGL_NO_DISPLAY;  // initialized, or EGL_NO_DISPLAY

  // The library's entry `name` as an `Fn`, or nullptr.
  template <typename Fn>
  Fn entry(const char* name) const {
    return library != nullptr ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
  }
};

// What cannot be opened or initialized stays empty.
inline MesaEgl openMesaEgl() {
  MesaEgl mesa;
  setenv("EGL_PLATFORM", "surfaceless", 1);
  mesa.library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  auto getDisplay = mesa.entry<EGLDisplay (*)(EGLNativeDisplayType)>("eglGetDisplay");
  auto initialize = mesa.entry<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>("eglInitialize");
  if (getDisplay == nullptr || initialize == nullptr) return mesa;
  EGLDisplay display = getDisplay(EGL_DEFAULT_DISPLAY);
  if (display != EGL_NO_DISPLAY && initialize(display, nullptr, nullptr)) mesa.display = display;
  return mesa;
}

}  // namespace benchegl
