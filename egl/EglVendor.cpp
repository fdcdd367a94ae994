// Binding of the vendor's EGL: the 35-slot table, the configuration matching at initialisation,
// the extension table and the vendor caps. The tables are written by eglInitZel and the
// vendor's initialisation, before other threads use the layer, and read without a lock.

#include "egl/EglLayer.h"
#include "egl/EglSurface.h"
#include "platform/VendorLibraries.h"
#include "util/Log.h"

// Resolves the vendor's EGL entries by name and pairs the layer's configurations with the
// vendor's. eglIntBindVendorEgl fills gVendorEglEntries with what the library exports, then copies
// it to gVendorEglTable with six entries replaced by the layer's wrappers. verevInitializeWrap is
// one of the six, so it calls through gVendorEglEntries; through gVendorEglTable its initialize
// call would come back to itself. Binding must therefore come first, and the extension table is
// loaded only after the vendor's initialize has succeeded.
VendorEglTable gVendorEglTable = {};
VendorEglTable gVendorEglEntries = {};
// Filled by load alone, so an entry the vendor lacks is null here and has to be tested before a
// call.
VendorEglExtTable gVendorEglExtTable = {};

namespace {

// An entry the vendor's library lacks (or a library that did not open) answers failure: false,
// null or 0, and the vendor's error reads EGL_NOT_INITIALIZED.
template <typename F>
struct Missing;
// Takes the pointer type apart so that call has the slot's own signature and can be stored without
// a cast. For PFNEGLGETERRORPROC, R is EGLint and A is empty.
template <typename R, typename... A>
struct Missing<R (*)(A...)> {
  static R call(A...) { return R{}; }
};
// The general stub would answer 0, which is not an EGL error code: EGL_SUCCESS itself is 0x3000.
EGLint missingGetError() { return EGL_NOT_INITIALIZED; }

template <typename T>
void load(T* slot, const char* name) {
  *slot = reinterpret_cast<T>(platform::vendorEntry(platform::VendorLibrary::kEgl, name));
}

// Leaves the slot non-null in either case, so the main table can be called without a test.
template <typename T>
void loadOrMissing(T* slot, const char* name) {
  load(slot, name);
  if (*slot == nullptr) *slot = &Missing<T>::call;
}

// The vendor's entries under its names: "verev" and the EGL name without "egl".
void loadVendorEntries(VendorEglTable* t) {
  loadOrMissing(&t->getError, "verevGetError");
  loadOrMissing(&t->getDisplay, "verevGetDisplay");
  loadOrMissing(&t->initialize, "verevInitialize");
  loadOrMissing(&t->terminate, "verevTerminate");
  loadOrMissing(&t->queryString, "verevQueryString");
  loadOrMissing(&t->getConfigs, "verevGetConfigs");
  loadOrMissing(&t->chooseConfig, "verevChooseConfig");
  loadOrMissing(&t->getConfigAttrib, "verevGetConfigAttrib");
  loadOrMissing(&t->createWindowSurface, "verevCreateWindowSurface");
  loadOrMissing(&t->createPbufferSurface, "verevCreatePbufferSurface");
  loadOrMissing(&t->createPixmapSurface, "verevCreatePixmapSurface");
  loadOrMissing(&t->destroySurface, "verevDestroySurface");
  loadOrMissing(&t->querySurface, "verevQuerySurface");
  loadOrMissing(&t->bindApi, "verevBindAPI");
  loadOrMissing(&t->queryApi, "verevQueryAPI");
  loadOrMissing(&t->waitClient, "verevWaitClient");
  loadOrMissing(&t->releaseThread, "verevReleaseThread");
  loadOrMissing(&t->createPbufferFromClientBuffer, "verevCreatePbufferFromClientBuffer");
  loadOrMissing(&t->surfaceAttrib, "verevSurfaceAttrib");
  loadOrMissing(&t->bindTexImage, "verevBindTexImage");
  loadOrMissing(&t->releaseTexImage, "verevReleaseTexImage");
  loadOrMissing(&t->swapInterval, "verevSwapInterval");
  loadOrMissing(&t->createContext, "verevCreateContext");
  loadOrMissing(&t->destroyContext, "verevDestroyContext");
  loadOrMissing(&t->makeCurrent, "verevMakeCurrent");
  loadOrMissing(&t->getCurrentContext, "verevGetCurrentContext");
  loadOrMissing(&t->getCurrentSurface, "verevGetCurrentSurface");
  loadOrMissing(&t->getCurrentDisplay, "verevGetCurrentDisplay");
  loadOrMissing(&t->queryContext, "verevQueryContext");
  loadOrMissing(&t->waitGl, "verevWaitGL");
  loadOrMissing(&t->waitNative, "verevWaitNative");
  loadOrMissing(&t->swapBuffers, "verevSwapBuffers");
  loadOrMissing(&t->copyBuffers, "verevCopyBuffers");
  loadOrMissing(&t->lockSurface, "verevLockSurfaceKHR");
  loadOrMissing(&t->unlockSurface, "verevUnlockSurfaceKHR");
}

// Serves as driverBackBufferHook and answers no for every surface without looking at it.
EGLBoolean driverBackBufferNever(EglSurfaceDesc*) { return EGL_FALSE; }

}  // namespace

void eglIntBindVendorEgl() {
  loadVendorEntries(&gVendorEglEntries);
  // The stub's address shows that the lookup failed. This has to happen before the copy below, or
  // gVendorEglTable would keep the stub that answers 0.
  if (reinterpret_cast<void*>(gVendorEglEntries.getError) ==
      reinterpret_cast<void*>(&Missing<PFNEGLGETERRORPROC>::call))
    gVendorEglEntries.getError = &missingGetError;
  // Works on a copy, so that the vendor's own entries stay reachable for the wrappers after the
  // replacements.
  VendorEglTable t = gVendorEglEntries;
  t.initialize = &verevInitializeWrap;
  t.createPixmapSurface = &verevCreatePixmapSurfaceWrap;
  t.makeCurrent = &verevMakeCurrentWrap;
  t.unlockSurface = &verevUnlockSurfaceWrap;
  t.swapBuffers = &verevSwapBuffersAsynchronous;
  t.copyBuffers = &verevCopyBuffersWrap;
  gVendorEglTable = t;
}

void eglIntInitVendorCaps() {
  gEglVendorCaps.UsesTempFrontBuffer = 1;
  gEglVendorCaps.CanResizeSurfaceBuffers = 1;
  gEglVendorCaps.postSwapHook = &verevSurfaceReleaseHook;
  gEglVendorCaps.driverBackBufferHook = &driverBackBufferNever;
}

// Answers 1 whatever the lookups find: a missing extension shows as a null slot, not as a failed
// initialisation. The two lock entries are also in the main table, but there a missing one is a
// stub.
int initEglExtensions() {
  logMessage(3, "Initializing EGL extensions");
  logMessage(3, "Initializing GPU extensions");
  VendorEglExtTable& x = gVendorEglExtTable;
  load(&x.lockSurface, "verevLockSurfaceKHR");
  load(&x.unlockSurface, "verevUnlockSurfaceKHR");
  load(&x.createImage, "verevCreateImageKHR");
  load(&x.destroyImage, "verevDestroyImageKHR");
  load(&x.createSync, "verevCreateSyncKHR");
  load(&x.destroySync, "verevDestroySyncKHR");
  load(&x.clientWaitSync, "verevClientWaitSyncKHR");
  // Not looked up at all, so it is null even when the vendor has such an entry.
  x.signalSync = nullptr;
  load(&x.getSyncAttrib, "verevGetSyncAttribKHR");
  return 1;
}

// Initialises the vendor's display and writes one vendorConfigMap entry for each of the layer's
// configurations. The map must already have room for kEglConfigCount entries. The vendor's result
// is kept until the end, and the matching runs whatever it was.
EGLBoolean verevInitializeWrap(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  // Name and value pairs: the values sit at the odd indexes 1 to 15 and are refilled for each
  // record, while EGL_NONE at index 16 ends the list.
  EGLint attribs[] = {
      EGL_ALPHA_SIZE,   0, EGL_BLUE_SIZE,       0, EGL_GREEN_SIZE, 0, EGL_RED_SIZE,     0,
      EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, 0, EGL_DEPTH_SIZE, 0, EGL_STENCIL_SIZE, 0,
      EGL_NONE};
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    eglIntSetError(EGL_BAD_DISPLAY);
    logMessage(0, "verevInitializeWrap : bad display");
    return EGL_FALSE;
  }
  const VendorEglTable& v = gVendorEglEntries;
  EGLDisplay vd = d->vendorDisplay;
  EGLBoolean result = v.initialize(vd, major, minor);
  eglIntCopyVendorError();
  EGLint total = 0;
  // With a null array the call only asks for the number of configurations. A failure or a negative
  // number counts as none.
  if (!v.getConfigs(vd, nullptr, 0, &total) || total < 0) total = 0;
  logMessage(3, "Vendor has %d configs total", total);
  // No vendor configurations, or no memory for their handles: nothing can match.
  EGLConfig* array = nullptr;
  // Room for every vendor configuration, so one buffer serves each chooseConfig call in the loop.
  if (total > 0) array = static_cast<EGLConfig*>(kdMalloc(total * sizeof(EGLConfig)));
  if (array == nullptr) total = 0;

  // Runs even when total is 0, so that each map entry is still written, as unmatched.
  for (int i = 0; i < kEglConfigCount; ++i) {
    const EglConfigRecord& rec = gEglConfigRecords[i];
    int id = i + 1;
    attribs[1] = rec.attribute(EGL_ALPHA_SIZE);
    attribs[3] = rec.attribute(EGL_BLUE_SIZE);
    attribs[5] = rec.attribute(EGL_GREEN_SIZE);
    attribs[7] = rec.attribute(EGL_RED_SIZE);
    EGLint surface = rec.attribute(EGL_SURFACE_TYPE);
    // A record with window or pbuffer support is searched for as pbuffer only: window and pixmap,
    // 0x4 | 0x2 = 0x6, becomes 0x1. A record with pixmap alone keeps its 0x2.
    attribs[9] = (surface & (EGL_PBUFFER_BIT | EGL_WINDOW_BIT)) ? EGL_PBUFFER_BIT : surface;
    attribs[11] = rec.attribute(EGL_RENDERABLE_TYPE);
    attribs[13] = rec.attribute(EGL_DEPTH_SIZE);
    attribs[15] = rec.attribute(EGL_STENCIL_SIZE);
    EglConfigMapEntry& entry = d->vendorConfigMap[i];
    // Reset before any continue below, so a record that is skipped or finds no match reads as
    // unavailable with a null vendor handle.
    entry = {&rec, 0, nullptr};
    if (rec.attribute(EGL_RENDERABLE_TYPE) == 0) continue;
    EGLint found = 0;
    EGLBoolean ok = total > 0 ? v.chooseConfig(vd, attribs, array, total, &found) : EGL_FALSE;
    if (total > 0) eglIntCopyVendorError();
    if (!ok || found <= 0) {
      logMessage(3, "No config to match our %d ( 0x%04x )", id, eglIntPeekError());
      continue;
    }
    if (found > total) found = total;  // never walk past the array
    logMessage(3, "Found %d vendor config to match our %d", found, id);
    // chooseConfig treats the sizes as minimums and puts deeper colours first, so a request for
    // 5-6-5 can return 8-8-8 ahead of it. Hence all six sizes are compared for equality, and the
    // first exact match wins.
    for (EGLint k = 0; k < found; ++k) {
      EGLint r = 0, g = 0, b = 0, a = 0, dep = 0, st = 0;
      v.getConfigAttrib(vd, array[k], EGL_RED_SIZE, &r);
      v.getConfigAttrib(vd, array[k], EGL_GREEN_SIZE, &g);
      v.getConfigAttrib(vd, array[k], EGL_BLUE_SIZE, &b);
      v.getConfigAttrib(vd, array[k], EGL_ALPHA_SIZE, &a);
      v.getConfigAttrib(vd, array[k], EGL_DEPTH_SIZE, &dep);
      v.getConfigAttrib(vd, array[k], EGL_STENCIL_SIZE, &st);
      eglIntCopyVendorError();
      if (r == rec.attribute(EGL_RED_SIZE) && g == rec.attribute(EGL_GREEN_SIZE) &&
          b == rec.attribute(EGL_BLUE_SIZE) && a == rec.attribute(EGL_ALPHA_SIZE) &&
          dep == rec.attribute(EGL_DEPTH_SIZE) && st == rec.attribute(EGL_STENCIL_SIZE)) {
        entry.vendorConfig = array[k];
        entry.vendorConfigAvail = 1;
        logMessage(3, "Found native config 0x%08x (index %d) to match our %d", eglLog32(array[k]),
                   k, id);
        break;
      }
      logMessage(3, "Vendor config index %d doesn't match the native config colourspace", k);
      logMessage(3, "Native Red %d, Vendor Red %d", rec.attribute(EGL_RED_SIZE), r);
      logMessage(3, "Native Green %d, Vendor Green %d", rec.attribute(EGL_GREEN_SIZE), g);
      logMessage(3, "Native Blue %d, Vendor Blue %d", rec.attribute(EGL_BLUE_SIZE), b);
      logMessage(3, "Native Alpha %d, Vendor Alpha %d", rec.attribute(EGL_ALPHA_SIZE), a);
      logMessage(3, "Native Depth %d, Vendor Depth %d", rec.attribute(EGL_DEPTH_SIZE), dep);
      logMessage(3, "Native Stencil %d, Vendor Stencil %d", rec.attribute(EGL_STENCIL_SIZE), st);
    }
  }
  // The map holds copies of the matched handles, so it does not depend on this array.
  kdFree(array);
  // Extensions are loaded only after success; a failed initialize returns the vendor's result,
  // with the map already written.
  if (result == EGL_TRUE && initEglExtensions() != 1) {
    eglIntSetError(EGL_NOT_INITIALIZED);
    logMessage(0, "eglInitExtension GPU failed");
    return EGL_FALSE;
  }
  return result;
}
