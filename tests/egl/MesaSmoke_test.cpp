// The layer over Mesa's EGL (surfaceless platform) through the adapter: initialisation and the
// map of vendor configurations. Skipped where Mesa cannot run beside the stack: cross builds,
// sanitizer builds (RTLD_DEEPBIND is refused) and machines without Mesa.
#include <dlfcn.h>

#include <cstdlib>

#include "tests/egl/EglFixture.h"

namespace egltest {
namespace {

TEST_F(EglTest, MesaSurfacelessServesTheOpenGlEsConfigurations) {
#if defined(QJ_SANITIZED) || defined(QJ_CROSS_BUILD)
  GTEST_SKIP() << "Mesa does not run in this build";
#else
  void* probe = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (probe == nullptr) GTEST_SKIP() << "no libEGL.so.1";
  dlclose(probe);
  setenv("EGL_PLATFORM", "surfaceless", 1);
  setenv("GPU_VENDOR_EGL", QJ_MESA_ADAPTER, 1);
  eglInitZel();
  unsetenv("GPU_VENDOR_EGL");
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_NE(dpy, EGL_NO_DISPLAY);
  EGLint major = 0, minor = 0;
  if (eglInitialize(dpy, &major, &minor) != EGL_TRUE)
    GTEST_SKIP() << "Mesa's surfaceless display does not initialise here";
  std::vector<int> matched;
  for (int i = 0; i < 12; ++i)
    if (gEglDisplay.vendorConfigMap[i].vendorConfigAvail) matched.push_back(i + 1);
  EXPECT_EQ(matched, (std::vector<int>{5, 6, 7, 8, 11, 12}));
  // Mesa lists eight configurations that differ in a size before those of 5 and 7.
  auto foundAt = [this](int id) {
    for (const std::string& t : capture.texts())
      if (t.rfind("Found native config", 0) == 0 &&
          t.find("to match our " + std::to_string(id)) != std::string::npos &&
          t.size() == t.find("to match our ") + 13 + std::to_string(id).size())
        return t.substr(t.find("(index"));
    return std::string();
  };
  EXPECT_EQ(foundAt(5), "(index 8) to match our 5");
  EXPECT_EQ(foundAt(7), "(index 8) to match our 7");
  EGLint v = 0;
  EXPECT_EQ(eglGetConfigAttrib(dpy, config(5), EGL_RED_SIZE, &v), EGL_TRUE);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(eglTerminate(dpy), EGL_TRUE);
#endif
}

}  // namespace
}  // namespace egltest
