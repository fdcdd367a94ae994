/*
 * Opens one library on first use and looks up entries in it by name. Both the entry lookup and the
 * path query take the mutex and pass through openOnce, so asking for the path opens the library
 * too. Closing clears the tried flag, and the next call then reads the setting afresh.
 */
#include "platform/VendorUserLibrary.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <mutex>
#include <string>

#include "platform/DebugLog.h"

#ifndef QJ_FAKE_VENDOR_DIR
#define QJ_FAKE_VENDOR_DIR "."
#endif

namespace platform {
namespace {

struct Library {
  std::mutex mutex;
  bool tried = false;
  void* handle = nullptr;
  std::string path;
};

// Allocated once and never freed, so the mutex stays usable for code that runs during static
// destruction.
Library& library() {
  static Library* l = new Library;
  return *l;
}

// Requires: the library's mutex is held.
void openOnce(Library& l) {
  if (l.tried) return;
  // Set before the attempt, which limits a failing library to one dlopen and one log line.
  l.tried = true;
  const char* setting = getenv("GPU_VENDOR_USERLIB");
  l.path = setting != nullptr && *setting != '\0'
               ? std::string(setting)
               : std::string(QJ_FAKE_VENDOR_DIR) + "/libqj_fake_vendor_userlib.so";
  l.handle = dlopen(l.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (l.handle == nullptr) {
    const char* why = dlerror();
    std::string line = "Vendor library " + l.path + ": " + (why != nullptr ? why : "");
    osDebugLog(0, line.c_str());
  }
}

}  // namespace

void* vendorUserEntry(const char* name) {
  Library& l = library();
  std::lock_guard<std::mutex> lock(l.mutex);
  openOnce(l);
  return l.handle != nullptr ? dlsym(l.handle, name) : nullptr;
}

const char* vendorUserLibraryPath() {
  Library& l = library();
  std::lock_guard<std::mutex> lock(l.mutex);
  openOnce(l);
  return l.path.c_str();
}

void closeVendorUserLibraryForTesting() {
  Library& l = library();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.handle != nullptr) dlclose(l.handle);
  l.handle = nullptr;
  l.tried = false;
  l.path.clear();
}

}  // namespace platform
