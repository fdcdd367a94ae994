// The records of a layout pass: the caller's layout options with their extended options, and the
// metrics record a pass fills. The layout works on its own copy of both option records; the
// caller keeps ownership of the paths the extended options point at.
#pragma once

#include <cstdint>

#include "src/base/SlMatrix.h"

class SlPath;

constexpr int32_t kSlNoLimit = 0x7fffffff;

// Directions of the text.
constexpr int32_t kSlDirLeftToRight = 0;
constexpr int32_t kSlDirRightToLeft = 1;        // logical order
constexpr int32_t kSlDirRightToLeftVisual = 2;  // already in visual order
constexpr int32_t kSlDirUnspecified = 3;

// Truncation modes (bits 0..5 of the mode word) and alignments (bits 6..7).
constexpr int32_t kSlTruncNone = 0;
constexpr int32_t kSlTruncStartEllipsis = 1;
constexpr int32_t kSlTruncEndEllipsis = 2;
constexpr int32_t kSlTruncStart = 3;
constexpr int32_t kSlEllipsisBefore = 4;
constexpr int32_t kSlEllipsisAfter = 5;
constexpr int32_t kSlTruncMask = 0x3f;
constexpr int32_t kSlAlignCentre = 0x40;
constexpr int32_t kSlAlignRight = 0x80;
constexpr int32_t kSlAlignMask = 0xc0;

// Tracking modes of the extended options.
constexpr int32_t kSlTrackNone = 0;
constexpr int32_t kSlTrackFixed = 1;     // value in 16.16 pixels
constexpr int32_t kSlTrackPlusM9 = 2;    // value plus the face's m9 metric
constexpr int32_t kSlTrackTimesM10 = 3;  // value times the face's m10 metric

struct SlTextLayoutExtras {
  const SlPath* path = nullptr;        // path to follow
  const SlPath* pathSource = nullptr;  // flattened before use
  SlFixed pathOffset = 0;              // start offset along the path
  uint8_t pathReverse = 0;
  uint8_t pathFlag = 0;
  int32_t baselineShift = 0;  // selector 0..10
  SlFixed rotation = 0;       // degrees
  int32_t tracking = 0;
  int32_t trackingMode = kSlTrackNone;
  uint8_t kerning = 1;
  uint8_t clearCountdown = 0;
  int32_t shapingOption = 0;  // 0..4, for the shaper chain
  uint8_t boxFlag = 0;
  SlRect box = {0, 0, 0, 0};
  uint32_t decorationColour = 0xffffffff;  // 0xff000000 and above: the context's colour
  SlFixed decorationThickness = 0;         // 0: the face's line thickness
  uint8_t decorationOffsetGiven = 0;
  SlFixed decorationOffset = 0;
  uint8_t advanceOnlyCut = 0;
  // The run's own tab advances, in whole pixels as the 24-pixel stops are (the pen itself is
  // held in doubles of pixels): the n-th tab of a pass advances by tabAdvances[n] while n <
  // tabCount, the tabs after the list stop every 24 pixels. The caller keeps the list.
  const int32_t* tabAdvances = nullptr;
  int32_t tabCount = 0;
};

struct SlTextLayoutOptions {
  int32_t widthLimit = kSlNoLimit;
  int32_t charLimit = kSlNoLimit;
  int32_t direction = kSlDirUnspecified;
  int32_t mode = kSlTruncNone;
  SlFixed spacing = 0;
  int32_t start = 0;
  int32_t end = kSlNoLimit;
  const SlTextLayoutExtras* extras = nullptr;
  uint8_t shaping = 1;
  uint8_t showControls = 0;
  uint8_t decorations = 1;
  uint8_t password = 0;
};

// Filled by a pass when asked for (zeroed first). Advances are relative to the origin, in pixels.
struct SlTextMetrics {
  int32_t reserved0;
  int32_t fitAdvanceX;  // at the last boundary within the limits
  int32_t fitAdvanceY;
  float reserved1;
  int32_t inkLeft;  // ink box in whole pixels (floored and ceiled)
  int32_t inkTop;
  int32_t inkRight;
  int32_t inkBottom;
  int32_t fitChars;      // characters within the limits
  int32_t lastAdvanceX;  // after the last cluster looked at
  int32_t lastAdvanceY;
  int32_t consumedChars;  // including that cluster
  int32_t endX;           // origin plus advance
  int32_t endY;
  int32_t flags;  // kSlMetricsClipped
  float maxAscent;
  int32_t maxDescent;
  int32_t reserved2;
  double totalAdvance;
};

// Flag of SlTextMetrics::flags: the drawing context's clip cut a glyph or a decoration line the
// pass drew (never set by a pass without a context).
constexpr int32_t kSlMetricsClipped = 1;

// Front-stage dispatch of a pass, after the mode was normalised.
enum class SlLayoutStage { kRun, kTruncation, kBox };
