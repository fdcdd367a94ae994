// SlTextCanvas: a list of entries, each a drawing context paired with a font, with one current
// entry through which text is drawn, measured and styled. The canvas forwards work to the
// shared text engine and to the entries' contexts.
//
// The canvas owns its entries (their contexts and fonts), not the engine. It registers itself
// in the library context under kSlTextCanvasId while it lives. One thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/base/SlContext.h"
#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"
#include "src/engine/SlFont.h"
#include "src/raster/SlDrawingContext.h"
#include "src/unicode/SlCharSource.h"

// Entry kinds.
constexpr int32_t kSlCanvasSoftware = 0;
constexpr int32_t kSlCanvasHardware = 3;

struct SlCanvasEntry : public SlObject {
  SlCanvasEntry(SlDrawingContext* context, SlTextEngine* engine) : context(context), font(engine) {}
  ~SlCanvasEntry() { delete context; }
  int32_t kind = kSlCanvasSoftware;
  SlDrawingContext* context;
  SlFont font;
};

// Makes the hardware drawing context of an entry of kind 3 (null with *error); none installed:
// kind 3 gives 4.
using SlHardwareContextFactory = SlDrawingContext* (*)(SlResult* error, SlTextEngine* engine);
void slSetHardwareContextFactory(SlHardwareContextFactory factory);

class SlTextCanvas : public SlObject {
 public:
  // Over the shared text engine, with one entry of kind 0; registered under kSlTextCanvasId.
  // Null with *error (nothing stays registered).
  static SlTextCanvas* create(SlResult* error, SlTextEngine* engine);
  ~SlTextCanvas();
  SlTextCanvas(const SlTextCanvas&) = delete;
  SlTextCanvas& operator=(const SlTextCanvas&) = delete;

  // Appends an entry of `kind` (0 or 3, else 4).
  SlResult addEntry(int32_t kind);
  // 13 outside 0..count - 1.
  SlResult setCurrent(int32_t index);
  // A new entry of `kind` replaces the current one unless its kind is the same.
  SlResult setKind(int32_t kind);
  int32_t count() const { return entries_.count(); }
  int32_t current() const { return current_; }
  SlCanvasEntry* entry(int32_t index) const { return entries_[index]; }
  SlCanvasEntry* currentEntry() const { return entries_[current_]; }
  SlDrawingContext* context() const { return currentEntry()->context; }
  SlFont* font() const { return &currentEntry()->font; }
  SlTextEngine* engine() const { return engine_; }

  // Moves over |n| word boundaries of `source` from `start` (forward for n > 0): characters
  // that are not visible are skipped first, stopping at a tab, a line feed, U+2028 or U+2029.
  // *moved counts the words (negative backward); n = 0 leaves the offset.
  static SlResult stepWords(SlCharSource* source, int32_t start, int32_t n, int32_t* newOffset,
                            int32_t* moved);

  // Where text with the ink box `ink` is drawn to be centred in `rect`.
  static SlPoint centredOrigin(const SlRect& rect, const SlRect& ink);

  // Engine forwards.
  SlResult addFont(const SlFontSource* source, SlFontFile** handle);
  SlResult removeFont(SlFontFile* handle);
  SlResult setParameters(int32_t a, int32_t b, int32_t c, int32_t d);

 private:
  explicit SlTextCanvas(SlTextEngine* engine) : engine_(engine) {}
  SlCanvasEntry* makeEntry(SlResult* error, int32_t kind);

  SlTextEngine* engine_;
  int32_t current_ = 0;
  SlArrayOf<SlCanvasEntry*> entries_{4};
  bool ownsEntries_ = true;
};

// Text gathered from a character source for layout: up to 8 characters of context before the
// start, up to `limit` characters (negative: to the end), up to 8 after. The buffer lives
// inside the object for up to 64 units and doubles on the heap beyond.
class SlCollectedText {
 public:
  static constexpr int32_t kInlineUnits = 64;
  static constexpr int32_t kContext = 8;

  SlCollectedText() = default;
  ~SlCollectedText() { reset(); }
  SlCollectedText(const SlCollectedText&) = delete;
  SlCollectedText& operator=(const SlCollectedText&) = delete;

  // Collects from `source` starting at `start`; on a memory failure with no layout pass running
  // (`engine` null or its cache not busy) purges the engine's caches and tries once more.
  SlResult collect(SlCharSource* source, int32_t start, int32_t limit, SlTextEngine* engine);
  const uint16_t* text() const { return units_; }
  int32_t length() const { return length_; }
  // Where the collected run starts and how long it is (the context lies around it).
  int32_t start() const { return start_; }
  int32_t runLength() const { return runLength_; }

 private:
  SlResult gather(SlCharSource* source, int32_t start, int32_t limit);
  SlResult append(uint16_t unit);
  void reset();

  uint16_t inline_[kInlineUnits];
  uint16_t* units_ = inline_;
  int32_t capacity_ = kInlineUnits;
  int32_t length_ = 0;
  int32_t start_ = 0;
  int32_t runLength_ = 0;
};
