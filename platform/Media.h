// The device's media partitions and their mount test.
//
// A partition root is a device path ("/media/mmc", "/media/usd"). On a host the partition is the
// directory of that device path under DEVICE_ROOT (see DevicePath.h): mounted while it exists as a
// directory. Its volume identity is the (device number, inode number) of that directory, each cut
// to a 32-bit word, so replacing the directory by a new one reads as a remount and removing it as
// an unmount.
#pragma once

#include <cstdint>

namespace platform {

struct VolumeIdentity {
  uint32_t device;
  uint32_t inode;
};

// Answers 1 when the partition at `root` is mounted, and then writes its identity when
// `identity` is not null; answers 0 with errno set otherwise (ENOTDIR when something other than a
// directory stands there).
int ismount(const char* root, VolumeIdentity* identity);

// Test seam: called at the start of every mount test with the partition root, on the calling
// thread, so that a test can unmount or remount a partition between two tests of one open. Null
// removes the hook. Install it only while no other thread runs mount tests.
using MountTestHook = void (*)(void* context, const char* root);
void setMountTestHook(MountTestHook hook, void* context);

}  // namespace platform
