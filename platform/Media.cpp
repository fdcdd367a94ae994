/*
 * Tests whether a partition root stands as a directory and reports its device and inode numbers,
 * first running a test's hook if one is installed.
 */
#include "platform/Media.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "platform/DevicePath.h"

namespace platform {
namespace {

struct Hook {
  MountTestHook hook = nullptr;
  void* context = nullptr;
};
Hook gHook;
std::atomic<bool> gHookInstalled{false};

}  // namespace

int ismount(const char* root, VolumeIdentity* identity) {
  if (gHookInstalled.load(std::memory_order_acquire) && gHook.hook != nullptr) {
    gHook.hook(gHook.context, root);
  }
  struct stat st;
  if (deviceStat(root, &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return 0;
  }
  if (identity != nullptr) {
    identity->device = static_cast<uint32_t>(st.st_dev);
    identity->inode = static_cast<uint32_t>(st.st_ino);
  }
  return 1;
}

// The flag is stored last with release order, so a mount test that reads this value as set also
// sees the hook and its context.
void setMountTestHook(MountTestHook hook, void* context) {
  gHookInstalled.store(false, std::memory_order_release);
  gHook.hook = hook;
  gHook.context = context;
  gHookInstalled.store(hook != nullptr, std::memory_order_release);
}

}  // namespace platform
