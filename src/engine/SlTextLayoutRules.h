// The arithmetic of the text layout that does not need a font: mode normalisation and stage
// dispatch, the rotation for a pass, baseline shifts, cut modes and limits, tab stops, tracking,
// decoration lines, hit-test answers, ink boxes and the guards for doubles coming from callers.
// Pure functions; no state.
#pragma once

#include <cstdint>

#include "src/base/SlMatrix.h"
#include "src/engine/SlTextLayoutOptions.h"

// The face metrics a pass uses, numbered as the font reports them (m0 pixel size, m1 ascent,
// m3 descent, m5 overline base, m6 line thickness, m7..m10 further metrics).
struct SlLayoutFaceMetrics {
  int32_t m[12];
};

// Alignment 0xc0 counts as none, truncation above 5 as none.
int32_t slNormaliseLayoutMode(int32_t mode);
SlLayoutStage slLayoutStageFor(const SlTextLayoutOptions& options);

// The 16.16 radian angle for a rotation of `degrees` (16.16), reduced to one turn first so that
// the product cannot overflow.
SlFixed slLayoutRotationRadians(SlFixed degrees);
// The rotation a pass multiplies into the font's transform for `degrees` (16.16). The y axis
// points down, so a positive angle turns the text counter-clockwise on screen.
SlMatrix slLayoutRotation(SlFixed degrees);

// The baseline shift G of `selector` (1..10, others 0).
int32_t slBaselineShift(int32_t selector, const SlLayoutFaceMetrics& metrics);
// Moves the origin by G for face orientations 0..3; answers false (and leaves the origin alone)
// when the shift must instead be a translation multiplied into the font's transform
// (orientation 4, or any shift while following a path).
bool slApplyBaselineShift(int32_t shift, int32_t orientation, bool followingPath, SlPoint* origin);

// 2: the width limit compares the advance and the ink extent; 1: the advance only; 0: no cut.
int32_t slLayoutCutMode(const SlTextLayoutOptions& options, bool followingPath,
                        int32_t orientation);
// The character limit of a pass over a text of `length` characters.
int32_t slLayoutCharLimit(const SlTextLayoutOptions& options, int32_t length);
// The spacing after tracking (16.16).
SlFixed slTrackedSpacing(SlFixed spacing, const SlTextLayoutExtras* extras,
                         const SlLayoutFaceMetrics& metrics);

// Advance of a tab at pen x (pixels): the distance to the next stop of every 24 pixels.
int32_t slTabAdvance(double penX);
// Advance of the tab numbered `index` (from 0) of a pass at pen x: the extended options' list
// value while the list lasts, else the 24-pixel stop.
int32_t slRunTabAdvance(double penX, int32_t index, const SlTextLayoutExtras* extras);

// One line of a decoration: `style` 1 solid, 2 and 3 dashed, `y` its offset from the baseline
// (pixels), `thickness` in 16.16.
struct SlDecorationLine {
  int32_t style;
  int32_t y;
  SlFixed thickness;
};
// The lines of the decoration word (byte 0 underline, 1 strike-through, 2 overline; 4 a double
// line). Writes at most 6 lines and answers their count.
int32_t slDecorationLines(uint32_t word, const SlLayoutFaceMetrics& metrics,
                          const SlTextLayoutExtras* extras, SlDecorationLine out[6]);

// The text offset a hit test answers, from the metrics of a pass laid out with the width limit
// at `x`. `length` is the text's length.
int32_t slHitTestOffset(int32_t mode, int32_t direction, int32_t x, int32_t length,
                        const SlTextMetrics& metrics);

// An ink box of doubles as whole pixels, floored and ceiled.
SlRect slInkBoxPixels(double left, double top, double right, double bottom);

// Guards for doubles handed in by callers: coordinates clamp to the int range (NaN gives 0),
// a size that is not a finite positive value within `maxSize` becomes 16, a radius that is not
// finite or not positive becomes 0.
int32_t slClampCoordinate(double value);
double slSanitiseSize(double size, double maxSize);
double slSanitiseRadius(double radius);
// 0 when every entry of the transform is finite and within the 16.16 range, else 38.
SlResult slCheckTransformEntries(const double* entries, int32_t count);

// Right-to-left runs show these characters mirrored.
uint16_t slLayoutMirror(uint16_t c);
// Characters laid out one per cluster without the shaper.
inline bool slIsSimpleCluster(uint32_t c) { return c <= 0xaa || (c >= 0x3400 && c <= 0x9faf); }
// Characters that make a cluster right to left.
bool slMarksRightToLeft(uint32_t c);
