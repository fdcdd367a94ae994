// The process-wide last error and the mapping of device error numbers to KD codes.
//
// The last error is one relaxed atomic word: any thread may write it, the last writer wins,
// as on the device where it is shared by every thread.
#include <atomic>

#include "kd/KdInternal.h"
#include "kd/KdTesting.h"
#include "util/Log.h"

namespace {

std::atomic<KDint> gLastError{0};

struct OsError {
  KDint device;
  const char* text;
  KDint kd;
};

// Keyed by the device's numbers; the texts are the ones this layer logs for them.
constexpr OsError kOsErrors[] = {
    {2, "Result out of range", 35},
    {4, "Illegal byte sequence", 19},
    {11, "Permission denied", 1},
    {12, "Address in use", 2},
    {13, "Address not available on the local platform", 3},
    {14, "Address family not supported", 4},
    {15, "Resource unavailable, try again", 5},
    {16, "A connection attempt is already in progress for this socket.", 6},
    {17, "File not opened in the appropriate mode for the operation", 7},
    {18, "Device or resource busy", 8},
    {22, "Connection refused", 9},
    {23, "ECONNRESET", 10},
    {24, "Resource deadlock would occur", 11},
    {25, "Destination address required", 12},
    {27, "File exists", 13},
    {29, "File too large", 14},
    {30, "Host is unreachable", 15},
    {34, "Invalid argument", 17},
    {35, "I/O error", 18},
    {36, "Socket is connected", 20},
    {37, "Is a directory", 21},
    {39, "Too many open files", 22},
    {43, "Filename too long", 23},
    {49, "The specified name is valid but does not have an address", 29},
    {55, "No such file or directory", 25},
    {58, "Not enough space", 26},
    {61, "No space left on device", 27},
    {62, "Function not supported", 28},
    {69, "A non-recoverable error has occurred on the name server", 31},
    {70, "Operation not supported", 32},
    {71, "Operation not permitted", 33},
    {80, "Timer timeout", 36},
    {81, "Timeout", 36},
};

}  // namespace

extern "C" {

KDint kdGetError(void) { return gLastError.load(std::memory_order_relaxed); }

void kdSetError(KDint error) { gLastError.store(error, std::memory_order_relaxed); }

void _kdSetOsError(KDint deviceError) {
  if (deviceError == 0) return;
  for (const OsError& e : kOsErrors) {
    if (e.device == deviceError) {
      logMessage(0, "%s", e.text);
      kdSetError(e.kd);
      return;
    }
  }
  logMessage(0, "Generic error message %d", deviceError);
  kdSetError(KD_EINVAL);
}

}  // extern "C"

namespace kd {

void resetForTesting() {
  resetAllocators();
  resetGraphicsDevice();
  resetProfileCounter();
  _kdLogLevel.store(0, std::memory_order_relaxed);
  kdSetError(0);
}

}  // namespace kd
