// The window manager's buffer and surface calls as the EGL layer reaches them (the part beside
// the window records of platform/WindowManager.h): the window size as integers, the window's
// display id, binding and posting a window's front buffer, binding a surface-manager surface and
// showing one of its buffers (one window or several at once), and the window's dirty rectangle
// (property 0x1008 of the integer query). On a host this is an in-process stand-in: every call is
// recorded whole (the buffer description included) for a test to read, and any call can be made to
// fail.
//
// Results are 0 or a device error number. Locking: one internal mutex; any thread may call.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

constexpr uint32_t kWindowPropertyDirtyRect = 0x1008;  // of WMGetWindowPropertyiv: x, y, w, h

// A buffer description as the window manager takes it (the fields of the 2D library's bitmap).
struct WMBuffer {
  uint32_t type;
  uint16_t wide;
  uint16_t high;
  void* data;
  uint32_t stride;
};

// 0x1000: two ints, width and height; 0x1008: four ints, the dirty rectangle (the whole window
// until a test sets one).
int WMGetWindowPropertyiv(void* window, uint32_t property, int32_t* values);
int WMGetWindowDisplay(void* window, uint8_t* displayId);
// mode 1 binds `front` at creation, 2 posts it at a swap; (null, 0) releases the window.
int WMIntSetWindowBuffer(void* window, const WMBuffer* front, int mode);
int WMIntSetWindowSurface(void* window, void* surfaceManagerHandle);
int WMIntSetWindowSurfaceBuffer(void* window, uint32_t bufferId, int32_t flags);
// Posts several windows' front buffers in one transaction: all or none change.
int WMIntSetMultipleWindowBuffers(void* const* windows, const WMBuffer* fronts, const int* modes,
                                  int count);
// Shows one surface-manager buffer (by id) in each of several windows in one transaction.
int WMIntSetMultipleWindowSurfaceBuffers(void* const* windows, const uint32_t* bufferIds,
                                         int count);

// ---- For tests -----------------------------------------------------------------------------

enum class WMBufferCallKind {
  kGetPropertyiv,
  kGetDisplay,
  kSetBuffer,
  kSetSurface,
  kSetSurfaceBuffer,
  kSetMultipleBuffers,
  kSetMultipleSurfaceBuffers
};

struct WMBufferCall {
  WMBufferCallKind kind;
  void* window;
  uint32_t value;   // property, mode, buffer id
  WMBuffer buffer;  // kSetBuffer: the description given (zeros for null)
  bool nullBuffer;  // kSetBuffer with a null description
  void* handle;     // kSetSurface
  // kSetMultipleBuffers, kSetMultipleSurfaceBuffers: the entries in order.
  std::vector<void*> windows;
  std::vector<WMBuffer> buffers;
  std::vector<int> modes;
  std::vector<uint32_t> bufferIds;
  int result;
};
std::vector<WMBufferCall> wmBufferCalls();
void wmSetDirtyRect(void* window, int32_t x, int32_t y, int32_t w, int32_t h);
// The next `count` calls of `kind` fail with `deviceError`.
void wmBufferFailNext(WMBufferCallKind kind, int count, int deviceError);
void resetWindowBuffers();

}  // namespace platform
