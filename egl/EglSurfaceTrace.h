// What the traced EGL surface, context, swap and copy entries (egl/generated/EglSurfaceEntries.cpp,
// written by egl/gen/generate.py) log: their arguments two to a line, handles and pointers as
// "0x%08x" and counts as "%d", then the result or the failure with the error's name. No state.
#pragma once

#include <cstdio>
#include <initializer_list>

#include "egl/ApiTrace.h"
#include "egl/EglSurface.h"
#include "util/Log.h"

namespace egltrace {

inline bool on() { return apiTraceOn(gApiTraceSwitches.egl); }
inline uint32_t level() { return apiTraceLevel(gApiTraceSwitches.egl); }

// One argument as a trace line shows it: handles and pointers "0x%08x", counts "%d".
struct Arg {
  const char* name;
  uint32_t value;
  bool hex;
};
inline Arg h(const char* name, const void* p) { return {name, eglLog32(p), true}; }
inline Arg h(const char* name, uint32_t v) { return {name, v, true}; }
inline Arg d(const char* name, EGLint v) { return {name, static_cast<uint32_t>(v), false}; }

inline void logArgs(const char* function, std::initializer_list<Arg> args) {
  const Arg* a = args.begin();
  for (size_t i = 0; i < args.size(); i += 2) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s: ", function);
    for (size_t j = i; j < i + 2 && j < args.size(); ++j)
      n += std::snprintf(line + n, sizeof line - n, a[j].hex ? "%s%s: 0x%08x" : "%s%s: %d",
                         j > i ? "  " : "", a[j].name, a[j].value);
    logMessage(level(), "%s", line);
  }
}

inline EGLBoolean boolResult(const char* function, EGLBoolean r) {
  if (!r)
    logMessage(0, "%s failed: eglGetError = %s", function, eglErrorName());
  else
    logMessage(level(), "%s returned: (bool) %u", function, r);
  return r;
}

template <typename T>
T handleResult(const char* function, const char* kind, T r) {
  if (r == nullptr)
    logMessage(0, "%s failed: eglGetError = %s", function, eglErrorName());
  else
    logMessage(level(), "%s returned: (%s) 0x%08x", function, kind, eglLog32(r));
  return r;
}

template <typename T>
T currentResult(const char* function, const char* kind, const char* none, T r) {
  if (r == nullptr)
    logMessage(level(), "%s returned: (%s) %s", function, kind, none);
  else
    logMessage(level(), "%s returned: (%s) 0x%08x", function, kind, eglLog32(r));
  return r;
}

inline const void* nativeHandle(EGLNativeWindowType w) { return reinterpret_cast<const void*>(w); }
inline const void* nativeHandle(EGLNativePixmapType p, int) {
  return reinterpret_cast<const void*>(p);
}

}  // namespace egltrace
