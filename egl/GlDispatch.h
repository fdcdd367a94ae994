// The OpenGL ES dispatch: three tables of 249 entries (pipeline 0: no context, 1: OpenGL ES
// 1.x, 2: OpenGL ES 2.0) and the calling thread's pipeline id.
//
// The tables are statically filled with typed no-ops and written once by initGlDispatchTables
// (from eglInitZel, before other threads call in); afterwards they are only read. The pipeline
// id is a per-thread mirror of the current context's, kept by eglIntSetCurrentContext, so the
// dispatch path reads one thread-local word and no thread-storage call.
#pragma once

#include <cstdint>

using GlEntry = void (*)();
constexpr int kGlSlotCount = 249;

struct GlSlotInfo {
  const char* name;  // null for slots without a function (101, 241-248)
  uint8_t served;    // bit 0: table 1 serves it, bit 1: table 2 does
  GlEntry noop;      // the slot's typed no-op
};
extern const GlSlotInfo kGlSlots[kGlSlotCount];
extern GlEntry gGlDispatchTables[3][kGlSlotCount];

extern __thread uint32_t tGlPipeline __attribute__((tls_model("initial-exec")));

inline GlEntry glDispatchEntry(int slot) { return gGlDispatchTables[tGlPipeline][slot]; }

// Sets the calling thread's pipeline (an id outside 0..2 is 0).
void glDispatchSetPipeline(uint32_t id);
// The calling thread's current context's pipeline id; 0 without a current context.
uint32_t eglIntGetCurrentApiSlot();
// Fills tables 1 and 2 with the vendor's OpenGL ES 1.x and 2.0 entries (an entry the vendor
// lacks keeps its no-op) and the two EGLImage entries.
void initGlDispatchTables();
