/* The OEM hooks the GPU vendor's EGL calls for device-specific work: display and surface buffers
 * in the kernel driver (forwarded to the vendor user library's role functions), native window
 * and pixmap descriptions, named shared memory for its render back end, and the pixel copies of
 * eglCopyBuffers.
 *
 * Information records are 60 bytes of 32-bit words on every build; a pixmap record's four data
 * words are address words (platform/AddressWord.h), since the record may travel in a command.
 *
 * Threads: the buffer, window, pixmap and copy hooks may be called from any thread. The named
 * memory list is not locked: its callers serialise their calls (the render back end holds its own
 * mutex).
 */
#ifndef PORT_OEM_HOOKS_H_
#define PORT_OEM_HOOKS_H_

#include <stddef.h>
#include <stdint.h>

#include "port/Kgd.h"
#include "raster/BitMap.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OemInfoRecord {
  uint32_t words[15];
} OemInfoRecord;

/* The vendor user library's role functions, found once by name (VendorBufferOps is the table;
 * a role the library lacks stays null and its hook answers -1, or 0 for the two readers). */
typedef struct VendorBufferOps {
  int32_t (*initDisplay)(uint32_t* display);
  int32_t (*deinitDisplay)(uint32_t display);
  int32_t (*initSurface)(uint32_t* surface, uint32_t value);
  int32_t (*freeSurface)(void* surfaceInformation);
  int32_t (*allocBuffers)(const uint32_t* source, uint32_t surface, void* surfaceInformation,
                          const void* request, uint32_t* informationSize);
  int32_t (*freeBuffers)(void* surfaceInformation);
  uint32_t (*getNextAvailableBufferId)(void* surface);
  int32_t (*releaseBufferId)(void* surface, uint32_t a, uint32_t b);
  int32_t (*setBackBuffer)(void* surface, uint32_t bufferId);
  uint32_t (*getNumFreeBuffers)(void* surface);
  int32_t (*getBackBufferPointer)(void* surface, KgdBufferRecord* buffer);
  int32_t (*getFrontBufferPointer)(void* surface, KgdBufferRecord* buffer);
  int32_t (*getSwapState)(void* surface, uint32_t* state);
  int32_t (*setSwapState)(void* surface, uint32_t state);
  int32_t (*updateBuffers)(void* surfaceInformation);
} VendorBufferOps;

/* The table, looked up on first use (thread-safe). */
const VendorBufferOps* oemVendorBufferOps(void);

int32_t OEMegl_initDisplay(uint32_t* display);
int32_t OEMegl_deinitDisplay(uint32_t display);
int32_t OEMegl_initSurface(uint32_t* surface, uint32_t value);
int32_t OEMegl_freeSurface(void* surfaceInformation);
int32_t OEMegl_allocBuffers(const uint32_t* source, uint32_t surface, void* surfaceInformation,
                            const void* request, uint32_t* informationSize);
int32_t OEMegl_freeBuffers(void* surfaceInformation);
uint32_t OEMegl_getNextAvailableBufferId(void* surface);
int32_t OEMegl_releaseBufferId(void* surface, uint32_t a, uint32_t b);
int32_t OEMegl_setBackBuffer(void* surface, uint32_t bufferId);
uint32_t OEMegl_getNumFreeBuffers(void* surface);
int32_t OEMegl_getBackBufferPointer(void* surface, KgdBufferRecord* buffer);
int32_t OEMegl_getFrontBufferPointer(void* surface, KgdBufferRecord* buffer);
int32_t OEMegl_getSwapState(void* surface, uint32_t* state);
int32_t OEMegl_setSwapState(void* surface, uint32_t state);
int32_t OEMegl_updateBuffers(void* surfaceInformation);

int32_t OEMegl_isReady(void);
int32_t OEMegl_acceptHandle(void* handle);

/* window: a window manager handle. Fills the window information record; on an invalid window
 * or a failed query it logs and leaves the record alone. */
void OEMegl_NW_getInfo(void* window, OemInfoRecord* info);
int32_t OEMegl_NP_validatePixmap(const BitMap* pixmap);
void OEMegl_NP_getInfo(const BitMap* pixmap, OemInfoRecord* info);

typedef struct OsNamedShmem OsNamedShmem;
OsNamedShmem* os_named_shmem_create(size_t size, const char* name, int zeroFill);
void* os_named_shmem_map(OsNamedShmem* node);
void* os_named_shmem_unmap(void* address);
void os_named_shmem_free(OsNamedShmem* node);

/* Strides count 32-bit pixels. */
void OEMegl_premultiplyRows(void* destination, int32_t destinationStride, int32_t width,
                            int32_t height, const void* source, int32_t sourceStride);
void OEMegl_copyPremultiplied(void* destination, int32_t destinationStride, int32_t width,
                              int32_t height, const void* source, int32_t sourceStride);
/* Premultiplied to straight ARGB 8888; the raster conversion's result. */
int OEMegl_copyBlend(const void* source, int32_t sourceStride, int32_t width, int32_t height,
                     void* destination, int32_t destinationStride);
/* The 32-bit rectangle copy; the raster copy's result. */
int OEMegl_copyPixels32(const void* source, int32_t sourceStride, int32_t sourceX, int32_t sourceY,
                        void* destination, int32_t destinationStride, int32_t destinationX,
                        int32_t destinationY, int32_t width, int32_t height,
                        uint32_t prefetchFlags);

#ifdef __cplusplus
}
#endif

#endif /* PORT_OEM_HOOKS_H_ */
