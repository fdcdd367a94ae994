// EGL contexts and make-current: creation and destruction, eglMakeCurrent with its deferred
// deletion of marked surfaces and contexts, the current-object queries and the slot-24 wrapper
// that keeps vendor and layer objects apart.
//
// Locking: eglMakeCurrent, eglDestroyContext and the thread release run under the surface mutex
// (recursive; the multi-surface swap already holds it), so the current and bound flags of
// contexts and surfaces change under one lock. Lock order: surface mutex, then context mutex.
// A context is current in at most one thread: its owner field holds that thread's kdThreadSelf.
#include <cstring>

#include "egl/EglSurface.h"
#include "util/Log.h"

namespace {

// Holds a mutex for the length of a scope, so that the many early returns below all give it back.
// Copying is ruled out because a copy would unlock the same mutex a second time.
class Lock {
 public:
  explicit Lock(KDThreadMutex* m) : m_(m) { kdThreadMutexLock(m_); }
  ~Lock() { kdThreadMutexUnlock(m_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  KDThreadMutex* m_;
};

// An EGLContext handle is the address of its record (eglCreateContext returns the record itself),
// so this cast is the whole lookup and EGL_NO_CONTEXT becomes a null record.
EglContextRecord* asContext(EGLContext c) { return static_cast<EglContextRecord*>(c); }
EglSurfaceDesc* asSurface(EGLSurface s) { return static_cast<EglSurfaceDesc*>(s); }

// The thread is kept as an integer so that 0 can stand for "no owner", which is what
// releaseContext stores.
uintptr_t self() { return reinterpret_cast<uintptr_t>(kdThreadSelf()); }

// A vendor handle that is null or equal to the record's own address counts as no vendor context.
// eglCreateContext stores null for the contexts that the layer implements itself.
bool hasVendorContext(const EglContextRecord* c) {
  return c->vendorContext != nullptr && c->vendorContext != c;
}

// Unbinds one surface of a context that stops using it; a surface destroyed while bound goes now.
void unbindSurface(EglSurfaceDesc* s) {
  // Null is normal here: deferredDeletion may already have deleted the surface and cleared the
  // context's field.
  if (s == nullptr) return;
  // The flag is written first because s must not be used after deleteSurface.
  s->bound = 0;
  if (s->markedForDelete) deleteSurface(s);
}

// Stops `c` being current: flags and bindings cleared. Requires the surface mutex.
void releaseContext(EglContextRecord* c) {
  // Both pointers are copied and the fields cleared before any unbinding, so the record no longer
  // refers to a surface that unbindSurface may delete.
  EglSurfaceDesc* draw = c->drawSurface;
  EglSurfaceDesc* read = c->readSurface;
  c->current = 0;
  c->ownerThread = 0;
  c->drawSurface = nullptr;
  c->readSurface = nullptr;
  unbindSurface(draw);
  // One surface can serve as both draw and read. Unbinding it twice would touch it after the first
  // call may have deleted it.
  if (read != draw) unbindSurface(read);
}

// The deferred deletions for the thread's previous current context (its marked surfaces, and
// the context itself when marked, released first so that none of its surfaces stays bound).
void deferredDeletion(EglContextRecord* p) {
  if (p == nullptr) return;
  if (p->drawSurface != nullptr && p->drawSurface->markedForDelete) {
    logMessage(3, "deleting draw surface");
    EglSurfaceDesc* draw = p->drawSurface;
    // A surface bound for both uses is dropped from both fields before it goes; otherwise the read
    // branch below would test a deleted surface.
    if (p->readSurface == draw) p->readSurface = nullptr;
    p->drawSurface = nullptr;
    deleteSurface(draw);
  }
  if (p->readSurface != nullptr && p->readSurface->markedForDelete) {
    logMessage(3, "deleting read surface");
    EglSurfaceDesc* read = p->readSurface;
    p->readSurface = nullptr;
    deleteSurface(read);
  }
  // The order matters: releaseContext still writes to the record, deleteContext frees it, and then
  // the thread's current pointer is cleared so it can't dangle. Callers pass the thread's own
  // current context and must fetch it again afterwards, because p may be gone.
  if (p->markedForDelete) {
    logMessage(3, "Deleting context");
    releaseContext(p);
    deleteContext(p);
    eglIntSetCurrentContext(nullptr);
  }
}

}  // namespace

// Frees the layer's record and leaves the vendor context alone, since eglDestroyContext destroys
// that one before marking the record. The record must not be current any more. The context mutex
// is taken here although eglDestroyContext already holds it, so that mutex has to be recursive
// too.
void deleteContext(EglContextRecord* ctx) {
  Lock lock(gEglLayerState.contextMutex);
  logMessage(3, "deleteContext: 0x%08x v0x%08x", eglLog32(ctx), eglLog32(ctx->vendorContext));
  ctx->markedForDelete = 0;
  kdFree(ctx);
}

// Drops whatever the calling thread has current. No lock is taken here, so the caller must hold
// the surface mutex that releaseContext requires.
void eglIntReleaseCurrent() {
  EglContextRecord* p = eglIntGetCurrentContext();
  deferredDeletion(p);
  // Fetched again because deferredDeletion may have freed the record and set the current context
  // to null.
  p = eglIntGetCurrentContext();
  if (p != nullptr) releaseContext(p);
  eglIntSetCurrentContext(nullptr);
}

// Takes layer handles and picks one of three outcomes by who owns the objects: all vendor-backed
// goes to the vendor with the handles translated, all layer-owned succeeds without a vendor call,
// and a mixture is refused.
EGLBoolean verevMakeCurrentWrap(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglGetDisplayContextInt(dpy);
  if (d == nullptr) {
    logMessage(0, "verevMakeCurrentWrap : bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  EglSurfaceDesc* ds = asSurface(draw);
  EglSurfaceDesc* rs = asSurface(read);
  EglContextRecord* c = asContext(ctx);
  // A full release has no object to classify, so it goes to the vendor before the ownership tests,
  // which would otherwise count three nulls as layer-owned and leave the vendor's context current.
  if (ds == nullptr && rs == nullptr && c == nullptr) {
    logMessage(3, "GPU eglMakeCurrent NULL NULL NULL");
    EGLBoolean r = gVendorEglEntries.makeCurrent(d->vendorDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE,
                                                 EGL_NO_CONTEXT);
    eglIntCopyVendorError();
    return r;
  }
  // Same ownership rule as hasVendorContext; a null surface counts as not vendor-backed.
  auto vs = [](const EglSurfaceDesc* s) {
    return s != nullptr && s->vendorSurface != nullptr && s->vendorSurface != s;
  };
  bool dv = vs(ds), rv = vs(rs), cv = c != nullptr && hasVendorContext(c);
  if (dv && rv && cv) {
    logMessage(3, "verevMakeCurrentWrap : draw=0x%08x, read=0x%08x, ctx=0x%08x",
               eglLog32(ds->vendorSurface), eglLog32(rs->vendorSurface),
               eglLog32(c->vendorContext));
    EGLBoolean r = gVendorEglEntries.makeCurrent(d->vendorDisplay, ds->vendorSurface,
                                                 rs->vendorSurface, c->vendorContext);
    eglIntCopyVendorError();
    return r;
  }
  // For example, two vendor surfaces with a layer context give 1, 1, 0: that passes neither the
  // test above nor this one and ends in EGL_BAD_MATCH. A vendor context with one null surface ends
  // there as well.
  if (!dv && !rv && !cv) return EGL_TRUE;
  logMessage(0, " Can't mix surfaces and context from different EGL implementations");
  logMessage(3, "Draw 0x%08x, read 0x%08x, ctx 0x%08x", eglLog32(draw), eglLog32(read),
             eglLog32(ctx));
  eglIntSetError(EGL_BAD_MATCH);
  return EGL_FALSE;
}

namespace EglLayer {

// Creates either a record alone, for configs the layer renders itself, or a vendor context plus
// the record that wraps it. Both branches leave an uninitialised allocation in c, which is filled
// in at one place at the end.
EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext shareContext,
                            const EGLint* attribList) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglCreateContext");
  if (d == nullptr) return EGL_NO_CONTEXT;
  uintptr_t id = reinterpret_cast<uintptr_t>(config);
  // Config handles are small integers counted from 1, not pointers. Config 3 therefore uses
  // vendorConfigMap[2] further down, and 0 would index before the map.
  if (id < 1 || id > kEglConfigCount) {
    logMessage(0, "eglCreateContext : invalid config");
    eglIntSetError(EGL_BAD_CONFIG);
    return EGL_NO_CONTEXT;
  }
  // Each display owns one bit of the mask: a display with index 1 needs bit 0x2 set in the config.
  if ((eglIntConfig(static_cast<uint32_t>(id)).displayMask & (1u << d->index)) == 0) {
    logMessage(0, "eglCreateContext : config is not for this display");
    eglIntSetError(EGL_BAD_CONFIG);
    return EGL_NO_CONTEXT;
  }
  EglContextRecord* c = nullptr;
  EGLContext vendorContext = EGL_NO_CONTEXT;
  uint32_t pipeline = 0;
  if (!eglIntVendorBacked(d, static_cast<uint32_t>(id))) {
    logMessage(3, "Creating context for config %d", static_cast<int>(id));
    if (shareContext != EGL_NO_CONTEXT) logMessage(0, "eglCreateContext: Ignoring share_context");
    if (attribList == nullptr) {
      logMessage(0, "eglCreateContext: Ignoring attrib_list");
    } else if (attribList[0] != EGL_NONE && attribList[0] != EGL_CONTEXT_CLIENT_VERSION) {
      logMessage(0, "Client version is not set ");
      eglIntSetError(EGL_BAD_ATTRIBUTE);
      return EGL_NO_CONTEXT;
    }
    c = static_cast<EglContextRecord*>(kdMalloc(sizeof(EglContextRecord)));
    if (c == nullptr) {
      logMessage(0, "eglCreateContext : failed to allocate");
      eglIntSetError(EGL_BAD_ALLOC);
      return EGL_NO_CONTEXT;
    }
  } else {
    EglContextRecord* share = asContext(shareContext);
    // The vendor can share only with a context of its own, so a layer-only share context is a
    // mismatch.
    if (share != nullptr && !hasVendorContext(share)) {
      eglIntSetError(EGL_BAD_MATCH);
      return EGL_NO_CONTEXT;
    }
    vendorContext = gVendorEglTable.createContext(
        d->vendorDisplay, d->vendorConfigMap[id - 1].vendorConfig,
        share != nullptr ? share->vendorContext : EGL_NO_CONTEXT, attribList);
    eglIntCopyVendorError();
    if (vendorContext == EGL_NO_CONTEXT) return EGL_NO_CONTEXT;
    logMessage(3, "Vndr eglCreateContext, 0x%08x", eglLog32(vendorContext));
    c = static_cast<EglContextRecord*>(kdMalloc(sizeof(EglContextRecord)));
    if (c == nullptr) {
      logMessage(0, "eglCreateContext : falied to allocate");
      // The vendor context already exists at this point and no record will refer to it, so it is
      // destroyed here or it would leak.
      gVendorEglTable.destroyContext(d->vendorDisplay, vendorContext);
      eglIntSetError(EGL_BAD_ALLOC);
      return EGL_NO_CONTEXT;
    }
    EGLint renderable = 0;
    ::eglGetConfigAttrib(dpy, config, EGL_RENDERABLE_TYPE, &renderable);
    // The type is compared as a whole, not tested for one bit: a config with just the ES2 bit
    // gives 2 and any other value gives 1. Layer-only contexts keep 0.
    pipeline = renderable == EGL_OPENGL_ES2_BIT ? 2 : 1;
    logMessage(3, "Pipeline id is 0x%x", pipeline);
  }
  // A successful creation reports EGL_SUCCESS, whatever error state the calls above left behind.
  eglIntSetError(EGL_SUCCESS);
  {
    Lock lock(gEglLayerState.contextMutex);
    // kdMalloc memory is not cleared. The zeros make the context not current, unowned, unmarked
    // and without surfaces, which is the state eglMakeCurrent expects of a context it has not yet
    // bound.
    std::memset(c, 0, sizeof *c);
    c->vendorContext = vendorContext;
    c->display = d;
    c->boundApi = eglIntGetBoundApi();
    c->valid = 1;
    c->configId = static_cast<uint32_t>(id);
    c->pipelineId = pipeline;
  }
  logMessage(3, "eglCreateContext: 0x%08x v0x%08x", eglLog32(c), eglLog32(vendorContext));
  return c;
}

// Destroys the vendor context at once but frees the layer's record only if no thread has it
// current. Otherwise the record is just marked, and its owner thread frees it through
// deferredDeletion at its next successful check in eglMakeCurrent or at thread release.
EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext ctx) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglDestroyContext");
  if (d == nullptr) return EGL_FALSE;
  EglContextRecord* c = asContext(ctx);
  if (c == nullptr) {
    eglIntSetError(EGL_BAD_CONTEXT);
    return EGL_FALSE;
  }
  EGLBoolean r = EGL_TRUE;
  if (hasVendorContext(c)) {
    logMessage(3, "Vdr eglDestroyContext");
    r = gVendorEglTable.destroyContext(d->vendorDisplay, c->vendorContext);
    eglIntCopyVendorError();
    // When the vendor refuses, the record stays unmarked and usable, so the application can try
    // again.
    if (!r) {
      logMessage(0, "Vendor eglDestroyContext failed");
      logMessage(3, "Error 0x%04x", eglIntPeekError());
      return EGL_FALSE;
    }
  }
  eglIntSetError(EGL_SUCCESS);
  // Both mutexes are needed, in this order: the surface mutex keeps eglMakeCurrent in another
  // thread from making the context current between the test of the flag and the free.
  Lock surfaces(gEglLayerState.surfaceMutex);
  Lock contexts(gEglLayerState.contextMutex);
  c->markedForDelete = 1;
  if (!c->current) {
    logMessage(3, "eglDestroyContext: destroying 0x%08x", eglLog32(c));
    deleteContext(c);
  }
  return r;
}

// Checks all handles first, then runs the previous context's deferred deletions, then asks the
// vendor, and updates the layer's flags only after the vendor agrees. A refusal by the first group
// of checks leaves every binding as it was.
EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglMakeCurrent");
  if (d == nullptr) return EGL_FALSE;
  EglSurfaceDesc* ds = asSurface(draw);
  EglSurfaceDesc* rs = asSurface(read);
  EglContextRecord* c = asContext(ctx);
  Lock lock(gEglLayerState.surfaceMutex);
  EglContextRecord* previous = eglIntGetCurrentContext();
  if (c != nullptr) {
    if (!c->valid || c->markedForDelete) {
      logMessage(0, "Uninitialized or marked for delete context");
      eglIntSetError(EGL_BAD_CONTEXT);
      return EGL_FALSE;
    }
    // This thread's own current context is previous, so a set flag on a different record means
    // that another thread holds it.
    if (c->current && c != previous) {
      logMessage(0, "context is current in another thread");
      eglIntSetError(EGL_BAD_ACCESS);
      return EGL_FALSE;
    }
    if ((c->boundApi == EGL_OPENVG_API || c->boundApi == kEglLayerApi) && draw != read) {
      logMessage(0, "Egl bad match");
      eglIntSetError(EGL_BAD_MATCH);
      return EGL_FALSE;
    }
    // Keeping the surface that c already draws to is allowed; any other bound surface is refused.
    if (ds != nullptr && ds != c->drawSurface && ds->bound) {
      logMessage(0, "draw buffer is already bound to some other context");
      eglIntSetError(EGL_BAD_ACCESS);
      return EGL_FALSE;
    }
    // When rs equals ds, the draw check above has already covered it.
    if (rs != nullptr && rs != c->readSurface && rs != ds && rs->bound) {
      logMessage(0, "read buffer is already bound to some other context");
      eglIntSetError(EGL_BAD_ACCESS);
      return EGL_FALSE;
    }
  }
  // Marked surfaces have to be refused before deferredDeletion runs, because it could free the
  // very surface that was passed in.
  if (rs != nullptr && rs->markedForDelete) {
    logMessage(0, "Read surface marked for delete");
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  if (ds != nullptr && ds->markedForDelete) {
    logMessage(0, "Draw surface marked for delete");
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  deferredDeletion(previous);
  // The old pointer may have been freed just now, so it is read again; null means the previous
  // context was deleted.
  previous = eglIntGetCurrentContext();

  if (c == nullptr) {
    if (ds != nullptr || rs != nullptr) {
      logMessage(0, "Switching to EGL_NO_CONTEXT with valid buffers");
      eglIntSetError(EGL_BAD_MATCH);
      return EGL_FALSE;
    }
    if (previous != nullptr) releaseContext(previous);
    eglIntSetCurrentContext(nullptr);
    if (eglIntGetBoundApi() == kEglLayerApi) return EGL_TRUE;
    // The layer's own bindings are already gone here, so the vendor's result decides only what the
    // caller sees.
    return gVendorEglTable.makeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (ds == nullptr || rs == nullptr) {
    logMessage(0, "Switching to EGL_NO_SURFACE with valid context");
    eglIntSetError(EGL_BAD_MATCH);
    return EGL_FALSE;
  }
  // The layer's own handles are passed on, not vendor ones as in eglCreateContext. On failure no
  // flag of c, ds or rs has changed yet.
  if (!gVendorEglTable.makeCurrent(dpy, draw, read, ctx)) return EGL_FALSE;
  c->current = 1;
  c->ownerThread = self();
  EglSurfaceDesc* oldDraw = c->drawSurface;
  EglSurfaceDesc* oldRead = c->readSurface;
  c->drawSurface = ds;
  c->readSurface = rs;
  ds->bound = 1;
  rs->bound = 1;
  // Matters when c stays current with new surfaces: going from A, A to B, B clears A's flag, while
  // a surface still in use keeps it. Clearing the flag is enough, since deferredDeletion has
  // already removed marked surfaces. A context that was not current has null in both fields.
  if (oldDraw != nullptr && oldDraw != ds && oldDraw != rs) oldDraw->bound = 0;
  if (oldRead != nullptr && oldRead != ds && oldRead != rs) oldRead->bound = 0;
  if (c == previous) return EGL_TRUE;
  logMessage(3, "Replacing old current context with new context");
  // This can't clear the flags just set on ds and rs: a surface still bound to previous was
  // refused by the bound checks above.
  if (previous != nullptr) releaseContext(previous);
  eglIntSetCurrentContext(c);
  return EGL_TRUE;
}

EGLContext eglGetCurrentContext() {
  logMessage(3, "Returning current context");
  return eglIntGetCurrentContext();
}

// The display comes from the current context's record and is turned back into the handle form the
// application uses; with no current context there is no display to report.
EGLDisplay eglGetCurrentDisplay() {
  logMessage(3, "Returning current display");
  EglContextRecord* c = eglIntGetCurrentContext();
  if (c == nullptr || c->display == nullptr) return EGL_NO_DISPLAY;
  return reinterpret_cast<EGLDisplay>(static_cast<uintptr_t>(c->display->handle));
}

EGLSurface eglGetCurrentSurface(EGLint readdraw) {
  logMessage(3, "eglgetcurrentsurface");
  eglIntSetError(EGL_SUCCESS);
  EglContextRecord* c = eglIntGetCurrentContext();
  if (c == nullptr) return EGL_NO_SURFACE;
  if (readdraw == EGL_DRAW) return c->drawSurface;
  if (readdraw == EGL_READ) return c->readSurface;
  return EGL_NO_SURFACE;
}

// Answers the config id from the record, because it is the layer's numbering that the application
// knows. Other attributes go to the vendor, and a layer-only context is passed there as
// EGL_NO_CONTEXT.
EGLBoolean eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint* value) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglQueryContext");
  if (d == nullptr) return EGL_FALSE;
  EglContextRecord* c = asContext(ctx);
  if (c == nullptr) {
    eglIntSetError(EGL_BAD_CONTEXT);
    return EGL_FALSE;
  }
  if (attribute == EGL_CONFIG_ID) {
    *value = static_cast<EGLint>(c->configId);
    return EGL_TRUE;
  }
  EGLBoolean r = gVendorEglTable.queryContext(
      d->vendorDisplay, hasVendorContext(c) ? c->vendorContext : EGL_NO_CONTEXT, attribute, value);
  eglIntCopyVendorError();
  return r;
}

}  // namespace EglLayer
