// The device's window manager as the OEM hooks and the EGL layer reach it (first part: windows
// and their properties). On a host this is an in-process stand-in: a test makes windows with a
// size and a display id, queries and stores properties, scripts failures, and reads the log of
// calls.
//
// A window handle is the address of a window the stand-in made; any other value is refused.
// Properties: 0x1000 the size (a pair of 32-bit words: width, height), 0x1008 the display id
// (one word), 0x2002 the EGL layer's surface record stored on the window (one pointer-sized
// value, null until set). WMSetWindowPropertypv stores 0x2002 only; the other two are the
// window's own. Results are 0 or a device error number (an unknown window or property answers
// kDevErrInvalidArgument).
//
// Locking: one internal mutex; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

constexpr uint32_t kWindowPropertySize = 0x1000;
constexpr uint32_t kWindowPropertyDisplay = 0x1008;
constexpr uint32_t kWindowPropertySurface = 0x2002;

// value: int32_t[2] for the size, uint32_t for the display id, void* for the surface record.
int WMGetWindowPropertypv(void* window, uint32_t property, void* value);
int WMSetWindowPropertypv(void* window, uint32_t property, void* value);

// ---- For tests -----------------------------------------------------------------------------

void* wmCreateTestWindow(int32_t width, int32_t height, uint32_t displayId);
void wmDestroyTestWindow(void* window);
// The user changed the window's size.
void wmResizeTestWindow(void* window, int32_t width, int32_t height);

struct WindowManagerCall {
  enum Kind { kGet, kSet };
  Kind kind;
  void* window;
  uint32_t property;
  int result;
};
std::vector<WindowManagerCall> wmCalls();

// The next `count` calls of `kind` for `property` fail with `deviceError`.
void wmFailNext(WindowManagerCall::Kind kind, uint32_t property, int count, int deviceError);

// Forgets windows, calls and scripted failures.
void resetWindowManager();

}  // namespace platform
