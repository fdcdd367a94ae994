// Fake of the GPU vendor's EGL 1.4 driver, exported under the vendor's names (prefix "verev").
//
// One display (EGL_DEFAULT_DISPLAY), the scripted configuration list of VendorRecorder.h, a
// per-thread error, and scripted failures of any entry (vendorfake::failNext with the entry's
// name). eglChooseConfig keeps the list's order and applies EGL's rules for the attributes the
// layer asks (sizes at least, surface and renderable types as masks). Surfaces, contexts, images
// and syncs are handles that only record their calls, except pixmap surfaces (made over their
// native pixmap record in the fake OpenVG state, FakeVgState.h) and the thread's binding, which
// eglMakeCurrent keeps and the eglGetCurrent entries answer. Every call is recorded as "egl".
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/vendor/FakeVgState.h"
#include "platform/vendor/VendorRecorder.h"

namespace {

// Answers EGL calls from scripted and remembered state instead of a GPU. The usual entry records
// its call, resets the thread's error to EGL_SUCCESS, asks failing() for a scripted failure and
// only then does its work, so a failed call is still in the record and its error is left for
// verevGetError. The error and the binding are per thread, while the initialised flag is shared by
// all threads. verevInitialize has to come before the string and configuration queries, which pass
// through goodDisplay. Pixmap surface creation, surface destruction and verevMakeCurrent also
// drive the fake OpenVG state.
thread_local EGLint tError = EGL_SUCCESS;
// What one thread has current. The defaults are EGL's "nothing bound" values, so a default-made
// Binding is both the state of a new thread and the state after an unbind.
struct Binding {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface draw = EGL_NO_SURFACE;
  EGLSurface read = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
};
thread_local Binding tCurrent;
// Only its address matters: it gives the one display a handle that is not null and that no other
// object in the process shares. Its value is not read.
int gDisplayObject;
// Atomic because any thread may initialise, terminate or query, and all of them must see the same
// display state.
std::atomic<bool> gInitialised{false};
// Configuration handles are this base plus the position in the list, which keeps the handle of
// position 0 from being null. Position 2, for example, has handle 0x102.
constexpr uintptr_t kConfigBase = 0x100;

EGLDisplay theDisplay() { return &gDisplayObject; }

void setError(EGLint e) { tError = e; }

// A scripted failure of `entry`: sets its error and answers true.
bool failing(const char* entry) {
  // Holds a value only when takeFailure answers true, so it must not be read on the other path.
  int32_t error;
  if (!vendorfake::takeFailure(entry, &error)) return false;
  setError(error);
  return true;
}

// Gate for the entries that need an initialised display; on false the error is already set, so
// callers just return their failure value. The handle is tested before the flag, so a wrong
// display gives EGL_BAD_DISPLAY even before verevInitialize.
bool goodDisplay(EGLDisplay dpy) {
  if (dpy != theDisplay()) {
    setError(EGL_BAD_DISPLAY);
    return false;
  }
  if (!gInitialised.load()) {
    setError(EGL_NOT_INITIALIZED);
    return false;
  }
  return true;
}

// Entries call this before they look at scripted failures, so that calls which fail are in the
// record too.
void rec(const char* entry, const vendorfake::Args& a) {
  vendorfake::record("egl", entry, a.text());
}

// The handle carries a position, not the configuration itself. If the scripted list changes, an
// old handle stands for whatever is at that position now.
EGLConfig handleOf(size_t index) { return reinterpret_cast<EGLConfig>(kConfigBase + index); }

// Reverses handleOf against the list as it is at this call, and leaves *out alone when it answers
// false.
bool configOf(EGLConfig config, vendorfake::EglConfig* out) {
  uintptr_t h = reinterpret_cast<uintptr_t>(config);
  std::vector<vendorfake::EglConfig> list = vendorfake::eglConfigs();
  // With three configurations the valid handles are 0x100 to 0x102; 0x103 gives position 3, which
  // is not below the size, and is refused. Testing the lower bound first keeps the unsigned
  // subtraction from wrapping.
  if (h < kConfigBase || h - kConfigBase >= list.size()) return false;
  *out = list[h - kConfigBase];
  return true;
}

// Shared by verevChooseConfig and verevGetConfigAttrib, so that matching and querying see the same
// values. The position is passed beside the record because the configuration ID is derived from
// it. False means an unknown attribute, with *value not written; the caller sets the error.
bool attribOf(const vendorfake::EglConfig& c, EGLint index, EGLint attribute, EGLint* value) {
  switch (attribute) {
    case EGL_BUFFER_SIZE:
      *value = c.bufferSize;
      return true;
    case EGL_RED_SIZE:
      *value = c.red;
      return true;
    case EGL_GREEN_SIZE:
      *value = c.green;
      return true;
    case EGL_BLUE_SIZE:
      *value = c.blue;
      return true;
    case EGL_ALPHA_SIZE:
      *value = c.alpha;
      return true;
    case EGL_DEPTH_SIZE:
      *value = c.depth;
      return true;
    case EGL_STENCIL_SIZE:
      *value = c.stencil;
      return true;
    case EGL_SURFACE_TYPE:
      *value = c.surfaceType;
      return true;
    case EGL_RENDERABLE_TYPE:
      *value = c.renderableType;
      return true;
    case EGL_MAX_PBUFFER_WIDTH:
      *value = c.maxPbufferWidth;
      return true;
    // IDs count from 1 while positions count from 0, so the configuration with handle 0x100 has ID
    // 1.
    case EGL_CONFIG_ID:
      *value = index + 1;
      return true;
    default:
      // Other attributes within EGL's configuration range are known but have no scripted value, so
      // they read as 0. In verevChooseConfig a request for at least 1 of such an attribute
      // therefore matches nothing, while a request for 0 matches.
      if (attribute >= EGL_BUFFER_SIZE && attribute <= EGL_CONFORMANT) {
        *value = 0;
        return true;
      }
      return false;
  }
}

}  // namespace

extern "C" {

// Reading clears the error, so a second call in a row answers EGL_SUCCESS. This entry must not go
// through the usual reset at its start, which would wipe the value it has to answer.
EGLint verevGetError(void) {
  EGLint e = tError;
  tError = EGL_SUCCESS;
  return e;
}

EGLDisplay verevGetDisplay(EGLNativeDisplayType id) {
  rec("verevGetDisplay", vendorfake::Args().add(id));
  setError(EGL_SUCCESS);
  // The reset comes before this test because failing() stores the scripted error; in the other
  // order the reset would erase it.
  if (failing("verevGetDisplay")) return EGL_NO_DISPLAY;
  // An unknown native display is not an error in EGL: the caller gets EGL_NO_DISPLAY and the error
  // stays EGL_SUCCESS.
  return id == EGL_DEFAULT_DISPLAY ? theDisplay() : EGL_NO_DISPLAY;
}

EGLBoolean verevInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
  rec("verevInitialize", vendorfake::Args().add(dpy).add(major).add(minor));
  setError(EGL_SUCCESS);
  if (failing("verevInitialize")) return EGL_FALSE;
  // Compares the handle directly instead of calling goodDisplay, which would refuse a display that
  // is not yet initialised.
  if (dpy != theDisplay()) {
    setError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  // Initialising again is allowed and just answers the version once more. A scripted failure
  // returns before this line and leaves the flag as it was.
  gInitialised.store(true);
  if (major != nullptr) *major = 1;
  if (minor != nullptr) *minor = 4;
  return EGL_TRUE;
}

EGLBoolean verevTerminate(EGLDisplay dpy) {
  rec("verevTerminate", vendorfake::Args().add(dpy));
  setError(EGL_SUCCESS);
  if (failing("verevTerminate")) return EGL_FALSE;
  // Not goodDisplay here either, so terminating a display that is not initialised succeeds. The
  // thread's binding is not touched.
  if (dpy != theDisplay()) {
    setError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  gInitialised.store(false);
  return EGL_TRUE;
}

const char* verevQueryString(EGLDisplay dpy, EGLint name) {
  rec("verevQueryString", vendorfake::Args().add(dpy).add(name));
  setError(EGL_SUCCESS);
  // The scripted failure is asked first, so when one is due its error is reported whatever the
  // display is.
  if (failing("verevQueryString") || !goodDisplay(dpy)) return nullptr;
  switch (name) {
    case EGL_VENDOR:
      return "Fake GPU vendor";
    case EGL_VERSION:
      return "1.4 fake";
    case EGL_EXTENSIONS:
      return "EGL_KHR_lock_surface EGL_KHR_image EGL_KHR_fence_sync";
    case EGL_CLIENT_APIS:
      return "OpenGL_ES OpenVG";
    default:
      setError(EGL_BAD_PARAMETER);
      return nullptr;
  }
}

EGLBoolean verevGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint size, EGLint* num) {
  rec("verevGetConfigs", vendorfake::Args().add(dpy).add(configs).add(size).add(num));
  setError(EGL_SUCCESS);
  if (failing("verevGetConfigs") || !goodDisplay(dpy)) return EGL_FALSE;
  // The count is required even when the caller passes an array, since it is the only way to learn
  // how many handles were written.
  if (num == nullptr) {
    setError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  size_t n = vendorfake::eglConfigs().size();
  // Without an array the call only asks how many configurations there are, and size is ignored.
  if (configs == nullptr) {
    *num = static_cast<EGLint>(n);
    return EGL_TRUE;
  }
  EGLint w = 0;
  // Stops at the end of the list or of the caller's array, whichever comes first. With three
  // configurations and size 2 it writes 0x100 and 0x101 and answers 2; a size of 0 writes nothing.
  for (size_t i = 0; i < n && w < size; ++i) configs[w++] = handleOf(i);
  *num = w;
  return EGL_TRUE;
}

EGLBoolean verevChooseConfig(EGLDisplay dpy, const EGLint* attribs, EGLConfig* configs, EGLint size,
                             EGLint* num) {
  rec("verevChooseConfig", vendorfake::Args().add(attribs).add(configs).add(size).add(num));
  setError(EGL_SUCCESS);
  if (failing("verevChooseConfig") || !goodDisplay(dpy)) return EGL_FALSE;
  if (num == nullptr) {
    setError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  std::vector<vendorfake::EglConfig> list = vendorfake::eglConfigs();
  EGLint found = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    bool ok = true;
    // The list is pairs of attribute and value ended by EGL_NONE. A null or empty list sets no
    // condition, so every configuration matches. The walk ends at the first condition that is not
    // met.
    for (const EGLint* a = attribs; a != nullptr && a[0] != EGL_NONE && ok; a += 2) {
      EGLint have;
      if (!attribOf(list[i], static_cast<EGLint>(i), a[0], &have)) {
        setError(EGL_BAD_ATTRIBUTE);
        return EGL_FALSE;
      }
      // Must come before the comparisons: EGL_DONT_CARE is -1, which as a mask would ask for every
      // bit and as an ID would match nothing.
      if (a[1] == EGL_DONT_CARE) continue;
      // Masks need all the requested bits: with 0x5 requested, a configuration holding 0x4 gives
      // 0x4 and is refused, while one holding 0x7 gives 0x5 and passes. The ID has to be equal,
      // and the other attributes are minimums.
      if (a[0] == EGL_SURFACE_TYPE || a[0] == EGL_RENDERABLE_TYPE)
        ok = (have & a[1]) == a[1];
      else if (a[0] == EGL_CONFIG_ID)
        ok = have == a[1];
      else
        ok = have >= a[1];
    }
    if (!ok) continue;
    // Matches are counted even when the array is full, but only the first size handles are stored.
    // With three matches and size 2 the answer is 2; without an array it is 3.
    if (configs != nullptr && found < size) configs[found] = handleOf(i);
    ++found;
  }
  *num = configs != nullptr && found > size ? size : found;
  return EGL_TRUE;
}

EGLBoolean verevGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value) {
  rec("verevGetConfigAttrib", vendorfake::Args().add(dpy).add(config).add(attribute).add(value));
  setError(EGL_SUCCESS);
  if (failing("verevGetConfigAttrib") || !goodDisplay(dpy)) return EGL_FALSE;
  vendorfake::EglConfig c;
  if (!configOf(config, &c)) {
    setError(EGL_BAD_CONFIG);
    return EGL_FALSE;
  }
  // Cannot wrap, because configOf has already refused handles below the base. attribOf needs the
  // position to answer EGL_CONFIG_ID.
  uintptr_t index = reinterpret_cast<uintptr_t>(config) - kConfigBase;
  EGLint v;
  if (!attribOf(c, static_cast<EGLint>(index), attribute, &v)) {
    setError(EGL_BAD_ATTRIBUTE);
    return EGL_FALSE;
  }
  // A null value pointer is tolerated: the handle and attribute are still checked and the call
  // succeeds.
  if (value != nullptr) *value = v;
  return EGL_TRUE;
}

// Entries the layer binds but this fake does not model beyond recording the call.
#define QJ_FAKE_BOOL(name, params, args)  \
  EGLBoolean name params {                \
    rec(#name, vendorfake::Args() args);  \
    setError(EGL_SUCCESS);                \
    if (failing(#name)) return EGL_FALSE; \
    return EGL_TRUE;                      \
  }
// Like QJ_FAKE_BOOL, but answers a fixed handle, or null on a scripted failure. The args parameter
// starts with a dot, because it is pasted straight after Args() to continue the chain. As the
// value is constant, creating twice gives the same handle: two verevCreateContext calls both
// answer 0x6001.
#define QJ_FAKE_HANDLE(type, name, params, args, value) \
  type name params {                                    \
    rec(#name, vendorfake::Args() args);                \
    setError(EGL_SUCCESS);                              \
    if (failing(#name)) return nullptr;                 \
    return reinterpret_cast<type>(value);               \
  }

// As a vendor does, window and pixmap creation ask the OEM hooks (found in the process that
// loaded us) to describe the native object; the description is recorded as its own call, with
// words 0, 1 and 3 (width, height, bits per pixel).
static void describe(const char* hook, const void* native) {
  using Hook = void (*)(const void*, uint32_t*);
  // Looked up by name at run time, so this library loads without the hooks. When a hook is absent,
  // no description is recorded and the creation goes on.
  auto f = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, hook));
  if (f == nullptr) return;
  // Zeroed first, so a word the hook does not fill is recorded as 0 and not as stack contents.
  uint32_t info[15] = {};
  f(native, info);
  rec(hook, vendorfake::Args().add(info[0]).add(info[1]).add(info[3]));
}

EGLSurface verevCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                    const EGLint* attribs) {
  rec("verevCreateWindowSurface", vendorfake::Args().add(dpy).add(config).add(win).add(attribs));
  setError(EGL_SUCCESS);
  if (failing("verevCreateWindowSurface")) return nullptr;
  // Comes after the failure test, so a scripted failure never reaches the hook. In the record the
  // description follows the creation call.
  describe("OEMegl_NW_getInfo", reinterpret_cast<const void*>(win));
  return reinterpret_cast<EGLSurface>(0x5001);
}
QJ_FAKE_HANDLE(EGLSurface, verevCreatePbufferSurface,
               (EGLDisplay dpy, EGLConfig config, const EGLint* attribs),
               .add(dpy).add(config).add(attribs), 0x5002)
EGLSurface verevCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                    const EGLint* attribs) {
  rec("verevCreatePixmapSurface", vendorfake::Args().add(dpy).add(config).add(pixmap).add(attribs));
  setError(EGL_SUCCESS);
  if (failing("verevCreatePixmapSurface")) return nullptr;
  describe("OEMegl_NP_getInfo", reinterpret_cast<const void*>(pixmap));
  // A surface over the pixmap record, which the fake OpenVG driver paints into while current.
  return reinterpret_cast<EGLSurface>(
      static_cast<uintptr_t>(vgfake::createPixmapSurface(reinterpret_cast<const void*>(pixmap))));
}
EGLBoolean verevDestroySurface(EGLDisplay dpy, EGLSurface surface) {
  rec("verevDestroySurface", vendorfake::Args().add(dpy).add(surface));
  setError(EGL_SUCCESS);
  if (failing("verevDestroySurface")) return EGL_FALSE;
  // Every surface handle is passed on, including the fixed ones of window and pbuffer surfaces,
  // which the OpenVG state did not create.
  vgfake::destroySurface(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(surface)));
  return EGL_TRUE;
}
EGLBoolean verevQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value) {
  rec("verevQuerySurface", vendorfake::Args().add(dpy).add(surface).add(attribute).add(value));
  setError(EGL_SUCCESS);
  if (failing("verevQuerySurface")) return EGL_FALSE;
  int32_t answer;
  // When no answer is scripted for the attribute, the caller's value keeps what it had and the
  // call still succeeds, so callers should set it beforehand.
  if (value != nullptr && vendorfake::surfaceAnswer(attribute, &answer)) *value = answer;
  return EGL_TRUE;
}
// The API is recorded but not kept, so verevQueryAPI does not depend on it.
QJ_FAKE_BOOL(verevBindAPI, (EGLenum api), .add(api))
QJ_FAKE_BOOL(verevWaitClient, (void), )
QJ_FAKE_BOOL(verevReleaseThread, (void), )
QJ_FAKE_HANDLE(EGLSurface, verevCreatePbufferFromClientBuffer,
               (EGLDisplay dpy, EGLenum type, EGLClientBuffer buffer, EGLConfig config,
                const EGLint* attribs),
               .add(dpy).add(type).add(buffer).add(config).add(attribs), 0x5004)
QJ_FAKE_BOOL(verevSurfaceAttrib,
             (EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value),
             .add(dpy).add(surface).add(attribute).add(value))
QJ_FAKE_BOOL(verevBindTexImage, (EGLDisplay dpy, EGLSurface surface, EGLint buffer),
             .add(dpy).add(surface).add(buffer))
QJ_FAKE_BOOL(verevReleaseTexImage, (EGLDisplay dpy, EGLSurface surface, EGLint buffer),
             .add(dpy).add(surface).add(buffer))
QJ_FAKE_BOOL(verevSwapInterval, (EGLDisplay dpy, EGLint interval), .add(dpy).add(interval))
QJ_FAKE_HANDLE(EGLContext, verevCreateContext,
               (EGLDisplay dpy, EGLConfig config, EGLContext share, const EGLint* attribs),
               .add(dpy).add(config).add(share).add(attribs), 0x6001)
QJ_FAKE_BOOL(verevDestroyContext, (EGLDisplay dpy, EGLContext ctx), .add(dpy).add(ctx))
// The calling thread's binding: what verevMakeCurrent made current, answered by the
// verevGetCurrent entries; its draw surface is the one the fake OpenVG driver paints into.
EGLBoolean verevMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx) {
  rec("verevMakeCurrent", vendorfake::Args().add(dpy).add(draw).add(read).add(ctx));
  setError(EGL_SUCCESS);
  // A scripted failure returns before the binding changes, so what was current stays current.
  if (failing("verevMakeCurrent")) return EGL_FALSE;
  tCurrent = Binding{dpy, draw, read, ctx};
  // Without a context nothing is current, so the display and surfaces just stored are dropped too,
  // whatever the caller passed.
  if (ctx == EGL_NO_CONTEXT) tCurrent = Binding{};
  // Uses the stored binding rather than the draw argument, so that an unbind hands the OpenVG
  // state surface 0 even if the caller named a surface.
  vgfake::setCurrentSurface(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tCurrent.draw)));
  return EGL_TRUE;
}
EGLContext verevGetCurrentContext(void) {
  rec("verevGetCurrentContext", vendorfake::Args());
  setError(EGL_SUCCESS);
  return tCurrent.context;
}
EGLSurface verevGetCurrentSurface(EGLint which) {
  rec("verevGetCurrentSurface", vendorfake::Args().add(which));
  setError(EGL_SUCCESS);
  // Checked before the binding is read, as the choice below would take any value other than
  // EGL_DRAW for EGL_READ.
  if (which != EGL_DRAW && which != EGL_READ) {
    setError(EGL_BAD_PARAMETER);
    return EGL_NO_SURFACE;
  }
  return which == EGL_DRAW ? tCurrent.draw : tCurrent.read;
}
EGLDisplay verevGetCurrentDisplay(void) {
  rec("verevGetCurrentDisplay", vendorfake::Args());
  setError(EGL_SUCCESS);
  // EGL_NO_DISPLAY on a thread that has nothing bound, even when the display is initialised.
  return tCurrent.display;
}
QJ_FAKE_BOOL(verevQueryContext, (EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint* value),
             .add(dpy).add(ctx).add(attribute).add(value))
QJ_FAKE_BOOL(verevWaitGL, (void), )
QJ_FAKE_BOOL(verevWaitNative, (EGLint engine), .add(engine))
QJ_FAKE_BOOL(verevSwapBuffers, (EGLDisplay dpy, EGLSurface surface), .add(dpy).add(surface))
QJ_FAKE_BOOL(verevCopyBuffers, (EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target),
             .add(dpy).add(surface).add(target))
QJ_FAKE_BOOL(verevLockSurfaceKHR, (EGLDisplay dpy, EGLSurface surface, const EGLint* attribs),
             .add(dpy).add(surface).add(attribs))
QJ_FAKE_BOOL(verevUnlockSurfaceKHR, (EGLDisplay dpy, EGLSurface surface), .add(dpy).add(surface))
QJ_FAKE_HANDLE(EGLImageKHR, verevCreateImageKHR,
               (EGLDisplay dpy, EGLContext ctx, EGLenum target, EGLClientBuffer buffer,
                const EGLint* attribs),
               .add(dpy).add(ctx).add(target).add(buffer).add(attribs), 0x7001)
QJ_FAKE_BOOL(verevDestroyImageKHR, (EGLDisplay dpy, EGLImageKHR image), .add(dpy).add(image))
QJ_FAKE_HANDLE(EGLSyncKHR, verevCreateSyncKHR,
               (EGLDisplay dpy, EGLenum type, const EGLint* attribs),
               .add(dpy).add(type).add(attribs), 0x8001)
QJ_FAKE_BOOL(verevDestroySyncKHR, (EGLDisplay dpy, EGLSyncKHR sync), .add(dpy).add(sync))
QJ_FAKE_BOOL(verevGetSyncAttribKHR,
             (EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute, EGLint* value),
             .add(dpy).add(sync).add(attribute).add(value))

EGLenum verevQueryAPI(void) {
  rec("verevQueryAPI", vendorfake::Args());
  setError(EGL_SUCCESS);
  return EGL_OPENGL_ES_API;
}

EGLint verevClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags, EGLTimeKHR timeout) {
  rec("verevClientWaitSyncKHR", vendorfake::Args().add(dpy).add(sync).add(flags).add(timeout));
  setError(EGL_SUCCESS);
  // The result is an EGLint status, in which EGL_FALSE means the wait failed. Otherwise the sync
  // counts as signalled at once, whatever the timeout, so the caller never blocks.
  if (failing("verevClientWaitSyncKHR")) return EGL_FALSE;
  return EGL_CONDITION_SATISFIED_KHR;
}

}  // extern "C"
