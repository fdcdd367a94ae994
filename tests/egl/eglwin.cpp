// eglwin: runs a short script of window work over the fake drivers and the window manager's
// stand-in, and writes what came out: each buffer as a raw file (a header of four little-endian
// 32-bit words, width, height, stride and pixel type, then stride x height bytes) and the window
// manager's call log as text. Usage: eglwin [output folder] (default: the current folder).
//
// Script: create two windows (32-bit and 16-bit) and a 16-bit pixmap, lock one window and draw
// into its back buffer, set the dirty rectangle, swap, resize the window, copy front to back,
// copy to the pixmap, and swap both windows in one transaction.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "egl/EglSurface.h"
#include "platform/WindowBuffers.h"
#include "platform/WindowManager.h"
#include "tests/support/DeviceRoot.h"
#include "util/Log.h"

namespace {

std::string gOut = ".";

bool writeBuffer(const std::string& name, const BitMap& b) {
  std::string path = gOut + "/" + name + ".raw";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  uint32_t head[4] = {b.wide, b.high, b.stride, b.type};
  uint8_t bytes[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) bytes[i * 4 + j] = static_cast<uint8_t>(head[i] >> (8 * j));
  bool ok = std::fwrite(bytes, 1, 16, f) == 16;
  size_t size = static_cast<size_t>(b.stride) * b.high;
  if (b.data != nullptr) ok = ok && std::fwrite(b.data, 1, size, f) == size;
  ok = std::fclose(f) == 0 && ok;
  std::printf("%s: %ux%u stride %u type 0x%x\n", path.c_str(), b.wide, b.high, b.stride, b.type);
  return ok;
}

const char* kindName(platform::WMBufferCallKind k) {
  switch (k) {
    case platform::WMBufferCallKind::kGetPropertyiv:
      return "WMGetWindowPropertyiv";
    case platform::WMBufferCallKind::kGetDisplay:
      return "WMGetWindowDisplay";
    case platform::WMBufferCallKind::kSetBuffer:
      return "WMIntSetWindowBuffer";
    case platform::WMBufferCallKind::kSetSurface:
      return "WMIntSetWindowSurface";
    case platform::WMBufferCallKind::kSetSurfaceBuffer:
      return "WMIntSetWindowSurfaceBuffer";
    case platform::WMBufferCallKind::kSetMultipleBuffers:
      return "WMIntSetMultipleWindowBuffers";
    case platform::WMBufferCallKind::kSetMultipleSurfaceBuffers:
      return "WMIntSetMultipleWindowSurfaceBuffers";
  }
  return "?";
}

bool writeLog(const std::vector<void*>& windows) {
  std::string path = gOut + "/wm-calls.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  auto windowName = [&](void* w) {
    for (size_t i = 0; i < windows.size(); ++i)
      if (windows[i] == w) return static_cast<int>(i);
    return -1;
  };
  for (const platform::WMBufferCall& c : platform::wmBufferCalls()) {
    std::fprintf(f, "%s window=%d value=0x%x result=%d", kindName(c.kind), windowName(c.window),
                 c.value, c.result);
    if (c.kind == platform::WMBufferCallKind::kSetBuffer && !c.nullBuffer)
      std::fprintf(f, " buffer=%ux%u stride %u type 0x%x", c.buffer.wide, c.buffer.high,
                   c.buffer.stride, c.buffer.type);
    for (size_t i = 0; i < c.buffers.size(); ++i)
      std::fprintf(f, " [window=%d %ux%u mode %d]", windowName(c.windows[i]), c.buffers[i].wide,
                   c.buffers[i].high, c.modes[i]);
    for (size_t i = 0; i < c.bufferIds.size(); ++i)
      std::fprintf(f, " [window=%d id %u]", windowName(c.windows[i]), c.bufferIds[i]);
    std::fputc('\n', f);
  }
  std::printf("%s\n", path.c_str());
  return std::fclose(f) == 0;
}

#define CHECK(x)                                                                       \
  do {                                                                                 \
    if (!(x)) {                                                                        \
      std::fprintf(stderr, "eglwin: %s failed (EGL error 0x%x)\n", #x, eglGetError()); \
      return 1;                                                                        \
    }                                                                                  \
  } while (0)

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) gOut = argv[1];
  qjtest::DeviceRoot root;  // the graphics memory's device node
  setLogLevel(0);
  eglInitZel();
  EGLDisplay dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  CHECK(eglInitialize(dpy, nullptr, nullptr));
  std::vector<void*> windows = {platform::wmCreateTestWindow(64, 48, 0),
                                platform::wmCreateTestWindow(40, 20, 0)};
  EGLSurface w32 =
      eglCreateWindowSurface(dpy, reinterpret_cast<EGLConfig>(3),
                             reinterpret_cast<EGLNativeWindowType>(windows[0]), nullptr);
  EGLSurface w16 =
      eglCreateWindowSurface(dpy, reinterpret_cast<EGLConfig>(1),
                             reinterpret_cast<EGLNativeWindowType>(windows[1]), nullptr);
  CHECK(w32 && w16);
  EGLContext c32 = eglCreateContext(dpy, reinterpret_cast<EGLConfig>(3), EGL_NO_CONTEXT, nullptr);
  EGLContext c16 = eglCreateContext(dpy, reinterpret_cast<EGLConfig>(1), EGL_NO_CONTEXT, nullptr);
  CHECK(c32 && c16);

  // Lock and draw: a gradient through the lock-surface pointer and pitch.
  CHECK(eglMakeCurrent(dpy, w32, w32, c32));
  CHECK(eglLockSurfaceKHR(dpy, w32, nullptr));
  EGLint pitch = 0;
  CHECK(eglQuerySurface(dpy, w32, EGL_BITMAP_PITCH_KHR, &pitch));
  auto* pixels = static_cast<uint8_t*>(static_cast<EglSurfaceDesc*>(w32)->backBuffer.data);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      reinterpret_cast<uint32_t*>(pixels + y * pitch)[x] =
          0xFF000000u | static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 5) << 8;
  CHECK(eglUnlockSurfaceKHR(dpy, w32));

  // Swap with a dirty rectangle, then resize and swap again.
  platform::wmSetDirtyRect(windows[0], 8, 8, 16, 16);
  CHECK(eglSwapBuffers(dpy, w32));
  CHECK(eglResizeWindowSurfaceZel(dpy, w32, 80, 40));
  CHECK(eglSwapBuffers(dpy, w32));

  // Copy a block of what was shown back into the buffer being drawn.
  const EGLRectZel from = {0, 0, 32, 16}, to = {40, 20, 32, 16};
  CHECK(eglCopyFromReadToWriteWindowSurfaceZel(dpy, w32, &from, &to));

  // Copy into an RGB565 pixmap.
  std::vector<uint16_t> pm(64 * 48);
  BitMap pixmap{kEglPixelRgb565, 64, 48, pm.data(), 128};
  CHECK(eglCopyBuffers(dpy, w32, reinterpret_cast<EGLNativePixmapType>(&pixmap)));
  CHECK(eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));

  // Both windows in one transaction.
  const EGLSurface surfaces[] = {w32, w16, EGL_NO_SURFACE};
  const EGLContext contexts[] = {c32, c16, EGL_NO_CONTEXT};
  CHECK(eglSwapMultipleBuffersZel(dpy, surfaces, contexts));

  bool ok = true;
  auto* s32 = static_cast<EglSurfaceDesc*>(w32);
  auto* s16 = static_cast<EglSurfaceDesc*>(w16);
  ok = writeBuffer("window0-front", s32->frontBuffer) && ok;
  ok = writeBuffer("window0-back", s32->backBuffer) && ok;
  ok = writeBuffer("window1-front", s16->frontBuffer) && ok;
  ok = writeBuffer("window1-back", s16->backBuffer) && ok;
  ok = writeBuffer("pixmap", pixmap) && ok;
  ok = writeLog(windows) && ok;

  CHECK(eglDestroySurface(dpy, w32));
  CHECK(eglDestroySurface(dpy, w16));
  CHECK(eglDestroyContext(dpy, c32));
  CHECK(eglDestroyContext(dpy, c16));
  CHECK(eglTerminate(dpy));
  return ok ? 0 : 1;
}
