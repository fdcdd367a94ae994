// A fresh EGL layer for each test: the layer, kd, the fake drivers' recorder and script and the
// display services reset, trace lines captured at every level.
#pragma once

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "egl/EglLayer.h"
#include "egl/EglTesting.h"
#include "egl/GlDispatch.h"
#include "kd/KdTesting.h"
#include "platform/DisplayServices.h"
#include "platform/vendor/VendorRecorder.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace egltest {

class EglTest : public ::testing::Test {
 protected:
  void SetUp() override {
    eglResetForTesting();
    kd::resetForTesting();
    vendorfake::resetAll();
    platform::setDisplayScript(nullptr);
    setLogLevel(3);
    capture.clear();
  }
  void TearDown() override {
    eglResetForTesting();
    kd::resetForTesting();
    vendorfake::resetAll();
    platform::setDisplayScript(nullptr);
    setLogLevel(0);
  }

  // eglInitZel, then the default display, initialised. Fails the test when any step fails.
  EGLDisplay startDisplay() {
    eglInitZel();
    EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EXPECT_NE(dpy, EGL_NO_DISPLAY);
    EGLint major = 0, minor = 0;
    EXPECT_EQ(eglInitialize(dpy, &major, &minor), EGL_TRUE);
    return dpy;
  }

  bool logged(uint32_t level, const std::string& text) const {
    for (const qjtest::LogLine& l : capture.lines())
      if (l.level == level && l.text == text) return true;
    return false;
  }

  // Calls of the fake vendor EGL, by entry name.
  static std::vector<std::string> vendorEglEntries() {
    std::vector<std::string> out;
    for (const vendorfake::Call& c : vendorfake::callsOf("egl")) out.push_back(c.entry);
    return out;
  }

  qjtest::LogCapture capture;
};

inline EGLConfig config(uintptr_t id) { return reinterpret_cast<EGLConfig>(id); }
inline uintptr_t idOf(EGLConfig c) { return reinterpret_cast<uintptr_t>(c); }

}  // namespace egltest
