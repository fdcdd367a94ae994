// The KHR extension entries: surface locking (layer-rendered surfaces lock in the layer, vendor
// ones at the vendor), and the image and fence-sync calls, which go to the vendor's extension
// table. An extension slot the vendor does not fill answers 0 and leaves the error alone. Also
// the trap for an EGL entry that was never bound. No lock: the lock flag of a surface belongs to
// the thread that renders it.
#include "egl/EglSurface.h"
#include "util/Log.h"

namespace {

// Checks the application's handles, swaps in the vendor's display, surface or context, makes the
// vendor call and copies the vendor's error into the layer, so that a later eglGetError reports
// it. Locking and unlocking share the locked flag of the surface descriptor and branch on whether
// a separate vendor surface stands behind it. Image and sync handles are not wrapped: what the
// vendor creates goes to the application and comes back to the vendor as it is.
EglSurfaceDesc* asSurface(EGLSurface s) { return static_cast<EglSurfaceDesc*>(s); }

// A surface has a vendor counterpart only if the field is set and does not point back at the
// descriptor itself. Both null and a self-pointer therefore mean the layer handles the lock, and
// neither value may be passed to the vendor as a surface.
bool vendorBacked(const EglSurfaceDesc* s) {
  return s->vendorSurface != nullptr && s->vendorSurface != s;
}

// The extension slot, or null after logging that it is missing.
template <typename F>
F slot(F f, const char* name) {
  // The pointer is returned even when null, so each caller must test it again and answer with its
  // own failure value. The message is repeated on every such call.
  if (f == nullptr) logMessage(0, "Can't Call %s: no vendor function!", name);
  return f;
}

}  // namespace

// Takes handles that are already the vendor's, so it neither checks a display nor touches a
// descriptor's locked flag. The vendor's own result is dropped and the answer is always EGL_TRUE.
EGLBoolean verevUnlockSurfaceWrap(EGLDisplay vendorDisplay, EGLSurface vendorSurface) {
  gVendorEglEntries.unlockSurface(vendorDisplay, vendorSurface);
  return EGL_TRUE;
}

// Logs before aborting, so the reason is written out even if the abort ends the process at once.
extern "C" void eglUninitializedEntryTrap(void) {
  logMessage(0, "Invoking uninitialized egl function in EGL");
  _kdAbortWithMessage("Invoking uninitialized egl function in EGL");
}

namespace EglLayer {

EGLBoolean eglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface, const EGLint* attribList) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglLockSurfaceKHR");
  if (d == nullptr) return EGL_FALSE;
  logMessage(3, "Lock EGL surface KHR 0x%x", eglLog32(surface));
  EglSurfaceDesc* s = asSurface(surface);
  // Only null is turned away here. Any other handle is dereferenced next, so it must point to a
  // live descriptor.
  if (s == nullptr) {
    logMessage(0, "eglLockSurfaceKHR : BAD EGL Surface");
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  // The lock is a flag, not a count: a second lock fails with EGL_BAD_ACCESS before reaching the
  // vendor or the surface manager, and one unlock releases the first.
  if (s->locked) {
    logMessage(0, "Surface already locked");
    eglIntSetError(EGL_BAD_ACCESS);
    return EGL_FALSE;
  }
  if (vendorBacked(s)) {
    logMessage(3, "Calling vendor eglLockSurfaceKHR");
    EGLBoolean r = gVendorEglTable.lockSurface(d->vendorDisplay, s->vendorSurface, attribList);
    // The copy must come before the peek below, which would otherwise log an older error.
    eglIntCopyVendorError();
    if (r == EGL_TRUE)
      s->locked = 1;
    else
      logMessage(0, "eglLockSurfaceKHR: egl lock failed 0x%x", eglIntPeekError());
    return r;
  }
  // Rendering has to start before the flag is set. If it fails, the surface stays unlocked and the
  // lock can be tried again. A surface without a manager handle skips this step.
  if (s->surfaceManagerHandle != nullptr) {
    int e = eglIntStartSurfaceManagerRender(s);
    if (e != 0) {
      logMessage(0, "eglwarn: eglLockSurfaceKHR start render failed (err=%d, h=0x%x)", e,
                 eglLog32(s->surfaceManagerHandle));
      eglIntSetError(EGL_BAD_ATTRIBUTE);
      return EGL_FALSE;
    }
  }
  s->locked = 1;
  // No vendor call was made on this path, so the layer records success itself, replacing any
  // earlier error.
  eglIntSetError(EGL_SUCCESS);
  return EGL_TRUE;
}

EGLBoolean eglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglUnlockSurfaceKHR");
  if (d == nullptr) return EGL_FALSE;
  logMessage(3, "Unlocking EGL surface KHR");
  EglSurfaceDesc* s = asSurface(surface);
  if (s == nullptr) {
    eglIntSetError(EGL_BAD_SURFACE);
    return EGL_FALSE;
  }
  if (!s->locked) {
    logMessage(3, "Surface not locked : cannot unlock");
    eglIntSetError(EGL_BAD_ACCESS);
    return EGL_FALSE;
  }
  // The flag is cleared before anything else can fail. Whether the vendor refuses or a guard check
  // reports damage, the surface is left unlocked, and a second unlock gets EGL_BAD_ACCESS. The
  // success set next is provisional: the vendor's error or a failed check replaces it.
  s->locked = 0;
  eglIntSetError(EGL_SUCCESS);
  if (vendorBacked(s)) {
    logMessage(3, "Calling vendor eglUnlockSurfaceKHR");
    EGLBoolean r = gVendorEglTable.unlockSurface(d->vendorDisplay, s->vendorSurface);
    eglIntCopyVendorError();
    return r;
  }
  // Guard checks apply only to layer-rendered surfaces that carry cookies; the vendor path has
  // already returned.
  if (!s->guardCookies) return EGL_TRUE;
  logMessage(3, "checking for buffer stomps");
  const BitMap& back = s->backBuffer;
  // Only buffers the surface owns are checked. The size passed is stride times height, so a stride
  // of 2560 and a height of 480 give 1228800. The back buffer goes first, and if it is damaged the
  // front buffer is not examined.
  if (s->ownsBackBuffer &&
      !eglIntCheckBufferCookies(back.data, back.stride * back.high, back.stride, 1)) {
    logMessage(0, "eglUnlockSurfaceKHR: backbuffer stomped!");
    eglIntSetError(EGL_BAD_ACCESS);
    return EGL_FALSE;
  }
  const BitMap& front = s->frontBuffer;
  if (s->ownsFrontBuffer &&
      !eglIntCheckBufferCookies(front.data, front.stride * front.high, front.stride, 1)) {
    logMessage(0, "eglUnlockSurfaceKHR: frontbuffer stomped!");
    eglIntSetError(EGL_BAD_ACCESS);
    return EGL_FALSE;
  }
  return EGL_TRUE;
}

}  // namespace EglLayer

extern "C" {

EGLAPI EGLBoolean EGLAPIENTRY eglLockSurfaceKHR(EGLDisplay dpy, EGLSurface surface,
                                                const EGLint* attribList) {
  return EglLayer::eglLockSurfaceKHR(dpy, surface, attribList);
}

EGLAPI EGLBoolean EGLAPIENTRY eglUnlockSurfaceKHR(EGLDisplay dpy, EGLSurface surface) {
  return EglLayer::eglUnlockSurfaceKHR(dpy, surface);
}

EGLAPI EGLImageKHR EGLAPIENTRY eglCreateImageKHR(EGLDisplay dpy, EGLContext ctx, EGLenum target,
                                                 EGLClientBuffer buffer, const EGLint* attribList) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglCreateImageKHR");
  if (d == nullptr) return EGL_NO_IMAGE_KHR;
  auto* c = static_cast<EglContextRecord*>(ctx);
  // EGL_NO_CONTEXT is refused whatever the target, because the call below needs a descriptor to
  // take the vendor context from.
  if (c == nullptr) {
    logMessage(0, "eglCreateImageKHR: bad context ctx=EGL_NO_CONTEXT");
    eglIntSetError(EGL_BAD_CONTEXT);
    return EGL_NO_IMAGE_KHR;
  }
  // As with surfaces, null or a self-pointer means there is no separate vendor context to hand
  // over.
  if (c->vendorContext == nullptr || c->vendorContext == c) {
    logMessage(0, "eglCreateImageKHR: bad context ctx=0x%08x vctx=0x%08x", eglLog32(c),
               eglLog32(c->vendorContext));
    return EGL_NO_IMAGE_KHR;
  }
  auto f = slot(gVendorEglExtTable.createImage, "eglCreateImageKHR");
  if (f == nullptr) return EGL_NO_IMAGE_KHR;
  logMessage(3, "Calling vendor eglCreateImageKHR");
  // Only the display and context are translated; target, buffer and attributes reach the vendor
  // exactly as the application gave them.
  EGLImageKHR image = f(d->vendorDisplay, c->vendorContext, target, buffer, attribList);
  eglIntCopyVendorError();
  if (image == EGL_NO_IMAGE_KHR)
    logMessage(3, "eglCreateImageKHR: error: context ctx=0x%08x vctx=0x%08x error=0x%08x",
               eglLog32(c), eglLog32(c->vendorContext), static_cast<unsigned>(eglIntPeekError()));
  else
    logMessage(3,
               "eglCreateImageKHR: ctx=0x%08x vctx=0x%08x buffer=0x%08x vImage=0x%08x error=0x%08x",
               eglLog32(c), eglLog32(c->vendorContext), eglLog32(buffer), eglLog32(image),
               static_cast<unsigned>(eglIntPeekError()));
  return image;
}

EGLAPI EGLBoolean EGLAPIENTRY eglDestroyImageKHR(EGLDisplay dpy, EGLImageKHR image) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglDestroyImageKHR");
  if (d == nullptr) return EGL_FALSE;
  auto f = slot(gVendorEglExtTable.destroyImage, "eglDestroyImageKHR");
  if (f == nullptr) return EGL_FALSE;
  logMessage(3, "Calling vendor eglDestroyImageKHR");
  // The image goes back to the vendor untouched, without a check here, so judging a bad handle is
  // left to the vendor.
  EGLBoolean r = f(d->vendorDisplay, image);
  eglIntCopyVendorError();
  if (!r)
    logMessage(3, "eglDestroyImageKHR: error=0x%08x", static_cast<unsigned>(eglIntPeekError()));
  return r;
}

EGLAPI EGLSyncKHR EGLAPIENTRY eglCreateSyncKHR(EGLDisplay dpy, EGLenum type,
                                               const EGLint* attribList) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglCreateSyncKHR");
  if (d == nullptr) return EGL_NO_SYNC_KHR;
  auto f = slot(gVendorEglExtTable.createSync, "eglCreateSyncKHR");
  if (f == nullptr) return EGL_NO_SYNC_KHR;
  logMessage(3, "Calling vendor eglCreateSyncKHR");
  EGLSyncKHR sync = f(d->vendorDisplay, type, attribList);
  // The error is copied on success as well, so the layer's error reflects this call and not an
  // earlier one.
  eglIntCopyVendorError();
  if (sync == EGL_NO_SYNC_KHR)
    logMessage(3, "eglCreateSyncKHR: error=0x%08x", static_cast<unsigned>(eglIntPeekError()));
  else
    logMessage(3, "eglCreateSyncKHR: vSync=0x%08x", eglLog32(sync));
  return sync;
}

EGLAPI EGLBoolean EGLAPIENTRY eglDestroySyncKHR(EGLDisplay dpy, EGLSyncKHR sync) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglDestroySyncKHR");
  if (d == nullptr) return EGL_FALSE;
  auto f = slot(gVendorEglExtTable.destroySync, "eglDestroySyncKHR");
  if (f == nullptr) return EGL_FALSE;
  logMessage(3, "Calling vendor eglDestroySyncKHR");
  EGLBoolean r = f(d->vendorDisplay, sync);
  eglIntCopyVendorError();
  if (!r)
    logMessage(3, "eglDestroySyncKHR: error=0x%08x", static_cast<unsigned>(eglIntPeekError()));
  else
    logMessage(3, "eglDestroySyncKHR: success: rc=0x%08x", static_cast<unsigned>(r));
  return r;
}

EGLAPI EGLint EGLAPIENTRY eglClientWaitSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint flags,
                                               EGLTimeKHR timeout) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglClientWaitSyncKHR");
  if (d == nullptr) return 0;
  auto f = slot(gVendorEglExtTable.clientWaitSync, "eglClientWaitSyncKHR");
  if (f == nullptr) return 0;
  logMessage(3, "Calling vendor eglClientWaitSyncKHR");
  // The vendor may block here for up to the timeout.
  EGLint r = f(d->vendorDisplay, sync, flags, timeout);
  eglIntCopyVendorError();
  // Zero is the only result logged as an error. An expired wait is not zero:
  // EGL_TIMEOUT_EXPIRED_KHR is 0x30F5, so it is logged as a success with rc=0x000030f5, and the
  // caller must tell it from a satisfied wait.
  if (r == EGL_FALSE)
    logMessage(3, "eglClientWaitSyncKHR: error=0x%08x", static_cast<unsigned>(eglIntPeekError()));
  else
    logMessage(3, "eglClientWaitSyncKHR: success: rc=0x%08x", static_cast<unsigned>(r));
  return r;
}

EGLAPI EGLBoolean EGLAPIENTRY eglSignalSyncKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLenum mode) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglSignalSyncKHR");
  if (d == nullptr) return EGL_FALSE;
  auto f = slot(gVendorEglExtTable.signalSync, "eglSignalSyncKHR");
  if (f == nullptr) return EGL_FALSE;
  logMessage(3, "Calling vendor eglSignalSyncKHR");
  EGLBoolean r = f(d->vendorDisplay, sync, mode);
  // The result is not logged here; a failure shows only in the return value and the copied error.
  eglIntCopyVendorError();
  return r;
}

EGLAPI EGLBoolean EGLAPIENTRY eglGetSyncAttribKHR(EGLDisplay dpy, EGLSyncKHR sync, EGLint attribute,
                                                  EGLint* value) {
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglGetSyncAttribKHR");
  if (d == nullptr) return EGL_FALSE;
  auto f = slot(gVendorEglExtTable.getSyncAttrib, "eglGetSyncAttribKHR");
  if (f == nullptr) return EGL_FALSE;
  logMessage(3, "Calling vendor eglGetSyncAttribKHR");
  // The vendor writes into a local, so the caller's variable changes only on success and a null
  // value pointer is accepted: the query still runs and is logged, but nothing is stored.
  EGLint local = 0;
  EGLBoolean r = f(d->vendorDisplay, sync, attribute, &local);
  eglIntCopyVendorError();
  if (!r) {
    logMessage(3, "eglGetSyncAttribKHR: error=0x%08x", static_cast<unsigned>(eglIntPeekError()));
  } else {
    logMessage(3, "eglGetSyncAttribKHR: success: rc=0x%08x attrib_val=0x%08x",
               static_cast<unsigned>(r), static_cast<unsigned>(local));
    if (value != nullptr) *value = local;
  }
  return r;
}

}  // extern "C"
