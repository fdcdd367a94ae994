// The GPU vendor's user library: the part of its driver that manages display and surface
// buffers in the kernel driver, and whose role functions the OEM buffer hooks forward to.
//
// Opened once, with RTLD_NOW | RTLD_LOCAL, from the path named by the setting (environment
// variable GPU_VENDOR_USERLIB); without a setting, our fake in platform/vendor
// (libqj_fake_vendor_userlib.so) is opened. Entries are found by name in the library alone. The
// library resolves the kernel command shim (ioctl_kgd_...) and the address-word functions from
// the process, as the vendor's does on the device: a program that loads the fake must export
// them (its executable or a shared library it links). A library that does not open is logged
// once ("Vendor library %s: %s" at level 0) and every entry of it is null.
//
// Thread-safe: the first open happens under a mutex.
#pragma once

namespace platform {

void* vendorUserEntry(const char* name);
const char* vendorUserLibraryPath();
// Test support: closes the library and forgets the path; no entry found before may be called.
void closeVendorUserLibraryForTesting();

}  // namespace platform
