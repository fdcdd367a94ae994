// Thread primitives of the device's C library as the native layer needs them.
//
// The device's default mutex is recursive; the host's is not. initDefaultMutex gives the host
// the device's kind so that code behaves the same on both.
#pragma once

#include <pthread.h>

namespace platform {

// Returns the platform call's error code (0 on success).
int initDefaultMutex(pthread_mutex_t* mutex);

}  // namespace platform
