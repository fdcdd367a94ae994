// A fresh EGL layer with the window manager's stand-in reset, windows made on demand, and a
// check that every surface and context record made was deleted.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "egl/EglSurface.h"
#include "platform/WindowBuffers.h"
#include "platform/WindowManager.h"
#include "tests/egl/EglFixture.h"
#include "tests/support/DeviceRoot.h"

namespace egltest {

inline EGLNativePixmapType pix(const void* p) { return reinterpret_cast<EGLNativePixmapType>(p); }

class SurfaceTest : public EglTest {
 protected:
  void SetUp() override {
    root = std::make_unique<qjtest::DeviceRoot>();  // the graphics memory's device node
    EglTest::SetUp();
    platform::resetWindowManager();
    platform::resetWindowBuffers();
    cookiesBefore = gEglLayerState.useGuardCookies;
  }
  void TearDown() override {
    gEglLayerState.useGuardCookies = cookiesBefore;
    for (void* w : windows) platform::wmDestroyTestWindow(w);
    platform::resetWindowManager();
    platform::resetWindowBuffers();
    EglTest::TearDown();
    root.reset();
  }

  EGLNativeWindowType window(int32_t w, int32_t h, uint32_t display = 0) {
    void* win = platform::wmCreateTestWindow(w, h, display);
    windows.push_back(win);
    return reinterpret_cast<EGLNativeWindowType>(win);
  }

  // How often "<prefix>0x%08x" (the record's deletion line) was logged for `record`.
  int deletions(const char* prefix, const void* record) const {
    char head[64];
    std::snprintf(head, sizeof head, "%s0x%08x ", prefix, eglLog32(record));
    int n = 0;
    for (const qjtest::LogLine& l : capture.lines())
      if (l.text.rfind(head, 0) == 0) ++n;
    return n;
  }
  int surfaceDeletions(const void* s) const { return deletions("deleteSurface: ", s); }
  int contextDeletions(const void* c) const { return deletions("deleteContext: ", c); }

  static EglSurfaceDesc* rec(EGLSurface s) { return static_cast<EglSurfaceDesc*>(s); }

  std::unique_ptr<qjtest::DeviceRoot> root;
  uint8_t cookiesBefore = 0;
  std::vector<void*> windows;
};

}  // namespace egltest
