// The back end's EGL table (SlVgEgl.h).
#include "src/backend/SlVgEgl.h"

namespace {

const SlVgEgl kLayer = {eglBindAPI,           eglGetDisplay,       eglChooseConfig,
                        eglCreateContext,     eglDestroyContext,   eglCreatePixmapSurface,
                        eglDestroySurface,    eglMakeCurrent,      eglGetCurrentContext,
                        eglGetCurrentSurface, eglGetCurrentDisplay};
SlVgEgl gTable = kLayer;

}  // namespace

const SlVgEgl& slVgEgl() { return gTable; }

// The entries are copied into the table, so the caller's struct may go away afterwards, and a
// reference from slVgEgl stays valid and shows the new entries.
void slSetVgEgl(const SlVgEgl* table) { gTable = table != nullptr ? *table : kLayer; }
