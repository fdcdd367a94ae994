// Inside the fake vendor OpenVG driver: its per-context error store and the scripted errors.
#pragma once

#include <VG/openvg.h>

extern "C" {
// The graphics stack's error hook, which the vendor's driver calls by name.
VGErrorCode vg_misc_seterror(void* context, VGErrorCode code);
}

// When a failure of `entry` is scripted (vendorfake::failNext), reports that error for the
// fake's one context through vg_misc_seterror.
void fakeVgScriptedError(const char* entry);
// As fakeVgScriptedError, answering whether a failure was due (the entry then does nothing).
bool fakeVgScriptedFailure(const char* entry);
// Reports `code` (nothing for VG_NO_ERROR) for the fake's one context.
void fakeVgReport(int32_t code);
