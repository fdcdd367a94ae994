// The vendor's OpenVG driver as the layer reaches it: the generated entry table and the
// driver's own per-context error store, to which vg_misc_seterror forwards. Both are loaded by
// eglInitZel before other threads call in, and read without a lock afterwards.
#pragma once

#include <VG/openvg.h>

#include "egl/generated/VgVendorTable.h"

// The driver's store: keeps `code` for `context` only while no error is pending there; answers
// the error now pending. Null until loaded.
using VgErrorStoreFn = VGErrorCode (*)(void* context, VGErrorCode code);
extern VgErrorStoreFn gVendorVgErrorStore;

void initVgVendorTable();
