// Loading of the vendor's OpenVG entries and error store.
#include "egl/VgVendor.h"

#include "platform/VendorLibraries.h"

VgErrorStoreFn gVendorVgErrorStore = nullptr;

void initVgVendorTable() {
  loadVendorVgTable();
  gVendorVgErrorStore = reinterpret_cast<VgErrorStoreFn>(
      platform::vendorEntry(platform::VendorLibrary::kVg, "vgDriverSetContextError"));
}
