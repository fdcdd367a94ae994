/* The kernel graphics command shim: one plain function per numbered device-control command of
 * the kernel graphics driver ("/dev/graphics/driver"), called by the GPU vendor's user library.
 *
 * Each wrapper checks its arguments (logged, -1, no call), fails with -1 while the device is not
 * open (only do_ioctl_kgd_driver_enter opens it), packs its request record (32-bit little-endian
 * words at fixed offsets, the same on every build), makes the device-control call and, on
 * success, copies the outputs and returns the record's result word. A failed call logs the
 * wrapper's name followed by " error %d" and returns -1. The three readers (12, 37, 42) return
 * the word they read and 0 on any failure.
 *
 * A word that carries an address of this process (20's destination, 21's source, the surface
 * information of 30, 31, 37 to 45, the buffer address 39 and 40 answer) is an address word
 * (platform/AddressWord.h): the address on the device, a token on a 64-bit host.
 *
 * State: the device descriptor only, opened once under a lock and then read without one; each
 * call packs its own record on the caller's stack. Every function may be called from any thread.
 */
#ifndef PORT_KGD_H_
#define PORT_KGD_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The vendor's description of a block of graphics memory, copied whole. */
typedef struct KgdMemoryDescriptor {
  uint32_t words[5];
} KgdMemoryDescriptor;

/* The buffer record of 39 and 40: word 0 is the buffer's address word. */
typedef struct KgdBufferRecord {
  uint32_t words[5];
} KgdBufferRecord;

/* The device-control call: 0 or a device error number. */
int32_t ioctl_driver_devctl(int32_t fd, uint32_t command, void* input, uint32_t inputSize,
                            void* output, uint32_t* outputSize);

int32_t do_ioctl_kgd_driver_enter(uint32_t device, void* handleObject /* 20 bytes out */);
int32_t ioctl_kgd_driver_exit(void);
int32_t ioctl_kgd_device_start(uint32_t device, uint32_t flags);
int32_t ioctl_kgd_device_stop(uint32_t device);
int32_t ioctl_kgd_device_idle(uint32_t device, uint32_t timeout);
int32_t ioctl_kgd_device_getproperty(uint32_t device, uint32_t type, void* value, int32_t size);
int32_t ioctl_kgd_device_setproperty(uint32_t device, uint32_t type, const void* value,
                                     int32_t size);
int32_t ioctl_kgd_device_regread(uint32_t device, uint32_t offset, uint32_t* value);
int32_t ioctl_kgd_device_regwrite(uint32_t device, uint32_t offset, uint32_t value);
int32_t ioctl_kgd_device_waitirq(uint32_t device, uint32_t interrupt, uint32_t* count,
                                 uint32_t timeout);
/* buffers: count descriptors of 12 bytes (at most 10). */
int32_t ioctl_kgd_cmdstream_issueibcmds(uint32_t device, uint32_t context, const void* buffers,
                                        int32_t count, uint32_t* timestamp, uint32_t flags);
uint32_t ioctl_kgd_cmdstream_readtimestamp(uint32_t device, uint32_t context, uint32_t type);
int32_t ioctl_kgd_cmdstream_freememontimestamp(uint32_t device, uint32_t context,
                                               const KgdMemoryDescriptor* memory,
                                               uint32_t timestamp, uint32_t type);
int32_t ioctl_kgd_cmdstream_waittimestampevent(uint32_t device, uint32_t context,
                                               uint32_t timestamp, uint32_t timeout);
int32_t ioctl_kgd_cmdstream_writewindow(uint32_t device, uint32_t context, uint32_t address,
                                        uint32_t value);
int32_t ioctl_kgd_context_create(uint32_t device, uint32_t drawContext, uint32_t* contextId,
                                 uint32_t flags);
int32_t ioctl_kgd_context_destroy(uint32_t device, uint32_t context);
int32_t ioctl_kgd_sharedmem_alloc(uint32_t device, uint32_t flags, uint32_t size,
                                  KgdMemoryDescriptor* memory);
int32_t ioctl_kgd_sharedmem_free(uint32_t device, const KgdMemoryDescriptor* memory);
int32_t ioctl_kgd_sharedmem_read(const KgdMemoryDescriptor* memory, void* destination,
                                 uint32_t offset, uint32_t size);
int32_t ioctl_kgd_sharedmem_write(const KgdMemoryDescriptor* memory, uint32_t offset,
                                  const void* source, uint32_t size);
int32_t ioctl_kgd_sharedmem_set(const KgdMemoryDescriptor* memory, uint32_t offset, uint32_t value,
                                uint32_t size);
int32_t ioctl_kgd_sharedmem_querystats(void* statistics /* 212 bytes out */);
int32_t ioctl_kgd_not_supported(void);
int32_t ioctl_kgd_notify_graphics_task(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
int32_t ioctl_kgd_set_timestamp(uint32_t device, uint32_t context, uint32_t timestamp);
/* information: 60 bytes in (a window or pixmap information record). */
int32_t ioctl_kgd_egl_set_image_data(uint32_t surface, const void* information, uint32_t value);
/* source: its first word is sent; surfaceInformation (60 bytes out) may be null; request: 60
 * bytes in. */
int32_t ioctl_kgd_egl_alloc_buffers(const uint32_t* source, uint32_t surface,
                                    void* surfaceInformation, const void* request,
                                    uint32_t* informationSize);
int32_t ioctl_kgd_egl_free_buffers(void* surfaceInformation);
int32_t ioctl_kgd_egl_free_surface(void* surfaceInformation);
int32_t ioctl_kgd_egl_init_surface(uint32_t* surface, uint32_t value);
int32_t ioctl_kgd_egl_init_display(uint32_t* display /* may be null */);
int32_t ioctl_kgd_egl_deinit_display(uint32_t display);
int32_t ioctl_kgd_sharedmem_cacheoperation(const KgdMemoryDescriptor* memory, uint32_t a,
                                           uint32_t b, uint32_t c);
uint32_t ioctl_kgd_get_next_available_buffer_id(void* surface);
int32_t ioctl_kgd_set_back_buffer(void* surface, uint32_t bufferId);
int32_t ioctl_kgd_get_back_buffer_info(void* surface, KgdBufferRecord* buffer);
int32_t ioctl_kgd_get_front_buffer_info(void* surface, KgdBufferRecord* buffer);
int32_t ioctl_kgd_release_buffer_id(void* surface, uint32_t a, uint32_t b);
uint32_t ioctl_kgd_get_num_free_buffers(void* surface);
int32_t ioctl_kgd_get_swap_state(void* surface, uint32_t* state);
int32_t ioctl_kgd_set_swap_state(void* surface, uint32_t state);
int32_t ioctl_kgd_update_buffers(void* surfaceInformation);

/* Where command 11 hands the device's trace-switch word after each devctl call (0 after a
 * failed one). The API call tracing sets it to its setApiTrace at start-up; null (the default)
 * drops the word. */
typedef void (*KgdTraceSink)(uint32_t word);
void kgdSetTraceSink(KgdTraceSink sink);

#ifdef __cplusplus
}
#endif

#endif /* PORT_KGD_H_ */
