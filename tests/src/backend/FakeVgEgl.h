// The back end's EGL table pointed at the fake vendor's EGL, for the back end's tests.
#pragma once

#include "platform/vendor/VendorRecorder.h"
#include "src/backend/SlVgEgl.h"

namespace vgtest {

template <typename F>
F vendor(const char* name) {
  return reinterpret_cast<F>(platform::vendorEntry(platform::VendorLibrary::kEgl, name));
}

// The fake vendor EGL has one display, EGL_DEFAULT_DISPLAY; the device's native display 255 is
// mapped onto it.
inline EGLDisplay fakeGetDisplay(EGLNativeDisplayType) {
  return vendor<EGLDisplay (*)(EGLNativeDisplayType)>("verevGetDisplay")(EGL_DEFAULT_DISPLAY);
}

inline SlVgEgl fakeTable() {
  SlVgEgl t;
  t.bindAPI = vendor<decltype(t.bindAPI)>("verevBindAPI");
  t.getDisplay = fakeGetDisplay;
  t.chooseConfig = vendor<decltype(t.chooseConfig)>("verevChooseConfig");
  t.createContext = vendor<decltype(t.createContext)>("verevCreateContext");
  t.destroyContext = vendor<decltype(t.destroyContext)>("verevDestroyContext");
  t.createPixmapSurface = vendor<decltype(t.createPixmapSurface)>("verevCreatePixmapSurface");
  t.destroySurface = vendor<decltype(t.destroySurface)>("verevDestroySurface");
  t.makeCurrent = vendor<decltype(t.makeCurrent)>("verevMakeCurrent");
  t.getCurrentContext = vendor<decltype(t.getCurrentContext)>("verevGetCurrentContext");
  t.getCurrentSurface = vendor<decltype(t.getCurrentSurface)>("verevGetCurrentSurface");
  t.getCurrentDisplay = vendor<decltype(t.getCurrentDisplay)>("verevGetCurrentDisplay");
  return t;
}

}  // namespace vgtest
