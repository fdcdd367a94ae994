// Grid fitting of composed stroke-font outlines: the zone record a face sets up once per size,
// the per-glyph fitting record, the outline the fitting moves in place, the fitting classes a
// face derives its flag words from, and the hook through which Hangul syllables reach the
// Hangul hinter (which lives with the shaping code and registers itself at start-up).
//
// Coordinates are 26.6 pixels in the glyph cell, x to the right and y downwards, the cell's top
// left corner at (0, 0) (see docs/font-formats.md). Nothing here locks: an outline and a zone
// record belong to the face that uses them; the hook is set once before any text is drawn.
#pragma once

#include <cstdint>

#include "src/base/SlFixed.h"
#include "src/base/SlMatrix.h"

// Point tags of an outline.
enum : uint8_t {
  kSlOutlineOnCurve = 1,  // clear: quadratic control point
};

// Contour flags, carried with the outline to the pen drawing.
enum : uint8_t {
  kSlContourMarked = 1,        // the first point of the contour carried the contour mark
  kSlContourHintedStroke = 2,  // the contour belongs to a hinted stroke component
};

// An outline as the fitting sees it: a view over storage its owner keeps. Contour i ends at
// point contourEnds[i] (inclusive); contours are stored in order.
struct SlGlyphOutline {
  SlPoint* points = nullptr;
  uint8_t* tags = nullptr;
  int32_t pointCount = 0;
  int32_t* contourEnds = nullptr;
  uint8_t* contourFlags = nullptr;
  int32_t contourCount = 0;

  int32_t contourStart(int32_t i) const { return i == 0 ? 0 : contourEnds[i - 1] + 1; }
};

// The words a face hands to SlGlyphZones::setUp, numbered 1..21 (slot 0 is unused). What each
// means for the stroke face is given by the named indexes below.
enum : int32_t {
  kSlScalePixelSize = 1,   // vertical pixel size, 16.16
  kSlScaleHorizontal = 2,  // horizontal factor, 16.16 (65536: none)
  kSlScaleRenderMode = 3,  // the grid word: the render mode
  kSlScalePenLeft = 4,     // pen footprint in whole pixels around the pen's centre pixel
  kSlScalePenTop = 5,
  kSlScalePenRight = 6,
  kSlScalePenBottom = 7,
  kSlScaleEmHeight = 8,   // design units per em
  kSlScaleTopZone = 9,    // ascent + baseline offset: the em's top above the grid's bottom
  kSlScaleMaxTop = 10,    // maximum ascent + baseline offset
  kSlScaleBaseline = 11,  // baseline offset above the grid's bottom
  kSlScaleXHeight = 12,   // x-height (the zone record's ratio)
  kSlScaleSnapA = 13,     // snap tolerances in design units
  kSlScaleSnapB = 14,
  kSlScaleHangul = 15,   // nonzero on faces that cover Hangul
  kSlScaleBoxLeft = 16,  // the design box in design units, y upwards
  kSlScaleBoxTop = 17,
  kSlScaleBoxWidth = 18,
  kSlScaleBoxHeight = 19,
  kSlScaleFlags = 21,  // byte 0: mirror vertically; byte 1: 1 odd grid span, 2 even
  kSlScaleWordCount = 22,
};

struct SlGlyphScaling {
  int32_t input[kSlScaleWordCount] = {};
};

// A box in 26.6 (or design units where said): left, top, right, bottom.
struct SlFitBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class SlGlyphZones {
 public:
  // Computes every field below from the scaling record.
  void setUp(const SlGlyphScaling& scaling);

  SlMatrix transform;       // design units to 16.16 pixels
  SlFixed designSize = 0;   // input 1
  int32_t designUnits = 1;  // input 8
  int32_t ratio = 0;        // input 12
  int32_t primaryZone = 0;  // 26.6
  int32_t baselineZone = 0;
  int32_t baselineRounded = 0;  // 26.6, a whole pixel
  SlFitBox designBox;           // 26.6, left and top on whole pixels
  SlFitBox designBoxRounded;    // 26.6, every edge on whole pixels
  SlFitBox insetBox;            // 26.6
  int32_t insetX = 64;          // inset distances, at least one pixel, 26.6
  int32_t insetY = 64;
  int32_t snapA = 0;  // 26.6
  int32_t snapB = 0;
  int32_t gridWord = 0;            // input 3
  SlFitBox grid;                   // inputs 4..7, whole pixels
  int32_t gridSpan = 0;            // pixels
  int32_t designTopUnrounded = 0;  // 26.6
  SlGlyphScaling scaling;          // the inputs, kept for the fitting's per-glyph rules
};

// The fitting record of one glyph.
struct SlGlyphFitRecord {
  int32_t code = 0;
  uint32_t flags = 0;
  int32_t word = 0;
  int32_t left = 0;  // 26.6 limits for centring
  int32_t rightLimit = 0;
  int32_t limit = 0;  // further word: height limit for 0x10000 (26.6; 0 = the cell)
  const uint8_t* contourMasks = nullptr;  // one byte per contour (bit 0: not in the box)
  int32_t maskCount = 0;
};

// Fitting flag words.
enum : uint32_t {
  kSlFitQuantum2 = 0x2,
  kSlFitQuantum3 = 0x4,
  kSlFitQuantum4 = 0x8,
  kSlFitWidthFromHeight = 0x10,
  kSlFitForceHorizontal = 0x20,
  kSlFitKeepBottom = 0x40,
  kSlFitCentreEven = 0x80,
  kSlFitHeightQuad = 0x100,
  kSlFitTopToPrimary = 0x200,
  kSlFitBothZones = 0x400,
  kSlFitMinWidth2 = 0x800,
  kSlFitGridSpanWidth = 0x1000,
  kSlFitGridSpanLess = 0x2000,
  kSlFitMinHeight2 = 0x4000,
  kSlFitRoundedBaseline = 0x8000,
  kSlFitKeepInGrid = 0x10000,
  kSlFitCentreHorizontal = 0x20000,
  kSlFitCentreDirection = 0x40000,
  kSlFitSnapBox = 0x100000,
  kSlFitEqualise = 0x200000,
  kSlFitIgnoreFlatEnds = 0x400000,
  kSlFitHangul = 0x800000,
  kSlFitPerCharacter = 0x1000000,
  kSlFitTwoZone = 0x2000000,
  kSlFitGridOffsets = 0x4000000,
  kSlFitMinWidth3 = 0x8000000,
  kSlFitSpanWidth = 0x10000000,
};

// Fits `outline` in place. `box` (may be null) receives the fitted box (left, top, right,
// bottom in 26.6). Returns 0; a box beyond +-32768 pixels leaves the outline as it was.
int32_t slFitGlyphOutline(SlGlyphOutline* outline, const SlGlyphZones& zones,
                          const SlGlyphFitRecord& record, SlFitBox* box);

// Splits the points into groups at the end indexes (inclusive, ascending), nudges the points
// of each group's lower halves one unit left and down and rounds every point to a pixel.
void slSnapGroups(SlGlyphOutline* outline, const int32_t* groupEnds, int32_t groupCount);

// The fitting-class word of a code point.
uint32_t slFittingClass(int32_t codePoint);

// Hangul hinting for flag 0x800000. The hook gets the outline after the box fitting, the zone
// record and the glyph's record; `context` is what was registered with it.
using SlHangulHintHook = void (*)(void* context, SlGlyphOutline* outline, const SlGlyphZones& zones,
                                  const SlGlyphFitRecord& record);
// Registers the hook (null: Hangul glyphs are left as the box fitting made them).
void slSetHangulHintHook(SlHangulHintHook hook, void* context);
