// Thread primitives of the device's C library as the native layer needs them.
//
// The device's default mutex is recursive; the host's is not. initDefaultMutex gives the host
// the device's kind so that code behaves the same on both.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace platform {

// Returns the platform call's error code (0 on success).
int initDefaultMutex(pthread_mutex_t* mutex);

// The device's mutex kinds are numbered differently from the host's: its kind 2 is recursive
// (on glibc, type 2 is the error-checking mutex). hostMutexKind gives the host's type for a
// device kind, -1 for a kind this stand-in does not know.
constexpr int kDeviceMutexRecursive = 2;
int hostMutexKind(int deviceKind);

// The kernel's id of the calling thread (what the device's kernel calls see).
int32_t kernelThreadId();

}  // namespace platform
