// stub
#include "raster/RasterOps.h"

extern "C" {
int RasterBlendARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterBlendGlobalARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride, uint32_t ga) { return 0; }
int RasterBlendGlobalOnlyARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride, uint32_t ga) { return 0; }
int RasterBlendARGB8888PreC(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterBlendGlobalARGB8888PreC(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride, uint32_t ga) { return 0; }
int RasterBlendGlobalOnlyARGB8888PreC(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride, uint32_t ga) { return 0; }
int RasterBlendGlobalOnlyRGB565C(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride, uint32_t ga) { return 0; }
int RasterBlendARGBPMA2XRGBC(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterBlendGblARGBPMA2XRGBC(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride, uint32_t ga) { return 0; }
int RasterBlendARGBPMA2ARGBC(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterBlendGblARGBPMA2ARGBC(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride, uint32_t ga) { return 0; }
int RasterFillBlendGlbXRGB8888C(void* dst, int32_t stride, int32_t width, int32_t height, uint32_t ga, uint32_t colour) { return 0; }
int RasterFillBlendPreXRGB8888C(void* dst, int32_t stride, int32_t width, int32_t height, uint32_t colour) { return 0; }
int RasterRGB565toARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterARGB8888toRGB565C(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterARGB8888PretoARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterXRGB8888toARGB8888C(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterRotateARGB8888C(const void* src, int32_t srcStride, void* dst, int32_t dstStride, int32_t width, int32_t height, int32_t rot) { return 0; }
int RasterRotateRGB565C(const void* src, int32_t srcStride, void* dst, int32_t dstStride, int32_t width, int32_t height, int32_t rot) { return 0; }
int RasterStretchARGB8888C(const void* src, int32_t srcStride, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstStride, int32_t dstWidth, int32_t dstHeight) { return 0; }
}
