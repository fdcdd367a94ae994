// The EGL layer's own state and records, shared by its source files (not a public header).
//
// Ownership and locking: gEglLayerState, gEglDisplay, gEglVendorCaps and the vendor tables are
// process-wide. They are written by eglInitZel (and the display record by eglInitialize and
// eglTerminate), which the application runs before other threads use the layer; afterwards they
// are read without a lock. The per-thread EGL error, bound API and current context live in kd
// thread storage. The trace switches are relaxed atomics (see ApiTrace.h).
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <cstdint>

#include "kd/kd.h"
#include "platform/DisplayServices.h"

// A pointer or handle as the layer's "0x%08x" log lines show it: its low 32 bits (its whole
// value on the device).
inline unsigned eglLog32(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

constexpr int kEglConfigCount = 12;
constexpr int kEglAttributeWords = 35;  // attributes 0x3020..0x3042
constexpr EGLint kEglFirstAttribute = 0x3020;
constexpr EGLint kEglLastAttribute = 0x3042;
constexpr EGLenum kEglLayerApi = 0x30A2;  // the layer's own rendering

// One built-in configuration: word 0 is the mask of display indexes it belongs to; word
// (attribute - 0x301F) is the value of attribute 0x3020..0x3042.
struct EglConfigRecord {
  uint32_t displayMask;
  EGLint words[kEglAttributeWords];
  EGLint attribute(EGLint a) const { return words[a - kEglFirstAttribute]; }
};
extern const EglConfigRecord gEglConfigRecords[kEglConfigCount];

struct EglConfigMapEntry {
  const EglConfigRecord* record;
  uint32_t vendorConfigAvail;
  EGLConfig vendorConfig;
};

struct EglDisplayContext {
  uint32_t handle;  // 0x36360000 | (native id << 8); 0 when there is no primary display
  uint8_t index;    // native display id, 255 when none
  uint32_t initialised;
  EGLDisplay vendorDisplay;
  EglConfigMapEntry* vendorConfigMap;  // kEglConfigCount entries while initialised
};
extern EglDisplayContext gEglDisplay;

struct EglSurfaceDesc;

// A rendering context. Built by the context functions of the layer; the dispatch reads
// pipelineId of the thread's current one.
struct EglContextRecord {
  uint32_t boundApi;
  uint32_t valid;
  uint32_t configId;
  EglSurfaceDesc* drawSurface;
  EglSurfaceDesc* readSurface;
  uint32_t current;
  uint8_t markedForDelete;
  uintptr_t ownerThread;  // kdThreadSelf; pointer-sized so a 64-bit host id is not cut
  EGLContext vendorContext;
  EglDisplayContext* display;
  uint32_t pipelineId;  // 0 none, 1 OpenGL ES 1.x, 2 OpenGL ES 2.0
};

struct EglLayerState {
  std::atomic<uint32_t> traceWord;
  KDThreadStorageKeyKHR errorKey;
  KDThreadStorageKeyKHR apiKey;
  KDThreadStorageKeyKHR contextKey;
  EglSurfaceDesc* frontPbuffer;
  EglContextRecord* frontPbufferContext;
  uint32_t initialised;
  KDThreadMutex* surfaceMutex;
  KDThreadMutex* contextMutex;
  uint8_t useGuardCookies;
  uint32_t useRasterFwCopyBack;
  uint32_t copyBackPreserved;
  uint32_t useSurfaceManager;
  EGLint sortKeys[11];
  EGLint chooseDefaults[kEglAttributeWords];
};
extern EglLayerState gEglLayerState;

struct EglVendorCaps {
  uint32_t UsesTempFrontBuffer;
  uint32_t CanResizeSurfaceBuffers;
  void (*postSwapHook)(EglSurfaceDesc* surface, EGLBoolean force);
  EGLBoolean (*driverBackBufferHook)(EglSurfaceDesc* surface);
};
extern EglVendorCaps gEglVendorCaps;

// The vendor's EGL, slot by slot in the order of the EGL 1.4 header.
struct VendorEglTable {
  PFNEGLGETERRORPROC getError;                                    // 0
  PFNEGLGETDISPLAYPROC getDisplay;                                // 1
  PFNEGLINITIALIZEPROC initialize;                                // 2
  PFNEGLTERMINATEPROC terminate;                                  // 3
  PFNEGLQUERYSTRINGPROC queryString;                              // 4
  PFNEGLGETCONFIGSPROC getConfigs;                                // 5
  PFNEGLCHOOSECONFIGPROC chooseConfig;                            // 6
  PFNEGLGETCONFIGATTRIBPROC getConfigAttrib;                      // 7
  PFNEGLCREATEWINDOWSURFACEPROC createWindowSurface;              // 8
  PFNEGLCREATEPBUFFERSURFACEPROC createPbufferSurface;            // 9
  PFNEGLCREATEPIXMAPSURFACEPROC createPixmapSurface;              // 10
  PFNEGLDESTROYSURFACEPROC destroySurface;                        // 11
  PFNEGLQUERYSURFACEPROC querySurface;                            // 12
  PFNEGLBINDAPIPROC bindApi;                                      // 13
  PFNEGLQUERYAPIPROC queryApi;                                    // 14
  PFNEGLWAITCLIENTPROC waitClient;                                // 15
  PFNEGLRELEASETHREADPROC releaseThread;                          // 16
  PFNEGLCREATEPBUFFERFROMCLIENTBUFFERPROC createPbufferFromClientBuffer;  // 17
  PFNEGLSURFACEATTRIBPROC surfaceAttrib;                          // 18
  PFNEGLBINDTEXIMAGEPROC bindTexImage;                            // 19
  PFNEGLRELEASETEXIMAGEPROC releaseTexImage;                      // 20
  PFNEGLSWAPINTERVALPROC swapInterval;                            // 21
  PFNEGLCREATECONTEXTPROC createContext;                          // 22
  PFNEGLDESTROYCONTEXTPROC destroyContext;                        // 23
  PFNEGLMAKECURRENTPROC makeCurrent;                              // 24
  PFNEGLGETCURRENTCONTEXTPROC getCurrentContext;                  // 25
  PFNEGLGETCURRENTSURFACEPROC getCurrentSurface;                  // 26
  PFNEGLGETCURRENTDISPLAYPROC getCurrentDisplay;                  // 27
  PFNEGLQUERYCONTEXTPROC queryContext;                            // 28
  PFNEGLWAITGLPROC waitGl;                                        // 29
  PFNEGLWAITNATIVEPROC waitNative;                                // 30
  PFNEGLSWAPBUFFERSPROC swapBuffers;                              // 31
  PFNEGLCOPYBUFFERSPROC copyBuffers;                              // 32
  PFNEGLLOCKSURFACEKHRPROC lockSurface;                           // 33
  PFNEGLUNLOCKSURFACEKHRPROC unlockSurface;                       // 34
};
static_assert(sizeof(VendorEglTable) == 35 * sizeof(void*), "35 slots");
// The installed table (some slots hold the layer's wrappers) and the vendor's own entries.
extern VendorEglTable gVendorEglTable;
extern VendorEglTable gVendorEglEntries;

struct VendorEglExtTable {
  PFNEGLLOCKSURFACEKHRPROC lockSurface;
  PFNEGLUNLOCKSURFACEKHRPROC unlockSurface;
  PFNEGLCREATEIMAGEKHRPROC createImage;
  PFNEGLDESTROYIMAGEKHRPROC destroyImage;
  PFNEGLCREATESYNCKHRPROC createSync;
  PFNEGLDESTROYSYNCKHRPROC destroySync;
  PFNEGLCLIENTWAITSYNCKHRPROC clientWaitSync;
  PFNEGLSIGNALSYNCKHRPROC signalSync;  // never filled: the vendor offers none
  PFNEGLGETSYNCATTRIBKHRPROC getSyncAttrib;
};
extern VendorEglExtTable gVendorEglExtTable;

// Start of the layer (idempotent for the state; rebinds the vendor table every time).
extern "C" void eglInitZel(void);
void eglIntBindVendorEgl();
void eglIntInitVendorCaps();
int initEglExtensions();
EGLBoolean verevInitializeWrap(EGLDisplay dpy, EGLint* major, EGLint* minor);

// Per-thread state.
void eglIntSetError(EGLint error);
EGLint eglIntPeekError();
// Takes over the vendor's current error (vendor slot 0) as the thread's error.
void eglIntCopyVendorError();
EGLenum eglIntGetBoundApi();
EglContextRecord* eglIntGetCurrentContext();
// Sets the thread's current context in thread storage and in the dispatch's mirror.
void eglIntSetCurrentContext(EglContextRecord* context);

EglDisplayContext* eglGetDisplayContextInt(EGLDisplay dpy);
// Display check of an entry: the record of an initialised display, or null with the error set
// and "<function> : bad display" / "<function> : display not initialized" logged.
EglDisplayContext* eglIntCheckDisplay(EGLDisplay dpy, const char* function);

// The platform's descriptor of display `index` in one process-wide copy (zeros on failure).
const platform::DisplayInfo* eglIntGetDisplayInfo(uint32_t index);
EGLBoolean eglIntGetCurrentDisplayId(uint8_t* out);

// Matches vendor configurations to the built-in ones through caller-given vendor functions.
using EglVendorGetConfigsFn = EGLBoolean (*)(EGLDisplay, EGLConfig*, EGLint, EGLint*);
using EglVendorGetConfigAttribFn = EGLBoolean (*)(EGLDisplay, EGLConfig, EGLint, EGLint*);
using EglVendorConvertFn = EGLConfig (*)(EGLConfig vendorConfig, EGLint renderableType);
using EglVendorReleaseFn = void (*)(EGLConfig stored);
EGLBoolean eglGenericChooseConfigVendor(EglDisplayContext* display, const EGLint* attribList,
                                        EGLDisplay vendorDisplay,
                                        EglVendorGetConfigsFn getConfigs,
                                        EglVendorGetConfigAttribFn getConfigAttrib,
                                        EglVendorConvertFn convert, EglVendorReleaseFn release);

// The layer's implementation of each EGL function; the public entry points call these.
namespace EglLayer {
EGLint eglGetError();
EGLDisplay eglGetDisplay(EGLNativeDisplayType displayId);
EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor);
EGLBoolean eglTerminate(EGLDisplay dpy);
const char* eglQueryString(EGLDisplay dpy, EGLint name);
EGLBoolean eglBindAPI(EGLenum api);
EGLenum eglQueryAPI();
EGLBoolean eglWaitClient();
EGLBoolean eglWaitGL();
EGLBoolean eglWaitNative(EGLint engine);
EGLBoolean eglReleaseThread();
EGLBoolean eglGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint size, EGLint* num);
EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute,
                              EGLint* value);
EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attribList, EGLConfig* configs,
                           EGLint size, EGLint* num);
}  // namespace EglLayer
