// raster_neon_count: runs one vector blitter (or pixman's counterpart on the same surfaces) a given
// number of times over a WIDTH x 4 rectangle, for counting executed instructions under the
// emulator (bench/raster/neon_icount.sh differences two widths and two repeat counts, which
// cancels start-up, surface set-up and per-call overhead).
//
//   raster_neon_count KERNEL WIDTH REPEATS
//
// Kernels: ours (over, over_ga, straight, straight_ga, global_only, global_only_pre, pma2xrgb,
// pma2argb, blend565, to565, from565, xrgb, pre2straight, premultiply, copy32, copy16, fill32,
// fill16, fillblend, stretch32, stretch16, rotate32, rotate16) and pixman's (px_over, px_over_ga,
// px_from565, px_to565, px_blt, px_fill, px_stretch32, px_stretch16). Stretches grow 2x both ways
// into the WIDTH x 4 destination; rotations turn a 4 x WIDTH source.
#include <pixman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raster/RasterNeon.h"

namespace {

constexpr int kRows = 4;

pixman_image_t* image(pixman_format_code_t f, int w, int h, void* bits, int strideBytes) {
  return pixman_image_create_bits(f, w, h, static_cast<uint32_t*>(bits), strideBytes);
}

void bilinear2x(pixman_image_t* src) {
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_fixed_1 / 2, pixman_fixed_1 / 2);
  pixman_image_set_transform(src, &t);
  pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: raster_neon_count KERNEL WIDTH REPEATS\n");
    return 1;
  }
  const std::string k = argv[1];
  const int w = atoi(argv[2]), reps = atoi(argv[3]);
  if (w < 8 || reps < 0) return 1;
  // Sources carry mixed alphas.
  std::vector<uint32_t> s32(static_cast<size_t>(w) * kRows * 2), d32(s32.size());
  std::vector<uint16_t> s16(s32.size()), d16(s32.size());
  for (size_t i = 0; i < s32.size(); ++i) {
    // Premultiplied (every colour at most its alpha), as the premultiplied blends expect.
    const uint32_t a = (i & 3) == 0 ? 0xFF : 0x7F;
    const uint32_t c = (0x80402010u + static_cast<uint32_t>(i) * 0x01030507u) & 0x7F7F7F7Fu;
    s32[i] = a << 24 | (c & 0x007F7F7Fu);
    d32[i] = 0xFF808080u;
    s16[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
    d16[i] = 0x7BEF;
  }
  uint32_t* S = s32.data();
  uint32_t* D = d32.data();
  uint16_t* S16 = s16.data();
  uint16_t* D16 = d16.data();
  const int h = kRows;
  pixman_image_t *pa = nullptr, *pb = nullptr, *pm = nullptr;
  if (k == "px_over" || k == "px_over_ga") {
    pa = image(PIXMAN_a8r8g8b8, w, h, S, w * 4);
    pb = image(PIXMAN_a8r8g8b8, w, h, D, w * 4);
    if (k == "px_over_ga") {
      pixman_color_t c = {0, 0, 0, 0x8080};
      pm = pixman_image_create_solid_fill(&c);
    }
  } else if (k == "px_from565") {
    pa = image(PIXMAN_r5g6b5, w, h, S16, w * 2);
    pb = image(PIXMAN_a8r8g8b8, w, h, D, w * 4);
  } else if (k == "px_to565") {
    pa = image(PIXMAN_a8r8g8b8, w, h, S, w * 4);
    pb = image(PIXMAN_r5g6b5, w, h, D16, w * 2);
  } else if (k == "px_stretch32") {
    pa = image(PIXMAN_a8r8g8b8, w / 2, h / 2, S, w * 2);
    pb = image(PIXMAN_a8r8g8b8, w, h, D, w * 4);
    bilinear2x(pa);
  } else if (k == "px_stretch16") {
    pa = image(PIXMAN_r5g6b5, w / 2, h / 2, S16, w);
    pb = image(PIXMAN_r5g6b5, w, h, D16, w * 2);
    bilinear2x(pa);
  }
  for (int r = 0; r < reps; ++r) {
    if (k == "over")
      RasterBlendARGB8888PreNeon(S, w, w, h, D, w);
    else if (k == "over_ga")
      RasterBlendGlobalARGB8888PreNeon(S, w, w, h, D, w, 128);
    else if (k == "straight")
      RasterBlendARGB8888Neon(S, w, w, h, D, w);
    else if (k == "straight_ga")
      RasterBlendGlobalARGB8888Neon(S, w, w, h, D, w, 128);
    else if (k == "global_only")
      RasterBlendGlobalOnlyARGB8888Neon(S, w, w, h, D, w, 128);
    else if (k == "global_only_pre")
      RasterBlendGlobalOnlyARGB8888PreNeon(S, w, w, h, D, w, 128);
    else if (k == "pma2xrgb")
      RasterBlendARGBPMA2XRGBNeon(S, w, w, h, D, w, 255);
    else if (k == "pma2argb")
      RasterBlendARGBPMA2ARGBNeon(S, w, w, h, D, w);
    else if (k == "blend565")
      RasterBlendGlobalOnlyRGB565Neon(S16, w, w, h, D16, w, 128);
    else if (k == "to565")
      RasterARGB8888toRGB565Neon(S, w, w, h, D16, w);
    else if (k == "from565")
      RasterRGB565toARGB8888Neon(S16, w, w, h, D, w);
    else if (k == "xrgb")
      RasterXRGB8888toARGB8888Neon(S, w, w, h, D, w);
    else if (k == "pre2straight")
      RasterARGB8888PretoARGB8888Neon(S, w, w, h, D, w);
    else if (k == "premultiply")
      RasterPremultiplyRowNeon(D, S, static_cast<uint32_t>(w * h));
    else if (k == "copy32")
      RasterCopyC32Neon(S, w, 0, 0, D, w + 4, 0, 0, w, h, 1);
    else if (k == "copy16")
      RasterCopyC16Neon(S16, w, 0, 0, D16, w + 8, 0, 0, w, h, 0);
    else if (k == "fill32")
      RasterFillC32Neon(D, w + 4, 0, w, h, 0x80402010u);
    else if (k == "fill16")
      RasterFillC16Neon(D16, w + 8, 0, w, h, 0xF81F);
    else if (k == "fillblend")
      RasterFillBlendGlbXRGB8888Neon(0xFF336699u, D, w, w, h, 128);
    else if (k == "stretch32")
      RasterStretchARGB8888Neon(S, w / 2, w / 2, h / 2, D, w, w, h);
    else if (k == "stretch16")
      RasterStretch16_neon_zel(S16, w / 2, w / 2, h / 2, D16, w, w, h);
    else if (k == "rotate32")
      RasterRotate32_neon_zel(S, h, h, w, D, w, 1);
    else if (k == "rotate16")
      RasterRotate16_neon_zel(S16, h, h, w, D16, w, 1);
    else if (k == "px_over" || k == "px_from565" || k == "px_to565" || k == "px_stretch32" ||
             k == "px_stretch16")
      pixman_image_composite32(k == "px_over" ? PIXMAN_OP_OVER : PIXMAN_OP_SRC, pa, nullptr, pb, 0,
                               0, 0, 0, 0, 0, w, h);
    else if (k == "px_over_ga")
      pixman_image_composite32(PIXMAN_OP_OVER, pa, pm, pb, 0, 0, 0, 0, 0, 0, w, h);
    else if (k == "px_blt")
      pixman_blt(S, D, w, w + 4, 32, 32, 0, 0, 0, 0, w, h);
    else if (k == "px_fill")
      pixman_fill(D, w + 4, 32, 0, 0, w, h, 0x80402010u);
    else {
      fprintf(stderr, "unknown kernel %s\n", k.c_str());
      return 1;
    }
  }
  if (pm) pixman_image_unref(pm);
  if (pa) pixman_image_unref(pa);
  if (pb) pixman_image_unref(pb);
  // Keep the results observable.
  uint32_t sum = 0;
  for (uint32_t v : d32) sum += v;
  for (uint16_t v : d16) sum += v;
  return sum == 0x12345678u ? 2 : 0;
}
