// Fake of the GPU vendor's user library: one role function per OEM buffer hook, each issuing its
// kernel command through the command shim, as the vendor's library does. The shim and the
// address-word functions are resolved from the process that loads this library (they are not
// linked in: one shim, one address table). What the vendor's library does around the command
// (its own bookkeeping) is not modelled; each role answers what the shim answers.
//
// Stateless; any thread.
#include <stdint.h>

extern "C" {

// The command shim, as the vendor's library declares it.
struct VendorBufferRecord {
  uint32_t words[5];
};
int32_t ioctl_kgd_egl_init_display(uint32_t* display);
int32_t ioctl_kgd_egl_deinit_display(uint32_t display);
int32_t ioctl_kgd_egl_init_surface(uint32_t* surface, uint32_t value);
int32_t ioctl_kgd_egl_free_surface(void* surfaceInformation);
int32_t ioctl_kgd_egl_alloc_buffers(const uint32_t* source, uint32_t surface,
                                    void* surfaceInformation, const void* request,
                                    uint32_t* informationSize);
int32_t ioctl_kgd_egl_free_buffers(void* surfaceInformation);
uint32_t ioctl_kgd_get_next_available_buffer_id(void* surface);
int32_t ioctl_kgd_release_buffer_id(void* surface, uint32_t a, uint32_t b);
int32_t ioctl_kgd_set_back_buffer(void* surface, uint32_t bufferId);
uint32_t ioctl_kgd_get_num_free_buffers(void* surface);
int32_t ioctl_kgd_get_back_buffer_info(void* surface, VendorBufferRecord* buffer);
int32_t ioctl_kgd_get_front_buffer_info(void* surface, VendorBufferRecord* buffer);
int32_t ioctl_kgd_get_swap_state(void* surface, uint32_t* state);
int32_t ioctl_kgd_set_swap_state(void* surface, uint32_t state);
int32_t ioctl_kgd_update_buffers(void* surfaceInformation);

__attribute__((visibility("default"))) int32_t vendorInitDisplay(uint32_t* display) {
  return ioctl_kgd_egl_init_display(display);
}
__attribute__((visibility("default"))) int32_t vendorDeinitDisplay(uint32_t display) {
  return ioctl_kgd_egl_deinit_display(display);
}
__attribute__((visibility("default"))) int32_t vendorInitSurface(uint32_t* surface,
                                                                 uint32_t value) {
  return ioctl_kgd_egl_init_surface(surface, value);
}
__attribute__((visibility("default"))) int32_t vendorFreeSurface(void* surfaceInformation) {
  return ioctl_kgd_egl_free_surface(surfaceInformation);
}
__attribute__((visibility("default"))) int32_t vendorAllocBuffers(const uint32_t* source,
                                                                  uint32_t surface,
                                                                  void* surfaceInformation,
                                                                  const void* request,
                                                                  uint32_t* informationSize) {
  return ioctl_kgd_egl_alloc_buffers(source, surface, surfaceInformation, request, informationSize);
}
__attribute__((visibility("default"))) int32_t vendorFreeBuffers(void* surfaceInformation) {
  return ioctl_kgd_egl_free_buffers(surfaceInformation);
}
__attribute__((visibility("default"))) uint32_t vendorGetNextAvailableBufferId(void* surface) {
  return ioctl_kgd_get_next_available_buffer_id(surface);
}
__attribute__((visibility("default"))) int32_t vendorReleaseBufferId(void* surface, uint32_t a,
                                                                     uint32_t b) {
  return ioctl_kgd_release_buffer_id(surface, a, b);
}
__attribute__((visibility("default"))) int32_t vendorSetBackBuffer(void* surface,
                                                                   uint32_t bufferId) {
  return ioctl_kgd_set_back_buffer(surface, bufferId);
}
__attribute__((visibility("default"))) uint32_t vendorGetNumFreeBuffers(void* surface) {
  return ioctl_kgd_get_num_free_buffers(surface);
}
__attribute__((visibility("default"))) int32_t vendorGetBackBufferInfo(void* surface,
                                                                       VendorBufferRecord* buffer) {
  return ioctl_kgd_get_back_buffer_info(surface, buffer);
}
__attribute__((visibility("default"))) int32_t vendorGetFrontBufferInfo(
    void* surface, VendorBufferRecord* buffer) {
  return ioctl_kgd_get_front_buffer_info(surface, buffer);
}
__attribute__((visibility("default"))) int32_t vendorGetSwapState(void* surface, uint32_t* state) {
  return ioctl_kgd_get_swap_state(surface, state);
}
__attribute__((visibility("default"))) int32_t vendorSetSwapState(void* surface, uint32_t state) {
  return ioctl_kgd_set_swap_state(surface, state);
}
__attribute__((visibility("default"))) int32_t vendorUpdateBuffers(void* surfaceInformation) {
  return ioctl_kgd_update_buffers(surfaceInformation);
}

}  // extern "C"
