// The public EGL entry points of surfaces, contexts, swaps and copies. The traced ones log their
// arguments (two to a line) and result while the EGL trace switch is on; with it off each is one
// load, a test and a call into the layer. eglBindTexImage has no trace wrapper.
#include <cstdio>
#include <initializer_list>

#include "egl/ApiTrace.h"
#include "egl/EglSurface.h"
#include "util/Log.h"

namespace {

// Each traced entry tests this first, so with the trace off no argument list is built and the
// layer's result goes straight back to the caller.
bool on() { return apiTraceOn(gApiTraceSwitches.egl); }
// Level for ordinary trace lines. Failures don't use it: boolResult and handleResult log them at
// level 0.
uint32_t level() { return apiTraceLevel(gApiTraceSwitches.egl); }

// One argument as a trace line shows it: handles and pointers "0x%08x", counts "%d".
struct Arg {
  const char* name;
  // Pointers are reduced to 32 bits by eglLog32 before they are stored here, so one field serves
  // handles, enums and counts alike.
  uint32_t value;
  bool hex;
};
// EGL handles are pointers and convert to const void*, so they land in this overload. An unsigned
// value such as an EGLenum takes the one below.
Arg h(const char* name, const void* p) { return {name, eglLog32(p), true}; }
Arg h(const char* name, uint32_t v) { return {name, v, true}; }
// The sign survives the trip through uint32_t because the value is printed with "%d": an interval
// of -1 is stored as 0xFFFFFFFF and shows as -1 again.
Arg d(const char* name, EGLint v) { return {name, static_cast<uint32_t>(v), false}; }

// Writes the arguments in list order, two per line, and repeats the function name at the start of
// every line. Three arguments, as in eglCreatePbufferSurface, give two lines: dpy and config, then
// attrib_list alone. An empty list logs nothing.
void logArgs(const char* function, std::initializer_list<Arg> args) {
  const Arg* a = args.begin();
  for (size_t i = 0; i < args.size(); i += 2) {
    char line[160];
    // n is the length written so far and the place where the next argument is appended. snprintf
    // returns the length the text needs, not what it stored, so names must stay short enough for n
    // to remain below 160. The longest line built here is 72 characters: the 34 of
    // "eglCreatePbufferFromClientBuffer: ", then 18 for buffer and 20 for config.
    int n = std::snprintf(line, sizeof line, "%s: ", function);
    for (size_t j = i; j < i + 2 && j < args.size(); ++j)
      n += std::snprintf(line + n, sizeof line - n, a[j].hex ? "%s%s: 0x%08x" : "%s%s: %d",
                         j > i ? "  " : "", a[j].name, a[j].value);
    // The finished text goes through "%s" so that it is never read as a format string itself.
    logMessage(level(), "%s", line);
  }
}

// The layer call is written as the argument r, so it has finished before this body runs and
// eglErrorName is asked only afterwards. The result is passed on unchanged, which lets an entry
// return this call directly.
EGLBoolean boolResult(const char* function, EGLBoolean r) {
  if (!r)
    logMessage(0, "%s failed: eglGetError = %s", function, eglErrorName());
  else
    logMessage(level(), "%s returned: (bool) %u", function, r);
  return r;
}

// For calls where a null handle means failure: EGL_NO_SURFACE and EGL_NO_CONTEXT are both null. T
// is deduced from the layer call, so the handle keeps its own type on the way back to the caller.
template <typename T>
T handleResult(const char* function, const char* kind, T r) {
  if (r == nullptr)
    logMessage(0, "%s failed: eglGetError = %s", function, eglErrorName());
  else
    logMessage(level(), "%s returned: (%s) 0x%08x", function, kind, eglLog32(r));
  return r;
}

// For the getters of current objects, where null is a valid answer meaning that nothing is
// current. It is therefore logged at the trace level under its EGL name, not at level 0 as a
// failure.
template <typename T>
T currentResult(const char* function, const char* kind, const char* none, T r) {
  if (r == nullptr)
    logMessage(level(), "%s returned: (%s) %s", function, kind, none);
  else
    logMessage(level(), "%s returned: (%s) 0x%08x", function, kind, eglLog32(r));
  return r;
}

const void* nativeHandle(EGLNativeWindowType w) { return reinterpret_cast<const void*>(w); }
// The unused int keeps the two overloads apart on platforms where the native window and pixmap
// types are the same type; without it they would be one function defined twice. Callers pass 0 to
// select the pixmap version.
const void* nativeHandle(EGLNativePixmapType p, int) { return reinterpret_cast<const void*>(p); }

}  // namespace

extern "C" {

// The other traced entries with arguments follow this shape: test the switch, log the arguments,
// then make the layer call inside the result logger. The arguments are thus in the log before
// anything the layer logs, and before a crash inside it.
EGLAPI EGLSurface EGLAPIENTRY eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config,
                                                     EGLNativeWindowType win,
                                                     const EGLint* attribList) {
  if (!on()) return EglLayer::eglCreateWindowSurface(dpy, config, win, attribList);
  // attrib_list is logged as an address; the attributes it points to are not read here, so a null
  // list is fine.
  logArgs("eglCreateWindowSurface", {h("dpy", dpy), h("config", config),
                                     h("win", nativeHandle(win)), h("attrib_list", attribList)});
  return handleResult("eglCreateWindowSurface", "surface",
                      EglLayer::eglCreateWindowSurface(dpy, config, win, attribList));
}

EGLAPI EGLSurface EGLAPIENTRY eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config,
                                                      const EGLint* attribList) {
  if (!on()) return EglLayer::eglCreatePbufferSurface(dpy, config, attribList);
  logArgs("eglCreatePbufferSurface",
          {h("dpy", dpy), h("config", config), h("attrib_list", attribList)});
  return handleResult("eglCreatePbufferSurface", "surface",
                      EglLayer::eglCreatePbufferSurface(dpy, config, attribList));
}

EGLAPI EGLSurface EGLAPIENTRY eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config,
                                                     EGLNativePixmapType pixmap,
                                                     const EGLint* attribList) {
  if (!on()) return EglLayer::eglCreatePixmapSurface(dpy, config, pixmap, attribList);
  logArgs("eglCreatePixmapSurface",
          {h("dpy", dpy), h("config", config), h("pixmap", nativeHandle(pixmap, 0)),
           h("attrib_list", attribList)});
  return handleResult("eglCreatePixmapSurface", "surface",
                      EglLayer::eglCreatePixmapSurface(dpy, config, pixmap, attribList));
}

EGLAPI EGLSurface EGLAPIENTRY eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype,
                                                               EGLClientBuffer buffer,
                                                               EGLConfig config,
                                                               const EGLint* attribList) {
  if (!on())
    return EglLayer::eglCreatePbufferFromClientBuffer(dpy, buftype, buffer, config, attribList);
  logArgs("eglCreatePbufferFromClientBuffer",
          {h("dpy", dpy), h("buftype", buftype), h("buffer", buffer), h("config", config),
           h("attrib_list", attribList)});
  return handleResult(
      "eglCreatePbufferFromClientBuffer", "surface",
      EglLayer::eglCreatePbufferFromClientBuffer(dpy, buftype, buffer, config, attribList));
}

EGLAPI EGLBoolean EGLAPIENTRY eglDestroySurface(EGLDisplay dpy, EGLSurface surface) {
  if (!on()) return EglLayer::eglDestroySurface(dpy, surface);
  logArgs("eglDestroySurface", {h("dpy", dpy), h("surface", surface)});
  return boolResult("eglDestroySurface", EglLayer::eglDestroySurface(dpy, surface));
}

// The attribute prints in decimal, so EGL_WIDTH (0x3057) appears as 12375. For value the log holds
// the address of the caller's variable, not the number stored there.
EGLAPI EGLBoolean EGLAPIENTRY eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                              EGLint* value) {
  if (!on()) return EglLayer::eglQuerySurface(dpy, surface, attribute, value);
  logArgs("eglQuerySurface",
          {h("dpy", dpy), h("surface", surface), d("attribute", attribute), h("value", value)});
  return boolResult("eglQuerySurface", EglLayer::eglQuerySurface(dpy, surface, attribute, value));
}

// Here value is the setting itself, in decimal: asking for EGL_BUFFER_PRESERVED (0x3094) shows as
// 12436.
EGLAPI EGLBoolean EGLAPIENTRY eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute,
                                               EGLint value) {
  if (!on()) return EglLayer::eglSurfaceAttrib(dpy, surface, attribute, value);
  logArgs("eglSurfaceAttrib",
          {h("dpy", dpy), h("surface", surface), d("attribute", attribute), d("value", value)});
  return boolResult("eglSurfaceAttrib", EglLayer::eglSurfaceAttrib(dpy, surface, attribute, value));
}

EGLAPI EGLBoolean EGLAPIENTRY eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer) {
  return EglLayer::eglBindTexImage(dpy, surface, buffer);
}

EGLAPI EGLBoolean EGLAPIENTRY eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface,
                                                 EGLint buffer) {
  if (!on()) return EglLayer::eglReleaseTexImage(dpy, surface, buffer);
  logArgs("eglReleaseTexImage", {h("dpy", dpy), h("surface", surface), d("buffer", buffer)});
  return boolResult("eglReleaseTexImage", EglLayer::eglReleaseTexImage(dpy, surface, buffer));
}

EGLAPI EGLContext EGLAPIENTRY eglCreateContext(EGLDisplay dpy, EGLConfig config,
                                               EGLContext shareContext, const EGLint* attribList) {
  if (!on()) return EglLayer::eglCreateContext(dpy, config, shareContext, attribList);
  logArgs("eglCreateContext", {h("dpy", dpy), h("config", config), h("share_context", shareContext),
                               h("attrib_list", attribList)});
  return handleResult("eglCreateContext", "context",
                      EglLayer::eglCreateContext(dpy, config, shareContext, attribList));
}

EGLAPI EGLBoolean EGLAPIENTRY eglDestroyContext(EGLDisplay dpy, EGLContext ctx) {
  if (!on()) return EglLayer::eglDestroyContext(dpy, ctx);
  logArgs("eglDestroyContext", {h("dpy", dpy), h("ctx", ctx)});
  return boolResult("eglDestroyContext", EglLayer::eglDestroyContext(dpy, ctx));
}

// The resize code in EglSwap.cpp calls this public entry to release and re-make the context, so
// with the trace on a resize adds eglMakeCurrent lines the application did not ask for.
EGLAPI EGLBoolean EGLAPIENTRY eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read,
                                             EGLContext ctx) {
  if (!on()) return EglLayer::eglMakeCurrent(dpy, draw, read, ctx);
  logArgs("eglMakeCurrent", {h("dpy", dpy), h("draw", draw), h("read", read), h("ctx", ctx)});
  return boolResult("eglMakeCurrent", EglLayer::eglMakeCurrent(dpy, draw, read, ctx));
}

// With no arguments to show, only the result is logged.
EGLAPI EGLContext EGLAPIENTRY eglGetCurrentContext(void) {
  if (!on()) return EglLayer::eglGetCurrentContext();
  return currentResult("eglGetCurrentContext", "context", "EGL_NO_CONTEXT",
                       EglLayer::eglGetCurrentContext());
}

EGLAPI EGLDisplay EGLAPIENTRY eglGetCurrentDisplay(void) {
  if (!on()) return EglLayer::eglGetCurrentDisplay();
  return currentResult("eglGetCurrentDisplay", "display", "EGL_NO_DISPLAY",
                       EglLayer::eglGetCurrentDisplay());
}

EGLAPI EGLSurface EGLAPIENTRY eglGetCurrentSurface(EGLint readdraw) {
  if (!on()) return EglLayer::eglGetCurrentSurface(readdraw);
  // Shown in hex, unlike the attributes above, so EGL_DRAW reads as 0x00003059, the form used in
  // the EGL headers.
  logArgs("eglGetCurrentSurface", {h("readdraw", static_cast<uint32_t>(readdraw))});
  return currentResult("eglGetCurrentSurface", "surface", "EGL_NO_SURFACE",
                       EglLayer::eglGetCurrentSurface(readdraw));
}

EGLAPI EGLBoolean EGLAPIENTRY eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute,
                                              EGLint* value) {
  if (!on()) return EglLayer::eglQueryContext(dpy, ctx, attribute, value);
  logArgs("eglQueryContext",
          {h("dpy", dpy), h("ctx", ctx), d("attribute", attribute), h("value", value)});
  return boolResult("eglQueryContext", EglLayer::eglQueryContext(dpy, ctx, attribute, value));
}

EGLAPI EGLBoolean EGLAPIENTRY eglSwapBuffers(EGLDisplay dpy, EGLSurface surface) {
  if (!on()) return EglLayer::eglSwapBuffers(dpy, surface);
  logArgs("eglSwapBuffers", {h("dpy", dpy), h("surface", surface)});
  return boolResult("eglSwapBuffers", EglLayer::eglSwapBuffers(dpy, surface));
}

EGLAPI EGLBoolean EGLAPIENTRY eglSwapInterval(EGLDisplay dpy, EGLint interval) {
  if (!on()) return EglLayer::eglSwapInterval(dpy, interval);
  logArgs("eglSwapInterval", {h("dpy", dpy), d("interval", interval)});
  return boolResult("eglSwapInterval", EglLayer::eglSwapInterval(dpy, interval));
}

EGLAPI EGLBoolean EGLAPIENTRY eglCopyBuffers(EGLDisplay dpy, EGLSurface surface,
                                             EGLNativePixmapType target) {
  if (!on()) return EglLayer::eglCopyBuffers(dpy, surface, target);
  logArgs("eglCopyBuffers",
          {h("dpy", dpy), h("surface", surface), h("target", nativeHandle(target, 0))});
  return boolResult("eglCopyBuffers", EglLayer::eglCopyBuffers(dpy, surface, target));
}

}  // extern "C"
