// The call-trace switches of the public OpenVG, EGL and OpenGL ES entry points, and the names
// of error codes for trace lines.
//
// One process-wide record. The thread that submits GPU commands writes it (setApiTrace); every
// thread that calls an entry point reads it. Each word is a relaxed atomic: a change takes effect
// for calls that start after it, and a call that reads the switch before a change and the level
// after it may log at either level, which is harmless.
#pragma once

#include <atomic>
#include <cstdint>

struct ApiTraceGroup {
  std::atomic<int32_t> on;            // 0 off
  std::atomic<int32_t> level;         // level of the group's trace lines
  std::atomic<int32_t> defaultLevel;  // restored when the switch goes off
};

struct ApiTraceSwitches {
  ApiTraceGroup vg;
  ApiTraceGroup egl;
  ApiTraceGroup gl;
};
extern ApiTraceSwitches gApiTraceSwitches;

inline bool apiTraceOn(const ApiTraceGroup& g) {
  return g.on.load(std::memory_order_relaxed) != 0;
}
inline uint32_t apiTraceLevel(const ApiTraceGroup& g) {
  return static_cast<uint32_t>(g.level.load(std::memory_order_relaxed));
}

extern "C" {
void setApiTrace(uint32_t word);
void setVgTrace(uint32_t word);
void setEglTrace(uint32_t word);
void setGlTrace(uint32_t word);
uint32_t eglGetTraceSwitch(void);
void initApiTraceLayers(void);
}

const char* vguErrorName(int32_t code);
const char* vgErrorName(int32_t code);
// The name of the calling thread's current EGL error (not reset).
const char* eglErrorName();

// Datatypes of the paths made while the OpenVG trace is on, so that their coordinates can be
// dumped by their true size. Forgotten when the OpenVG switch goes off. Internally locked.
void apiTraceRememberPath(uint32_t path, int32_t datatype);
void apiTraceForgetPath(uint32_t path);
bool apiTracePathDatatype(uint32_t path, int32_t* datatype);
