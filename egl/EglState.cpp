// EGL layer start-up, per-thread state, the display record and the EGL calls that only touch
// them. Process-wide state is written by eglInitZel, eglInitialize and eglTerminate (which the
// application must not run while other threads use the display) and read without a lock; the
// shared display-information copy is filled under its own mutex.
#include <mutex>

#include "egl/ApiTrace.h"
#include "egl/EglLayer.h"
#include "egl/EglSurface.h"

#ifndef QJ_EGL_GUARD_COOKIES
#define QJ_EGL_GUARD_COOKIES 0
#endif
#ifndef QJ_EGL_SURFACE_MANAGER
#define QJ_EGL_SURFACE_MANAGER 0
#endif
#include "egl/GlDispatch.h"
#include "egl/VgVendor.h"
#include "port/Kgd.h"
#include "util/Log.h"

EglLayerState gEglLayerState = {
    {0},
    0,
    0,
    0,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    /*useGuardCookies*/ QJ_EGL_GUARD_COOKIES,
    /*useRasterFwCopyBack*/ 0,
    /*copyBackPreserved*/ 1,
    /*useSurfaceManager*/ QJ_EGL_SURFACE_MANAGER,
    // Sort keys by depth; 0x3038 at depth 2 stands for the colour-bits comparison.
    {EGL_CONFIG_CAVEAT, EGL_COLOR_BUFFER_TYPE, 0x3038, EGL_BUFFER_SIZE, EGL_SAMPLE_BUFFERS,
     EGL_SAMPLES, EGL_DEPTH_SIZE, EGL_STENCIL_SIZE, EGL_ALPHA_MASK_SIZE, EGL_NATIVE_VISUAL_TYPE,
     EGL_CONFIG_ID},
    // Requested values of 0x3020..0x3042 before the caller's list; -1 is EGL_DONT_CARE.
    {
        0,  // 0x3020 EGL_BUFFER_SIZE
        0,
        0,
        0,
        0,
        0,
        0,   // alpha, blue, green, red, depth, stencil
        -1,  // 0x3027 EGL_CONFIG_CAVEAT
        -1,  // 0x3028 EGL_CONFIG_ID
        0,   // 0x3029 EGL_LEVEL
        0,
        0,
        0,               // 0x302A..0x302C pbuffer maxima
        -1,              // 0x302D EGL_NATIVE_RENDERABLE
        0,               // 0x302E EGL_NATIVE_VISUAL_ID
        -1,              // 0x302F EGL_NATIVE_VISUAL_TYPE
        0,               // 0x3030
        0,               // 0x3031 EGL_SAMPLES
        0,               // 0x3032 EGL_SAMPLE_BUFFERS
        EGL_WINDOW_BIT,  // 0x3033 EGL_SURFACE_TYPE
        EGL_NONE,        // 0x3034 EGL_TRANSPARENT_TYPE
        -1,
        -1,
        -1,  // 0x3035..0x3037 transparent blue, green, red
        0,   // 0x3038
        -1,
        -1,  // 0x3039, 0x303A bind to texture RGB, RGBA
        -1,
        -1,              // 0x303B, 0x303C swap intervals
        0,               // 0x303D EGL_LUMINANCE_SIZE
        0,               // 0x303E EGL_ALPHA_MASK_SIZE
        EGL_RGB_BUFFER,  // 0x303F EGL_COLOR_BUFFER_TYPE
        -1,              // 0x3040 EGL_RENDERABLE_TYPE
        -1,              // 0x3041 EGL_MATCH_NATIVE_PIXMAP
        0,               // 0x3042 EGL_CONFORMANT
    },
};

EglDisplayContext gEglDisplay = {0, 255, 0, nullptr, nullptr};
EglVendorCaps gEglVendorCaps = {0, 0, nullptr, nullptr};

namespace {

std::mutex gDisplayInfoMutex;
platform::DisplayInfo gDisplayInfo;

void* asStored(uintptr_t v) { return reinterpret_cast<void*>(v); }

}  // namespace

void eglIntSetError(EGLint error) {
  kdSetThreadStorageKHR(gEglLayerState.errorKey, asStored(static_cast<uint32_t>(error)));
}

EGLint eglIntPeekError() {
  return static_cast<EGLint>(
      reinterpret_cast<uintptr_t>(kdGetThreadStorageKHR(gEglLayerState.errorKey)));
}

void eglIntCopyVendorError() {
  if (gVendorEglTable.getError != nullptr) eglIntSetError(gVendorEglTable.getError());
}

EGLenum eglIntGetBoundApi() {
  return static_cast<EGLenum>(
      reinterpret_cast<uintptr_t>(kdGetThreadStorageKHR(gEglLayerState.apiKey)));
}

static void setBoundApi(EGLenum api) {
  kdSetThreadStorageKHR(gEglLayerState.apiKey, asStored(api));
}

EglContextRecord* eglIntGetCurrentContext() {
  return static_cast<EglContextRecord*>(kdGetThreadStorageKHR(gEglLayerState.contextKey));
}

void eglIntSetCurrentContext(EglContextRecord* context) {
  kdSetThreadStorageKHR(gEglLayerState.contextKey, context);
  glDispatchSetPipeline(context != nullptr ? context->pipelineId : 0);
}

EglDisplayContext* eglGetDisplayContextInt(EGLDisplay dpy) {
  uintptr_t handle = reinterpret_cast<uintptr_t>(dpy);
  // A display that does not exist has handle 0 (EGL_NO_DISPLAY), which names no record.
  if ((handle & 0xFF) == 0 && gEglDisplay.handle != 0 && handle == gEglDisplay.handle)
    return &gEglDisplay;
  logMessage(0, "eglGetDisplayContextInt: Failed lookup '%d < %d && 0x%08x == 0x%08x'",
             static_cast<int>(handle & 0xFF), 1, gEglDisplay.handle, eglLog32(dpy));
  return nullptr;
}

EglDisplayContext* eglIntCheckDisplay(EGLDisplay dpy, const char* function) {
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    eglIntSetError(EGL_BAD_DISPLAY);
    logMessage(0, "%s : bad display", function);
    return nullptr;
  }
  if (!d->initialised) {
    eglIntSetError(EGL_NOT_INITIALIZED);
    logMessage(0, "%s : display not initialized", function);
    return nullptr;
  }
  return d;
}

void eglIntCheckConfigIds(const EglConfigRecord* records, int count) {
  for (int i = 0; i < count; ++i) {
    if (records[i].attribute(EGL_CONFIG_ID) != i + 1) {
      logMessage(0, "Please check the EGL Config ID for Config %d", i + 1);
      _kdAbortWithMessage("Inconsistent EGL Config IDs");
    }
  }
}

extern "C" void eglInitZel(void) {
  EglLayerState& s = gEglLayerState;
  logMessage(3, "eglInitZel");
  if (!s.initialised) {
    s.surfaceMutex = kdThreadMutexCreate(nullptr);
    s.contextMutex = kdThreadMutexCreate(nullptr);
    s.errorKey = kdMapThreadStorageKHR(nullptr);
    s.apiKey = kdMapThreadStorageKHR(nullptr);
    s.contextKey = kdMapThreadStorageKHR(nullptr);
    setBoundApi(kEglLayerApi);
    eglIntSetCurrentContext(nullptr);
    s.frontPbuffer = nullptr;
    s.frontPbufferContext = nullptr;
    eglIntCheckConfigIds(gEglConfigRecords, kEglConfigCount);
    int32_t id = platform::osGetDefaultDisplay(-1);
    if (id >= 0 && id < 255) {
      gEglDisplay.handle = 0x36360000u | (static_cast<uint32_t>(id) << 8);
      gEglDisplay.index = static_cast<uint8_t>(id);
    } else {
      logMessage(0, "Primary display not found");
      gEglDisplay.handle = 0;
      gEglDisplay.index = 255;
    }
    gEglDisplay.initialised = 0;
    gEglDisplay.vendorDisplay = nullptr;
    gEglDisplay.vendorConfigMap = nullptr;
    logMessage(3, "initializing the 3d pipeline");
    // The trace word that the kernel driver returns with each command submission is what turns
    // the call traces on and off.
    kgdSetTraceSink(&setApiTrace);
    initGlDispatchTables();
    initVgVendorTable();
    s.initialised = 1;
    logMessage(3, "Initializing Vendor Caps...");
    eglIntInitVendorCaps();
    logMessage(3, "EGL STATE");
    logMessage(3, "---------");
    logMessage(3, "UsesTempFrontBuffer = %c", gEglVendorCaps.UsesTempFrontBuffer ? 'Y' : 'N');
    logMessage(3, "CanResizeSurfaceBuffers = %c",
               gEglVendorCaps.CanResizeSurfaceBuffers ? 'Y' : 'N');
  }
  eglIntBindVendorEgl();
}

const platform::DisplayInfo* eglIntGetDisplayInfo(uint32_t index) {
  // Every caller rewrites the one shared copy: fill it under the lock. The copy is what the
  // device's callers read; a caller that needs a stable value reads it before the next call.
  std::lock_guard<std::mutex> lock(gDisplayInfoMutex);
  platform::DisplayInfo info{};
  if (platform::osGetDisplayInfo(index, &info) != 0) info = platform::DisplayInfo{};
  gDisplayInfo = info;
  return &gDisplayInfo;
}

EGLBoolean eglIntGetCurrentDisplayId(uint8_t* out) {
  EglContextRecord* ctx = eglIntGetCurrentContext();
  if (ctx != nullptr && ctx->display != nullptr)
    *out = ctx->display->index;
  else
    *out = static_cast<uint8_t>(platform::osGetDefaultDisplay(-1));
  return EGL_TRUE;
}

namespace EglLayer {

EGLint eglGetError() {
  EGLint e = eglIntPeekError();
  eglIntSetError(EGL_SUCCESS);
  return e;
}

EGLDisplay eglGetDisplay(EGLNativeDisplayType displayId) {
  eglIntSetError(EGL_SUCCESS);
  logMessage(3, "EGL Configs: %s", "Native, OpenVG, OpenGL ES2");
  uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(displayId) & 0xFF);
  if (id == 255) id = static_cast<uint32_t>(platform::osGetDefaultDisplay(-1)) & 0xFF;
  if (id != gEglDisplay.index || gEglDisplay.handle == 0) {
    logMessage(0, "No display found for display_id %d", static_cast<int>(id));
    return EGL_NO_DISPLAY;
  }
  EGLDisplay handle = reinterpret_cast<EGLDisplay>(static_cast<uintptr_t>(gEglDisplay.handle));
  logMessage(3, "Found 0x%08x for display_id %d", gEglDisplay.handle, static_cast<int>(id));
  if (!gEglDisplay.initialised) {
    logMessage(3, "Vndr eglGetDisplay");
    EGLDisplay v = gVendorEglTable.getDisplay(
        reinterpret_cast<EGLNativeDisplayType>(static_cast<uintptr_t>(id)));
    gEglDisplay.vendorDisplay = v;
    eglIntCopyVendorError();
    if (v == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
  }
  return handle;
}

EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    eglIntSetError(EGL_BAD_DISPLAY);
    logMessage(0, "eglInitialize : bad display");
    return EGL_FALSE;
  }
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 4;
  if (d->initialised) return EGL_TRUE;
  auto* map =
      static_cast<EglConfigMapEntry*>(kdMalloc(kEglConfigCount * sizeof(EglConfigMapEntry)));
  if (map == nullptr) {
    eglIntSetError(EGL_BAD_ALLOC);
    logMessage(0, "eglInitialize : unable to allocate the config map");
    return EGL_FALSE;
  }
  logMessage(3, "Initializing Config Map");
  for (int i = 0; i < kEglConfigCount; ++i) map[i] = {&gEglConfigRecords[i], 0, nullptr};
  d->vendorConfigMap = map;
  logMessage(3, "Vndr eglInitialize");
  EGLBoolean r = gVendorEglTable.initialize(dpy, major, minor);
  if (r == EGL_TRUE) {
    d->initialised = 1;
  } else {
    kdFree(map);
    d->vendorConfigMap = nullptr;
  }
  return r;
}

EGLBoolean eglTerminate(EGLDisplay dpy) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    eglIntSetError(EGL_BAD_DISPLAY);
    logMessage(0, "eglTerminate : bad display");
    return EGL_FALSE;
  }
  if (!d->initialised) return EGL_TRUE;
  logMessage(3, "Vndr eglTerminate");
  EGLBoolean r = gVendorEglTable.terminate(d->vendorDisplay);
  eglIntCopyVendorError();
  if (r) {
    d->initialised = 0;
    d->vendorDisplay = nullptr;
    kdFree(d->vendorConfigMap);
    d->vendorConfigMap = nullptr;
  }
  return r;
}

const char* eglQueryString(EGLDisplay dpy, EGLint name) {
  // The only entry that keeps the thread's error from before the call.
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglQueryString");
  if (d == nullptr) return nullptr;
  logMessage(3, "eglQueryString");
  const char* r = gVendorEglTable.queryString(d->vendorDisplay, name);
  eglIntCopyVendorError();
  return r;
}

EGLBoolean eglBindAPI(EGLenum api) {
  eglIntSetError(EGL_SUCCESS);
  if (api != EGL_OPENGL_ES_API && api != EGL_OPENVG_API && api != kEglLayerApi) {
    logMessage(0, "Setting EGL current API to unsupported 0x%04x", api);
    eglIntSetError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  logMessage(3, "Setting EGL current API to 0x%04x", api);
  setBoundApi(api);
  if (api == kEglLayerApi) return EGL_TRUE;
  logMessage(3, "Vndr eglBindAPI");
  EGLBoolean r = gVendorEglTable.bindApi(api);
  eglIntCopyVendorError();
  return r;
}

EGLenum eglQueryAPI() {
  eglIntSetError(EGL_SUCCESS);
  return eglIntGetBoundApi();
}

EGLBoolean eglWaitClient() {
  eglIntSetError(EGL_SUCCESS);
  logMessage(3, "Vndr eglWaitClient");
  EGLBoolean r = gVendorEglTable.waitClient();
  eglIntCopyVendorError();
  return r;
}

EGLBoolean eglWaitGL() {
  eglIntSetError(EGL_SUCCESS);
  logMessage(3, "Vndr eglWaitGL");
  EGLBoolean r = gVendorEglTable.waitGl();
  eglIntCopyVendorError();
  return r;
}

EGLBoolean eglWaitNative(EGLint engine) {
  eglIntSetError(EGL_SUCCESS);
  if (engine == EGL_CORE_NATIVE_ENGINE) return EGL_TRUE;
  eglIntSetError(EGL_BAD_PARAMETER);
  logMessage(0, "eglWaitNative : bad engine 0x%04x", engine);
  return EGL_FALSE;
}

EGLBoolean eglReleaseThread() {
  eglIntSetError(EGL_SUCCESS);
  setBoundApi(kEglLayerApi);
  // As eglMakeCurrent with no context: the context stops being current, its surfaces are
  // unbound and what was destroyed while in use is deleted now.
  if (gEglLayerState.initialised) {
    kdThreadMutexLock(gEglLayerState.surfaceMutex);
    eglIntReleaseCurrent();
    kdThreadMutexUnlock(gEglLayerState.surfaceMutex);
  }
  logMessage(3, "Vndr eglReleaseThread");
  EGLBoolean r = gVendorEglTable.releaseThread();
  eglIntCopyVendorError();
  return r;
}

}  // namespace EglLayer
