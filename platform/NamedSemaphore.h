// Named semaphores of the device, shared between processes.
//
// The device names a semaphore like a path ("/sys/sem/Fifo.b.4242.O2I"). On a host it is the
// POSIX named semaphore whose name is the device name with every '/' after the first replaced
// by '.' ("/sys.sem.Fifo.b.4242.O2I"), created with O_CREAT, mode 0600 (the device's mode 0
// would lock the other process out on a host) and initial value 1. Every other implementation
// of the virtual machine's side follows the same mapping.
//
// Failures return null or -1 and leave the device's error in platform::lastError().
#pragma once

#include <cstddef>

namespace platform {

struct NamedSemaphore;

// The host name of a device semaphore name, into `out` (terminated). False when it does not fit.
bool hostSemaphoreName(const char* deviceName, char* out, size_t size);

// Opens the semaphore, creating it with `initialValue` when it does not exist yet.
NamedSemaphore* semaphoreOpen(const char* deviceName, unsigned initialValue);
// One attempt to take the semaphore without blocking: 0 when taken; -1 otherwise, with
// kErrTryAgain when another holder has it.
int semaphoreTryWait(NamedSemaphore* semaphore);
int semaphorePost(NamedSemaphore* semaphore);
// Closes this process's handle; the semaphore lives on until it is unlinked.
int semaphoreClose(NamedSemaphore* semaphore);
// Removes the name; processes that still have it open keep using it.
int semaphoreUnlink(const char* deviceName);

// Removes the name of every semaphore this process opened and has not unlinked: the platform's
// abort calls it, so that a fatal exit leaves no semaphore behind. Takes no lock.
void semaphoreUnlinkOpened();

}  // namespace platform
