// The public EGL entry points of the layer's start-up, display and configuration calls. The
// traced ones log their arguments and result while the EGL trace switch is on; with it off each
// is one load, a test and a call into the layer. eglWaitClient, eglWaitGL and eglReleaseThread
// have no trace wrapper.
#include "egl/ApiTrace.h"
#include "egl/EglLayer.h"
#include "util/Log.h"

namespace {

// Forwards each EGL call to the function of the same name in EglLayer, with an optional trace
// around it. A traced entry tests the switch once. With the switch off it returns the layer's
// answer directly; with it on it logs the arguments if there are any, makes the call, logs the
// outcome and returns the answer unchanged. Ordinary lines use the level held in the switch, while
// failures go out at level 0. The entries keep no state of their own and share only the trace
// switch.
bool on() { return apiTraceOn(gApiTraceSwitches.egl); }
uint32_t level() { return apiTraceLevel(gApiTraceSwitches.egl); }

// Common tail for traced entries whose only outcome is an EGLBoolean. The layer call is written as
// the argument, so it has finished, and any error it raised is in place, before the error name is
// read here. The value passes through unchanged, which lets callers return this directly.
EGLBoolean boolResult(const char* function, EGLBoolean r) {
  if (!r)
    logMessage(0, "%s failed: eglGetError = %s", function, eglErrorName());
  else
    logMessage(level(), "%s returned: (bool) %u", function, r);
  return r;
}

}  // namespace

extern "C" {

EGLAPI EGLint EGLAPIENTRY eglGetError(void) {
  if (!on()) return EglLayer::eglGetError();
  // EGL resets the stored error when it is read, so the layer is asked exactly once on either path
  // and the saved value is both logged and returned. A second call just for the trace would lose
  // the error for the application.
  EGLint r = EglLayer::eglGetError();
  logMessage(level(), "eglGetError returned: (int) 0x%04x", r);
  return r;
}

EGLAPI EGLDisplay EGLAPIENTRY eglGetDisplay(EGLNativeDisplayType displayId) {
  if (!on()) return EglLayer::eglGetDisplay(displayId);
  // Arguments are logged before the layer is called, so a call that hangs or crashes still leaves
  // its inputs in the trace.
  logMessage(level(), "eglGetDisplay: display_id: 0x%08x", eglLog32(displayId));
  EGLDisplay r = EglLayer::eglGetDisplay(displayId);
  // Failure is recognised by the returned handle, and the line names that handle instead of an EGL
  // error.
  if (r == EGL_NO_DISPLAY)
    logMessage(0, "eglGetDisplay failed: (display) EGL_NO_DISPLAY");
  else
    logMessage(level(), "eglGetDisplay returned: (display) 0x%08x", eglLog32(r));
  return r;
}

EGLAPI EGLBoolean EGLAPIENTRY eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  if (!on()) return EglLayer::eglInitialize(dpy, major, minor);
  logMessage(level(), "eglInitialize: dpy: 0x%08x  major: 0x%08x  minor: 0x%08x", eglLog32(dpy),
             eglLog32(major), eglLog32(minor));
  EGLBoolean r = EglLayer::eglInitialize(dpy, major, minor);
  // Both version pointers may be null in EGL. The numbers are read back only after success and
  // only when both pointers are given; passing just one gives the short line without versions.
  if (!r)
    logMessage(0, "eglInitialize failed: eglGetError = %s", eglErrorName());
  else if (major != nullptr && minor != nullptr)
    logMessage(level(), "eglInitialize returned: (bool) %u,  major: 0x%08x  minor: 0x%08x", r,
               static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
  else
    logMessage(level(), "eglInitialize returned: (bool) %u", r);
  return r;
}

EGLAPI EGLBoolean EGLAPIENTRY eglTerminate(EGLDisplay dpy) {
  if (!on()) return EglLayer::eglTerminate(dpy);
  logMessage(level(), "eglTerminate: dpy: 0x%08x", eglLog32(dpy));
  return boolResult("eglTerminate", EglLayer::eglTerminate(dpy));
}

EGLAPI const char* EGLAPIENTRY eglQueryString(EGLDisplay dpy, EGLint name) {
  if (!on()) return EglLayer::eglQueryString(dpy, name);
  logMessage(level(), "eglQueryString: dpy: 0x%08x  name: 0x%08x", eglLog32(dpy),
             static_cast<unsigned>(name));
  const char* r = EglLayer::eglQueryString(dpy, name);
  // Only the trace is cut, to 30 characters: of a 200-character extension list the log shows the
  // first 30, while the caller still gets the full string.
  if (r == nullptr)
    logMessage(0, "eglQueryString failed: eglGetError = %s", eglErrorName());
  else
    logMessage(level(), "eglQueryString returned: (string) %.30s", r);
  return r;
}

EGLAPI EGLBoolean EGLAPIENTRY eglBindAPI(EGLenum api) {
  if (!on()) return EglLayer::eglBindAPI(api);
  logMessage(level(), "eglBindAPI: api: 0x%08x", api);
  return boolResult("eglBindAPI", EglLayer::eglBindAPI(api));
}

EGLAPI EGLenum EGLAPIENTRY eglQueryAPI(void) {
  if (!on()) return EglLayer::eglQueryAPI();
  EGLenum r = EglLayer::eglQueryAPI();
  // Zero and EGL_NONE both count as no current API for the log, but the caller receives whichever
  // of the two the layer returned.
  if (r == 0 || r == EGL_NONE)
    logMessage(0, "eglQueryAPI failed: returned EGL_NONE");
  else
    logMessage(level(), "eglQueryAPI returned: (enum) 0x%08x", r);
  return r;
}

EGLAPI EGLBoolean EGLAPIENTRY eglGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint size,
                                           EGLint* num) {
  if (!on()) return EglLayer::eglGetConfigs(dpy, configs, size, num);
  logMessage(level(), "eglGetConfigs: dpy: 0x%08x  configs: 0x%08x", eglLog32(dpy),
             eglLog32(configs));
  logMessage(level(), "eglGetConfigs: config_size: %d  num_config: 0x%08x", size, eglLog32(num));
  EGLBoolean r = EglLayer::eglGetConfigs(dpy, configs, size, num);
  // The count is read through num only on the success branch, so a failed call never logs a stale
  // number.
  if (!r)
    logMessage(0, "eglGetConfigs failed: eglGetError = %s", eglErrorName());
  else
    logMessage(level(), "eglGetConfigs returned: (bool) %u  num_config: %d", r, *num);
  return r;
}

EGLAPI EGLBoolean EGLAPIENTRY eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config,
                                                EGLint attribute, EGLint* value) {
  if (!on()) return EglLayer::eglGetConfigAttrib(dpy, config, attribute, value);
  logMessage(level(), "eglGetConfigAttrib: dpy: 0x%08x  config: 0x%08x", eglLog32(dpy),
             eglLog32(config));
  logMessage(level(), "eglGetConfigAttrib: attribute: %d  value: 0x%08x", attribute,
             eglLog32(value));
  // The trace holds the address of value, logged above, and the boolean result, but not the
  // attribute that was fetched.
  return boolResult("eglGetConfigAttrib",
                    EglLayer::eglGetConfigAttrib(dpy, config, attribute, value));
}

EGLAPI EGLBoolean EGLAPIENTRY eglChooseConfig(EGLDisplay dpy, const EGLint* attribList,
                                             EGLConfig* configs, EGLint size, EGLint* num) {
  if (!on()) return EglLayer::eglChooseConfig(dpy, attribList, configs, size, num);
  logMessage(level(), "eglChooseConfig: dpy: 0x%08x  attrib_list: 0x%08x", eglLog32(dpy),
             eglLog32(attribList));
  logMessage(level(), "eglChooseConfig: configs: 0x%08x  config_size: %d  num_config: 0x%08x",
             eglLog32(configs), size, eglLog32(num));
  EGLBoolean r = EglLayer::eglChooseConfig(dpy, attribList, configs, size, num);
  if (!r)
    logMessage(0, "eglChooseConfig failed: eglGetError = %s", eglErrorName());
  else
    logMessage(level(), "eglChooseConfig returned: (bool) %u  num_config: %d", r, *num);
  return r;
}

EGLAPI EGLBoolean EGLAPIENTRY eglWaitNative(EGLint engine) {
  if (!on()) return EglLayer::eglWaitNative(engine);
  logMessage(level(), "eglWaitNative: engine: %d", engine);
  return boolResult("eglWaitNative", EglLayer::eglWaitNative(engine));
}

// These three do not consult the switch, so their absence from a trace does not show that the
// application never called them.
EGLAPI EGLBoolean EGLAPIENTRY eglWaitClient(void) { return EglLayer::eglWaitClient(); }
EGLAPI EGLBoolean EGLAPIENTRY eglWaitGL(void) { return EglLayer::eglWaitGL(); }
EGLAPI EGLBoolean EGLAPIENTRY eglReleaseThread(void) { return EglLayer::eglReleaseThread(); }

}  // extern "C"
