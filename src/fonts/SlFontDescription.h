// The font request record that selection and faces read, its equality, the attribute lists hung
// off it, text records and metric records.
//
// SlAttributeList is shared and immutable once built: holders point at it and count it; the
// last release frees it. Records are zeroed before they are filled, padding included, so two
// lists compare bytewise. Not thread-safe: one thread at a time.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/base/SlFixed.h"
#include "src/base/SlMatrix.h"
#include "src/base/SlMemory.h"
#include "src/text/SlUtf16String.h"

struct SlAttributeRecord {
  double x;
  double y;
  double third;
  double extent;
  int32_t kind;
  int32_t value;
  int32_t present;
};

class SlAttributeList : public SlObject {
 public:
  // Count 0 or no records: the holder releases its list and becomes null. Otherwise a new list
  // of the records and the value replaces the holder's list (1 when memory fails: the holder is
  // unchanged).
  static SlResult assign(SlAttributeList** holder, const SlAttributeRecord* records, int32_t count,
                         double value);
  // 1 when both hold the same list, or lists with equal records and equal values.
  static int32_t equals(const SlAttributeList* a, const SlAttributeList* b);
  static void release(SlAttributeList** holder);
  // Another holder of the same list.
  static SlAttributeList* share(SlAttributeList* list) {
    if (list != nullptr) ++list->references_;
    return list;
  }

  int32_t references() const { return references_; }
  int32_t count() const { return records_.count(); }
  const SlAttributeRecord& record(int32_t i) const { return records_[i]; }
  double value() const { return value_; }

 private:
  SlAttributeList() : records_(0) {}
  int32_t references_ = 1;
  SlArrayOf<SlAttributeRecord> records_;
  double value_ = 0;
};

// A new list (count 1), or null with the error.
SlAttributeList* slCreateAttributeList(SlResult* error, const SlAttributeRecord* records,
                                       int32_t count, double value);
SlResult slSetAttributeValue(SlAttributeList** holder, double value);
SlResult slSetAttributePair(SlAttributeList** holder, int32_t a, int32_t b, double value);
SlResult slSetAttributePoint(SlAttributeList** holder, int32_t a, int32_t b, double x, double y,
                             double extent);

// The instance part of a request: what a face applies through setInstance.
struct SlFontInstancePart {
  int32_t size = 16;  // pixels
  SlFixed verticalFactor = kSlFixedOne;
  uint8_t oblique = 0;
  uint32_t renderFlags = 0;  // see SlFontFace.h
  uint32_t colour = 0;
  uint32_t backgroundColour = 0;
  int32_t renderMode = 0;
  SlMatrix transform;
  SlAttributeList* extra = nullptr;  // shared; counted by each holder
};

// Style word bits.
enum : uint32_t {
  kSlStyleWeight = 0xff,
  kSlStyleItalic = 0x100,
  kSlStyleFixedPitch = 0x200,
  kSlStyleClass = 0x3c00,
  kSlStyleOwnFormat = 0x4000,
  kSlStyleSmallCaps = 0x80000,
};
// Rendering flag bits of the instance part.
enum : uint32_t {
  kSlRenderWeight = 0xff,
  kSlRenderSmallCaps = 0x4000,
  kSlRenderFixedPitch = 0x10000,
  kSlRenderMapSize = 0x40000,
  kSlRenderCjkWidths = 0x80000,
  kSlRenderExtraShift = 24,
};
constexpr uint32_t kSlCoverageCjk = 0x40000000;

class SlFontDescription {
 public:
  SlFontDescription() = default;
  SlFontDescription(const SlFontDescription& other);
  SlFontDescription& operator=(const SlFontDescription& other);
  ~SlFontDescription();

  static int32_t equals(const SlFontDescription& a, const SlFontDescription& b);
  // Replaces the instance part (sharing the extra record).
  void setInstance(const SlFontInstancePart& part);

  uint32_t style = 0;
  uint32_t coverage = 0;
  SlUtf16String family;
  SlFontInstancePart instance;
};

// Two instance parts with equal fields, equal transforms and equal extra records.
bool slInstanceEquals(const SlFontInstancePart& a, const SlFontInstancePart& b);

// A weight up to 255 replaces the style word's low byte; larger values change nothing.
void slSetWeightByte(uint32_t* style, int32_t weight);

struct SlTextRecord {
  uint32_t header[2];
  SlUtf16String text;
  int32_t length;
};
int32_t slTextRecordEquals(const SlTextRecord& a, const SlTextRecord& b);

// Twelve metric words; words 1 and 7, and 3 and 8, are an origin and an extent from it.
struct SlMetricRecord {
  int32_t field[12];
};
void slClearMetrics(SlMetricRecord* record);
void slMergeMetrics(SlMetricRecord* record, const SlMetricRecord& other);
