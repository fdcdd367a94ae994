// Test support for the kd system layer: puts its process-wide state back to what a fresh
// process has, so that tests of first-use behaviour can run one after another in one process.
// Not for production code. Requires: no other thread is inside the layer.
#pragma once

namespace kd {

// Default allocators, last error 0, _kdLogLevel 0; the graphics device descriptor forgotten
// (it is not closed: the device fake keeps it valid) and the profile counter disabled (its block
// released).
void resetForTesting();

}  // namespace kd
