// Filling of the OpenGL ES dispatch tables from the vendor's two drivers, the pipeline mirror,
// and the two EGLImage entries, which are served only by the OpenGL ES 2.0 driver.
#define GL_GLEXT_PROTOTYPES 1
#include "egl/GlDispatch.h"

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "platform/VendorLibraries.h"
#include "util/Log.h"

// Fills the dispatch tables and keeps the thread's pipeline id, which selects the table a call
// goes through. initGlDispatchTables starts from each slot's no-op and replaces it only where a
// driver supplies the function. The two EGLImage functions bypass the tables: they hold their own
// pointers and test the pipeline themselves.
__thread uint32_t tGlPipeline __attribute__((tls_model("initial-exec"))) = 0;

namespace {

// These two have no no-op to fall back on, so null means the driver lacks the function and is
// tested at each call.
PFNGLEGLIMAGETARGETTEXTURE2DOESPROC gImageTargetTexture = nullptr;
PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC gImageTargetRenderbuffer = nullptr;

}  // namespace

// glDispatchEntry indexes with this value unchecked, so it must stay in range: 2 is kept, 3
// becomes 0.
void glDispatchSetPipeline(uint32_t id) { tGlPipeline = id <= 2 ? id : 0; }

uint32_t eglIntGetCurrentApiSlot() { return tGlPipeline; }

void initGlDispatchTables() {
  for (int slot = 0; slot < kGlSlotCount; ++slot) {
    const GlSlotInfo& s = kGlSlots[slot];
    gGlDispatchTables[0][slot] = s.noop;
    GlEntry one = s.noop;
    GlEntry two = s.noop;
    // A served value of 2 skips this lookup, so table 1 keeps the no-op; a value of 3 is looked up
    // in both drivers.
    if (s.name != nullptr && (s.served & 1)) {
      void* p = platform::vendorEntry(platform::VendorLibrary::kGles1, s.name);
      if (p != nullptr) one = reinterpret_cast<GlEntry>(p);
    }
    if (s.name != nullptr && (s.served & 2)) {
      void* p = platform::vendorEntry(platform::VendorLibrary::kGles2, s.name);
      if (p != nullptr) two = reinterpret_cast<GlEntry>(p);
    }
    gGlDispatchTables[1][slot] = one;
    gGlDispatchTables[2][slot] = two;
  }
  gImageTargetTexture = reinterpret_cast<PFNGLEGLIMAGETARGETTEXTURE2DOESPROC>(
      platform::vendorEntry(platform::VendorLibrary::kGles2, "glEGLImageTargetTexture2DOES"));
  gImageTargetRenderbuffer = reinterpret_cast<PFNGLEGLIMAGETARGETRENDERBUFFERSTORAGEOESPROC>(
      platform::vendorEntry(platform::VendorLibrary::kGles2,
                            "glEGLImageTargetRenderbufferStorageOES"));
}

extern "C" {

GL_APICALL void GL_APIENTRY glEGLImageTargetTexture2DOES(GLenum target, GLeglImageOES image) {
  // With an OpenGL ES 1.x context current the call is only logged, even when the pointer was
  // loaded.
  if (tGlPipeline == 2 && gImageTargetTexture != nullptr) {
    gImageTargetTexture(target, image);
    return;
  }
  logMessage(0, "glEGLImageTargetTexture2DOES: no vendor function");
}

GL_APICALL void GL_APIENTRY glEGLImageTargetRenderbufferStorageOES(GLenum target,
                                                                   GLeglImageOES image) {
  if (tGlPipeline == 2 && gImageTargetRenderbuffer != nullptr) {
    gImageTargetRenderbuffer(target, image);
    return;
  }
  logMessage(0, "glEGLImageTargetRenderbufferStorageOES: no vendor function");
}

}  // extern "C"
