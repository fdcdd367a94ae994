/*
 * Plays the graphics device on the host. Descriptors are duplicates of one memory file, so
 * mappings made through different descriptors show the same bytes at the same offset, and
 * graphicsDeviceRead can look at them from outside. Open, map and control first take a scripted
 * failure if one is due, then check their arguments, do the work and record the outcome. The
 * shared state is guarded by one mutex, which is released while the control handler runs. An open
 * must come first, since map and control refuse a descriptor that is not in the set.
 */
#include "platform/GraphicsDevice.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/DeviceErrors.h"
#include "platform/DevicePath.h"

namespace platform {
namespace {

// How many of the next calls of one kind still fail, and with which number; a count of 0 lets them
// run normally.
struct Script {
  int count = 0;
  int error = 0;
};

struct Device {
  std::mutex mutex;
  int memory = -1;  // the memfd behind every descriptor
  // The size the memory file has been grown to. It never goes down: neither a release nor a reset
  // shrinks the file.
  uint64_t memoryBytes = 0;
  std::set<int> descriptors;
  std::map<uintptr_t, size_t> mappings;  // live mappings: address -> length
  std::vector<GraphicsDeviceCall> calls;
  // Indexed by the call kind, so the kind values must stay within 0 to 3.
  Script scripts[4];
  GraphicsDeviceControlHandler handler = nullptr;
  void* handlerContext = nullptr;
  bool recordControls = true;
};

Device& device() {
  static Device* d = new Device;  // never destroyed: descriptors outlive static destruction
  return *d;
}

// Requires: the device mutex is held.
bool scriptedFailure(Device& d, GraphicsDeviceCall::Kind kind, int* error) {
  Script& s = d.scripts[kind];
  if (s.count == 0) return false;
  --s.count;
  *error = s.error;
  return true;
}

GraphicsDeviceCall call(GraphicsDeviceCall::Kind kind) {
  GraphicsDeviceCall c{};
  c.kind = kind;
  // Zero is a valid descriptor number, so the zeroed record needs -1 to say "none".
  c.descriptor = -1;
  return c;
}

// The node $DEVICE_ROOT/dev/graphics/driver stands for the device's node: an open without the
// create flag finds it or fails as the device does when its node is missing; with the create
// flag a missing node is made as a plain file with the given mode, which is what such an open
// does on the device. The node's contents are never used.
int deviceNode(int deviceFlags, int mode) {
  struct stat st;
  if (deviceStat(kGraphicsDevicePath, &st) == 0) return 0;
  // Here errno is still the one deviceStat left. A failure other than a missing node is passed on
  // even with the create flag.
  if (errno != ENOENT || (deviceFlags & kDevOpenCreate) == 0) return deviceError(errno);
  int fd = deviceOpen(kGraphicsDevicePath, O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return deviceError(errno);
  ::close(fd);
  return 0;
}

}  // namespace

int graphicsDeviceOpen(const char* devicePath, int deviceFlags, int mode, int* error) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  GraphicsDeviceCall c = call(GraphicsDeviceCall::kOpen);
  c.path = devicePath != nullptr ? devicePath : "";
  c.flags = deviceFlags;
  c.mode = mode;
  int fd = -1;
  int e = 0;
  // A scripted failure skips the checks below. The descriptor stays -1, so the open fails even if
  // the scripted number is 0.
  if (scriptedFailure(d, GraphicsDeviceCall::kOpen, &e)) {
  } else if (devicePath == nullptr || std::strcmp(devicePath, kGraphicsDevicePath) != 0) {
    e = deviceError(ENOENT);
  } else if ((e = deviceNode(deviceFlags, mode)) != 0) {
  } else {
    // Made by the first open that gets this far and then kept, so later opens see the same
    // contents. After a failure it stays -1 and the next open tries again.
    if (d.memory < 0) {
      d.memory = memfd_create("graphics-device", MFD_CLOEXEC);
      if (d.memory < 0) e = deviceError(errno);
    }
    if (d.memory >= 0) {
      // Gives each open a number of its own on the same file; a plain dup would lose the
      // close-on-exec flag.
      fd = fcntl(d.memory, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) {
        e = deviceError(errno);
      } else {
        d.descriptors.insert(fd);
      }
    }
  }
  c.descriptor = fd;
  c.result = e;
  d.calls.push_back(c);
  if (fd < 0 && error != nullptr) *error = e;
  return fd;
}

void* graphicsDeviceMap(void* address, size_t length, int protection, int flags, int descriptor,
                        int64_t offset, int* error) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  // The flags alone tell a release from a map. A release records its protection and offset but
  // does not check them.
  const bool release = flags == kDevMapRelease;
  GraphicsDeviceCall c = call(release ? GraphicsDeviceCall::kRelease : GraphicsDeviceCall::kMap);
  c.flags = flags;
  c.mode = protection;
  c.descriptor = descriptor;
  c.address = address;
  c.length = length;
  c.offset = offset;

  void* result = kDevMapFailed;
  int e = 0;
  if (scriptedFailure(d, c.kind, &e)) {
  } else if (d.descriptors.count(descriptor) == 0) {
    e = kDevErrBadDescriptor;
  } else if (length == 0) {
    e = kDevErrInvalidArgument;
  } else if (release) {
    auto it = d.mappings.find(reinterpret_cast<uintptr_t>(address));
    // A mapping is released whole, by its exact start and length. Part of one is refused before
    // munmap, which would otherwise leave the table out of step with the address space.
    if (it == d.mappings.end() || it->second != length) {
      e = kDevErrInvalidArgument;
    } else if (munmap(address, length) != 0) {
      e = deviceError(errno);
    } else {
      d.mappings.erase(it);
      result = address;
    }
  } else if (flags != kDevMapShared || address != nullptr || offset < 0 ||
             (protection & ~(kDevProtRead | kDevProtWrite)) != 0) {
    e = kDevErrInvalidArgument;
  } else {
    // The file must cover the range before it is mapped, because touching a page wholly past the
    // end of a file raises SIGBUS. Offset 65536 with length 4096 needs 69632 bytes.
    uint64_t end = static_cast<uint64_t>(offset) + length;
    if (end > d.memoryBytes) {
      if (ftruncate(d.memory, static_cast<off_t>(end)) != 0) {
        e = deviceError(errno);
      } else {
        d.memoryBytes = end;
      }
    }
    if (e == 0) {
      int prot = ((protection & kDevProtRead) ? PROT_READ : 0) |
                 ((protection & kDevProtWrite) ? PROT_WRITE : 0);
      void* p = mmap(nullptr, length, prot == 0 ? PROT_NONE : prot, MAP_SHARED, descriptor,
                     static_cast<off_t>(offset));
      if (p == MAP_FAILED) {
        e = deviceError(errno);
      } else {
        d.mappings[reinterpret_cast<uintptr_t>(p)] = length;
        result = p;
        // The record then shows the address handed out instead of the null that was asked for.
        c.address = p;
      }
    }
  }
  c.result = e;
  d.calls.push_back(c);
  if (result == kDevMapFailed && error != nullptr) *error = e;
  return result;
}

int graphicsDeviceControl(int descriptor, int command, void* input, size_t inputSize, void* output,
                          size_t* outputSize) {
  Device& d = device();
  GraphicsDeviceControlHandler handler = nullptr;
  void* context = nullptr;
  int e = 0;
  {
    std::lock_guard<std::mutex> lock(d.mutex);
    if (scriptedFailure(d, GraphicsDeviceCall::kControl, &e)) {
    } else if (d.descriptors.count(descriptor) == 0) {
      e = kDevErrBadDescriptor;
    } else if (d.handler == nullptr) {
      e = deviceError(ENOTTY);
    } else {
      handler = d.handler;
      context = d.handlerContext;
    }
  }
  // Called with the mutex free, so a handler may use this device itself without a deadlock.
  // Handler and context were taken together under the lock and so belong together; the context
  // must stay valid until calls in progress have returned.
  if (handler != nullptr) e = handler(context, command, input, inputSize, output, outputSize);
  // Records are added after the handler returns, so concurrent calls appear in the order they
  // finished.
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.recordControls) return e;
  GraphicsDeviceCall c = call(GraphicsDeviceCall::kControl);
  c.descriptor = descriptor;
  c.command = command;
  c.length = inputSize;
  c.result = e;
  d.calls.push_back(c);
  return e;
}

void setGraphicsDeviceControlRecording(bool on) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.recordControls = on;
}

std::vector<GraphicsDeviceCall> graphicsDeviceCalls() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  return d.calls;
}

// Replaces what was left of an earlier setting for this kind. The number is handed out as given,
// so it must already be a device number.
void graphicsDeviceFailNext(GraphicsDeviceCall::Kind kind, int count, int deviceError) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.scripts[kind].count = count;
  d.scripts[kind].error = deviceError;
}

bool graphicsDeviceRead(int64_t offset, void* out, size_t length) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  // The range must lie within the grown size: with 4096 bytes, offset 4000 and length 96 pass,
  // length 97 does not.
  if (d.memory < 0 || offset < 0 || static_cast<uint64_t>(offset) + length > d.memoryBytes) {
    return false;
  }
  auto* p = static_cast<char*>(out);
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(d.memory, p + done, length - done, static_cast<off_t>(offset + done));
    // End of file counts as failure too; going on after a read of 0 bytes would loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void setGraphicsDeviceControlHandler(GraphicsDeviceControlHandler handler, void* context) {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.handler = handler;
  d.handlerContext = context;
}

// Descriptors, mappings and the file's contents survive, so what was opened before goes on
// working. Control calls on them answer the translated ENOTTY until a handler is installed again.
void resetGraphicsDevice() {
  Device& d = device();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.calls.clear();
  for (Script& s : d.scripts) s = Script{};
  d.handler = nullptr;
  d.handlerContext = nullptr;
  d.recordControls = true;
}

}  // namespace platform
