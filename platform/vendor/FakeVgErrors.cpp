// The fake vendor OpenVG driver's context and error store. One context; its pending error is
// kept only while none is pending (as OpenVG keeps the first error until vgGetError reads it).
// The store is reached by the graphics stack's vg_misc_seterror under the driver's name
// vgDriverSetContextError. The pending error is an atomic word: any thread may report.
#include <atomic>

#include "platform/vendor/FakeVg.h"
#include "platform/vendor/VendorRecorder.h"

namespace {

int gContext;
std::atomic<int32_t> gPending{VG_NO_ERROR};

}  // namespace

void fakeVgScriptedError(const char* entry) { fakeVgScriptedFailure(entry); }

bool fakeVgScriptedFailure(const char* entry) {
  int32_t error;
  if (!vendorfake::takeFailure(entry, &error)) return false;
  vg_misc_seterror(&gContext, static_cast<VGErrorCode>(error));
  return true;
}

void fakeVgReport(int32_t code) {
  if (code != VG_NO_ERROR) vg_misc_seterror(&gContext, static_cast<VGErrorCode>(code));
}

extern "C" {

VGErrorCode vgDriverSetContextError(void* context, VGErrorCode code) {
  vendorfake::record("vg", "vgDriverSetContextError",
                     vendorfake::Args().add(context).add(static_cast<int32_t>(code)).text());
  int32_t none = VG_NO_ERROR;
  if (context == &gContext && code != VG_NO_ERROR) gPending.compare_exchange_strong(none, code);
  return static_cast<VGErrorCode>(gPending.load());
}

VG_API_CALL VGErrorCode VG_API_ENTRY vgGetError(void) {
  vendorfake::record("vg", "vgGetError", "");
  return static_cast<VGErrorCode>(gPending.exchange(VG_NO_ERROR));
}

}  // extern "C"
