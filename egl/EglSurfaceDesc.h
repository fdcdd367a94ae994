// The EGL layer's surface record. Its definition sits in the driver port (one floor down), which
// reads the record the layer stores on a native window; the layer includes it from here.
#pragma once

#include "port/EglSurfaceDesc.h"
