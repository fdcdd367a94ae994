// Test support for the EGL layer: puts its process-wide state back to what a fresh process has
// (not initialised, no display, vendor tables empty, dispatch tables and the OpenVG table back to
// their no-ops, trace switches off) and closes the vendor libraries, so that start-up tests can
// run one after another in one process. Not for production code. Requires: no other thread is
// inside the layer, and the calling thread's pipeline is reset too.
#pragma once

void eglResetForTesting();
