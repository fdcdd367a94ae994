// The kernel graphics driver device "/dev/graphics/driver" as the graphics stack reaches it:
// opened by path, its memory mapped and released through the device's mapping call, and
// numbered device-control commands.
//
// On a host this is an in-process fake, never the host's /dev: its memory is a memfd made at the
// first open, which grows to cover every mapping (offsets count from its start). Each open hands
// out a new host descriptor of that memfd; descriptors are never closed by the device. The fake
// records every open, map, release and device-control call in order, and tests script failures
// (answered with a device error number, without touching the memory). Device-control commands
// are answered by a handler that a test installs; without one every command fails with
// deviceError(ENOTTY), as a file that is no device answers.
//
// The device node is the host file $DEVICE_ROOT/dev/graphics/driver, which the test or the demo
// creates: an open without kDevOpenCreate fails with deviceError(ENOENT) while it is missing.
//
// Flags and protections are the device's values, not the host's. The mapping call returns
// kDevMapFailed (not null) on failure, as the device's does.
//
// Locking: one mutex inside the fake guards its state; every function may be called from any
// thread. The control handler runs without that mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr char kGraphicsDevicePath[] = "/dev/graphics/driver";

// Open flags of the device.
constexpr int kDevOpenRead = 1;
constexpr int kDevOpenWrite = 2;
constexpr int kDevOpenReadWrite = 3;
constexpr int kDevOpenCreate = 0x200;

// Protections and flags of the mapping call.
constexpr int kDevProtRead = 1;
constexpr int kDevProtWrite = 2;
constexpr int kDevMapShared = 2;
constexpr int kDevMapRelease = 0x1002;  // releases the range instead of mapping it

inline void* const kDevMapFailed = reinterpret_cast<void*>(~uintptr_t{0});

// A descriptor >= 0, or -1 with *error set to a device error number (a path other than the
// device's, or a missing node opened without kDevOpenCreate, answers deviceError(ENOENT)).
// Every descriptor handed out is close-on-exec.
int graphicsDeviceOpen(const char* devicePath, int deviceFlags, int mode, int* error);

// kDevMapShared: maps `length` bytes of device memory at `offset`, at an address of the host's
// choice when `address` is null (a non-null address is refused), and returns it.
// kDevMapRelease: releases the range [address, address + length), which must be exactly a
// mapping this device made and has not released; returns address.
// Any other flags, a zero length or a descriptor the device did not hand out are refused.
// Failure: kDevMapFailed with *error set to a device error number.
void* graphicsDeviceMap(void* address, size_t length, int protection, int flags, int descriptor,
                        int64_t offset, int* error);

// Device control: input and output may be the same block. Returns 0 or a device error number.
int graphicsDeviceControl(int descriptor, int command, void* input, size_t inputSize, void* output,
                          size_t* outputSize);

// ---- For tests ------------------------------------------------------------------------------

struct GraphicsDeviceCall {
  enum Kind { kOpen, kMap, kRelease, kControl };
  Kind kind;
  std::string path;  // open
  int flags;         // open and mapping flags
  int mode;          // open mode; mapping protection
  int descriptor;    // the descriptor handed out (open) or used
  void* address;     // mapped or released address
  size_t length;
  int64_t offset;
  int command;  // device control
  int result;   // 0 or the device error number answered
};

// The recorded calls since the last reset, in order.
std::vector<GraphicsDeviceCall> graphicsDeviceCalls();
// Off: device-control calls are answered but not recorded (long benchmark runs). Back on at reset.
void setGraphicsDeviceControlRecording(bool on);

// The next `count` calls of `kind` fail with `deviceError` (recorded as failed calls).
void graphicsDeviceFailNext(GraphicsDeviceCall::Kind kind, int count, int deviceError);

// Reads device memory (as the hardware would see it). False when the range is outside the
// memory made so far.
bool graphicsDeviceRead(int64_t offset, void* out, size_t length);

// Answers device-control calls: returns 0 or a device error number, may write the output.
using GraphicsDeviceControlHandler = int (*)(void* context, int command, void* input,
                                             size_t inputSize, void* output, size_t* outputSize);
void setGraphicsDeviceControlHandler(GraphicsDeviceControlHandler handler, void* context);

// Forgets recorded calls, scripted failures and the control handler. Open descriptors and live
// mappings stay valid (their owners keep them).
void resetGraphicsDevice();

}  // namespace platform
