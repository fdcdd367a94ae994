// The trace switches and the error-name tables. See ApiTrace.h for who writes what.
#include "egl/ApiTrace.h"

#include <mutex>
#include <unordered_map>

#include "egl/EglLayer.h"
#include "kd/kd.h"

// Every group starts switched off, with its level and its default level both at 3.
ApiTraceSwitches gApiTraceSwitches = {{{0}, {3}, {3}}, {{0}, {3}, {3}}, {{0}, {3}, {3}}};

namespace {

constexpr const char* kNotInTable = "<Error Code Not In Table>";

const char* const kVgNames[] = {
    "VG_BAD_HANDLE_ERROR",          "VG_ILLEGAL_ARGUMENT_ERROR",
    "VG_OUT_OF_MEMORY_ERROR",       "VG_PATH_CAPABILITY_ERROR",
    "VG_UNSUPPORTED_IMAGE_FORMAT_ERROR", "VG_UNSUPPORTED_PATH_FORMAT_ERROR",
    "VG_IMAGE_IN_USE_ERROR",        "VG_NO_CONTEXT_ERROR",
};
const char* const kVguNames[] = {
    "VGU_BAD_HANDLE_ERROR", "VGU_ILLEGAL_ARGUMENT_ERROR", "VGU_OUT_OF_MEMORY_ERROR",
    "VGU_PATH_CAPABILITY_ERROR", "VGU_BAD_WARP_ERROR",
};
const char* const kEglNames[] = {
    "EGL_SUCCESS",         "EGL_NOT_INITIALIZED",   "EGL_BAD_ACCESS",
    "EGL_BAD_ALLOC",       "EGL_BAD_ATTRIBUTE",     "EGL_BAD_CONFIG",
    "EGL_BAD_CONTEXT",     "EGL_BAD_CURRENT_SURFACE", "EGL_BAD_DISPLAY",
    "EGL_BAD_MATCH",       "EGL_BAD_NATIVE_PIXMAP", "EGL_BAD_NATIVE_WINDOW",
    "EGL_BAD_PARAMETER",   "EGL_BAD_SURFACE",       "EGL_CONTEXT_LOST",
};

// The table must list names in code order without gaps, since the index is code minus first. For
// EGL, 0x3003 gives index 3, EGL_BAD_ALLOC; codes outside the table get the fallback text.
template <size_t N>
const char* lookup(const char* const (&names)[N], int32_t first, int32_t code) {
  if (code < first || code >= first + static_cast<int32_t>(N)) return kNotInTable;
  return names[code - first];
}

// Switching on drops the group's trace lines to level 0 and raises _kdLogLevel to 7; switching off
// restores the default level. _kdLogLevel is shared by the three groups, so the latest call
// decides it.
void apply(ApiTraceGroup& g, uint32_t word) {
  g.on.store(static_cast<int32_t>(word), std::memory_order_relaxed);
  if (word != 0) {
    g.level.store(0, std::memory_order_relaxed);
    _kdLogLevel.store(7, std::memory_order_relaxed);
  } else {
    g.level.store(g.defaultLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    _kdLogLevel.store(0, std::memory_order_relaxed);
  }
}

void noTraceInit() {}

std::mutex gPathMutex;
std::unordered_map<uint32_t, int32_t> gPathDatatypes;

}  // namespace

extern "C" {

// Only this call records traceWord. The setters for single groups leave it alone, so
// eglGetTraceSwitch does not reflect them.
void setApiTrace(uint32_t word) {
  gEglLayerState.traceWord.store(word, std::memory_order_relaxed);
  setEglTrace(word);
  setGlTrace(word);
  setVgTrace(word);
}

void setVgTrace(uint32_t word) {
  apply(gApiTraceSwitches.vg, word);
  // The map is emptied under its lock because other threads may be adding or looking up paths.
  if (word == 0) {
    std::lock_guard<std::mutex> lock(gPathMutex);
    gPathDatatypes.clear();
  }
}
void setEglTrace(uint32_t word) { apply(gApiTraceSwitches.egl, word); }
void setGlTrace(uint32_t word) { apply(gApiTraceSwitches.gl, word); }

uint32_t eglGetTraceSwitch(void) {
  return gEglLayerState.traceWord.load(std::memory_order_relaxed);
}

void initApiTraceLayers(void) {
  noTraceInit();  // OpenVG
  noTraceInit();  // EGL
  noTraceInit();  // OpenGL ES
}

}  // extern "C"

const char* vguErrorName(int32_t code) {
  return code == 0 ? "VGU_NO_ERROR" : lookup(kVguNames, 0xF000, code);
}

const char* vgErrorName(int32_t code) {
  return code == 0 ? "VG_NO_ERROR" : lookup(kVgNames, 0x1000, code);
}

const char* eglErrorName() { return lookup(kEglNames, 0x3000, eglIntPeekError()); }

void apiTraceRememberPath(uint32_t path, int32_t datatype) {
  std::lock_guard<std::mutex> lock(gPathMutex);
  // Assignment replaces an old entry, so a reused path handle gets its new datatype.
  gPathDatatypes[path] = datatype;
}

void apiTraceForgetPath(uint32_t path) {
  std::lock_guard<std::mutex> lock(gPathMutex);
  gPathDatatypes.erase(path);
}

// Returns false and leaves *datatype untouched for an unknown path, such as one made before
// tracing began.
bool apiTracePathDatatype(uint32_t path, int32_t* datatype) {
  std::lock_guard<std::mutex> lock(gPathMutex);
  auto it = gPathDatatypes.find(path);
  if (it == gPathDatatypes.end()) return false;
  *datatype = it->second;
  return true;
}
