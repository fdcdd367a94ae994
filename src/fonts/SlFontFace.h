// The face base every font format derives from, the font file that holds faces, and the
// provider interface that recognises a format.
//
// A face carries its own description (style word, coverage mask, family) and the instance last
// applied to it (setInstance), with the values derived from it: pixel sizes, the transform split
// into a rotation and a scale, the direction, the advance unit and twelve metric words. Faces
// of the same family and style form a ring (a face alone points to itself); the font manager
// links and unlinks them. A font file owns its faces and its stream. No locks: faces are used
// by the engine's caller only.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/base/SlMatrix.h"
#include "src/base/SlMemory.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlFontDescription.h"
#include "src/fonts/SlStream.h"
#include "src/fonts/SlTextEngine.h"
#include "src/text/SlShaperProvider.h"

struct SlGlyphImage;

// Face flags.
enum : uint32_t {
  kSlFaceScalable = 1,
  kSlFaceSynthesiseSpace = 2,
  kSlFaceExtraData = 4,
  kSlFaceHidden = 8,
  kSlFaceParameterDependent = 0x10,
};

// The metric words, in pixels.
enum : int32_t {
  kSlMetricPixelSize = 0,
  kSlMetricAscent,
  kSlMetricMaxAscent,
  kSlMetricDescent,
  kSlMetricMaxDescent,
  kSlMetricUnderlinePosition,
  kSlMetricUnderlineThickness,
  kSlMetricLeading,
  kSlMetricLeadingBelow,
  kSlMetricSpaceAdvance,
  kSlMetricMaxAdvance,
  kSlMetricAverageAdvance,
  kSlMetricCount,
};

struct SlFaceMetrics {
  int32_t pixelSize;
  SlFixed emHeight;
  SlFixed spaceAdvance;
};

// Receives a face's name: `begin` gets the name id and the length out-parameter (nonzero ends
// the enumeration), `unit` each unit.
class SlNameVisitor {
 public:
  virtual ~SlNameVisitor() = default;
  virtual int32_t begin(int32_t nameId, int32_t* length) = 0;
  virtual void unit(uint16_t unit) = 0;
};

// Combines the metrics of another ring member into `out` (copyMetrics).
using SlMetricCombiner = void (*)(SlMetricRecord* out, const SlMetricRecord& other);

// The shaping slots come first (SlShaperProvider: faces without layout tables keep its base
// behaviour); the coverage test of a shaping stage is hasGlyph.
class SlFontFace : public SlShaperProvider {
 public:
  explicit SlFontFace(SlTextEngine* engine);

  virtual ~SlFontFace();
  int32_t covers(int32_t codePoint) override { return hasGlyph(codePoint); }
  // Recomputes the face's instance data after setInstance (calls setLeading).
  virtual SlResult prepareInstance(SlTextEngine* engine) = 0;
  // A glyph image, or null with 3 when the face has no glyph for the code point.
  virtual SlGlyphImage* renderGlyph(SlResult* error, SlTextEngine* engine, int32_t codePoint,
                                    uint32_t flags) = 0;
  virtual int32_t hasGlyph(int32_t codePoint) = 0;
  virtual void purge() = 0;
  // The instance the face would use for a request (bitmap faces: their nearest size).
  virtual void adjustInstance(const SlFontInstancePart& request, SlFontInstancePart* out) {
    *out = request;
  }
  virtual void releaseCaches() {}
  virtual void mapSize(int32_t size, int32_t* emSize, int32_t* extra) {
    *emSize = size;
    *extra = 0;
  }
  virtual int32_t glyphIndex(int32_t codePoint) { return codePoint; }
  virtual void* addToVgFont(SlResult* error, void* vgFont, SlGlyphImage* image) {
    *error = kSlOk;
    return nullptr;
  }
  virtual const SlUtf16String* styleName() { return nullptr; }
  virtual int32_t pairKerning(const void* first, const void* second) { return 0; }
  virtual void metrics(SlFaceMetrics* out);
  virtual SlResult enumerateName(SlNameVisitor* visitor, int32_t nameId, int32_t* length);

  // Applies a request's instance (see the manager's selection for who calls it); nothing when
  // `instanceId` is the current one. The id names the request: in an engine it is always the
  // asking font's id (or one taken from the same counter), never a glyph-cache instance id, since
  // an id from another counter could equal the current one for a different request.
  SlResult setInstance(SlTextEngine* engine, const SlFontDescription& request, uint32_t instanceId);
  // Copies the metric words; every other face of the ring gets the same request and instance
  // and is combined into `out` by `combine` (slMergeMetrics when null).
  SlResult copyMetrics(SlTextEngine* engine, const SlFontDescription& request, uint32_t instanceId,
                       SlMetricRecord* out, SlMetricCombiner combine);
  // The script coverage mask, probed once through hasGlyph and kept until dropCoverage.
  uint32_t coverage() {
    if (!coverageValid_) computeCoverage();
    return description_.coverage;
  }
  void computeCoverage();
  void dropCoverage() { coverageValid_ = false; }

  uint32_t id() const { return id_; }
  SlFontFace* ringNext() const { return ringNext_; }
  const SlFontDescription& description() const { return description_; }
  SlFontDescription& mutableDescription() { return description_; }
  uint32_t instanceId() const { return instanceId_; }
  void resetInstanceId() { instanceId_ = 0; }
  uint32_t flags() const { return flags_; }
  void setFlags(uint32_t flags) { flags_ = flags; }
  uint32_t hintingWord() const { return hinting_; }
  void setHintingWord(uint32_t word) { hinting_ = word; }
  const int32_t* metricWords() const { return metrics_; }
  SlFixed pixelSizeX() const { return pixelSizeX_; }
  SlFixed pixelSizeY() const { return pixelSizeY_; }
  int32_t direction() const { return direction_; }
  SlFixed advanceUnit() const { return advanceUnit_; }
  const SlMatrix& rotation() const { return rotation_; }
  const SlMatrix& scaling() const { return scale_; }

  // Ring operations of the font manager.
  void insertIntoRingAfter(SlFontFace* face);
  void unlinkFromRing();

 protected:
  // Stores the leading (see the size-mapping extra of the applied instance).
  void setLeading(int32_t leading, int32_t below, bool allowSplit);

  SlFontDescription description_;
  int32_t metrics_[kSlMetricCount] = {};
  uint32_t flags_ = 0;
  int32_t firstCode_ = 0;
  int32_t endCode_ = 0;

 private:
  uint32_t id_;
  SlFontFace* ringNext_;
  uint32_t instanceId_ = 0;
  bool applied_ = false;
  bool coverageValid_ = false;
  SlFixed pixelSizeX_ = 0;
  SlFixed pixelSizeY_ = 0;
  SlMatrix rotation_;
  SlMatrix scale_;
  int32_t direction_ = 0;
  SlFixed advanceUnit_ = kSlFixedOne;
  uint32_t hinting_ = 0;
};

class SlFontFile : public SlObject {
 public:
  SlFontFile() : faces_(0) {}
  virtual ~SlFontFile();
  // Asks the stream first; when it answers 0, every face forgets its scratch state.
  SlResult purge();
  void releaseCaches();

  int32_t faceCount() const { return faces_.count(); }
  SlFontFace* face(int32_t i) const { return faces_[i]; }
  SlResult addFace(SlFontFace* face) { return faces_.push(face); }
  SlStream* stream() const { return stream_; }
  void setStream(SlStream* stream) { stream_ = stream; }
  void setOwnsFaces(bool owns) { ownsFaces_ = owns; }

 private:
  SlArrayOf<SlFontFace*> faces_;
  bool ownsFaces_ = true;
  SlStream* stream_ = nullptr;
};

class SlFontProvider : public SlObject {
 public:
  virtual ~SlFontProvider() = default;
  // A font file for the stream (which the caller keeps unless the file takes it), or null:
  // 0x52450000 when the data is not this provider's format.
  virtual SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) = 0;
};

// For a bitmap read most significant bit first from the reader's position: -1 when `bit` is
// clear, else the number of set bits before it. The reader does not move.
int32_t slBitmapRank(const SlDataReader& reader, int32_t bit);
// The set bits in the next `byteCount` bytes. The reader does not move.
int32_t slCountBits(const SlDataReader& reader, int32_t byteCount);
// Keeps an outline point at least `gap` away from the ends of (low, high) without passing its
// neighbour on the same line; the neighbour moves along when it would be passed.
void slKeepApart(int32_t* point, int32_t* neighbour, int32_t low, int32_t high, int32_t gap);
