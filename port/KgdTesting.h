// Test support of the command shim: forgets the device descriptor, so that the next
// do_ioctl_kgd_driver_enter opens the device again. Call it while no other thread uses the shim.
#pragma once

namespace port {
void resetKgdForTesting();
}  // namespace port
