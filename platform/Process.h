// Process-level services of the device: the platform's abort, and thread creation parameters.
#pragma once

#include <cstddef>

namespace platform {

// The platform's abort: removes the names of the semaphores this process opened (a fatal exit
// must not leave them behind), raises signal 1, then exits with status 1. Never returns.
[[noreturn]] void processAbort();

// The stack a thread really gets on this host when the device code asks for `deviceBytes`.
// The device's sizes are fitted to 32-bit code; 64-bit hosts and sanitizer builds need more room.
size_t hostStackSize(size_t deviceBytes);

}  // namespace platform
