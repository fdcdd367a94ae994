// Tiled quarter and half turns shared by the transformed copies and the rotation operations.
// A tile of T x T pixels keeps the T source rows it reads and the T destination rows it writes
// in the first-level cache, so neither side walks memory a whole row apart per pixel.
#include "raster/RasterInternal.h"

namespace raster {

namespace {

// 32-bit pixels: 16 x 64 bytes per side; 16-bit and 8-bit pixels get the same bytes per row.
template <size_t N>
constexpr int32_t kTile = 64 / static_cast<int32_t>(N) < 16 ? 16 : 64 / static_cast<int32_t>(N);

template <size_t N>
void quarterTurn(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t w, int32_t h,
                 bool clockwise) {
  using P = typename PixelOf<N>::type;
  constexpr int32_t T = kTile<N>;
  for (int32_t j0 = 0; j0 < h; j0 += T) {
    const int32_t j1 = j0 + T < h ? j0 + T : h;
    for (int32_t i0 = 0; i0 < w; i0 += T) {
      const int32_t i1 = i0 + T < w ? i0 + T : w;
      for (int32_t i = i0; i < i1; ++i) {
        const uint8_t* sc = s + static_cast<ptrdiff_t>(i) * N;
        if (!clockwise) {
          // Source column i becomes destination row w-1-i, read top to bottom.
          uint8_t* dr = d + static_cast<ptrdiff_t>(w - 1 - i) * ds;
          for (int32_t j = j0; j < j1; ++j) {
            const P v = ld<N>(sc + j * ss);
            st<N>(dr + static_cast<ptrdiff_t>(j) * N, v);
          }
        } else {
          // Source column i becomes destination row i, read bottom to top.
          uint8_t* dr = d + static_cast<ptrdiff_t>(i) * ds + static_cast<ptrdiff_t>(h - 1) * N;
          for (int32_t j = j0; j < j1; ++j) {
            const P v = ld<N>(sc + j * ss);
            st<N>(dr - static_cast<ptrdiff_t>(j) * N, v);
          }
        }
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
  else
    quarterTurn<N>(s, ss, d, ds, w, h, code == 3);
}

template void rotateRect<1>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int);
template void rotateRect<2>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int);
template void rotateRect<4>(const uint8_t*, ptrdiff_t, uint8_t*, ptrdiff_t, int32_t, int32_t, int);

}  // namespace raster
