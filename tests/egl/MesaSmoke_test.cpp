// The layer over Mesa's EGL (surfaceless platform) through the adapter: initialisation and the
// map of vendor configurations. Skipped where Mesa cannot run beside the stack: cross builds,
// sanitizer builds (RTLD_DEEPBIND is refused) and machines without Mesa.
#include <dlfcn.h>

#include <GLES2/gl2.h>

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

// A configuration-12 pbuffer with an OpenGL ES 2.0 context through the layer's entries: a clear
// reads back as Mesa draws it, and a fence sync and an image go to Mesa's extension entries.
TEST_F(EglTest, MesaRendersALayerPbufferThroughTheDispatch) {
#if defined(QJ_SANITIZED) || defined(QJ_CROSS_BUILD)
  GTEST_SKIP() << "Mesa does not run in this build";
#else
  void* probe = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (probe == nullptr) GTEST_SKIP() << "no libEGL.so.1";
  dlclose(probe);
  setenv("EGL_PLATFORM", "surfaceless", 1);
  setenv("GPU_VENDOR_EGL", QJ_MESA_ADAPTER, 1);
  setenv("GPU_VENDOR_GLES2", "libGLESv2.so.2", 1);
  eglInitZel();
  unsetenv("GPU_VENDOR_EGL");
  unsetenv("GPU_VENDOR_GLES2");
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  ASSERT_NE(dpy, EGL_NO_DISPLAY);
  if (eglInitialize(dpy, nullptr, nullptr) != EGL_TRUE)
    GTEST_SKIP() << "Mesa's surfaceless display does not initialise here";
  if (!gEglDisplay.vendorConfigMap[11].vendorConfigAvail) GTEST_SKIP() << "no configuration 12";
  ASSERT_EQ(eglBindAPI(EGL_OPENGL_ES_API), EGL_TRUE);
  const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
  EGLSurface s = eglCreatePbufferSurface(dpy, config(12), size);
  ASSERT_NE(s, EGL_NO_SURFACE);
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext c = eglCreateContext(dpy, config(12), EGL_NO_CONTEXT, version);
  ASSERT_NE(c, EGL_NO_CONTEXT);
  ASSERT_EQ(eglMakeCurrent(dpy, s, s, c), EGL_TRUE);
  glClearColor(1.0f, 0.0f, 0.5f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  uint8_t px[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  // Bytes R, G, B, A as a little-endian word: 0xFF8000FF, give or take the rounding of 0.5 (this
  // machine's Mesa writes 0x7F).
  uint32_t word = static_cast<uint32_t>(px[3]) << 24 | px[2] << 16 | px[1] << 8 | px[0];
  EXPECT_EQ(word & 0xFF00FFFFu, 0xFF0000FFu) << std::hex << word;
  EXPECT_TRUE(px[2] == 0x80 || px[2] == 0x7F) << std::hex << word;
  EGLSyncKHR sync = eglCreateSyncKHR(dpy, EGL_SYNC_FENCE_KHR, nullptr);
  EXPECT_NE(sync, EGL_NO_SYNC_KHR);
  if (sync != EGL_NO_SYNC_KHR) {
    EXPECT_EQ(eglClientWaitSyncKHR(dpy, sync, EGL_SYNC_FLUSH_COMMANDS_BIT_KHR, EGL_FOREVER_KHR),
              EGL_CONDITION_SATISFIED_KHR);
    EXPECT_EQ(eglDestroySyncKHR(dpy, sync), EGL_TRUE);
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  EGLImageKHR image =
      eglCreateImageKHR(dpy, c, EGL_GL_TEXTURE_2D_KHR,
                        reinterpret_cast<EGLClientBuffer>(uintptr_t{texture}), nullptr);
  EXPECT_NE(image, EGL_NO_IMAGE_KHR);
  if (image != EGL_NO_IMAGE_KHR) {
    EXPECT_EQ(eglDestroyImageKHR(dpy, image), EGL_TRUE);
  }
  glDeleteTextures(1, &texture);
  EXPECT_EQ(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT), EGL_TRUE);
  EXPECT_EQ(eglDestroySurface(dpy, s), EGL_TRUE);
  EXPECT_EQ(eglDestroyContext(dpy, c), EGL_TRUE);
  EXPECT_EQ(eglTerminate(dpy), EGL_TRUE);
#endif
}

}  // namespace
}  // namespace egltest
