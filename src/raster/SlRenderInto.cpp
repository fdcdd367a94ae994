// Path rendering into a target bitmap through a rasteriser that starts from a clean state.
#include "src/raster/SlOutlineRasterizer.h"
#include "src/raster/SlPixelReader.h"

SlResult slRenderInto(SlOutlineRasterizer* rasterizer, SlBitmap* target, const SlPath& path,
                      int32_t fillRule, const SlRect* clip) {
  rasterizer->reset();
  return rasterizer->renderToMask(path, target, fillRule, clip);
}
