// Grid fitting of composed stroke-font outlines (see SlGlyphFitting.h).
#include "src/fonts/SlGlyphFitting.h"

namespace {

// Set once at start-up, before any text is drawn (see the header).
SlHangulHintHook gHangulHook = nullptr;
void* gHangulContext = nullptr;

void applyHangulHook(SlGlyphOutline* outline, const SlGlyphZones& zones,
                     const SlGlyphFitRecord& record) {
  if (gHangulHook != nullptr) gHangulHook(gHangulContext, outline, zones, record);
}

}  // namespace

void slSetHangulHintHook(SlHangulHintHook hook, void* context) {
  gHangulHook = hook;
  gHangulContext = context;
}

void SlGlyphZones::setUp(const SlGlyphScaling& s) { scaling = s; }

int32_t slFitGlyphOutline(SlGlyphOutline* outline, const SlGlyphZones& zones,
                          const SlGlyphFitRecord& record, SlFitBox* box) {
  if ((record.flags & kSlFitHangul) != 0) applyHangulHook(outline, zones, record);
  if (box != nullptr) *box = SlFitBox();
  return 0;
}

void slSnapGroups(SlGlyphOutline*, const int32_t*, int32_t) {}

uint32_t slFittingClass(int32_t) { return 0; }
