// See EglTesting.h.
#include "egl/EglTesting.h"

#include "egl/ApiTrace.h"
#include "egl/EglLayer.h"
#include "egl/GlDispatch.h"
#include "egl/VgVendor.h"
#include "platform/VendorLibraries.h"

// Undoes set-up in an order that matters: thread keys and mutexes go first, and only when the
// layer was initialised. The tables are then emptied, and the vendor libraries close last, so the
// tables no longer hold addresses inside them by that time.
void eglResetForTesting() {
  EglLayerState& s = gEglLayerState;
  if (s.initialised) {
    kdThreadMutexFree(s.surfaceMutex);
    kdThreadMutexFree(s.contextMutex);
    _kdUnmapThreadStorage(s.errorKey);
    _kdUnmapThreadStorage(s.apiKey);
    _kdUnmapThreadStorage(s.contextKey);
  }
  s.initialised = 0;
  s.surfaceMutex = s.contextMutex = nullptr;
  s.errorKey = s.apiKey = s.contextKey = 0;
  s.frontPbuffer = nullptr;
  s.frontPbufferContext = nullptr;
  // Freed here because the assignment below overwrites the pointer to it.
  if (gEglDisplay.vendorConfigMap != nullptr) kdFree(gEglDisplay.vendorConfigMap);
  gEglDisplay = EglDisplayContext{0, 255, 0, nullptr, nullptr};
  gEglVendorCaps = EglVendorCaps{};
  gVendorEglTable = VendorEglTable{};
  gVendorEglEntries = VendorEglTable{};
  gVendorEglExtTable = VendorEglExtTable{};
  for (int t = 0; t < 3; ++t)
    for (int slot = 0; slot < kGlSlotCount; ++slot) gGlDispatchTables[t][slot] = kGlSlots[slot].noop;
  glDispatchSetPipeline(0);
  gVendorVg = kVendorVgNoops;
  gVendorVgErrorStore = nullptr;
  setApiTrace(0);
  platform::closeVendorLibrariesForTesting();
}
