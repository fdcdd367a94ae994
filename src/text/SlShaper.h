// The script shaping chain: glyph clusters, mark placement and the stage interface.
//
// The layout cuts every run of complex-script text into glyph clusters through an
// SlShaperChain. Each SlShaperStage of the chain looks at the characters at the current
// position and either declines or takes a cluster of up to kSlClusterMax code points (or tagged
// glyph indexes, for stages that shape through a font's own tables), each with a placement
// code telling where a mark sits on its base. A stage may keep an alternative cluster (the
// decomposed or precomposed other choice) for fonts that lack the glyphs of the first one.
// slLayoutCluster then turns a cluster into glyph positions through the SlGlyphFacts of the
// font in use.
//
// Text and positions: every run is UTF-16. Its text [textBegin, textEnd) is everything a stage
// may read (context included); its range [rangeBegin, rangeEnd) is the part cut into
// clusters. No stage reads outside the text.
//
// Coordinates of the placement: pixels, x to the right, y downwards (a positive dy moves a mark
// down), the pen of the cluster at (0, 0).
//
// Ownership: a chain owns the stages it made and those inserted with `owned`; the others stay
// the caller's. A chain, its stages and its buffers belong to one engine and one thread.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/base/sl_error.h"

constexpr int32_t kSlClusterMax = 12;

// A range marker of a run fell inside a surrogate pair.
constexpr SlResult kSlErrSplitSurrogate = 31;

// Placement codes (one bit each; see slPlaceMark).
enum : uint32_t {
  kSlPlaceAbove = 1,  // a spacing glyph set at the pen in slLayoutCluster (every base)
  kSlPlaceAboveLeft = 2,
  kSlPlaceAboveCentre = 4,
  kSlPlaceAboveRight = 8,
  kSlPlaceTouchAboveLeft = 16,
  kSlPlaceTouchAboveCentre = 32,
  kSlPlaceTouchAboveRight = 64,
  kSlPlaceBelowLeft = 128,
  kSlPlaceBelowCentre = 256,
  kSlPlaceBelowRight = 512,
  kSlPlaceTouchBelowLeft = 1024,
  kSlPlaceTouchBelowCentre = 2048,
  kSlPlaceTouchBelowRight = 4096,
  kSlPlaceCentred = 8192,
  kSlPlaceLineFirst = 0x4000,
  kSlPlaceLineSecond = 0x8000,
};

// Where one code point of a cluster goes. dx and dy are in font units of a 2,048-unit em
// scaled by the font size, or, with `absolute`, in 26.6 fixed point (value / 64 pixels).
struct SlMarkPlacement {
  uint32_t code;
  double dx;
  double dy;
  uint32_t absolute;
};

// One glyph cluster: count code points (1..kSlClusterMax), the first being the base (its
// placement code is kSlPlaceAbove).
struct SlGlyphCluster {
  int32_t count;
  uint32_t codePoints[kSlClusterMax];
  SlMarkPlacement placements[kSlClusterMax];
};

// Run flags.
enum : uint32_t {
  // The text is already in visual (right-to-left reversed) order.
  kSlShaperRunVisualOrder = 1u << 0,
};

class SlShaperRunCallback;

// The run a chain is shaping, as the stages see it.
struct SlShaperRun {
  const uint16_t* textBegin;
  const uint16_t* textEnd;
  const uint16_t* rangeBegin;
  const uint16_t* rangeEnd;
  uint32_t flags;
  // Non-zero when the text is in visual order (after the chain's reordering flipped it).
  int32_t rightToLeft;
  SlShaperRunCallback* callback;
  void* token;
};

// What a caller hands to SlShaperChain::beginRun.
struct SlShaperRunRequest {
  const uint16_t* textBegin;
  const uint16_t* textEnd;
  const uint16_t* rangeBegin;
  const uint16_t* rangeEnd;
  uint32_t flags;
  // A case-change mode of SlUtf16String::changeCase (kSlCaseLower...), or 0.
  int32_t caseMode;
  // Called when a run begins and ends; may be null.
  SlShaperRunCallback* callback;
};

// The run callback: an object told when the chain begins and ends a run, for stages whose
// state lives per run (a stage shaping through a font keeps its shaper for a run).
class SlShaperRunCallback {
 public:
  virtual ~SlShaperRunCallback() = default;
  // Answers 1: the callback takes part in runs.
  virtual int32_t query() { return 1; }
  // A run begins; the token is handed back to end. A non-zero result fails beginRun.
  virtual SlResult begin(void** token) = 0;
  virtual void end(void* token) = 0;
};

// takeCluster's answer for a cluster without an alternative.
constexpr int32_t kSlTakenAlone = 2;

// A stage of the chain.
class SlShaperStage : public SlObject {
 public:
  virtual ~SlShaperStage() = default;
  // Looks at the characters at *position (inside run.textBegin..run.textEnd). Answers 1 with
  // the cluster and *position moved past the characters it consumed, or 0 when it declines
  // (then *position and *cluster are unchanged, unless *error is set: a failure also answers
  // 0, with the error code in *error, which the chain passes back). A stage that knows it
  // keeps no alternative for the cluster may answer kSlTakenAlone instead of 1: the chain then
  // does not ask for one.
  virtual int32_t takeCluster(const uint16_t** position, const SlShaperRun& run,
                              SlGlyphCluster* cluster, SlResult* error) = 0;
  // Copies the alternative cluster kept by the last takeCluster into *cluster and answers 1,
  // or answers 0 when there is none.
  virtual int32_t alternative(SlGlyphCluster* cluster) = 0;
};

// Glyph facts of the font in use, which the text engine provides (a higher layer).
struct SlShapingGlyphMetrics {
  // Ink box relative to the glyph origin (pixels, y downwards); empty when right <= left or
  // bottom <= top.
  double left;
  double top;
  double right;
  double bottom;
  // Horizontal advance in pixels.
  double advance;
};

struct SlLineMetrics {
  // Pixel size of the font (the mark gap is (size + 5) / 10 pixels).
  int32_t size;
  // Extent of the line around the baseline, both positive (pixels).
  double ascent;
  double descent;
  // The two vertical metrics that codes 0x4000 and 0x8000 measure from the pen's y (pixels,
  // y downwards).
  double first;
  double second;
};

class SlGlyphFacts {
 public:
  virtual ~SlGlyphFacts() = default;
  // Metrics of the glyph of a cluster entry (a code point, or a tagged glyph index as a
  // stage filled it). 3 when the font has no such glyph.
  virtual SlResult glyphMetrics(uint32_t glyph, SlShapingGlyphMetrics* metrics) = 0;
  // The font's glyph index of a code point, 0 when it has none.
  virtual uint32_t glyphIndex(uint32_t codePoint) = 0;
  // The cached 16.16 advance of a glyph (tag | glyph index); 3 when it cannot be had.
  virtual SlResult glyphAdvance(uint32_t glyphKey, int32_t* advance) = 0;
  virtual void lineMetrics(SlLineMetrics* metrics) = 0;
};

struct SlClusterBox {
  double left;
  double top;
  double right;
  double bottom;
};

// A laid-out cluster: the origin of every glyph relative to the pen, the advance, the union
// of the ink boxes and the or of the placement codes used by marks.
struct SlClusterLayout {
  int32_t count;
  double x[kSlClusterMax];
  double y[kSlClusterMax];
  double advance;
  SlClusterBox box;
  uint32_t usedCodes;
};

// Places one mark: `base` is the box the mark sits on (the cluster's box so far), `penY` the
// pen's y. Writes the mark's origin, grows *clusterBox by the placed mark's box and ors the
// code into *usedCodes.
void slPlaceMark(const SlClusterBox& base, const SlShapingGlyphMetrics& mark,
                 const SlMarkPlacement& placement, const SlLineMetrics& line, double penY,
                 double* x, double* y, SlClusterBox* clusterBox, uint32_t* usedCodes);

// Lays out a whole cluster: entries with code kSlPlaceAbove are set at the pen (plus their
// offset) and advance it; the others are marks placed by slPlaceMark on the cluster's box so
// far; a mark with a negative code (top bit set) also advances the pen by the overhang of its
// box. Errors of the glyph facts are passed back.
SlResult slLayoutCluster(const SlGlyphCluster& cluster, SlGlyphFacts& facts,
                         SlClusterLayout* layout);

// Script groups of slCreateShaperChain's mask (script bits 1 << script number).
class SlShaperChain : public SlObject {
 public:
  ~SlShaperChain();
  SlShaperChain(const SlShaperChain&) = delete;
  SlShaperChain& operator=(const SlShaperChain&) = delete;

  // Puts `stage` at `index` (0 first; clamped to the count). With `owned` the chain deletes it.
  // 1 when memory fails (the stage is then not deleted).
  SlResult insertStage(int32_t index, SlShaperStage* stage, bool owned);
  // Takes `stage` out of the chain without deleting it; 3 when it is not there.
  SlResult removeStage(SlShaperStage* stage);
  int32_t stageCount() const { return count_; }
  SlShaperStage* stage(int32_t index) const { return stages_[index].stage; }

  // Starts a run (ending the previous one). With `reorder` the text is reversed into visual
  // order (clusters kept, marks after their base, characters mirrored). With a case-change
  // mode each character is changed and the run continues over the changed text. Errors: 1 no
  // memory, 2 a bad run, 31 a range marker inside a surrogate pair, or the callback's.
  SlResult beginRun(const SlShaperRunRequest& request, bool reorder);
  // The next cluster of the range: 1 with *consumed (UTF-16 units of the run's text; at least
  // one) and *alternativeCount (code points of the stage's alternative, 0 when none); 0 at the
  // end of the range (the run is then ended) or on a failure (*error non-zero).
  int32_t nextCluster(int32_t* consumed, int32_t* alternativeCount, SlResult* error);
  // Ends the run (the callback's end); idempotent.
  void endRun();

  // The run as the stages see it (its text may be the chain's buffer).
  const SlShaperRun& run() const { return run_; }
  // Offset of the next cluster from run().textBegin.
  int32_t position() const { return static_cast<int32_t>(position_ - run_.textBegin); }
  const SlGlyphCluster& cluster() const { return cluster_; }
  const SlGlyphCluster& alternativeCluster() const { return alternative_; }

 private:
  friend SlShaperChain* slCreateShaperChain(SlResult* error, uint32_t scriptMask);
  SlShaperChain() = default;
  struct Entry {
    SlShaperStage* stage;
    bool owned;
  };
  SlResult grow(uint16_t** buffer, int32_t* capacity, int32_t needed);
  SlResult changeCase(int32_t mode);
  SlResult reorder();
  void repairTake(bool noTake, const uint16_t** next);

  Entry* stages_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  SlShaperRun run_ = {};
  bool inRun_ = false;
  const uint16_t* position_ = nullptr;
  uint16_t* caseBuffer_ = nullptr;
  int32_t caseCapacity_ = 0;
  uint16_t* reorderBuffer_ = nullptr;
  int32_t reorderCapacity_ = 0;
  int32_t lastStage_ = 0;
  SlGlyphCluster cluster_ = {};
  SlGlyphCluster alternative_ = {};
};

// Builds a chain with one stage per script group of `scriptMask`: kana and CJK (bits 0-3 or
// 30), Arabic (bit 5), Hebrew (bit 4), Thai (bit 18), then the default stage, always last.
// Null with 1 in *error when memory fails.
SlShaperChain* slCreateShaperChain(SlResult* error, uint32_t scriptMask);
