// stub
#include "raster/RasterBlit.h"

extern "C" {
int RasterFillC16(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, uint16_t colour) { return 0; }
int RasterFillC32(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, uint32_t colour) { return 0; }
int RasterInvertC16(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) { return 0; }
int RasterInvertC32(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, int32_t alphaHigh) { return 0; }
int RasterFillBlendC16(void* dst, int32_t dstStride, int32_t dstx, uint32_t alpha, int32_t width, int32_t height, uint16_t colour) { return 0; }
int RasterMemsetC32(void* dst, uint32_t value, uint32_t count) { return 0; }
int RasterCopyC8(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) { return 0; }
int RasterCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) { return 0; }
int RasterCopyC32(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) { return 0; }
int RasterCopyRect16(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterCopyRect32(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst, int32_t dstStride) { return 0; }
int RasterByteSwapCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) { return 0; }
int RasterByteSwapCopyC32(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) { return 0; }
int RasterColourKeyCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, uint16_t key) { return 0; }
int RasterMaskedCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, const uint32_t* mask, int32_t maskStride, int32_t firstBit, int32_t width, int32_t height, uint32_t invert) { return 0; }
int RasterGetTransformation(int32_t* out, int32_t from, int32_t to) { return 0; }
int RasterCopyC8Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, int32_t transformation) { return 0; }
int RasterCopyC16Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, int32_t transformation) { return 0; }
int RasterCopyC32Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, int32_t transformation) { return 0; }
int Raster565To888Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, uint32_t alpha) { return 0; }
int RasterARGB8888ToRGB565Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) { return 0; }
int RasterRGBA8888ToRGB565Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) { return 0; }
int RasterARGB8888ToRGB565A8Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, uint8_t* dstAlpha, int32_t dstAlphaStride, int32_t dstAlphax, int32_t width, int32_t height) { return 0; }
int RasterRGB565A8PreToARGB8888Copy(const void* src, int32_t srcStride, const uint8_t* plane, int32_t planeStride, void* dst, int32_t dstStride, int32_t width, int32_t height) { return 0; }
int RasterRGB565A8ToARGB8888Copy(const void* src, int32_t srcStride, const uint8_t* plane, int32_t planeStride, void* dst, int32_t dstStride, int32_t width, int32_t height) { return 0; }
int RasterRGB565A8PreToRGBA8888Copy(const void* src, int32_t srcStride, const uint8_t* plane, int32_t planeStride, void* dst, int32_t dstStride, int32_t width, int32_t height) { return 0; }
int RasterRGB565A8ToRGBA8888Copy(const void* src, int32_t srcStride, const uint8_t* plane, int32_t planeStride, void* dst, int32_t dstStride, int32_t width, int32_t height) { return 0; }
int RasterBlendColourMask4C16(void* dst, int32_t dstStride, int32_t dstx, const uint32_t* mask, int32_t maskStride, int32_t firstField, int32_t width, int32_t height, uint16_t colour, uint32_t invert) { return 0; }
int RasterBlendMask4C16(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride, int32_t dstx, const uint32_t* mask, int32_t maskStride, int32_t firstField, int32_t width, int32_t height, uint32_t invert) { return 0; }
int RasterBlendColourMask444C16(void* dst, int32_t dstStride, int32_t dstx, const uint32_t* mask, int32_t maskStride, int32_t firstHalf, int32_t width, int32_t height, uint16_t colour, uint32_t invert) { return 0; }
int RasterExpandMask1ToC16(const uint8_t* mask, int32_t maskStride, int32_t firstBit, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, uint16_t foreground, uint16_t background, int32_t transpose) { return 0; }
int RasterExpandMask1ToC32(const uint8_t* mask, int32_t maskStride, int32_t firstBit, void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height, uint32_t foreground, uint32_t background, int32_t transpose) { return 0; }
int RasterPackBitPlanes(const uint8_t* src, int32_t srcStep, uint8_t* planes, int32_t planeStride, int32_t count, int32_t rows) { return 0; }
int RasterStretchBltC16(const void* src, int32_t srcStride, int32_t srcx, int32_t srcWidth, int32_t srcHeight, void* dst, int32_t dstStride, int32_t dstx, int32_t dstWidth, int32_t dstHeight) { return 0; }
int RasterAlphaBlendARGB8888ToRGB565A8Pre(const void* src, int32_t srcStride, int32_t flip, void* dst, int32_t dstStride, uint8_t* plane, int32_t planeStride, int32_t width, int32_t height) { return 0; }
int RasterAlphaBlendRGBA8888ToRGB565A8PreDither(const void* src, int32_t srcStride, int32_t flip, void* dst, int32_t dstStride, uint8_t* plane, int32_t planeStride, int32_t width, int32_t height) { return 0; }
}
