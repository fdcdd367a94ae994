// The public EGL entry points of surfaces and contexts. Each calls the layer's implementation.
#include "egl/EglSurface.h"

extern "C" {

EGLAPI EGLSurface EGLAPIENTRY eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config,
                                                     EGLNativeWindowType window,
                                                     const EGLint* attribList) {
  return EglLayer::eglCreateWindowSurface(dpy, config, window, attribList);
}

EGLAPI EGLSurface EGLAPIENTRY eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config,
                                                      const EGLint* attribList) {
  return EglLayer::eglCreatePbufferSurface(dpy, config, attribList);
}

EGLAPI EGLSurface EGLAPIENTRY eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config,
                                                     EGLNativePixmapType pixmap,
                                                     const EGLint* attribList) {
  return EglLayer::eglCreatePixmapSurface(dpy, config, pixmap, attribList);
}

EGLAPI EGLSurface EGLAPIENTRY eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype,
                                                               EGLClientBuffer buffer,
                                                               EGLConfig config,
                                                               const EGLint* attribList) {
  return EglLayer::eglCreatePbufferFromClientBuffer(dpy, buftype, buffer, config, attribList);
}

EGLAPI EGLBoolean EGLAPIENTRY eglDestroySurface(EGLDisplay dpy, EGLSurface surface) {
  return EglLayer::eglDestroySurface(dpy, surface);
}

EGLAPI EGLBoolean EGLAPIENTRY eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                              EGLint* value) {
  return EglLayer::eglQuerySurface(dpy, surface, attribute, value);
}

EGLAPI EGLBoolean EGLAPIENTRY eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                               EGLint value) {
  return EglLayer::eglSurfaceAttrib(dpy, surface, attribute, value);
}

EGLAPI EGLBoolean EGLAPIENTRY eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
  return EglLayer::eglBindTexImage(dpy, surface, buffer);
}

EGLAPI EGLBoolean EGLAPIENTRY eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface,
                                                 EGLint buffer) {
  return EglLayer::eglReleaseTexImage(dpy, surface, buffer);
}

EGLAPI EGLContext EGLAPIENTRY eglCreateContext(EGLDisplay dpy, EGLConfig config,
                                               EGLContext shareContext, const EGLint* attribList) {
  return EglLayer::eglCreateContext(dpy, config, shareContext, attribList);
}

EGLAPI EGLBoolean EGLAPIENTRY eglDestroyContext(EGLDisplay dpy, EGLContext ctx) {
  return EglLayer::eglDestroyContext(dpy, ctx);
}

EGLAPI EGLBoolean EGLAPIENTRY eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read,
                                             EGLContext ctx) {
  return EglLayer::eglMakeCurrent(dpy, draw, read, ctx);
}

EGLAPI EGLContext EGLAPIENTRY eglGetCurrentContext(void) {
  return EglLayer::eglGetCurrentContext();
}

EGLAPI EGLDisplay EGLAPIENTRY eglGetCurrentDisplay(void) {
  return EglLayer::eglGetCurrentDisplay();
}

EGLAPI EGLSurface EGLAPIENTRY eglGetCurrentSurface(EGLint readdraw) {
  return EglLayer::eglGetCurrentSurface(readdraw);
}

EGLAPI EGLBoolean EGLAPIENTRY eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute,
                                              EGLint* value) {
  return EglLayer::eglQueryContext(dpy, ctx, attribute, value);
}

}  // extern "C"
