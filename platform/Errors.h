// The device's error numbers, as the host knows them.
//
// The device has one try-again code for an interrupted or would-block call and its own
// already-exists code. On a host both are the host's values; code compares against these names
// and never against numbers.
#pragma once

#include <cerrno>

namespace platform {

constexpr int kErrTryAgain = EAGAIN;
constexpr int kErrAlreadyExists = EEXIST;

// The calling thread's last error, in the device's terms: an interrupted call reads as try-again.
inline int lastError() {
  int e = errno;
  return e == EINTR ? kErrTryAgain : e;
}

}  // namespace platform
