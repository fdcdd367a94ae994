// See WindowBuffers.h. Sizes and display ids come from the window records of WindowManager.cpp;
// this file keeps the call log, the dirty rectangles and the scripted failures.
#include "platform/WindowBuffers.h"

#include <map>
#include <mutex>

#include "platform/DeviceErrors.h"
#include "platform/WindowManager.h"

namespace platform {
namespace {

// The mutex guards the three containers. A window has an entry in dirty only after wmSetDirtyRect;
// without one its rectangle is the whole window.
struct State {
  std::mutex mutex;
  std::vector<WMBufferCall> calls;
  std::map<void*, std::vector<int32_t>> dirty;
  std::map<int, std::pair<int, int>> failures;  // kind -> count, error
};

// Never freed, so calls made during static destruction still find a live mutex.
State& state() {
  static State* s = new State;
  return *s;
}

// Requires: the mutex is held.
bool failing(State& s, WMBufferCallKind kind, int* error) {
  // A used-up entry stays in the map with count 0, hence the second test. With count 2 and error
  // 5, two calls answer 5 and the third keeps its own result.
  auto f = s.failures.find(static_cast<int>(kind));
  if (f == s.failures.end() || f->second.first == 0) return false;
  --f->second.first;
  *error = f->second.second;
  return true;
}

// The last step of each window call: a scripted failure replaces the result the caller worked out,
// then the call is logged with the result it returns. It locks the mutex itself, so a caller must
// have released it, as std::mutex is not recursive.
int record(WMBufferCall c) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  int error = 0;
  if (failing(s, c.kind, &error)) c.result = error;
  s.calls.push_back(c);
  return c.result;
}

// The braces zero every field, so a caller fills in only what its kind uses and result starts as
// success.
WMBufferCall call(WMBufferCallKind kind, void* window, uint32_t value) {
  WMBufferCall c{};
  c.kind = kind;
  c.window = window;
  c.value = value;
  return c;
}

}  // namespace

int WMGetWindowPropertyiv(void* window, uint32_t property, int32_t* values) {
  WMBufferCall c = call(WMBufferCallKind::kGetPropertyiv, window, property);
  int32_t size[2] = {0, 0};
  // The size is fetched whatever the property is: the query also proves that the window is known,
  // and it supplies the default rectangle. A 640 by 480 window without an entry in dirty gives 0,
  // 0, 640, 480.
  c.result = WMGetWindowPropertypv(window, kWindowPropertySize, size);
  // The property is checked here and not passed on, because 0x1008 means the display id to
  // WMGetWindowPropertypv but the dirty rectangle to this function.
  if (c.result == 0 && property != kWindowPropertySize && property != kWindowPropertyDirtyRect)
    c.result = kDevErrInvalidArgument;
  std::vector<int32_t> rect = {0, 0, size[0], size[1]};
  {
    State& s = state();
    // The enclosing block ends this lock before record takes the same mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    auto d = s.dirty.find(window);
    if (d != s.dirty.end()) rect = d->second;
  }
  int r = record(c);
  // On failure, scripted or real, values is left untouched.
  if (r != 0) return r;
  if (property == kWindowPropertySize) {
    values[0] = size[0];
    values[1] = size[1];
  } else {
    for (int i = 0; i < 4; ++i) values[i] = rect[i];
  }
  return 0;
}

int WMGetWindowDisplay(void* window, uint8_t* displayId) {
  WMBufferCall c = call(WMBufferCallKind::kGetDisplay, window, 0);
  // The window manager writes a 32-bit word, so it needs a full-width target; only the low 8 bits
  // reach the caller.
  uint32_t id = 0;
  c.result = WMGetWindowPropertypv(window, kWindowPropertyDisplay, &id);
  int r = record(c);
  if (r == 0) *displayId = static_cast<uint8_t>(id);
  return r;
}

int WMIntSetWindowBuffer(void* window, const WMBuffer* front, int mode) {
  WMBufferCall c = call(WMBufferCallKind::kSetBuffer, window, static_cast<uint32_t>(mode));
  c.nullBuffer = front == nullptr;
  // The description is copied into the log, but data remains the caller's pointer and the pixels
  // are not saved.
  if (front != nullptr) c.buffer = *front;
  int32_t size[2];
  // The size itself is not used; the query serves to refuse an unknown window.
  c.result = WMGetWindowPropertypv(window, kWindowPropertySize, size);
  return record(c);
}

int WMIntSetWindowSurface(void* window, void* surfaceManagerHandle) {
  WMBufferCall c = call(WMBufferCallKind::kSetSurface, window, 0);
  c.handle = surfaceManagerHandle;
  int32_t size[2];
  c.result = WMGetWindowPropertypv(window, kWindowPropertySize, size);
  return record(c);
}

int WMIntSetWindowSurfaceBuffer(void* window, uint32_t bufferId, int32_t flags) {
  WMBufferCall c = call(WMBufferCallKind::kSetSurfaceBuffer, window, bufferId);
  (void)flags;
  int32_t size[2];
  c.result = WMGetWindowPropertypv(window, kWindowPropertySize, size);
  return record(c);
}

int WMIntSetMultipleWindowBuffers(void* const* windows, const WMBuffer* fronts, const int* modes,
                                  int count) {
  WMBufferCall c =
      call(WMBufferCallKind::kSetMultipleBuffers, nullptr, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    c.windows.push_back(windows[i]);
    c.buffers.push_back(fronts[i]);
    c.modes.push_back(modes[i]);
    int32_t size[2];
    // The first error is kept and later windows are not queried, yet every entry is logged. With
    // three windows and the second unknown, the result is kDevErrInvalidArgument and all three are
    // in the lists.
    if (c.result == 0) c.result = WMGetWindowPropertypv(windows[i], kWindowPropertySize, size);
  }
  return record(c);
}

int WMIntSetMultipleWindowSurfaceBuffers(void* const* windows, const uint32_t* bufferIds,
                                         int count) {
  WMBufferCall c =
      call(WMBufferCallKind::kSetMultipleSurfaceBuffers, nullptr, static_cast<uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    c.windows.push_back(windows[i]);
    c.bufferIds.push_back(bufferIds[i]);
    int32_t size[2];
    // As in WMIntSetMultipleWindowBuffers, the first failing window decides the result of the
    // whole call.
    if (c.result == 0) c.result = WMGetWindowPropertypv(windows[i], kWindowPropertySize, size);
  }
  return record(c);
}

std::vector<WMBufferCall> wmBufferCalls() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.calls;
}

void wmSetDirtyRect(void* window, int32_t x, int32_t y, int32_t w, int32_t h) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.dirty[window] = {x, y, w, h};
}

void wmBufferFailNext(WMBufferCallKind kind, int count, int deviceError) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Replaces what was left of an earlier script for this kind; a count of 0 cancels it.
  s.failures[static_cast<int>(kind)] = {count, deviceError};
}

// Window records and their own call log belong to WindowManager.cpp and are not touched.
void resetWindowBuffers() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.calls.clear();
  s.dirty.clear();
  s.failures.clear();
}

}  // namespace platform
