// Per-thread EGL state across threads, the shared display-information copy and the dispatch's
// per-thread pipeline. Also run under the thread sanitizer.
#include <thread>

#include "egl/ApiTrace.h"
#include "tests/egl/EglFixture.h"

namespace egltest {
namespace {

TEST_F(EglTest, ErrorBoundApiAndPipelineArePerThread) {
  EGLDisplay dpy = startDisplay();
  EglContextRecord ctx{};
  ctx.pipelineId = 2;
  eglIntSetCurrentContext(&ctx);
  EXPECT_EQ(eglBindAPI(0x30A3), EGL_FALSE);  // this thread's error: EGL_BAD_PARAMETER
  std::thread other([dpy] {
    // A new thread starts with no error, no bound API and no current context.
    EXPECT_EQ(eglGetError(), 0);
    EXPECT_EQ(eglQueryAPI(), 0u);
    EXPECT_EQ(eglIntGetCurrentApiSlot(), 0u);
    EXPECT_EQ(eglBindAPI(EGL_OPENVG_API), EGL_TRUE);
    EGLint v = 0;
    EXPECT_EQ(eglGetConfigAttrib(dpy, config(13), EGL_RED_SIZE, &v), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
  });
  other.join();
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(0x30A2));
  EXPECT_EQ(eglIntGetCurrentApiSlot(), 2u);
  eglIntSetCurrentContext(nullptr);
}

TEST_F(EglTest, ConcurrentCallersShareOneDisplayInfoCopyAndTheSwitches) {
  EGLDisplay dpy = startDisplay();
  setLogLevel(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([dpy, t] {
      for (int i = 0; i < 200; ++i) {
        const platform::DisplayInfo* info = eglIntGetDisplayInfo(0);
        EXPECT_NE(info, nullptr);
        EGLConfig c[12];
        EGLint n = 0;
        EXPECT_EQ(eglChooseConfig(dpy, nullptr, c, 12, &n), EGL_TRUE);
        EXPECT_EQ(n, 10);
        if (t == 0) setApiTrace(0);  // a writer of the switches beside the readers
      }
    });
  }
  for (std::thread& th : threads) th.join();
}

}  // namespace
}  // namespace egltest
