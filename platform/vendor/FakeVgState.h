// The fake vendor OpenVG driver's state, shared by the fake drivers and the tests.
//
// One VG context per process: its parameters and matrices, handle tables of paths (segments and
// float coordinates), images (pixels), fonts (glyphs) and paints, the pixmap surfaces the fake
// EGL creates over a native pixmap record, and the surface that its eglMakeCurrent made current.
// Drawing (vgDrawPath fills, vgDrawImage, vgDrawGlyphs) paints into the current pixmap surface's
// pixels through pixman, so that a test can compare VG output with software drawing: fills are
// covered by exact area (non-zero or even-odd), images sampled at pixel centres; strokes are not
// painted. Surface coordinates are VG's: y grows upwards from the bottom row.
//
// Handles are 32-bit on every build (paths 0x10000 + n, images 0x20000 + n, fonts 0x30000 + n,
// paints 0x40000 + n, pixmap surfaces 0x5100 + n). A shared library of its own, linked by the
// fake EGL, the fake OpenVG driver and the tests, so all see one state; one mutex guards it.
// `reset` forgets everything; each test of the state calls it first.
#pragma once

#include <cstdint>
#include <vector>

namespace vgfake {

struct Path {
  std::vector<uint8_t> segments;
  std::vector<float> coords;
  int32_t capabilities = 0;
};

// Pixels as uploaded: rows of `stride` bytes, row 0 first (VG's bottom row).
struct Image {
  int32_t format = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
  std::vector<uint8_t> pixels;
};

// One vgImageSubData call: the bytes the caller handed over (`height` rows of the row size).
struct Upload {
  uint32_t image;
  int32_t dataFormat;
  int32_t dataStride;
  int32_t width;
  int32_t height;
  std::vector<uint8_t> bytes;
};

// One vgDrawGlyphs call with its arrays and the glyph origin it started from.
struct GlyphRun {
  uint32_t font;
  std::vector<uint32_t> glyphs;
  std::vector<float> dx;
  std::vector<float> dy;
  uint32_t paintModes;
  float origin[2];
};

// The native pixmap record as the driver reads it (the platform's bitmap description).
struct NativePixmap {
  uint32_t type;  // 197 RGB565; 0x1400 XRGB8888; 0x1C00 ARGB8888; 0x2400 premultiplied ARGB8888
  uint16_t wide;
  uint16_t high;
  void* data;
  uint32_t stride;
};

// Forgets everything and makes the state live. Until a process first calls it the stateful
// entries only record their calls, as the other entries do (tests of the stack's dispatch call
// every entry with made-up pointers).
void reset();
bool live();

// Parameters (integers are kept as floats, as VG converts between them).
void setParam(int32_t type, int32_t count, const float* values);
// Copies up to `count` values; answers the number the parameter has.
int32_t getParam(int32_t type, int32_t count, float* values);
// The matrix of the current matrix mode (nine floats, column order).
void loadMatrix(const float* m);
void getMatrix(float* m);
void multMatrix(const float* m);
// The matrix of `mode` (VG_MATRIX_*).
void matrixOf(int32_t mode, float* m);

// Paths: 0 (and a VG error code in *error) for bad arguments.
uint32_t createPath(int32_t datatype, int32_t capabilities, int32_t* error);
int32_t clearPath(uint32_t path, int32_t capabilities);
int32_t destroyPath(uint32_t path);
int32_t appendPath(uint32_t path, int32_t count, const uint8_t* segments, const void* data);
int32_t drawPath(uint32_t path, uint32_t paintModes);
bool path(uint32_t handle, Path* out);
int32_t liveObjects();  // paths, images, fonts and paints not destroyed

uint32_t createPaint();
int32_t destroyPaint(uint32_t paint);
int32_t setPaint(uint32_t paint, uint32_t paintModes);
int32_t setColor(uint32_t paint, uint32_t rgba);
int32_t setPaintColor(uint32_t paint, int32_t count, const float* rgba);

uint32_t createImage(int32_t format, int32_t width, int32_t height, int32_t* error);
int32_t destroyImage(uint32_t image);
int32_t imageSubData(uint32_t image, const void* data, int32_t stride, int32_t format, int32_t x,
                     int32_t y, int32_t width, int32_t height);
int32_t drawImage(uint32_t image);
// VG_IMAGE_FORMAT_QUERY, VG_IMAGE_WIDTH, VG_IMAGE_HEIGHT of an image; 0 otherwise.
int32_t objectParam(uint32_t object, int32_t type, int32_t* error);
std::vector<Upload> uploads();

uint32_t createFont();
int32_t destroyFont(uint32_t font);
int32_t setGlyphToPath(uint32_t font, uint32_t index, uint32_t path, const float* origin,
                       const float* escapement);
int32_t setGlyphToImage(uint32_t font, uint32_t index, uint32_t image, const float* origin,
                        const float* escapement);
int32_t clearGlyph(uint32_t font, uint32_t index);
int32_t drawGlyphs(uint32_t font, int32_t count, const uint32_t* glyphs, const float* dx,
                   const float* dy, uint32_t paintModes);
std::vector<GlyphRun> glyphRuns();
int32_t glyphCount(uint32_t font);

// Pixmap surfaces of the fake EGL.
uint32_t createPixmapSurface(const void* nativePixmap);
bool destroySurface(uint32_t surface);
bool isPixmapSurface(uint32_t surface);
// The surface drawing goes to (0 or any other handle: none).
void setCurrentSurface(uint32_t surface);
int32_t pixmapSurfaceCount();

}  // namespace vgfake
