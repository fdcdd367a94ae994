// An adapter that offers Mesa's EGL under the vendor's names, for smoke tests and benchmarks
// against a public implementation. Mesa's libEGL is opened RTLD_LOCAL | RTLD_DEEPBIND, so it
// binds to its own symbols and never reaches the graphics stack's exported egl* functions.
// Every "verev" name forwards to the EGL function of the same name; a name Mesa lacks fails
// (false or null, with the adapter's EGL_BAD_ACCESS until the next verevGetError). Under the
// sanitizers, which refuse RTLD_DEEPBIND, Mesa is not opened and every name fails.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <mutex>

namespace {

// Kept per thread, as EGL keeps its own error, so a failed forward on one thread does not show up
// in another thread's verevGetError. Only failed() sets it and only verevGetError clears it.
thread_local EGLint tAdapterError = EGL_SUCCESS;

// Answers null for the rest of the process when the library could not be opened: the once_flag is
// spent by the first attempt, so a failed dlopen is not tried again. Threads that arrive during
// the first attempt wait in call_once and then read the finished handle.
void* mesa() {
  static void* handle = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
#if !defined(QJ_SANITIZED)
    handle = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
#endif
  });
  return handle;
}

// Looks a name up in two steps: the library's exported symbols first, then eglGetProcAddress,
// which is where extension functions such as eglCreateSyncKHR are usually found. Null means that
// the library is not open or that neither step knew the name.
void* entry(const char* name) {
  void* h = mesa();
  if (h == nullptr) return nullptr;
  void* p = dlsym(h, name);
  if (p == nullptr) {
    // This is Mesa's own eglGetProcAddress, taken from the handle and not from the process, so the
    // answer belongs to the same implementation. A non-null answer does not prove that a display
    // supports the extension.
    auto getProc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(h, "eglGetProcAddress"));
    if (getProc != nullptr) p = reinterpret_cast<void*>(getProc(name));
  }
  return p;
}

// R{} is the zero of the return type: EGL_FALSE, a null handle or string, or 0 for the entries
// that answer an EGLint or EGLenum.
template <typename R>
R failed() {
  tAdapterError = EGL_BAD_ACCESS;
  return R{};
}

}  // namespace

// Forwards verev<Name> to egl<Name>, looked up once.
#define QJ_FORWARD(R, name, params, args)                    \
  R verev##name params {                                     \
    using Fn = R(EGLAPIENTRYP) params;                       \
    static Fn fn = reinterpret_cast<Fn>(entry("egl" #name)); \
    if (fn == nullptr) return failed<R>();                   \
    return fn args;                                          \
  }

extern "C" {

// Written by hand because the macro's failure path would set a new adapter error while the old one
// is being read. Without Mesa, a failed verevGetDisplay is followed by EGL_BAD_ACCESS here, and
// the next call answers EGL_NOT_INITIALIZED.
EGLint verevGetError(void) {
  // The adapter's error goes first and is cleared by the read, as eglGetError does. Mesa is not
  // asked in that case, so an error it holds stays there for the following call.
  if (tAdapterError != EGL_SUCCESS) {
    EGLint e = tAdapterError;
    tAdapterError = EGL_SUCCESS;
    return e;
  }
  using Fn = EGLint(EGLAPIENTRYP)(void);
  static Fn fn = reinterpret_cast<Fn>(entry("eglGetError"));
  return fn != nullptr ? fn() : EGL_NOT_INITIALIZED;
}

// Each expansion has its own static pointer, initialised under the language's thread-safe rule at
// the first call. A null result is kept too, so a name that was not found stays failed. The
// parameter list is also the type the looked-up address is cast to, so it must match the EGL
// prototype exactly; the compiler cannot check it.
QJ_FORWARD(EGLDisplay, GetDisplay, (EGLNativeDisplayType id), (id))
QJ_FORWARD(EGLBoolean, Initialize, (EGLDisplay d, EGLint* major, EGLint* minor), (d, major, minor))
QJ_FORWARD(EGLBoolean, Terminate, (EGLDisplay d), (d))
QJ_FORWARD(const char*, QueryString, (EGLDisplay d, EGLint name), (d, name))
QJ_FORWARD(EGLBoolean, GetConfigs, (EGLDisplay d, EGLConfig* c, EGLint size, EGLint* n),
           (d, c, size, n))
QJ_FORWARD(EGLBoolean, ChooseConfig,
           (EGLDisplay d, const EGLint* a, EGLConfig* c, EGLint size, EGLint* n),
           (d, a, c, size, n))
QJ_FORWARD(EGLBoolean, GetConfigAttrib, (EGLDisplay d, EGLConfig c, EGLint a, EGLint* v),
           (d, c, a, v))
QJ_FORWARD(EGLSurface, CreateWindowSurface,
           (EGLDisplay d, EGLConfig c, EGLNativeWindowType w, const EGLint* a), (d, c, w, a))
QJ_FORWARD(EGLSurface, CreatePbufferSurface, (EGLDisplay d, EGLConfig c, const EGLint* a),
           (d, c, a))
QJ_FORWARD(EGLSurface, CreatePixmapSurface,
           (EGLDisplay d, EGLConfig c, EGLNativePixmapType p, const EGLint* a), (d, c, p, a))
QJ_FORWARD(EGLBoolean, DestroySurface, (EGLDisplay d, EGLSurface s), (d, s))
QJ_FORWARD(EGLBoolean, QuerySurface, (EGLDisplay d, EGLSurface s, EGLint a, EGLint* v),
           (d, s, a, v))
QJ_FORWARD(EGLBoolean, BindAPI, (EGLenum api), (api))
QJ_FORWARD(EGLenum, QueryAPI, (void), ())
QJ_FORWARD(EGLBoolean, WaitClient, (void), ())
QJ_FORWARD(EGLBoolean, ReleaseThread, (void), ())
QJ_FORWARD(EGLSurface, CreatePbufferFromClientBuffer,
           (EGLDisplay d, EGLenum t, EGLClientBuffer b, EGLConfig c, const EGLint* a),
           (d, t, b, c, a))
QJ_FORWARD(EGLBoolean, SurfaceAttrib, (EGLDisplay d, EGLSurface s, EGLint a, EGLint v),
           (d, s, a, v))
QJ_FORWARD(EGLBoolean, BindTexImage, (EGLDisplay d, EGLSurface s, EGLint b), (d, s, b))
QJ_FORWARD(EGLBoolean, ReleaseTexImage, (EGLDisplay d, EGLSurface s, EGLint b), (d, s, b))
QJ_FORWARD(EGLBoolean, SwapInterval, (EGLDisplay d, EGLint i), (d, i))
QJ_FORWARD(EGLContext, CreateContext,
           (EGLDisplay d, EGLConfig c, EGLContext share, const EGLint* a), (d, c, share, a))
QJ_FORWARD(EGLBoolean, DestroyContext, (EGLDisplay d, EGLContext c), (d, c))
QJ_FORWARD(EGLBoolean, MakeCurrent, (EGLDisplay d, EGLSurface dr, EGLSurface rd, EGLContext c),
           (d, dr, rd, c))
QJ_FORWARD(EGLContext, GetCurrentContext, (void), ())
QJ_FORWARD(EGLSurface, GetCurrentSurface, (EGLint which), (which))
QJ_FORWARD(EGLDisplay, GetCurrentDisplay, (void), ())
QJ_FORWARD(EGLBoolean, QueryContext, (EGLDisplay d, EGLContext c, EGLint a, EGLint* v),
           (d, c, a, v))
QJ_FORWARD(EGLBoolean, WaitGL, (void), ())
QJ_FORWARD(EGLBoolean, WaitNative, (EGLint engine), (engine))
QJ_FORWARD(EGLBoolean, SwapBuffers, (EGLDisplay d, EGLSurface s), (d, s))
QJ_FORWARD(EGLBoolean, CopyBuffers, (EGLDisplay d, EGLSurface s, EGLNativePixmapType t), (d, s, t))
QJ_FORWARD(EGLBoolean, LockSurfaceKHR, (EGLDisplay d, EGLSurface s, const EGLint* a), (d, s, a))
QJ_FORWARD(EGLBoolean, UnlockSurfaceKHR, (EGLDisplay d, EGLSurface s), (d, s))
QJ_FORWARD(EGLImageKHR, CreateImageKHR,
           (EGLDisplay d, EGLContext c, EGLenum t, EGLClientBuffer b, const EGLint* a),
           (d, c, t, b, a))
QJ_FORWARD(EGLBoolean, DestroyImageKHR, (EGLDisplay d, EGLImageKHR i), (d, i))
QJ_FORWARD(EGLSyncKHR, CreateSyncKHR, (EGLDisplay d, EGLenum t, const EGLint* a), (d, t, a))
QJ_FORWARD(EGLBoolean, DestroySyncKHR, (EGLDisplay d, EGLSyncKHR s), (d, s))
QJ_FORWARD(EGLint, ClientWaitSyncKHR, (EGLDisplay d, EGLSyncKHR s, EGLint f, EGLTimeKHR t),
           (d, s, f, t))
QJ_FORWARD(EGLBoolean, GetSyncAttribKHR, (EGLDisplay d, EGLSyncKHR s, EGLint a, EGLint* v),
           (d, s, a, v))

}  // extern "C"
