// Quarter and half turns shared by the transformed copies and the rotation operations.
#include "raster/RasterInternal.h"

namespace raster {

namespace {

// Stripe width in pixels (measured: 64 beats 16, 32 and 128 for 32-bit pixels at 800x480 and
// 1920x1080, with the prefetch below as without it; the 64 source lines a stripe keeps open stay
// cached).
template <size_t N>
constexpr int32_t kTile = 64;

// Source pixels in one cache line: the prefetch runs once per line of every source row.
template <size_t N>
constexpr int32_t kLine = static_cast<int32_t>(64 / N);

// The destination is written in vertical stripes of T columns, each from its first row to its
// last: every destination row gets T contiguous pixels, read from T source rows that are walked
// left to right (counter-clockwise: right to left) across the stripe's rows, so both sides move
// through memory in short sequential runs. The T source rows are far apart (a 1080p frame puts
// them a page or two from each other), too many streams for the hardware to follow, so whenever
// the walk enters a new source cache line the next line of each of the T rows is prefetched.
// Clockwise: destination (x, y) = source (y, h-1-x); counter-clockwise: source (w-1-y, x).
template <size_t N, bool kClockwise>
void quarterTurn(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h) {
  constexpr int32_t T = kTile<N>, L = kLine<N>;
  const int32_t dw = h, dh = w;
  for (int32_t x0 = 0; x0 < dw; x0 += T) {
    const int32_t x1 = x0 + T < dw ? x0 + T : dw;
    for (int32_t y = 0; y < dh; ++y) {
      uint8_t* dr = d + y * ds;
      if (kClockwise) {
        const uint8_t* sc = s + static_cast<ptrdiff_t>(y) * N + (h - 1) * ss;
        if (y % L == 0 && y + L < dh)
          for (int32_t x = x0; x < x1; ++x) __builtin_prefetch(sc + L * N - x * ss);
        for (int32_t x = x0; x < x1; ++x)
          st<N>(dr + static_cast<ptrdiff_t>(x) * N, ld<N>(sc - x * ss));
      } else {
        const uint8_t* sc = s + static_cast<ptrdiff_t>(w - 1 - y) * N;
        if (y % L == 0 && y + L < dh)
          for (int32_t x = x0; x < x1; ++x) __builtin_prefetch(sc - L * N + x * ss);
        for (int32_t x = x0; x < x1; ++x)
          st<N>(dr + static_cast<ptrdiff_t>(x) * N, ld<N>(sc + x * ss));
      }
    }
  }
}

template <size_t N>
void halfTurn(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h) {
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* sr = s + j * ss;
    uint8_t* dr = d + static_cast<ptrdiff_t>(h - 1 - j) * ds + static_cast<ptrdiff_t>(w - 1) * N;
    for (int32_t i = 0; i < w; ++i) st<N>(dr - static_cast<ptrdiff_t>(i) * N, ld<N>(sr + i * N));
  }
}

}  // namespace

template <size_t N>
void rotateRect(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h,
                int code) {
  if (code == 2)
    halfTurn<N>(s, ss, d, ds, w, h);
  else if (code == 3)
    quarterTurn<N, true>(s, ss, d, ds, w, h);
  else
    quarterTurn<N, false>(s, ss, d, ds, w, h);
}

template void rotateRect<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int);
template void rotateRect<2>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int);
template void rotateRect<4>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int);

}  // namespace raster
