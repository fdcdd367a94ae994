// The stage of the shaping chain that hands stretches of text to a face's own shaper (a face
// with OpenType layout tables), and the run callback that ends its shaper with the run.
//
// The stage finds, at a position, the stretch of characters that the face rendering that
// position can shape (up to 8 characters of context on each side), creates one shaper for the
// stretch through the face's SlShaperProvider and then takes one cluster per call from it.
// Right-to-left text and spaces are declined: the chain's own stages handle them.
//
// The provider and font interfaces are declared here, below the font layer, so that the layout
// can drive the stage: faces implement SlShaperProvider (SlShaperProvider.h), the text engine's
// font objects SlShapingFont.
//
// Ownership: the stage owns the current shaper and hands it back to its provider when the
// position leaves the stretch, a run begins or ends, or the stage is destroyed. The font and
// the providers are the caller's and must outlive the stage's use of them. One thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/text/SlShaper.h"
#include "src/text/SlShaperProvider.h"

// A stretch of a run's text handed to a shaper: [begin, contextEnd) is what it may read,
// [start, end) the characters it will be asked for.
struct SlShapingStretch {
  const uint16_t* begin;
  const uint16_t* start;
  const uint16_t* end;
  const uint16_t* contextEnd;
};

// The size a shaper works at, as the font object knows it.
struct SlShapingSize {
  int32_t size;        // the description's size in pixels
  SlFixed scale;       // the description's scale (kSlFixedOne for none)
  int32_t fixedSize;   // the description's fixed-size flag
  SlFixed pixelSizeX;  // the instance's pixel sizes, 16.16
  SlFixed pixelSizeY;
};

// The font object a shaping stage works with: which face renders a character, the size it
// shapes at, and the glyph facts the shaper's callbacks read (glyph indices of the face that
// shapes, advances from the engine's glyph cache keyed by the face's glyph tag | glyph index).
// The text engine implements it; tests use a FreeType-backed one.
class SlShapingFont : public SlGlyphFacts {
 public:
  // The face (as its provider) that renders `codePoint` at the fallback level, or null.
  virtual SlShaperProvider* shaperFor(int32_t codePoint, int32_t fallbackLevel) = 0;
  virtual void shapingSize(SlShapingSize* size) = 0;
};

class SlOpenTypeStage : public SlShaperStage {
 public:
  explicit SlOpenTypeStage(SlShapingFont* font) : font_(font) {}
  ~SlOpenTypeStage() override;

  // Answers 1 with a cluster from the stretch's shaper, or 0 (declined, or failed with *error).
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult* error) override;
  int32_t alternative(SlGlyphCluster* cluster) override;

  // Changes the font whose faces are asked (ends the current stretch).
  void setFont(SlShapingFont* font);
  // Ends the current stretch: its shaper goes back to its provider.
  void endStretch();

  const SlShapingStretch& stretch() const { return stretch_; }
  SlShaperStage* shaper() const { return shaper_; }

 private:
  SlShapingStretch stretch_ = {};
  SlShapingFont* font_;
  SlShaperProvider* provider_ = nullptr;
  SlShaperStage* shaper_ = nullptr;
  int32_t hasAlternative_ = 0;
  SlGlyphCluster alternative_ = {};
};

// The chain's run callback for an SlOpenTypeStage: every run starts a new stretch, and the
// stretch's shaper ends with the run.
class SlShapingRunCallback : public SlShaperRunCallback {
 public:
  explicit SlShapingRunCallback(SlOpenTypeStage* stage) : stage_(stage) {}
  int32_t query() override { return 1; }
  SlResult begin(void** token) override;
  void end(void* token) override;

 private:
  SlOpenTypeStage* stage_;
};

// The characters the stage declines.
int32_t slIsRightToLeftChar(int32_t codePoint);
int32_t slIsShapingSpace(int32_t codePoint);
