/*
 * Keeps a table of windows keyed by handle, the handle being the address of the window's record.
 * Property reads and writes take the same path under one mutex: find the window, let a scripted
 * failure win, otherwise check the arguments and act, then log the outcome. The test functions
 * create, resize and destroy windows in that same table, and resetWindowManager frees them all,
 * which ends the use of every handle given out before.
 */
#include "platform/WindowManager.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/DeviceErrors.h"

namespace platform {
namespace {

struct Window {
  int32_t width;
  int32_t height;
  uint32_t displayId;
  // Held as a bare pointer: destroying the window does not free what it points to.
  void* surface = nullptr;
};

struct Manager {
  std::mutex mutex;
  std::map<void*, std::unique_ptr<Window>> windows;
  std::vector<WindowManagerCall> calls;
  // Keyed by call kind and property, so a failure scripted for reading the size leaves reads of
  // the display id alone.
  std::map<std::pair<int, uint32_t>, std::pair<int, int>> failures;  // -> count, error
};

Manager& manager() {
  static Manager* m = new Manager;
  return *m;
}

// Requires: the manager's mutex is held.
bool scriptedFailure(Manager& m, WindowManagerCall::Kind kind, uint32_t property, int* error) {
  auto found = m.failures.find({kind, property});
  if (found == m.failures.end() || found->second.first == 0) return false;
  --found->second.first;
  *error = found->second.second;
  return true;
}

// Requires the manager's mutex. The handle is only compared as a key and not dereferenced, so a
// foreign pointer gives null instead of a bad read.
Window* find(Manager& m, void* window) {
  auto found = m.windows.find(window);
  return found == m.windows.end() ? nullptr : found->second.get();
}

}  // namespace

int WMGetWindowPropertypv(void* window, uint32_t property, void* value) {
  Manager& m = manager();
  std::lock_guard<std::mutex> lock(m.mutex);
  int e = 0;
  Window* w = find(m, window);
  // The branch is empty because scriptedFailure has already set e. Being tested first, a script
  // also wins for an unknown window, and value is not written.
  if (scriptedFailure(m, WindowManagerCall::kGet, property, &e)) {
  } else if (w == nullptr || value == nullptr) {
    e = kDevErrInvalidArgument;
  } else if (property == kWindowPropertySize) {
    int32_t pair[2] = {w->width, w->height};
    // Copied as bytes, since value is untyped and need not be aligned for the words.
    std::memcpy(value, pair, sizeof pair);
  } else if (property == kWindowPropertyDisplay) {
    std::memcpy(value, &w->displayId, sizeof w->displayId);
  } else if (property == kWindowPropertySurface) {
    std::memcpy(value, &w->surface, sizeof w->surface);
  } else {
    e = kDevErrInvalidArgument;
  }
  m.calls.push_back({WindowManagerCall::kGet, window, property, e});
  return e;
}

int WMSetWindowPropertypv(void* window, uint32_t property, void* value) {
  Manager& m = manager();
  std::lock_guard<std::mutex> lock(m.mutex);
  int e = 0;
  Window* w = find(m, window);
  if (scriptedFailure(m, WindowManagerCall::kSet, property, &e)) {
  } else if (w == nullptr || property != kWindowPropertySurface) {
    e = kDevErrInvalidArgument;
  } else {
    // The pointer itself is the property's value, so null is accepted and clears the record.
    w->surface = value;
  }
  m.calls.push_back({WindowManagerCall::kSet, window, property, e});
  return e;
}

void* wmCreateTestWindow(int32_t width, int32_t height, uint32_t displayId) {
  Manager& m = manager();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto w = std::make_unique<Window>(Window{width, height, displayId});
  // Taken before the move below, which leaves w empty.
  void* handle = w.get();
  m.windows.emplace(handle, std::move(w));
  return handle;
}

void wmDestroyTestWindow(void* window) {
  Manager& m = manager();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.windows.erase(window);
}

void wmResizeTestWindow(void* window, int32_t width, int32_t height) {
  Manager& m = manager();
  std::lock_guard<std::mutex> lock(m.mutex);
  auto w = m.windows.find(window);
  // An unknown window is ignored, and resizes are not logged.
  if (w == m.windows.end()) return;
  w->second->width = width;
  w->second->height = height;
}

std::vector<WindowManagerCall> wmCalls() {
  Manager& m = manager();
  std::lock_guard<std::mutex> lock(m.mutex);
  return m.calls;
}

void wmFailNext(WindowManagerCall::Kind kind, uint32_t property, int count, int deviceError) {
  Manager& m = manager();
  std::lock_guard<std::mutex> lock(m.mutex);
  // Overwrites any failures still pending for this kind and property instead of adding to them.
  m.failures[{kind, property}] = {count, deviceError};
}

void resetWindowManager() {
  Manager& m = manager();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.windows.clear();
  m.calls.clear();
  m.failures.clear();
}

}  // namespace platform
