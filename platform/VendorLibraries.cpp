// Opens the vendor driver libraries named by the settings and finds their entries by name.
// One mutex guards the handle table; handles are kept until closeVendorLibrariesForTesting.
#include "platform/VendorLibraries.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/DebugLog.h"

#ifndef QJ_FAKE_VENDOR_DIR
#define QJ_FAKE_VENDOR_DIR "."
#endif

namespace platform {
namespace {

struct Library {
  const char* setting;
  const char* fake;
  std::string path;
  void* handle = nullptr;
  // Set before dlopen is called, so a library that failed to open is neither retried nor logged
  // again.
  bool tried = false;
};

std::mutex gMutex;
// The order must follow the values of VendorLibrary, because resolvePath uses the enum's number as
// the index. An empty path means that the setting has not been read yet.
Library gLibraries[4] = {
    {"GPU_VENDOR_EGL", QJ_FAKE_VENDOR_DIR "/libqj_fake_vendor_egl.so", {}},
    {"GPU_VENDOR_GLES1", QJ_FAKE_VENDOR_DIR "/libqj_fake_vendor_gles1.so", {}},
    {"GPU_VENDOR_GLES2", QJ_FAKE_VENDOR_DIR "/libqj_fake_vendor_gles2.so", {}},
    {"GPU_VENDOR_VG", QJ_FAKE_VENDOR_DIR "/libqj_fake_vendor_vg.so", {}},
};

// Requires gMutex, as it may write the path. An unset and an empty variable both select the fake.
// The result is kept, so a later change of the environment has no effect until the path is
// cleared.
Library& resolvePath(VendorLibrary which) {
  Library& l = gLibraries[static_cast<int>(which)];
  if (l.path.empty()) {
    const char* set = std::getenv(l.setting);
    l.path = set != nullptr && set[0] != 0 ? set : l.fake;
  }
  return l;
}

}  // namespace

void* vendorEntry(VendorLibrary which, const char* name) {
  void* handle;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    Library& l = resolvePath(which);
    if (!l.tried) {
      l.tried = true;
      l.handle = dlopen(l.path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (l.handle == nullptr) {
        std::string line = "Vendor library " + l.path + ": ";
        const char* why = dlerror();
        line += why != nullptr ? why : "not opened";
        osDebugLog(0, line.c_str());
      }
    }
    // Copied out so that the dlsym below runs without the mutex.
    handle = l.handle;
  }
  if (handle == nullptr || name == nullptr) return nullptr;
  return dlsym(handle, name);
}

// Resolves the path without opening the library. The pointer leads into the table's string and
// holds until closeVendorLibrariesForTesting clears it.
const char* vendorLibraryPath(VendorLibrary which) {
  std::lock_guard<std::mutex> lock(gMutex);
  return resolvePath(which).path.c_str();
}

void closeVendorLibrariesForTesting() {
  std::lock_guard<std::mutex> lock(gMutex);
  for (Library& l : gLibraries) {
    if (l.handle != nullptr) dlclose(l.handle);
    l.handle = nullptr;
    l.tried = false;
    l.path.clear();
  }
}

}  // namespace platform
