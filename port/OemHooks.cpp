// The OEM hooks. Buffer hooks forward to the vendor user library through VendorBufferOps, which
// is filled once (std::call_once) from the library's role functions. Window and pixmap hooks
// read the window manager and the pixel-type attribute table. The named memory list has no lock
// of its own (its callers serialise).
#include "port/OemHooks.h"

#include <string.h>

#include <cinttypes>
#include <cstring>
#include <mutex>

#include "kd/kd.h"
#include "platform/AddressWord.h"
#include "platform/BitmapAttributes.h"
#include "platform/VendorUserLibrary.h"
#include "platform/WindowManager.h"
#include "port/EglSurfaceDesc.h"
#include "raster/RasterBlit.h"
#include "raster/RasterOps.h"
#include "util/Log.h"

// Answers a graphics layer's platform calls: display, surface and buffer requests go through a
// table of vendor functions, while window and pixmap queries fill a 60-byte information record. It
// also keeps a process-wide list of named memory blocks and converts or copies 32-bit pixels. No
// setup call is needed for the buffer requests, because the first one fills the table and later
// ones reuse it. Named blocks are created, mapped and then freed, and a mapped address is valid
// only until its node is freed.
static_assert(sizeof(OemInfoRecord) == 60, "information records are 60 bytes");

// A node owns both its block and its private copy of the name; os_named_shmem_free releases all
// three allocations together.
struct OsNamedShmem {
  char* name;
  void* block;
  OsNamedShmem* next;
};

namespace {

// Role names of the vendor user library, in the order of VendorBufferOps.
constexpr const char* kRoleNames[] = {
    "vendorInitDisplay",
    "vendorDeinitDisplay",
    "vendorInitSurface",
    "vendorFreeSurface",
    "vendorAllocBuffers",
    "vendorFreeBuffers",
    "vendorGetNextAvailableBufferId",
    "vendorReleaseBufferId",
    "vendorSetBackBuffer",
    "vendorGetNumFreeBuffers",
    "vendorGetBackBufferInfo",
    "vendorGetFrontBufferInfo",
    "vendorGetSwapState",
    "vendorSetSwapState",
    "vendorUpdateBuffers",
};
// lookUpOps writes the table as raw slots, so a count mismatch would leave slots unfilled or write
// past the end of g_ops. Only the size is checked here: a new role must also sit at the same
// position in both lists, or calls would reach the wrong function.
static_assert(sizeof(kRoleNames) / sizeof(kRoleNames[0]) * sizeof(void (*)()) ==
                  sizeof(VendorBufferOps),
              "one role name per buffer operation");

// Static storage starts zeroed, and a role whose lookup gives null stays null, which FORWARD tests
// for.
VendorBufferOps g_ops;
std::once_flag g_opsOnce;

void lookUpOps() {
  // Every slot is a function pointer of the same size; fill them in declaration order.
  auto* slots = reinterpret_cast<unsigned char*>(&g_ops);
  for (size_t i = 0; i < sizeof(kRoleNames) / sizeof(kRoleNames[0]); ++i) {
    void* entry = platform::vendorUserEntry(kRoleNames[i]);
    void (*fn)() = nullptr;
    static_assert(sizeof(fn) == sizeof(entry), "function and data pointers differ in size");
    // C++ has no portable cast from a data pointer to a function pointer, so the bits are copied;
    // the assertion above makes sure that none are lost.
    std::memcpy(&fn, &entry, sizeof fn);
    std::memcpy(slots + i * sizeof fn, &fn, sizeof fn);
  }
}

// Threads racing on the first call wait in call_once until the whole table is filled, so none of
// them sees a half-filled one.
const VendorBufferOps& ops() {
  std::call_once(g_opsOnce, lookUpOps);
  return g_ops;
}

OsNamedShmem* g_named = nullptr;  // in order of creation; callers serialise

uint32_t attribute(uint32_t type, uint32_t index) {
  return platform::osBitmapGetAttribute(type, index);
}

// The premultiply of one row of 32-bit pixels: each colour byte c becomes
// (t + (t >> 8) + 128) >> 8 with t = c x alpha; the alpha byte stays.
void premultiplyRow(unsigned char* destination, const unsigned char* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // The pixel is read whole before anything is written, so a row may be converted in place;
    // memcpy also lets the rows be unaligned.
    uint32_t p;
    std::memcpy(&p, source + 4 * i, 4);
    const uint32_t a = p >> 24;
    uint32_t q = p & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      // With c = 200 and alpha = 128, t is 25600 and the result is (25600 + 100 + 128) >> 8 = 100.
      // Alpha 255 returns c unchanged (255 gives 65407 >> 8 = 255) and alpha 0 gives 0, so a
      // result always fits its byte and cannot spill into the next colour.
      uint32_t t = ((p >> shift) & 0xFF) * a;
      q |= ((t + (t >> 8) + 128) >> 8) << shift;
    }
    std::memcpy(destination + 4 * i, &q, 4);
  }
}

}  // namespace

extern "C" {

// Entries of the returned table can be null, so a caller using it directly must test each role as
// FORWARD does.
const VendorBufferOps* oemVendorBufferOps(void) { return &ops(); }

// Expands to a return statement, so it must come last in its function. A missing role yields the
// failure value instead of a call through null: -1 from the status hooks, 0 from the hooks that
// return a buffer id or a count.
#define FORWARD(role, failure, ...) \
  return ops().role != nullptr ? ops().role(__VA_ARGS__) : (failure)

int32_t OEMegl_initDisplay(uint32_t* display) { FORWARD(initDisplay, -1, display); }
int32_t OEMegl_deinitDisplay(uint32_t display) { FORWARD(deinitDisplay, -1, display); }
int32_t OEMegl_initSurface(uint32_t* surface, uint32_t value) {
  FORWARD(initSurface, -1, surface, value);
}
int32_t OEMegl_freeSurface(void* surfaceInformation) {
  FORWARD(freeSurface, -1, surfaceInformation);
}
int32_t OEMegl_allocBuffers(const uint32_t* source, uint32_t surface, void* surfaceInformation,
                            const void* request, uint32_t* informationSize) {
  FORWARD(allocBuffers, -1, source, surface, surfaceInformation, request, informationSize);
}
int32_t OEMegl_freeBuffers(void* surfaceInformation) {
  FORWARD(freeBuffers, -1, surfaceInformation);
}
uint32_t OEMegl_getNextAvailableBufferId(void* surface) {
  FORWARD(getNextAvailableBufferId, 0u, surface);
}
int32_t OEMegl_releaseBufferId(void* surface, uint32_t a, uint32_t b) {
  FORWARD(releaseBufferId, -1, surface, a, b);
}
int32_t OEMegl_setBackBuffer(void* surface, uint32_t bufferId) {
  FORWARD(setBackBuffer, -1, surface, bufferId);
}
uint32_t OEMegl_getNumFreeBuffers(void* surface) { FORWARD(getNumFreeBuffers, 0u, surface); }
int32_t OEMegl_getBackBufferPointer(void* surface, KgdBufferRecord* buffer) {
  FORWARD(getBackBufferPointer, -1, surface, buffer);
}
int32_t OEMegl_getFrontBufferPointer(void* surface, KgdBufferRecord* buffer) {
  FORWARD(getFrontBufferPointer, -1, surface, buffer);
}
int32_t OEMegl_getSwapState(void* surface, uint32_t* state) {
  FORWARD(getSwapState, -1, surface, state);
}
int32_t OEMegl_setSwapState(void* surface, uint32_t state) {
  FORWARD(setSwapState, -1, surface, state);
}
int32_t OEMegl_updateBuffers(void* surfaceInformation) {
  FORWARD(updateBuffers, -1, surfaceInformation);
}

#undef FORWARD

int32_t OEMegl_isReady(void) { return 1; }
int32_t OEMegl_acceptHandle(void* handle) { return 1; }

// Failure shows only in the log: the record is left as it was, so a caller that must detect it has
// to preset the record. The window must already carry its surface descriptor as a property.
void OEMegl_NW_getInfo(void* window, OemInfoRecord* info) {
  if (window == nullptr) {
    logMessage(0, "OEMegl_NW_getInfo: Invalid window handle 0x%08" PRIxPTR, uintptr_t{0});
    return;
  }
  void* record = nullptr;
  if (platform::WMGetWindowPropertypv(window, platform::kWindowPropertySurface, &record) != 0) {
    logMessage(0, "OEMegl_NW_getInfo: Failed to get window context info");
    return;
  }
  if (record == nullptr) {
    logMessage(0, "OEMegl_NW_getInfo: Missing property context?!");
    return;
  }
  // The descriptor is borrowed from the window property; it is only read here and must not be
  // freed.
  const auto* surface = static_cast<const EglSurfaceDesc*>(record);
  int32_t size[2];
  // While an explicit resize is pending, the descriptor's size is reported and the window manager
  // is not asked for its own.
  if (surface->explicitResizePending != 0) {
    logMessage(3, "OEMegl_NW_getInfo: explicit resize: taking size from descriptor: %u W x %u H",
               static_cast<uint32_t>(surface->width), static_cast<uint32_t>(surface->height));
    size[0] = surface->width;
    size[1] = surface->height;
  } else if (platform::WMGetWindowPropertypv(window, platform::kWindowPropertySize, size) != 0) {
    logMessage(0, "OEMegl_NW_getInfo: Failed to get window context info");
    return;
  }
  // Tested this late, a null record still lets the lookups above run and log their failures.
  if (info == nullptr) return;
  const uint32_t type = surface->frontBuffer.type;
  uint32_t* w = info->words;
  w[0] = static_cast<uint32_t>(size[0]);
  w[1] = static_cast<uint32_t>(size[1]);
  // A window reports all ones here and zero in word 9, where a pixmap reports its stride and data
  // address. Words 8 and 10 to 13 are not written for a window.
  w[2] = 0xFFFFFFFFu;
  w[9] = 0;
  w[3] = attribute(type, platform::kBitmapBitsPerPixel);
  w[4] = attribute(type, platform::kBitmapRedSize);
  w[5] = attribute(type, platform::kBitmapGreenSize);
  w[6] = attribute(type, platform::kBitmapBlueSize);
  w[7] = attribute(type, platform::kBitmapAlphaSize);
  w[14] = attribute(type, 6);
}

int32_t OEMegl_NP_validatePixmap(const BitMap* pixmap) {
  logMessage(3, "OEMegl_NP_validatePixmap() called");
  return 1;
}

void OEMegl_NP_getInfo(const BitMap* pixmap, OemInfoRecord* info) {
  if (pixmap == nullptr || info == nullptr) return;
  const uint32_t type = pixmap->type;
  const bool noAlphaByte = type == 0x1400 || type == 0x1800;
  if (noAlphaByte) {
    logMessage(0,
               "OEMegl_NP_getInfo: pPixmap->bType == BMT_32BPP_XRGB8888 or == "
               "BMT_32BPP_RGBX8888");
  } else {
    logMessage(0,
               "OEMegl_NP_getInfo: pPixmap->bType != BMT_32BPP_XRGB8888 and != "
               "BMT_32BPP_RGBX8888 type is 0x%X",
               type);
  }
  uint32_t* w = info->words;
  w[0] = pixmap->wide;
  w[1] = pixmap->high;
  w[2] = pixmap->stride;
  w[3] = attribute(type, platform::kBitmapBitsPerPixel);
  w[4] = attribute(type, platform::kBitmapRedSize);
  w[5] = attribute(type, platform::kBitmapGreenSize);
  w[6] = attribute(type, platform::kBitmapBlueSize);
  // For these two types the table's alpha size is bypassed and 8 bits are reported.
  w[7] = noAlphaByte ? 8u : attribute(type, platform::kBitmapAlphaSize);
  const uint32_t data = platform::addressWord(pixmap->data);
  // One address word is repeated in four slots; words 8 and 13 keep whatever the caller had in
  // them.
  w[9] = w[10] = w[11] = w[12] = data;
  w[14] = attribute(type, 6);
}

// Finds or creates the block called name, which must not be null. If the name exists, its node is
// returned as it is: size and zeroFill are ignored, so the block keeps its first size and
// contents.
OsNamedShmem* os_named_shmem_create(size_t size, const char* name, int zeroFill) {
  // tail points at the link to be written, either g_named itself or the last node's next, so
  // appending to an empty list needs no special case.
  OsNamedShmem** tail = &g_named;
  for (OsNamedShmem* n = g_named; n != nullptr; n = n->next) {
    if (strcmp(n->name, name) == 0) return n;
    tail = &n->next;
  }
  auto* node = static_cast<OsNamedShmem*>(kdMalloc(sizeof(OsNamedShmem)));
  if (node == nullptr) {
    logMessage(0, "Failed to allocate memory for shared named memory node! ");
    return nullptr;
  }
  // The node joins the list only after every allocation has succeeded, so each failure path just
  // frees what it has and the list stays unchanged.
  node->block = kdMalloc(size);
  if (node->block == nullptr) {
    logMessage(0, "Failed to allocate memory!");
    kdFree(node);
    return nullptr;
  }
  if (zeroFill) memset(node->block, 0, size);
  size_t length = strlen(name);
  node->name = static_cast<char*>(kdMalloc(length + 1));
  if (node->name == nullptr) {
    logMessage(0, "Failed to allocate memory for filename!");
    kdFree(node->block);
    kdFree(node);
    return nullptr;
  }
  memcpy(node->name, name, length + 1);
  node->next = nullptr;
  *tail = node;
  return node;
}

void* os_named_shmem_map(OsNamedShmem* node) { return node != nullptr ? node->block : nullptr; }

// Releases nothing; the block lives on until os_named_shmem_free.
void* os_named_shmem_unmap(void* address) { return address; }

// Users are not counted, so one call ends the block for everyone who obtained this node by name.
void os_named_shmem_free(OsNamedShmem* node) {
  if (node == nullptr || node->block == nullptr) return;
  // Walking the links rather than the nodes lets the head be removed in the same way as any other
  // node.
  for (OsNamedShmem** link = &g_named; *link != nullptr; link = &(*link)->next) {
    if (*link == node) {
      *link = node->next;
      break;
    }
  }
  kdFree(node->block);
  kdFree(node->name);
  kdFree(node);
}

// Strides count pixels, not bytes. With width 100 and stride 128, each row converts 400 bytes and
// steps 512, leaving the last 112 destination bytes untouched. Strides below the width, negative
// ones included, make the call do nothing.
void OEMegl_premultiplyRows(void* destination, int32_t destinationStride, int32_t width,
                            int32_t height, const void* source, int32_t sourceStride) {
  if (source == nullptr || destination == nullptr || width <= 0 || height <= 0 ||
      destinationStride < width || sourceStride < width) {
    return;
  }
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  for (int32_t row = 0; row < height; ++row) {
    premultiplyRow(d, s, width);
    s += static_cast<size_t>(sourceStride) * 4;
    d += static_cast<size_t>(destinationStride) * 4;
  }
}

// Does the multiplication itself, so the source must hold colours not yet multiplied by alpha;
// otherwise alpha is applied twice.
void OEMegl_copyPremultiplied(void* destination, int32_t destinationStride, int32_t width,
                              int32_t height, const void* source, int32_t sourceStride) {
  OEMegl_premultiplyRows(destination, destinationStride, width, height, source, sourceStride);
}

// Takes the source first, unlike the two premultiply calls above, and passes the raster routine's
// result straight back.
int OEMegl_copyBlend(const void* source, int32_t sourceStride, int32_t width, int32_t height,
                     void* destination, int32_t destinationStride) {
  return RasterARGB8888PretoARGB8888C(source, sourceStride, width, height, destination,
                                      destinationStride);
}

int OEMegl_copyPixels32(const void* source, int32_t sourceStride, int32_t sourceX, int32_t sourceY,
                        void* destination, int32_t destinationStride, int32_t destinationX,
                        int32_t destinationY, int32_t width, int32_t height,
                        uint32_t prefetchFlags) {
  // The plain copy has no y offsets: the rows start sourceY / destinationY rows further on.
  const auto* s = static_cast<const unsigned char*>(source);
  auto* d = static_cast<unsigned char*>(destination);
  // Row 2 at a stride of 128 pixels starts 2 x 128 x 4 = 1024 bytes on. A null pointer is not
  // offset, so the raster routine still receives null rather than a small bogus address. The x
  // offsets are passed on separately.
  if (s != nullptr) s += static_cast<ptrdiff_t>(sourceY) * sourceStride * 4;
  if (d != nullptr) d += static_cast<ptrdiff_t>(destinationY) * destinationStride * 4;
  return RasterCopyC32(s, sourceStride, sourceX, d, destinationStride, destinationX, width, height);
}

}  // extern "C"
