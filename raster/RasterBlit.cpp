// Scalar blitters over raw pixel memory (see RasterBlit.h for the argument conventions). The
// RGB565 (+ A8) to 32-bit conversions behind eglCopyBuffers run eight pixels at a time through
// the NEON vocabulary of NeonCompat.h (SIMDe on the host), with the same results.
//
// Validating routines check their arguments first and, on a failure, log their parameter lines
// and one message at level 0 and return without touching memory. Pixels are read and written
// through memcpy, so no routine depends on the alignment of its pointers for correctness; the
// run fills and row copies use wide stores and memmove where the result is the same.
//
// The only state is the dither generator of the dithered RGB565+A8 blend (process-wide, relaxed
// atomics, never reset).
#include "raster/RasterBlit.h"

#include <atomic>

#include "raster/NeonCompat.h"
#include "raster/RasterInternal.h"
#include "util/Log.h"

using namespace raster;

namespace {

constexpr int kBad = RASTER_FW_BAD_ARGS;
// Overlap refusals report through the no-match code, so a caller can tell them apart from failed
// argument checks, which report kBad.
constexpr int kOverlap = RASTER_FW_NO_MATCH;

// ---- Argument checks

enum class WidthText { kCopy, kFill };

// Two-surface check: null pointers, negative offsets and strides below offsets are invalid
// parameters; rows narrower than the rectangle an invalid width.
bool checkTwo(const char* name, const void* src, int32_t srcStride, int32_t srcx, const void* dst,
              int32_t dstStride, int32_t dstx, int32_t width, int32_t height, int32_t dstWidth,
              bool paramMessage = true) {
  // The height is logged but never judged. A zero or negative width or height passes here, and
  // callers dispose of it afterwards with empty(), so an empty rectangle with good pointers counts
  // as success.
  const bool badParams =
      !src || !dst || dstStride < dstx || srcStride < srcx || dstx < 0 || srcx < 0;
  // The width test runs only when the parameter test passed. By then both strides are at least
  // their offsets and the offsets are non-negative, so neither subtraction can overflow or go
  // negative. The destination has its own width because a quarter turn swaps the sides: a 640x480
  // source needs 480 pixels per destination row.
  const bool badWidth = !badParams && (srcStride - srcx < width || dstStride - dstx < dstWidth);
  if (!badParams && !badWidth) return true;
  logMessage(0, "%s: srcStride=%d srcx=%d dstStride=%d dstx=%d", name, srcStride, srcx, dstStride,
             dstx);
  logMessage(0, "%s: width=%d height=%d", name, width, height);
  if (badParams) {
    // With paramMessage false just this closing line is dropped; the two parameter lines above are
    // still logged and the call is still refused.
    if (paramMessage) logMessage(0, "Invalid parameters for %s API", name);
  } else {
    logMessage(0, "Invalid width %s API!", name);
  }
  return false;
}

// One-surface counterpart of checkTwo, with the same order of tests. Colour is logged only for
// routines that have one, and it is printed as a signed int, so 0xFFFFFFFF shows as -1.
bool checkOne(const char* name, const void* dst, int32_t dstStride, int32_t dstx, int32_t width,
              int32_t height, bool hasColour, uint32_t colour) {
  const bool badParams = !dst || dstStride < dstx || dstx < 0;
  // A stride equal to dstx passes the parameter test but leaves no room for a pixel, so a width of
  // 1 or more is reported here as an invalid width instead.
  const bool badWidth = !badParams && dstStride - dstx < width;
  if (!badParams && !badWidth) return true;
  if (hasColour)
    logMessage(0, "%s: dstStride=%d dstx=%d width=%d height=%d colour=%d", name, dstStride, dstx,
               width, height, static_cast<int>(colour));
  else
    logMessage(0, "%s: dstStride=%d dstx=%d width=%d height=%d", name, dstStride, dstx, width,
               height);
  if (badParams)
    logMessage(0, "Invalid parameters for %s API", name);
  else
    logMessage(0, "Invalid width for %s API", name);
  return false;
}

// Negative sizes count as empty, like zero. The drawing loops and the size_t casts of width and
// height rely on this test having run first: a negative width cast to size_t would become a huge
// length.
inline bool empty(int32_t width, int32_t height) { return width <= 0 || height <= 0; }

// Rectangles of the two-surface routines (strides and x in pixels of each surface).
inline ByteRange srcRange(const void* p, int32_t stride, int32_t x, int32_t rows, int32_t cols,
                          size_t bpp) {
  // Serves destinations as well as sources: it takes whichever stride, offset and pixel size
  // belong to the surface. The range starts at the first pixel of the rectangle, not at the
  // surface base, so pixels left of x do not count towards an overlap.
  return rectRange(bytes(p) + static_cast<ptrdiff_t>(x) * bpp, static_cast<ptrdiff_t>(stride) * bpp,
                   rows, static_cast<ptrdiff_t>(cols) * bpp);
}

// The overlap rule of the pixel-by-pixel copies: backwards when the source starts lower in memory.
inline bool sourceFirst(const uint8_t* s, const uint8_t* d) {
  // The addresses are compared as integers because ordering pointers into different objects is
  // unspecified in C++. Equal addresses give false, so an in-place operation walks forwards.
  return reinterpret_cast<uintptr_t>(s) < reinterpret_cast<uintptr_t>(d);
}

// ---- Runs

void fill32Run(uint8_t* p, size_t n, uint32_t v) {
  // Multiplying the low byte by 0x01010101 repeats it in four bytes, so equality means the word is
  // one byte repeated and memset gives the same memory. 0x00000000 and 0xABABABAB qualify;
  // 0xFF00FF00 does not, since its low byte 0x00 repeats to zero.
  if ((v & 0xFF) * 0x01010101u == v) {
    memset(p, static_cast<int>(v & 0xFF), n * 4);
    return;
  }
  // Single words up to a 16-byte boundary, then 64-byte blocks of aligned stores.
  for (; n > 0 && (reinterpret_cast<uintptr_t>(p) & 15) != 0; --n, p += 4) st32(p, v);
  uint32_t pattern[16];
  for (uint32_t& word : pattern) word = v;
  // The alignment promise holds because the loop above stops early only on a 16-byte boundary. A
  // pointer that is not a multiple of 4 never reaches one in steps of 4, so that loop consumes the
  // entire run and n is 0 here.
  for (; n >= 16; n -= 16, p += 64) memcpy(__builtin_assume_aligned(p, 16), pattern, 64);
  for (; n > 0; --n, p += 4) st32(p, v);
}

// Fills n 16-bit pixels by pairing them into 32-bit words. For n = 4 at an address ending in 2,
// one pixel is stored to reach a word boundary, the next two go out as one word, and the odd last
// pixel is stored on its own.
void fill16Run(uint8_t* p, size_t n, uint16_t c) {
  if (n == 0) return;
  if (reinterpret_cast<uintptr_t>(p) & 2) {
    st16(p, c);
    p += 2;
    --n;
  }
  // Both halves of the word hold the same colour, so the result does not depend on byte order.
  // When the leading store used up the only pixel, n is 0 and neither this call nor the line below
  // writes anything.
  fill32Run(p, n / 2, c | static_cast<uint32_t>(c) << 16);
  if (n & 1) st16(p + (n - 1) * 2, c);
}

// Rectangle move of rowBytes-wide rows (strides in bytes, non-negative): backwards when the
// destination starts after the source and reaches into it, one run when both are contiguous.
void moveRect(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, size_t rowBytes,
              int32_t h) {
  // Equal strides that match the row width mean there is no gap between rows, so the whole
  // rectangle is one block and a single memmove settles any overlap.
  if (ss == ds && static_cast<size_t>(ss) == rowBytes) {
    memmove(d, s, rowBytes * static_cast<size_t>(h));
    return;
  }
  const ByteRange sr = rectRange(s, ss, h, static_cast<ptrdiff_t>(rowBytes));
  const uintptr_t da = reinterpret_cast<uintptr_t>(d);
  // Overlap inside a row is handled by memmove; the row order matters between rows. When the
  // destination starts inside the source, going from the top would overwrite source rows that are
  // still to be read, so the last row moves first.
  if (da > sr.lo && da <= sr.hi) {
    for (int32_t r = h - 1; r >= 0; --r) memmove(d + r * ds, s + r * ss, rowBytes);
  } else {
    for (int32_t r = 0; r < h; ++r) memmove(d + r * ds, s + r * ss, rowBytes);
  }
}

// ---- Pixel formats

inline uint16_t argbTo565(uint32_t p) {
  // Takes a word with alpha in the top byte and keeps the high 5, 6 and 5 bits of the colours,
  // dropping alpha and the low bits without rounding. For 0xFFFF8040: red 0xFF gives 31, green
  // 0x80 gives 32, blue 0x40 gives 8, so the result is 0xFC08.
  return static_cast<uint16_t>(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F));
}
inline uint16_t rgbaTo565(uint32_t p) {
  // The same narrowing for a word with alpha in the lowest byte: each colour sits 8 bits higher
  // than in argbTo565, hence shifts larger by 8. 0xFF8040FF also gives 0xFC08.
  return static_cast<uint16_t>(((p >> 16) & 0xF800) | ((p >> 13) & 0x07E0) | ((p >> 11) & 0x1F));
}
// Copies the top bits into the vacated low bits so that the full range is reached: 31 becomes 248
// | 7 = 255, 16 becomes 128 | 4 = 132, and 0 stays 0. Shifting the result right by 3 returns the
// original field.
inline uint32_t widen5(uint32_t v) { return (v << 3) | (v >> 2); }
// The 6-bit form: 63 becomes 252 | 3 = 255 and 32 becomes 128 | 2 = 130. Shifting right by 2
// undoes it.
inline uint32_t widen6(uint32_t v) { return (v << 2) | (v >> 4); }

// Refusal of a routine whose pixel size changes or whose pixels move: any shared byte between
// the source and destination rectangles.
bool refuseOverlap(const char* name, ByteRange a, ByteRange b) {
  // Callers reach this after they have dealt with empty rectangles, and before the first write, so
  // a refusal leaves both surfaces as they were.
  if (!intersects(a, b)) return false;
  logMessage(0, "%s: source and destination overlap", name);
  return true;
}

// Checked copy for pixels of N bytes whose value does not change. Source and destination may
// overlap, since moveRect picks a row order for that, so there is no refusal here as there is in
// convertChecked.
template <size_t N>
int copyPlain(const char* name, const void* src, int32_t srcStride, int32_t srcx, void* dst,
              int32_t dstStride, int32_t dstx, int32_t width, int32_t height) {
  if (!checkTwo(name, src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
    return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  const uint8_t* s = bytes(src) + static_cast<ptrdiff_t>(srcx) * N;
  uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(dstx) * N;
  moveRect(s, static_cast<ptrdiff_t>(srcStride) * N, d, static_cast<ptrdiff_t>(dstStride) * N,
           static_cast<size_t>(width) * N, height);
  return RASTER_FW_DONE;
}

// Unchecked copy behind the CopyRect entry points: the pointers must be valid and already point at
// the first pixel. Strides are in pixels and may be negative, which walks that surface upwards in
// memory; moveRect assumes they are not.
template <size_t N>
int copyRect(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
             int32_t dstStride) {
  if (empty(width, height)) return RASTER_FW_DONE;
  const uint8_t* s = bytes(src);
  uint8_t* d = bytes(dst);
  const ptrdiff_t ss = static_cast<ptrdiff_t>(srcStride) * N;
  const ptrdiff_t ds = static_cast<ptrdiff_t>(dstStride) * N;
  const size_t rowBytes = static_cast<size_t>(width) * N;
  bool backward = false;
  if (ss >= 0 && ds >= 0 && s < d) {
    // Start of the source's last pixel; if it lies at or beyond the destination start, the
    // rectangles may share memory and the rows go bottom up. With N = 2, width 4, stride 4 and
    // height 2, it is s + 14: a destination at s + 14 goes backwards, one at s + 16 forwards.
    const uint8_t* last = s + (height - 1) * ss + rowBytes - N;
    backward = last >= d;
  }
  if (backward) {
    for (int32_t r = height - 1; r >= 0; --r) memmove(d + r * ds, s + r * ss, rowBytes);
  } else {
    for (int32_t r = 0; r < height; ++r) memmove(d + r * ds, s + r * ss, rowBytes);
  }
  return RASTER_FW_DONE;
}

// Applies f to each pixel, reading SB bytes and writing DB bytes. The walking order is decided
// from the first pixels after the x offsets, not from the surface bases, which matters when both
// rectangles lie in one surface with different offsets. It checks nothing itself.
template <size_t SB, size_t DB, class F>
void convertRect(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride,
                 int32_t dstx, int32_t width, int32_t height, F f) {
  const uint8_t* s = bytes(src) + static_cast<ptrdiff_t>(srcx) * SB;
  uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(dstx) * DB;
  walkRect<SB, DB>(s, static_cast<ptrdiff_t>(srcStride) * SB, d,
                   static_cast<ptrdiff_t>(dstStride) * DB, width, height, sourceFirst(s, d), f);
}

template <size_t N>
int copyTransformed(const char* name, const void* src, int32_t srcStride, int32_t srcx, void* dst,
                    int32_t dstStride, int32_t dstx, int32_t width, int32_t height, int32_t code) {
  logMessage(3, "%s:  src=%p dst=%p size=%dx%d transformation=%d", name, src, dst, width, height,
             code);
  // The valid codes are those RasterGetTransformation yields, apart from 0, which the public
  // wrappers turn into a plain copy before coming here. The code is tested first because the
  // destination width needed by checkTwo depends on it.
  if (code != 1 && code != 2 && code != 4) {
    logMessage(0, "%s: Unknown transformation: %d", name, code);
    return kBad;
  }
  // Codes 1 and 4 swap the sides and code 2 keeps them. A 640x480 source with code 1 therefore
  // needs a destination 480 pixels wide and 640 rows high, and both the stride check and the
  // overlap range use those sizes.
  const int32_t dstWidth = code == 2 ? width : height;
  const int32_t dstRows = code == 2 ? height : width;
  if (!checkTwo(name, src, srcStride, srcx, dst, dstStride, dstx, width, height, dstWidth))
    return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  // Rotated pixels land far from where they were read, so no walking order could keep an
  // overlapping source intact; shared memory is refused instead.
  if (refuseOverlap(name, srcRange(src, srcStride, srcx, height, width, N),
                    srcRange(dst, dstStride, dstx, dstRows, dstWidth, N)))
    return kOverlap;
  // Code 4 stands for three steps of rotation, so it is passed to rotateRect as 3; codes 1 and 2
  // already equal their step count.
  rotateRect<N>(bytes(src) + static_cast<ptrdiff_t>(srcx) * N,
                static_cast<ptrdiff_t>(srcStride) * N,
                bytes(dst) + static_cast<ptrdiff_t>(dstx) * N,
                static_cast<ptrdiff_t>(dstStride) * N, width, height, code == 4 ? 3 : code);
  return RASTER_FW_DONE;
}

// Size-changing conversions: checks, then a refusal over shared memory, then the walk.
template <size_t SB, size_t DB, class F>
int convertChecked(const char* name, const void* src, int32_t srcStride, int32_t srcx, void* dst,
                   int32_t dstStride, int32_t dstx, int32_t width, int32_t height, F f,
                   bool paramMessage = true) {
  // The order is fixed: the checks make the offsets and strides usable, the empty test removes
  // sizes that have no range, and only then are the byte ranges built and compared. SB and DB
  // differ in the callers, so the two ranges differ in size for the same rectangle.
  if (!checkTwo(name, src, srcStride, srcx, dst, dstStride, dstx, width, height, width,
                paramMessage))
    return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  if (refuseOverlap(name, srcRange(src, srcStride, srcx, height, width, SB),
                    srcRange(dst, dstStride, dstx, height, width, DB)))
    return kOverlap;
  convertRect<SB, DB>(src, srcStride, srcx, dst, dstStride, dstx, width, height, f);
  return RASTER_FW_DONE;
}

// RGB565 (+ A8) to 32 bits, one pixel; `rgba` selects the byte order of the output word.
inline uint32_t rgb565A8Pixel(uint32_t p, uint32_t A, bool premultiplied, bool rgba) {
  uint32_t R = widen5(p >> 11), G = widen6((p >> 5) & 0x3F), B = widen5(p & 0x1F);
  // Divides the colour by its alpha, truncating: field 8 widens to 66, and with A = 128 it becomes
  // 66 * 255 / 128 = 131. A = 0 is left out because it would divide by zero, and A = 255 because
  // it would change nothing.
  if (premultiplied && A > 0 && A < 255) {
    R = R * 255 / A;
    G = G * 255 / A;
    B = B * 255 / A;
    // A colour larger than its alpha goes past 255: 132 with A = 128 gives 262. Without the clamp
    // the extra bit would spill into the neighbouring channel when the word is packed.
    if (R > 255) R = 255;
    if (G > 255) G = 255;
    if (B > 255) B = 255;
  }
  return rgba ? (R << 24 | G << 16 | B << 8 | A) : (A << 24 | R << 16 | G << 8 | B);
}

// Eight pixels at a time, straight alpha (or premultiplied where no lane needs the division,
// which the caller decides). Channels are replicated exactly as widen5/widen6 do; the words are
// built as two 16-bit halves and interleaved, so the store is the little-endian word order of
// st32 on both builds.
template <bool kRgba>
inline void rgb565A8To32x8(const uint8_t* s, uint8x8_t a8, uint8_t* d) {
  // Loading as bytes and reinterpreting needs no 2-byte alignment of s, which a 16-bit load could
  // assume. Sixteen bytes are read, so eight whole pixels must be available.
  const uint16x8_t p = vreinterpretq_u16_u8(vld1q_u8(s));
  const uint16x8_t r5 = vshrq_n_u16(p, 11);
  const uint16x8_t g6 = vandq_u16(vshrq_n_u16(p, 5), vdupq_n_u16(0x3F));
  const uint16x8_t b5 = vandq_u16(p, vdupq_n_u16(0x1F));
  const uint16x8_t R = vorrq_u16(vshlq_n_u16(r5, 3), vshrq_n_u16(r5, 2));
  const uint16x8_t G = vorrq_u16(vshlq_n_u16(g6, 2), vshrq_n_u16(g6, 4));
  const uint16x8_t B = vorrq_u16(vshlq_n_u16(b5, 3), vshrq_n_u16(b5, 2));
  const uint16x8_t A = vmovl_u8(a8);
  // Low half of each word, then the high half.
  const uint16x8_t lo = kRgba ? vorrq_u16(A, vshlq_n_u16(B, 8)) : vorrq_u16(B, vshlq_n_u16(G, 8));
  // For the alpha-high word, lo holds G and B and hi holds A and R; for the alpha-low word, lo
  // holds B and A and hi holds R and G. Both match the packing in rgb565A8Pixel.
  const uint16x8_t hi = kRgba ? vorrq_u16(G, vshlq_n_u16(R, 8)) : vorrq_u16(R, vshlq_n_u16(A, 8));
  // Interleaving puts lo before hi for each pixel: val[0] holds pixels 0 to 3 and val[1] pixels 4
  // to 7, which makes 32 bytes written at d.
  const uint16x8x2_t w = vzipq_u16(lo, hi);
  vst1q_u8(d, vreinterpretq_u8_u16(w.val[0]));
  vst1q_u8(d + 16, vreinterpretq_u8_u16(w.val[1]));
}

// Both choices are template parameters, so they are settled at compile time and not tested per
// pixel. A null plane means opaque pixels. The color strides count pixels, while the plane's
// stride counts bytes, one per pixel.
template <bool kPremultiplied, bool kRgba>
void rgb565A8To32Rows(const void* src, int32_t srcStride, const uint8_t* plane, int32_t planeStride,
                      void* dst, int32_t dstStride, int32_t width, int32_t height) {
  const uint8x8_t opaque = vdup_n_u8(0xFF);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* s = bytes(src) + static_cast<ptrdiff_t>(r) * srcStride * 2;
    uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(r) * dstStride * 4;
    const uint8_t* a = plane ? plane + static_cast<ptrdiff_t>(r) * planeStride : nullptr;
    int32_t i = 0;
    // Groups of eight run while a full group fits, so the loads and stores never pass the end of
    // the row. A width of 13 takes one group and leaves 5 pixels to the scalar loop below.
    for (; i + 8 <= width; i += 8) {
      // Without a plane the alpha is 0xFF in each lane, which never needs the division, so the
      // premultiplied variant can take the straight path too.
      if (!a) {
        rgb565A8To32x8<kRgba>(s + i * 2, opaque, d + i * 4);
        continue;
      }
      const uint8x8_t a8 = vld1_u8(a + i);
      // Un-premultiplying divides only where 0 < A < 255; a group without such a lane is a
      // straight conversion. Any other group goes pixel by pixel.
      if (kPremultiplied) {
        // The first term is all ones where alpha is not 0, the second where it is not 255; a lane
        // survives the AND only if its alpha lies in 1..254. Reading the eight lanes as one 64-bit
        // value then tests them at once: seven lanes of 255 and one of 128 give a non-zero result
        // and the group goes to the scalar code.
        const uint8x8_t inner = vand_u8(vtst_u8(a8, a8), vmvn_u8(vceq_u8(a8, opaque)));
        if (vget_lane_u64(vreinterpret_u64_u8(inner), 0) != 0) {
          for (int32_t k = i; k < i + 8; ++k)
            st32(d + k * 4, rgb565A8Pixel(ld16(s + k * 2), a[k], true, kRgba));
          continue;
        }
      }
      rgb565A8To32x8<kRgba>(s + i * 2, a8, d + i * 4);
    }
    // Finishes the last width % 8 pixels, or the entire row when it is narrower than eight. The
    // scalar function must stay equal to the vector one, otherwise the right edge would differ
    // visibly from the rest.
    for (; i < width; ++i)
      st32(d + i * 4, rgb565A8Pixel(ld16(s + i * 2), a ? a[i] : 0xFF, kPremultiplied, kRgba));
  }
}

int rgb565A8To32(const void* src, int32_t srcStride, const uint8_t* plane, int32_t planeStride,
                 void* dst, int32_t dstStride, int32_t width, int32_t height, bool premultiplied,
                 bool rgba) {
  // Besides an empty rectangle, only a null plane is provided for. The caller must pass valid
  // surfaces, with strides that hold the width.
  if (empty(width, height)) return RASTER_FW_DONE;
  // Picks one of the four instantiations once per call, which turns the run-time flags into the
  // compile-time ones the row loops use.
  auto rows = premultiplied
                  ? (rgba ? rgb565A8To32Rows<true, true> : rgb565A8To32Rows<true, false>)
                  : (rgba ? rgb565A8To32Rows<false, true> : rgb565A8To32Rows<false, false>);
  rows(src, srcStride, plane, planeStride, dst, dstStride, width, height);
  return RASTER_FW_DONE;
}

// One RGB565 field blend with k of 16: (a * k + b * (16 - k)) >> 4 on each of the three fields.
inline uint16_t blend16ths(uint32_t a, uint32_t b, uint32_t kr, uint32_t kg, uint32_t kb) {
  // The weights must lie in 0..16, or 16 - k would wrap. The masks' 4-bit fields reach 15 at most,
  // so 0 returns b unchanged while 15 still keeps a sixteenth of it: a = 31 over b = 0 gives 31 *
  // 15 >> 4 = 29.
  const uint32_t r = (((a >> 11) * kr + (b >> 11) * (16 - kr)) >> 4) & 0x1F;
  const uint32_t g = ((((a >> 5) & 0x3F) * kg + ((b >> 5) & 0x3F) * (16 - kg)) >> 4) & 0x3F;
  const uint32_t bl = (((a & 0x1F) * kb + (b & 0x1F) * (16 - kb)) >> 4) & 0x1F;
  return static_cast<uint16_t>(r << 11 | g << 5 | bl);
}

template <size_t N>
int expandMask1(const uint8_t* mask, int32_t maskStride, int32_t firstBit, void* dst,
                int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                typename PixelOf<N>::type fg, typename PixelOf<N>::type bg, int32_t transpose) {
  if (empty(width, height)) return RASTER_FW_DONE;
  uint8_t* d0 = bytes(dst) + static_cast<ptrdiff_t>(dstx) * N;
  const ptrdiff_t ds = static_cast<ptrdiff_t>(dstStride) * N;
  // Bits are numbered from the lowest bit of each byte, and maskStride counts bytes. With firstBit
  // 3, k = 7 is bit 10 of the row: byte 1, bit 2. firstBit must not be negative, because / and %
  // round towards zero.
  auto bit = [&](int32_t row, int32_t k) {
    const int32_t b = firstBit + k;
    return (mask[static_cast<ptrdiff_t>(row) * maskStride + b / 8] >> (b % 8)) & 1;
  };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* dr = d0 + y * ds;
    for (int32_t x = 0; x < width; ++x) {
      // Transposing swaps the roles of the indices in the mask alone, so the destination is still
      // width by height. The mask then has to supply width rows of height bits each.
      const int on = transpose ? bit(x, y) : bit(y, x);
      // Both outcomes write, so clear bits overwrite the destination with the background and do
      // not leave it showing through.
      st<N>(dr + x * N, on ? fg : bg);
    }
  }
  return RASTER_FW_DONE;
}

// ---- RGB565 + A8 alpha blends

std::atomic<uint32_t> gDitherZ{0x2B15};
// These two words are the state of a pair of multiply-with-carry generators, shared by all
// threads. Load and store are separate steps, so simultaneous blends may use the same step twice;
// that changes the dither pattern but is no data race.
std::atomic<uint32_t> gDitherW{0x34A5};

// Low bits lost in narrowing, kept for the next pixel: r and b stay in 0..7 and g in 0..3,
// matching the 3, 2 and 3 bits that RGB565 drops.
struct Carry {
  uint32_t r = 0, g = 0, b = 0;
};

// Adds what the previous pixel lost, keeps the high bits, and saves the new remainder. R = 100
// with a carry of 5 makes 105: the field is 13 and the next carry is 1. Over a run of equal pixels
// the fields thus average out near the true value.
inline uint16_t narrowCarry(uint32_t R, uint32_t G, uint32_t B, Carry& c) {
  // The carry can push a bright channel past 255, as in 255 + 1, where the shift would give 32 and
  // overflow the 5-bit field. Such sums are held at the field maximum.
  const uint32_t r = R + c.r > 255 ? 31 : (R + c.r) >> 3;
  const uint32_t g = G + c.g > 255 ? 63 : (G + c.g) >> 2;
  const uint32_t b = B + c.b > 255 ? 31 : (B + c.b) >> 3;
  // The remainders come from the sum before clamping, and must be taken after the fields are
  // computed, since the lines above still need the old carries.
  c.g = (c.g + G) & 3;
  c.b = (c.b + B) & 7;
  c.r = (c.r + R) & 7;
  return static_cast<uint16_t>(r << 11 | g << 5 | b);
}

// Takes the carry it ignores, so the blend loop can call either narrowing with the same arguments.
inline uint16_t narrowTrunc(uint32_t R, uint32_t G, uint32_t B, Carry&) {
  return static_cast<uint16_t>((R >> 3) << 11 | (G >> 2) << 5 | (B >> 3));
}

// kDither selects more than the dithering: it also sets the source word order, alpha in the lowest
// byte when true and in the highest when false. The source colours are added at full weight, so
// they are expected to be premultiplied by their alpha.
template <bool kDither>
int alphaBlendTo565A8(const char* name, const void* src, int32_t srcStride, int32_t flip, void* dst,
                      int32_t dstStride, uint8_t* plane, int32_t planeStride, int32_t width,
                      int32_t height) {
  if (srcStride < 0 || dstStride < 0) {
    logMessage(0, "Illegal negative stride in %s", name);
    return kBad;
  }
  // A row may be exactly as wide as its stride. The plane's stride matters only when there is a
  // plane; without one the destination is treated as opaque.
  if (srcStride < width || dstStride < width || (plane && planeStride < width)) {
    logMessage(0, "Stride cannot be less than width in %s", name);
    return kBad;
  }
  if (empty(width, height)) return RASTER_FW_DONE;
  // The carries start at zero for the call and pass from row to row, perturbed by the
  // generator at each row's end so that the error pattern does not repeat vertically.
  Carry carry;
  for (int32_t row = 0; row < height; ++row) {
    // A flipped source is read from its last row upwards while the destination and the plane still
    // run from the top: with height 4, destination row 0 takes source row 3.
    const int32_t sr = flip ? height - 1 - row : row;
    const uint8_t* s = bytes(src) + static_cast<ptrdiff_t>(sr) * srcStride * 4;
    uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(row) * dstStride * 2;
    uint8_t* a = plane ? plane + static_cast<ptrdiff_t>(row) * planeStride : nullptr;
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t p = ld32(s + i * 4);
      uint32_t sa, R, G, B;
      if (kDither) {
        sa = p & 0xFF, R = p >> 24, G = (p >> 16) & 0xFF, B = (p >> 8) & 0xFF;
      } else {
        sa = p >> 24, R = (p >> 16) & 0xFF, G = (p >> 8) & 0xFF, B = p & 0xFF;
      }
      // A transparent source pixel leaves the colour and the plane as they are. It also skips the
      // narrowing, so the carry passes over it unchanged to the next drawn pixel.
      if (sa == 0) continue;
      const uint32_t pa = a ? a[i] : 0;
      // The old colour is mixed in only when it can show: not under an opaque source, and not
      // where the plane says the destination is still transparent, because its colour there has no
      // meaning. Without a plane, pa is 0 but the blend still happens.
      if (sa != 255 && !(a && pa == 0)) {
        const uint32_t dp = ld16(d + i * 2);
        const uint32_t keep = 255 - sa;
        // The destination field is widened by a plain shift, so 31 counts as 248. With sa = 128
        // the share kept is 127: 248 * 127 >> 8 = 123, and a source red of 100 gives 223.
        R += (((dp >> 11) << 3) * keep) >> 8;
        G += ((((dp >> 5) & 0x3F) << 2) * keep) >> 8;
        B += (((dp & 0x1F) << 3) * keep) >> 8;
        // A source that is not premultiplied could carry past 255; keep the field its own.
        if (R > 255) R = 255;
        if (G > 255) G = 255;
        if (B > 255) B = 255;
      }
      st16(d + i * 2, kDither ? narrowCarry(R, G, B, carry) : narrowTrunc(R, G, B, carry));
      if (a) {
        // An opaque source makes the pixel opaque, and over a transparent pixel the source alpha
        // stands alone. A plane value of 255 is left untouched: the formula below would lower it,
        // since 128 over 255 gives 128 + 126 = 254.
        if (sa == 255 || pa == 0)
          a[i] = static_cast<uint8_t>(sa);
        else if (pa != 255)
          a[i] = static_cast<uint8_t>(sa + ((pa * (255 - sa)) >> 8));
      }
    }
    if (kDither) {
      const uint32_t z0 = gDitherZ.load(std::memory_order_relaxed);
      const uint32_t w0 = gDitherW.load(std::memory_order_relaxed);
      // One step of each generator: the low 16 bits are multiplied and the high 16 bits are added
      // as the carry of the last step. The products fit in 32 bits.
      const uint32_t z = 36969 * (z0 & 0xFFFF) + (z0 >> 16);
      const uint32_t w = 18000 * (w0 & 0xFFFF) + (w0 >> 16);
      gDitherZ.store(z, std::memory_order_relaxed);
      gDitherW.store(w, std::memory_order_relaxed);
      const uint32_t mix = w + (z << 16);
      // The masks are as wide as the carries, so XOR keeps g in 0..3 and r and b in 0..7, the
      // ranges narrowCarry depends on. The red bits come from the state before the step, the other
      // two from the mixed new state.
      carry.g ^= (mix >> 8) & 3;
      carry.b ^= (mix >> 16) & 7;
      carry.r ^= (w0 >> 16) & 7;
    }
  }
  return RASTER_FW_DONE;
}

}  // namespace

extern "C" {

// ---- Fills and one-surface routines

int RasterFillC16(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                  uint16_t colour) {
  if (!checkOne("RasterFillC16", dst, dstStride, dstx, width, height, true, colour)) return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(dstx) * 2;
  // checkOne has ensured that dstStride - dstx is at least width with dstx non-negative, so
  // equality here implies dstx is 0 and the rows follow each other without gaps. The whole
  // rectangle can then be one run.
  if (dstStride == width) {
    fill16Run(d, static_cast<size_t>(width) * static_cast<size_t>(height), colour);
    return RASTER_FW_DONE;
  }
  for (int32_t r = 0; r < height; ++r)
    fill16Run(d + static_cast<ptrdiff_t>(r) * dstStride * 2, static_cast<size_t>(width), colour);
  return RASTER_FW_DONE;
}

int RasterFillC32(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                  uint32_t colour) {
  if (!checkOne("RasterFillC32", dst, dstStride, dstx, width, height, true, colour)) return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(dstx) * 4;
  // Testing the base pointer is enough: the x offset and the strides add multiples of 4, so every
  // row shares its alignment. The misaligned case writes the same pixels word by word and differs
  // in the log line and speed only.
  if (reinterpret_cast<uintptr_t>(dst) & 3) {
    logMessage(0, "Slow RasterFillC32 has been started due to misalignment of dst pointer");
    for (int32_t r = 0; r < height; ++r) {
      uint8_t* dr = d + static_cast<ptrdiff_t>(r) * dstStride * 4;
      for (int32_t i = 0; i < width; ++i) st32(dr + i * 4, colour);
    }
    return RASTER_FW_DONE;
  }
  if (dstStride == width) {
    fill32Run(d, static_cast<size_t>(width) * static_cast<size_t>(height), colour);
    return RASTER_FW_DONE;
  }
  for (int32_t r = 0; r < height; ++r)
    fill32Run(d + static_cast<ptrdiff_t>(r) * dstStride * 4, static_cast<size_t>(width), colour);
  return RASTER_FW_DONE;
}

// Complements all 16 bits of each pixel, so the three fields are inverted at once: 0xF800 becomes
// 0x07FF. Applying it twice restores the surface.
int RasterInvertC16(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height) {
  if (!checkOne("RasterInvertC16", dst, dstStride, dstx, width, height, false, 0)) return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(dstx) * 2;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* dr = d + static_cast<ptrdiff_t>(r) * dstStride * 2;
    for (int32_t i = 0; i < width; ++i) st16(dr + i * 2, static_cast<uint16_t>(~ld16(dr + i * 2)));
  }
  return RASTER_FW_DONE;
}

int RasterInvertC32(void* dst, int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                    int32_t alphaHigh) {
  if (!checkOne("RasterInvertC32", dst, dstStride, dstx, width, height, false, 0)) return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  // XOR with ones inverts the three colour bytes, and the zero byte leaves alpha alone. alphaHigh
  // says whether alpha is in the top or the lowest byte of the word.
  const uint32_t flip = alphaHigh ? 0x00FFFFFFu : 0xFFFFFF00u;
  uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(dstx) * 4;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* dr = d + static_cast<ptrdiff_t>(r) * dstStride * 4;
    for (int32_t i = 0; i < width; ++i) st32(dr + i * 4, ld32(dr + i * 4) ^ flip);
  }
  return RASTER_FW_DONE;
}

// Mixes one colour over the rectangle with alpha as a weight in 0..256: 0 keeps the destination
// and 256 writes the colour exactly. Arguments other than an empty size are not checked, and a
// larger alpha would make keep wrap.
int RasterFillBlendC16(void* dst, int32_t dstStride, int32_t dstx, uint32_t alpha, int32_t width,
                       int32_t height, uint16_t colour) {
  if (empty(width, height)) return RASTER_FW_DONE;
  const uint32_t keep = 256 - alpha;
  // The colour's share is the same for each pixel, so it is multiplied once outside the loops.
  // Results are truncated: a red of 31 at alpha 128 over 0 gives 3968 >> 8 = 15.
  const uint32_t cr = (colour >> 11) * alpha, cg = ((colour >> 5) & 0x3F) * alpha,
                 cb = (colour & 0x1F) * alpha;
  uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(dstx) * 2;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* dr = d + static_cast<ptrdiff_t>(r) * dstStride * 2;
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t p = ld16(dr + i * 2);
      const uint32_t R = ((cr + (p >> 11) * keep) >> 8) & 0x1F;
      const uint32_t G = ((cg + ((p >> 5) & 0x3F) * keep) >> 8) & 0x3F;
      const uint32_t B = ((cb + (p & 0x1F) * keep) >> 8) & 0x1F;
      st16(dr + i * 2, static_cast<uint16_t>(R << 11 | G << 5 | B));
    }
  }
  return RASTER_FW_DONE;
}

int RasterMemsetC32(void* dst, uint32_t value, uint32_t count) {
  if (count == 0) return RASTER_FW_DONE;
  uint8_t* d = bytes(dst);
  // count is in 32-bit words. A misaligned run of up to 8 words goes silently to fill32Run, which
  // copes with any alignment; a longer one is logged before being written word by word.
  if ((reinterpret_cast<uintptr_t>(dst) & 3) && count > 8) {
    logMessage(0, "Slow RasterMemsetC32 has been started due to misalignment of dst pointer");
    for (uint32_t i = 0; i < count; ++i) st32(d + static_cast<size_t>(i) * 4, value);
    return RASTER_FW_DONE;
  }
  fill32Run(d, count, value);
  return RASTER_FW_DONE;
}

// ---- Copies

int RasterCopyC8(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride,
                 int32_t dstx, int32_t width, int32_t height) {
  logMessage(3, "RasterCopyC8:  src=%p dst=%p size=%dx%d", src, dst, width, height);
  if (!checkTwo("RasterCopyC8", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
    return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  const uint8_t* s = bytes(src) + srcx;
  uint8_t* d = bytes(dst) + dstx;
  // Rows in the order of the overlap rule; each row as a move, which is what the rule's
  // right-to-left walk gives within a row.
  if (sourceFirst(s, d)) {
    // Reading and writing use separate strides, so the rows are addressed one by one even when
    // they are contiguous.
    for (int32_t r = height - 1; r >= 0; --r)
      memmove(d + static_cast<ptrdiff_t>(r) * dstStride, s + static_cast<ptrdiff_t>(r) * srcStride,
              static_cast<size_t>(width));
  } else {
    for (int32_t r = 0; r < height; ++r)
      memmove(d + static_cast<ptrdiff_t>(r) * dstStride, s + static_cast<ptrdiff_t>(r) * srcStride,
              static_cast<size_t>(width));
  }
  return RASTER_FW_DONE;
}

int RasterCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride,
                  int32_t dstx, int32_t width, int32_t height) {
  logMessage(3, "RasterCopyC16:  src=%p dst=%p size=%dx%d", src, dst, width, height);
  return copyPlain<2>("RasterCopyC16", src, srcStride, srcx, dst, dstStride, dstx, width, height);
}

int RasterCopyC32(const void* src, int32_t srcStride, int32_t srcx, void* dst, int32_t dstStride,
                  int32_t dstx, int32_t width, int32_t height) {
  // The checks run here before copyPlain repeats them, so bad parameters are reported as such and
  // not as misalignment. A null pointer would pass the alignment test.
  if (!checkTwo("RasterCopyC32", src, srcStride, srcx, dst, dstStride, dstx, width, height, width))
    return kBad;
  // ORing the addresses tests the low two bits of both at once. This refusal comes before the
  // empty test, so a misaligned pointer fails even with a zero width.
  if ((reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) & 3) {
    logMessage(0,
               "RasterCopyC32: src or dst is not DWORD aligned. src " RASTER_PTR_X
               ". dst " RASTER_PTR_X,
               RASTER_PTR_X_ARG(src), RASTER_PTR_X_ARG(dst));
    return kBad;
  }
  return copyPlain<4>("RasterCopyC32", src, srcStride, srcx, dst, dstStride, dstx, width, height);
}

int RasterCopyRect16(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
                     int32_t dstStride) {
  // Takes no x offsets and makes no argument checks, unlike RasterCopyC16; overlap is still
  // handled inside copyRect.
  return copyRect<2>(src, srcStride, width, height, dst, dstStride);
}

int RasterCopyRect32(const void* src, int32_t srcStride, int32_t width, int32_t height, void* dst,
                     int32_t dstStride) {
  return copyRect<4>(src, srcStride, width, height, dst, dstStride);
}

int RasterByteSwapCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                          int32_t dstStride, int32_t dstx, int32_t width, int32_t height) {
  if (!checkTwo("RasterByteSwapCopyC16", src, srcStride, srcx, dst, dstStride, dstx, width, height,
                width))
    return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  // Source and destination pixels have the same size and each is read before it is written, so
  // swapping in place works: 0x1234 becomes 0x3412. Overlap is therefore not refused, and
  // convertRect picks the direction.
  convertRect<2, 2>(src, srcStride, srcx, dst, dstStride, dstx, width, height,
                    [](const uint8_t* s, uint8_t* d) { st16(d, __builtin_bswap16(ld16(s))); });
  return RASTER_FW_DONE;
}

int RasterByteSwapCopyC32(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                          int32_t dstStride, int32_t dstx, int32_t width, int32_t height) {
  if (!checkTwo("RasterByteSwapCopyC32", src, srcStride, srcx, dst, dstStride, dstx, width, height,
                width))
    return kBad;
  if (empty(width, height)) return RASTER_FW_DONE;
  // Reverses the four bytes of each pixel, so 0x11223344 becomes 0x44332211. Overlap is treated as
  // in the 16-bit version.
  convertRect<4, 4>(src, srcStride, srcx, dst, dstStride, dstx, width, height,
                    [](const uint8_t* s, uint8_t* d) { st32(d, __builtin_bswap32(ld32(s))); });
  return RASTER_FW_DONE;
}

int RasterColourKeyCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                           int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                           uint16_t key) {
  if (empty(width, height)) return RASTER_FW_DONE;
  convertRect<2, 2>(src, srcStride, srcx, dst, dstStride, dstx, width, height,
                    [key](const uint8_t* s, uint8_t* d) {
                      const uint16_t p = ld16(s);
                      // A pixel equal to the key in all 16 bits is not stored, so the destination
                      // shows through there. Beyond the empty test the arguments are used
                      // unchecked.
                      if (p != key) st16(d, p);
                    });
  return RASTER_FW_DONE;
}

int RasterMaskedCopyC16(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                        int32_t dstStride, int32_t dstx, const uint32_t* mask, int32_t maskStride,
                        int32_t firstBit, int32_t width, int32_t height, uint32_t invert) {
  if (empty(width, height)) return RASTER_FW_DONE;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* s = bytes(src) + (static_cast<ptrdiff_t>(r) * srcStride + srcx) * 2;
    uint8_t* d = bytes(dst) + (static_cast<ptrdiff_t>(r) * dstStride + dstx) * 2;
    // The mask pointer is to 32-bit words, so maskStride counts words and not bytes or bits.
    const uint32_t* m = mask + static_cast<ptrdiff_t>(r) * maskStride;
    for (int32_t k = 0; k < width; ++k) {
      const int32_t b = firstBit + k;
      // Bits are taken from the lowest of each word upwards: with firstBit 30, k = 5 is bit 35,
      // which is word 1, bit 3. invert is XORed over the whole word, so 0 copies where bits are
      // set and 0xFFFFFFFF where they are clear.
      if (((m[b >> 5] ^ invert) >> (b & 31)) & 1) st16(d + k * 2, ld16(s + k * 2));
    }
  }
  return RASTER_FW_DONE;
}

// ---- Transformed copies

int RasterGetTransformation(int32_t* out, int32_t from, int32_t to) {
  // The entry is (from - to) modulo 4, with 3 written as 4: from 0 to 1 gives 4, from 1 to 0 gives
  // 1, and equal orientations give 0. These are the codes the Transformation copies accept.
  static const int32_t kTable[4][4] = {{0, 4, 2, 1}, {1, 0, 4, 2}, {2, 1, 0, 4}, {4, 2, 1, 0}};
  // The unsigned casts turn negative values into large ones, so one comparison rejects both ends
  // of the range. On failure *out is not written and the result is 0.
  if (static_cast<uint32_t>(from) < 4 && static_cast<uint32_t>(to) < 4) {
    *out = kTable[from][to];
    return 1;
  }
  logMessage(0, "Bad orientation");
  return 0;
}

int RasterCopyC8Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                               int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                               int32_t transformation) {
  // Code 0 is a plain copy, which allows overlap where the rotations refuse it. Its log lines
  // carry the plain routine's name.
  if (transformation == 0)
    return RasterCopyC8(src, srcStride, srcx, dst, dstStride, dstx, width, height);
  return copyTransformed<1>("RasterCopyC8Transformation", src, srcStride, srcx, dst, dstStride,
                            dstx, width, height, transformation);
}

int RasterCopyC16Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                                int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                                int32_t transformation) {
  if (transformation == 0)
    return RasterCopyC16(src, srcStride, srcx, dst, dstStride, dstx, width, height);
  return copyTransformed<2>("RasterCopyC16Transformation", src, srcStride, srcx, dst, dstStride,
                            dstx, width, height, transformation);
}

int RasterCopyC32Transformation(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                                int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                                int32_t transformation) {
  if (transformation == 0)
    return RasterCopyC32(src, srcStride, srcx, dst, dstStride, dstx, width, height);
  return copyTransformed<4>("RasterCopyC32Transformation", src, srcStride, srcx, dst, dstStride,
                            dstx, width, height, transformation);
}

// ---- Conversions

int Raster565To888Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                       int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                       uint32_t alpha) {
  // The shift pushes out everything but the low 8 bits of alpha, so larger values cannot disturb
  // the colour.
  const uint32_t a = alpha << 24;
  return convertChecked<2, 4>("Raster565To888Copy", src, srcStride, srcx, dst, dstStride, dstx,
                              width, height, [a](const uint8_t* s, uint8_t* d) {
                                const uint32_t p = ld16(s);
                                // The fields are moved into place without filling their low bits,
                                // so white 0xFFFF gives 0xF8FCF8 and not 0xFFFFFF. The A8
                                // conversions use widen5 and widen6 instead and do reach 255.
                                st32(d,
                                     a | (p & 0xF800) << 8 | (p & 0x07E0) << 5 | (p & 0x001F) << 3);
                              });
}

int RasterARGB8888ToRGB565Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                               int32_t dstStride, int32_t dstx, int32_t width, int32_t height) {
  return convertChecked<4, 2>("RasterARGB8888ToRGB565Copy", src, srcStride, srcx, dst, dstStride,
                              dstx, width, height,
                              [](const uint8_t* s, uint8_t* d) { st16(d, argbTo565(ld32(s))); });
}

int RasterRGBA8888ToRGB565Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                               int32_t dstStride, int32_t dstx, int32_t width, int32_t height) {
  // The trailing false suppresses the invalid-parameters line for this routine; the return value
  // is the same as for its ARGB sibling.
  return convertChecked<4, 2>(
      "RasterRGBA8888ToRGB565Copy", src, srcStride, srcx, dst, dstStride, dstx, width, height,
      [](const uint8_t* s, uint8_t* d) { st16(d, rgbaTo565(ld32(s))); }, false);
}

int RasterARGB8888ToRGB565A8Copy(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                                 int32_t dstStride, int32_t dstx, uint8_t* dstAlpha,
                                 int32_t dstAlphaStride, int32_t dstAlphax, int32_t width,
                                 int32_t height) {
  static const char kName[] = "RasterARGB8888ToRGB565A8Copy";
  // Three surfaces take part, so checkTwo does not fit; the same two-stage rule is applied with
  // the plane's own stride and offset included.
  const bool badParams = !src || !dst || !dstAlpha || dstStride < dstx || srcStride < srcx ||
                         dstAlphaStride < dstAlphax || srcx < 0 || dstx < 0 || dstAlphax < 0;
  const bool badWidth = !badParams && (srcStride - srcx < width || dstStride - dstx < width ||
                                       dstAlphaStride - dstAlphax < width);
  if (badParams || badWidth) {
    logMessage(0, "%s: src=%p dst=%p dstAlpha=%p", kName, src, dst, static_cast<void*>(dstAlpha));
    logMessage(0, "%s: srcStride=%d srcx=%d dstStride=%d dstx=%d", kName, srcStride, srcx,
               dstStride, dstx);
    logMessage(0, "%s: dstAlphaStride=%d dstAlphax=%d", kName, dstAlphaStride, dstAlphax);
    logMessage(0, "%s: width=%d height=%d", kName, width, height);
    if (badParams)
      logMessage(0, "Invalid parameters for %s API", kName);
    else
      logMessage(0, "Invalid width %s API!", kName);
    return kBad;
  }
  if (empty(width, height)) return RASTER_FW_DONE;
  const ByteRange sr = srcRange(src, srcStride, srcx, height, width, 4);
  // The source is compared with both outputs, each with its own pixel size: 4 bytes for the
  // source, 2 for the colour, 1 for the plane. Either overlap refuses the call before anything is
  // written.
  if (refuseOverlap(kName, sr, srcRange(dst, dstStride, dstx, height, width, 2)) ||
      refuseOverlap(kName, sr, srcRange(dstAlpha, dstAlphaStride, dstAlphax, height, width, 1)))
    return kOverlap;
  // The plane rides along with the colour in the same walking order.
  const uint8_t* s = bytes(src) + static_cast<ptrdiff_t>(srcx) * 4;
  uint8_t* d = bytes(dst) + static_cast<ptrdiff_t>(dstx) * 2;
  const bool backward = sourceFirst(s, d);
  for (int32_t n = 0; n < height; ++n) {
    const int32_t r = backward ? height - 1 - n : n;
    const uint8_t* sp = s + static_cast<ptrdiff_t>(r) * srcStride * 4;
    uint8_t* dp = d + static_cast<ptrdiff_t>(r) * dstStride * 2;
    uint8_t* ap = dstAlpha + static_cast<ptrdiff_t>(r) * dstAlphaStride + dstAlphax;
    for (int32_t m = 0; m < width; ++m) {
      const int32_t i = backward ? width - 1 - m : m;
      // The pixel is read once, then split: its colours are narrowed into the 565 surface and its
      // top byte goes to the plane at the same column, so the two outputs stay in step.
      const uint32_t p = ld32(sp + i * 4);
      st16(dp + i * 2, argbTo565(p));
      ap[i] = static_cast<uint8_t>(p >> 24);
    }
  }
  return RASTER_FW_DONE;
}

int RasterRGB565A8PreToARGB8888Copy(const void* src, int32_t srcStride, const uint8_t* plane,
                                    int32_t planeStride, void* dst, int32_t dstStride,
                                    int32_t width, int32_t height) {
  // The flags are premultiplied, then rgba: this variant divides the colour by alpha and packs
  // alpha into the top byte.
  return rgb565A8To32(src, srcStride, plane, planeStride, dst, dstStride, width, height, true,
                      false);
}

int RasterRGB565A8ToARGB8888Copy(const void* src, int32_t srcStride, const uint8_t* plane,
                                 int32_t planeStride, void* dst, int32_t dstStride, int32_t width,
                                 int32_t height) {
  return rgb565A8To32(src, srcStride, plane, planeStride, dst, dstStride, width, height, false,
                      false);
}

int RasterRGB565A8PreToRGBA8888Copy(const void* src, int32_t srcStride, const uint8_t* plane,
                                    int32_t planeStride, void* dst, int32_t dstStride,
                                    int32_t width, int32_t height) {
  // Divides by alpha like the ARGB variant but packs red at the top and alpha in the lowest byte.
  return rgb565A8To32(src, srcStride, plane, planeStride, dst, dstStride, width, height, true,
                      true);
}

int RasterRGB565A8ToRGBA8888Copy(const void* src, int32_t srcStride, const uint8_t* plane,
                                 int32_t planeStride, void* dst, int32_t dstStride, int32_t width,
                                 int32_t height) {
  return rgb565A8To32(src, srcStride, plane, planeStride, dst, dstStride, width, height, false,
                      true);
}

// ---- Coverage blends

int RasterBlendColourMask4C16(void* dst, int32_t dstStride, int32_t dstx, const uint32_t* mask,
                              int32_t maskStride, int32_t firstField, int32_t width, int32_t height,
                              uint16_t colour, uint32_t invert) {
  if (empty(width, height)) return RASTER_FW_DONE;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* d = bytes(dst) + (static_cast<ptrdiff_t>(r) * dstStride + dstx) * 2;
    const uint32_t* m = mask + static_cast<ptrdiff_t>(r) * maskStride;
    for (int32_t i = 0; i < width; ++i) {
      const int32_t f = firstField + i;
      // A mask word holds eight 4-bit weights, lowest first, and maskStride counts words. With
      // firstField 6, i = 3 is field 9: word 1, shifted by 4. One weight drives all three
      // channels.
      const uint32_t k = ((m[f >> 3] ^ invert) >> ((f & 7) * 4)) & 0xF;
      st16(d + i * 2, blend16ths(colour, ld16(d + i * 2), k, k, k));
    }
  }
  return RASTER_FW_DONE;
}

int RasterBlendMask4C16(const void* src, int32_t srcStride, int32_t srcx, void* dst,
                        int32_t dstStride, int32_t dstx, const uint32_t* mask, int32_t maskStride,
                        int32_t firstField, int32_t width, int32_t height, uint32_t invert) {
  if (empty(width, height)) return RASTER_FW_DONE;
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* s = bytes(src) + (static_cast<ptrdiff_t>(r) * srcStride + srcx) * 2;
    uint8_t* d = bytes(dst) + (static_cast<ptrdiff_t>(r) * dstStride + dstx) * 2;
    const uint32_t* m = mask + static_cast<ptrdiff_t>(r) * maskStride;
    for (int32_t i = 0; i < width; ++i) {
      const int32_t f = firstField + i;
      const uint32_t k = ((m[f >> 3] ^ invert) >> ((f & 7) * 4)) & 0xF;
      // The source pixel takes the place of the fixed colour: weight 0 leaves the destination as
      // it is, and a higher weight moves it towards the source.
      st16(d + i * 2, blend16ths(ld16(s + i * 2), ld16(d + i * 2), k, k, k));
    }
  }
  return RASTER_FW_DONE;
}

int RasterBlendColourMask444C16(void* dst, int32_t dstStride, int32_t dstx, const uint32_t* mask,
                                int32_t maskStride, int32_t firstHalf, int32_t width,
                                int32_t height, uint16_t colour, uint32_t invert) {
  if (empty(width, height)) return RASTER_FW_DONE;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* d = bytes(dst) + (static_cast<ptrdiff_t>(r) * dstStride + dstx) * 2;
    const uint32_t* m = mask + static_cast<ptrdiff_t>(r) * maskStride;
    for (int32_t i = 0; i < width; ++i) {
      const int32_t h = firstHalf + i;
      // Each pixel has a 16-bit half of a mask word, the lower half first, so firstHalf = 1 starts
      // in the upper half of word 0.
      const uint32_t k = ((m[h >> 1] ^ invert) >> ((h & 1) * 16)) & 0xFFFF;
      // Each channel has its own weight, red in bits 8 to 11, green in 4 to 7 and blue in 0 to 3;
      // the top four bits are ignored. A half of 0x0F80 gives red 15, green 8 and blue 0.
      st16(d + i * 2, blend16ths(colour, ld16(d + i * 2), (k >> 8) & 0xF, (k >> 4) & 0xF, k & 0xF));
    }
  }
  return RASTER_FW_DONE;
}

// ---- 1-bit expansion and bit planes

int RasterExpandMask1ToC16(const uint8_t* mask, int32_t maskStride, int32_t firstBit, void* dst,
                           int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                           uint16_t foreground, uint16_t background, int32_t transpose) {
  return expandMask1<2>(mask, maskStride, firstBit, dst, dstStride, dstx, width, height, foreground,
                        background, transpose);
}

int RasterExpandMask1ToC32(const uint8_t* mask, int32_t maskStride, int32_t firstBit, void* dst,
                           int32_t dstStride, int32_t dstx, int32_t width, int32_t height,
                           uint32_t foreground, uint32_t background, int32_t transpose) {
  return expandMask1<4>(mask, maskStride, firstBit, dst, dstStride, dstx, width, height, foreground,
                        background, transpose);
}

// Transposes bits: bit n of item i becomes bit i of row n in planes. An item occupies srcStep
// bytes in src, and planeStride must be large enough to hold count bits.
int RasterPackBitPlanes(const uint8_t* src, int32_t srcStep, uint8_t* planes, int32_t planeStride,
                        int32_t count, int32_t rows) {
  if (rows <= 0 || planeStride <= 0) return RASTER_FW_DONE;
  // The loops below only set bits, so the rows have to be cleared first. This also leaves the
  // planes zeroed when count is 0.
  memset(planes, 0, static_cast<size_t>(rows) * static_cast<size_t>(planeStride));
  // g is the byte within an item, and each byte feeds eight rows. With rows = 10, two bytes per
  // item are read and the inner limit drops the upper six bits of the second. Bit 1 of byte 1 of
  // item 9 lands in row 9, byte 1, bit 1.
  for (int32_t g = 0; 8 * g < rows; ++g) {
    for (int32_t i = 0; i < count; ++i) {
      const uint32_t v = src[static_cast<ptrdiff_t>(i) * srcStep + g];
      for (int32_t b = 0; b < 8 && 8 * g + b < rows; ++b)
        if ((v >> b) & 1)
          planes[static_cast<ptrdiff_t>(8 * g + b) * planeStride + i / 8] |=
              static_cast<uint8_t>(1u << (i & 7));
    }
  }
  return RASTER_FW_DONE;
}

// ---- Bilinear RGB565 stretch

int RasterStretchBltC16(const void* src, int32_t srcStride, int32_t srcx, int32_t srcWidth,
                        int32_t srcHeight, void* dst, int32_t dstStride, int32_t dstx,
                        int32_t dstWidth, int32_t dstHeight) {
  static const char kName[] = "RasterStretchBltC16";
  logMessage(3,
             "RasterStretchBltC16: src=" RASTER_PTR_D
             ", srcStride=%d, srcx=%d, srcWidth=%d, srcHeight=%d",
             RASTER_PTR_D_ARG(src), srcStride, srcx, srcWidth, srcHeight);
  logMessage(3,
             "RasterStretchBltC16: dst=" RASTER_PTR_D
             ", dstStride=%d, dstx=%d, dstWidth=%d, dstHeight=%d",
             RASTER_PTR_D_ARG(dst), dstStride, dstx, dstWidth, dstHeight);
  // Empty sizes are an error here, not a quiet success as in the other routines: the step
  // computation divides by the destination size, and the clamps below use the source size minus
  // one.
  if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) {
    logMessage(0, "%s: srcStride=%d srcx=%d dstStride=%d dstx=%d", kName, srcStride, srcx,
               dstStride, dstx);
    logMessage(0, "%s: dw=%d dh=%d, sw=%d sh=%d", kName, dstWidth, dstHeight, srcWidth, srcHeight);
    logMessage(0, "Invalid parameters for %s API", kName);
    return kBad;
  }
  const bool badCoords = srcStride < srcx || dstStride < dstx || srcx < 0 || dstx < 0;
  // The subtractions are reached only when the offsets are known to be non-negative and within the
  // strides, so they cannot overflow.
  if (badCoords || srcWidth > srcStride - srcx || dstWidth > dstStride - dstx) {
    logMessage(0, badCoords ? "RasterStretchBltC16: coordinates should not exceed strides"
                            : "RasterStretchBltC16: working area is over the limit");
    logMessage(0, "%s: srcStride=%d srcx=%d dstStride=%d dstx=%d", kName, srcStride, srcx,
               dstStride, dstx);
    logMessage(0, "%s: srcWidth=%d srcHeight=%d dstWidth=%d dstHeight=%d", kName, srcWidth,
               srcHeight, dstWidth, dstHeight);
    return kBad;
  }
  if (refuseOverlap(kName, srcRange(src, srcStride, srcx, srcHeight, srcWidth, 2),
                    srcRange(dst, dstStride, dstx, dstHeight, dstWidth, 2)))
    return kOverlap;

  // Source step per destination pixel in 16.16 fixed point, which holds for sizes below 65536.
  // Stretching 4 to 8 gives 0x8000, so x = 3 is at 0x18000: column 1, halfway to column 2. The
  // division truncates, so positions stay inside the source.
  const uint32_t sx = (static_cast<uint32_t>(srcWidth) << 16) / static_cast<uint32_t>(dstWidth);
  const uint32_t sy = (static_cast<uint32_t>(srcHeight) << 16) / static_cast<uint32_t>(dstHeight);
  const uint8_t* s0 = bytes(src) + static_cast<ptrdiff_t>(srcx) * 2;
  uint8_t* d0 = bytes(dst) + static_cast<ptrdiff_t>(dstx) * 2;
  const ptrdiff_t ss = static_cast<ptrdiff_t>(srcStride) * 2;
  uint32_t fy = 0;
  for (int32_t y = 0; y < dstHeight; ++y, fy += sy) {
    const uint32_t r = fy >> 16;
    const uint8_t* top = s0 + static_cast<ptrdiff_t>(r < static_cast<uint32_t>(srcHeight - 1)
                                                         ? r
                                                         : static_cast<uint32_t>(srcHeight - 1)) *
                                  ss;
    // The last source row has no row below it, so it is blended with itself and nothing past the
    // source is read.
    const uint8_t* bottom = r < static_cast<uint32_t>(srcHeight - 1) ? top + ss : top;
    const uint32_t v = fy & 0xFFFF;
    uint8_t* dr = d0 + static_cast<ptrdiff_t>(y) * dstStride * 2;
    uint32_t fx = 0;
    // A column number is at most 0xFFFF, so this value matches none and the first pixel of each
    // row loads its neighbours.
    uint32_t lastC = 0xFFFFFFFFu;
    // Widened channels of the four neighbours: [top-left, top-right, bottom-left, bottom-right].
    uint32_t ch[4][3] = {};
    for (int32_t x = 0; x < dstWidth; ++x, fx += sx) {
      const uint32_t c = fx >> 16;
      // When enlarging, several destination pixels fall between the same two columns; the widened
      // neighbours are then reused and only the weights change.
      if (c != lastC) {
        lastC = c;
        // At the last column the right neighbour is the column itself, for the same reason as the
        // last row.
        const uint32_t c1 = c < static_cast<uint32_t>(srcWidth - 1) ? c + 1 : c;
        const uint32_t c0 = c < static_cast<uint32_t>(srcWidth - 1) ? c : c1;
        const uint32_t px[4] = {ld16(top + c0 * 2), ld16(top + c1 * 2), ld16(bottom + c0 * 2),
                                ld16(bottom + c1 * 2)};
        for (int k = 0; k < 4; ++k) {
          ch[k][0] = widen5(px[k] >> 11);
          ch[k][1] = widen6((px[k] >> 5) & 0x3F);
          ch[k][2] = widen5(px[k] & 0x1F);
        }
      }
      const uint32_t u = fx & 0xFFFF;
      // Weights in 16-bit fixed point; the first digit follows the column and the second the row,
      // so w10 belongs to the top right. The product is at most 0xFFFF squared, and adding 0x8000
      // still fits in 32 bits.
      const uint32_t w00 = ((0xFFFF - v) * (0xFFFF - u) + 0x8000) >> 16;
      const uint32_t w10 = ((0xFFFF - v) * u + 0x8000) >> 16;
      const uint32_t w01 = (v * (0xFFFF - u) + 0x8000) >> 16;
      const uint32_t w11 = (v * u + 0x8000) >> 16;
      uint32_t out[3];
      // At an exact source position w00 is 65534 and the others are 0: a channel of 132 gives 132
      // * 65534 + 0x8000, which shifts down to 132 again. A stretch at equal size therefore
      // returns the source pixels unchanged once they are narrowed.
      for (int k = 0; k < 3; ++k)
        out[k] =
            ((ch[0][k] * w00 + ch[1][k] * w10 + ch[2][k] * w01 + ch[3][k] * w11 + 0x8000) >> 16) &
            0xFF;
      st16(dr + x * 2,
           static_cast<uint16_t>((out[0] >> 3) << 11 | (out[1] >> 2) << 5 | out[2] >> 3));
    }
  }
  return RASTER_FW_DONE;
}

// ---- RGB565 + A8 alpha blends

int RasterAlphaBlendARGB8888ToRGB565A8Pre(const void* src, int32_t srcStride, int32_t flip,
                                          void* dst, int32_t dstStride, uint8_t* plane,
                                          int32_t planeStride, int32_t width, int32_t height) {
  // The undithered form reads words with alpha in the top byte and never touches the generator, so
  // its output depends on its arguments and the memory alone.
  return alphaBlendTo565A8<false>("RasterAlphaBlendARGB8888ToRGB565A8Pre", src, srcStride, flip,
                                  dst, dstStride, plane, planeStride, width, height);
}

int RasterAlphaBlendRGBA8888ToRGB565A8PreDither(const void* src, int32_t srcStride, int32_t flip,
                                                void* dst, int32_t dstStride, uint8_t* plane,
                                                int32_t planeStride, int32_t width,
                                                int32_t height) {
  // The dithered form reads words with alpha in the lowest byte. Because the generator advances at
  // each row's end and is kept between calls, the same input can give slightly different pixels
  // from one call to the next.
  return alphaBlendTo565A8<true>("RasterAlphaBlendRGBA8888ToRGB565A8PreDither", src, srcStride,
                                 flip, dst, dstStride, plane, planeStride, width, height);
}

}  // extern "C"
