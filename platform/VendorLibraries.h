// The GPU vendor's user-mode driver libraries: EGL, OpenGL ES 1.x, OpenGL ES 2.0 and OpenVG.
//
// Each library is opened once, with RTLD_NOW | RTLD_LOCAL, from the path named by its setting
// (environment variable GPU_VENDOR_EGL, GPU_VENDOR_GLES1, GPU_VENDOR_GLES2 or GPU_VENDOR_VG);
// without a setting, our fake driver of that kind in platform/vendor is opened. Entries are found
// by name in the library alone (not in the process's global scope), so a driver's entry never
// resolves to the graphics stack's public function of the same name. A library that does not
// open is logged once ("Vendor library %s: %s" at level 0) and every entry of it is null.
// Thread-safe: the first open of each library happens under a mutex.
#pragma once

namespace platform {

enum class VendorLibrary { kEgl = 0, kGles1 = 1, kGles2 = 2, kVg = 3 };

// The entry `name` of the library, or null when the library or the entry is missing.
void* vendorEntry(VendorLibrary library, const char* name);

// The path the library is (or would be) opened from.
const char* vendorLibraryPath(VendorLibrary library);

// Test support: closes every library and forgets the paths, so that the next entry lookup
// reads the settings again. No entry found before may be called afterwards.
void closeVendorLibrariesForTesting();

}  // namespace platform
