// Named FIFOs of the device, as a bridge uses one for its wake-up pipe.
//
// The device name "/sys/fifo/bridge_<id>_<pid>" lives at $DEVICE_ROOT/sys/fifo/... on a host.
// The bridge creates the FIFO, opens both ends non-blocking and removes the name at once, so the
// pipe is private to the process. Failures return -1 with the device's error in
// platform::lastError() (an existing name reads as kErrAlreadyExists).
#pragma once

namespace platform {

// Creates the FIFO at `devicePath` with `mode`; 0 or -1.
int fifoCreate(const char* devicePath, unsigned mode);
// Opens the read end / the write end, both non-blocking. The descriptor or -1.
int fifoOpenRead(const char* devicePath);
int fifoOpenWrite(const char* devicePath);
// Removes the name; 0 or -1.
int fifoRemove(const char* devicePath);

}  // namespace platform
