// The EGL entry points the OpenVG back end calls, as one table: by default the graphics stack's
// own EGL layer; a test may point it elsewhere (the fake vendor driver's entries) to run the back
// end without the layer. The table is process-wide and is set before any back-end object exists;
// it is read without a lock.
#pragma once

#include <EGL/egl.h>

struct SlVgEgl {
  EGLBoolean (*bindAPI)(EGLenum api);
  EGLDisplay (*getDisplay)(EGLNativeDisplayType id);
  EGLBoolean (*chooseConfig)(EGLDisplay dpy, const EGLint* attribs, EGLConfig* configs, EGLint size,
                             EGLint* count);
  EGLContext (*createContext)(EGLDisplay dpy, EGLConfig config, EGLContext share,
                              const EGLint* attribs);
  EGLBoolean (*destroyContext)(EGLDisplay dpy, EGLContext context);
  EGLSurface (*createPixmapSurface)(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                    const EGLint* attribs);
  EGLBoolean (*destroySurface)(EGLDisplay dpy, EGLSurface surface);
  EGLBoolean (*makeCurrent)(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext context);
  EGLContext (*getCurrentContext)();
  EGLSurface (*getCurrentSurface)(EGLint which);
  EGLDisplay (*getCurrentDisplay)();
};

const SlVgEgl& slVgEgl();
// Replaces the table (null: back to the EGL layer's entries).
void slSetVgEgl(const SlVgEgl* table);
