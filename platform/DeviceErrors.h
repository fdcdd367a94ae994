// The device's own error numbers, for the layers that pass errors on as numbers (the kd system
// layer maps them to its codes). The host's errno values differ from the device's, so every
// host error is translated here, by its condition, before it leaves the platform layer; a host
// errno never reaches a table keyed by device numbers.
//
// A host condition the device has no number for becomes kDevErrHostOnlyBase + the host errno:
// outside the device's numbering, so it reads as an unknown error, and the host's number can
// still be read from it.
#pragma once

namespace platform {

constexpr int kDevErrRange = 2;            // result out of range
constexpr int kDevErrIllegalSequence = 4;  // illegal byte sequence
constexpr int kDevErrAccess = 11;          // permission denied
constexpr int kDevErrAddressInUse = 12;
constexpr int kDevErrAddressNotAvailable = 13;
constexpr int kDevErrAfNotSupported = 14;  // address family not supported
constexpr int kDevErrTryAgain = 15;        // would block, or interrupted
constexpr int kDevErrAlready = 16;         // connection already in progress
constexpr int kDevErrBadDescriptor = 17;
constexpr int kDevErrBusy = 18;
constexpr int kDevErrConnectionRefused = 22;
constexpr int kDevErrConnectionReset = 23;
constexpr int kDevErrDeadlock = 24;
constexpr int kDevErrDestinationRequired = 25;
constexpr int kDevErrExists = 27;
constexpr int kDevErrFileTooLarge = 29;
constexpr int kDevErrHostUnreachable = 30;
constexpr int kDevErrInvalidArgument = 34;
constexpr int kDevErrIo = 35;
constexpr int kDevErrIsConnected = 36;
constexpr int kDevErrIsDirectory = 37;
constexpr int kDevErrTooManyFiles = 39;
constexpr int kDevErrNameTooLong = 43;
constexpr int kDevErrNoAddress = 49;  // name resolves to no address (resolver only)
constexpr int kDevErrOutOfMemory = 55;
constexpr int kDevErrNotEnoughSpace = 58;  // no host errno has this condition
constexpr int kDevErrNoSpace = 61;         // no space left on device
constexpr int kDevErrNotImplemented = 62;  // function not supported
constexpr int kDevErrNameServer = 69;      // unrecoverable name-server error (resolver only)
constexpr int kDevErrNotSupported = 70;    // operation not supported
constexpr int kDevErrNotPermitted = 71;
constexpr int kDevErrTimerExpired = 80;
constexpr int kDevErrTimedOut = 81;

constexpr int kDevErrHostOnlyBase = 1000;

// The device number of a host errno; 0 stays 0.
int deviceError(int hostErrno);

}  // namespace platform
