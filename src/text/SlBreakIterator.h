// Text boundaries in UTF-16 text: character clusters (type 0), words (1), line-break
// opportunities (2) and sentences (3).
//
// Each type classifies code points into a few break classes (SlBreakTables.h) and decides between
// two neighbouring clusters by a pair of bit masks per left class; words and sentences run a small
// state machine over the classes between the boundaries the pair masks give, for the rules that
// look further than one pair. Complex-context letters (class 2) may be handed to a dictionary
// segmenter; nothing in the library attaches one.
//
// The iterator reads its text through an SlCharSource and keeps the source's position as its own.
// It caches the clusters around the position (the boundary context), the class of the last code
// point it classified, and, for sentences and words, where the state machine stopped, so that
// stepping through a text reads each code point a bounded number of times. An iterator, its
// source and its text belong to one thread at a time; the handle owns its source, not the text.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/unicode/SlCharSource.h"

constexpr int32_t kSlBreakDone = 0x7FFFFFFF;

enum : int {
  kSlBreakCluster = 0,
  kSlBreakWord = 1,
  kSlBreakLine = 2,
  kSlBreakSentence = 3,
};

// Finds boundaries inside a run of complex-context text (Thai, Lao, Myanmar, Khmer, Tai Le).
class SlDictionarySegmenter {
 public:
  virtual ~SlDictionarySegmenter() = default;
  // The run around the iterator's position (at most 128 units). Nonzero: no boundaries from it.
  virtual int setText(const uint16_t* run, int32_t length) = 0;
  // A boundary offset inside the run after (direction 1) or before (-1) `offset`, or 0 to leave
  // the decision to the pair rules.
  virtual int32_t findBoundary(int type, int32_t offset, int direction) = 0;
};

// A rule of the word and sentence machines: in `state`, a class in `classMask` moves to
// `newState`; flags 1 boundary before the character, 2 tentative boundary, 4 withdraw it.
struct SlBreakRule {
  uint32_t state;
  uint32_t classMask;
  uint8_t newState;
  uint8_t flags;
};

struct SlBreakTypeDescriptor;

class SlBreakIterator {
 public:
  // `type` must be 0..3 (slBreakTypeValid). Options: type 0 bit 0 keeps the Prepend and
  // SpacingMark classes of Thai and Lao; type 1 bit 0 makes hyphens MidLetter, bit 1 makes '.'
  // Other; type 2 bit 0 makes U+00A0 a space, bit 1 reads ID and NS as AL.
  SlBreakIterator(int type, SlCharSource* source, uint32_t options,
                  SlDictionarySegmenter* segmenter = nullptr);

  int32_t first();
  int32_t last();
  int32_t current() const { return sourcePosition(); }
  // `count` steps (fewer when one answers DONE); DONE when count < 1.
  int32_t next(int32_t count = 1);
  int32_t previous(int32_t count = 1);
  // The first boundary after / the last boundary before `offset`. DONE when there is none, and
  // when the offset lies outside the text (the position is then left as it was).
  int32_t following(int32_t offset);
  int32_t preceding(int32_t offset);
  // 0, or 20 outside 0..length.
  int setPosition(int32_t offset);
  // The source now reads other text: forgets everything cached about the old one.
  void textChanged();

  // Truncation points of `text` (scanning back from `length`): after the last letter or
  // ideograph that a space, or an ideograph on either side, separates from the next one; after
  // the last unit whose category pair with the next unit marks a word edge. DONE when none.
  int32_t truncateByLetters(const uint16_t* text, int32_t length) const;
  int32_t truncateByCategories(const uint16_t* text, int32_t length) const;

  int type() const { return type_; }
  // The break class of a code point for this iterator's type and options.
  int classOf(int32_t codePoint);

 private:
  struct Cluster {
    int32_t start;
    int32_t end;
    int32_t breakClass;
  };
  struct Context {
    Cluster left;
    Cluster right;
    bool rightTakesLeft;
    bool valid;
  };
  // Where a forward machine run answered: the state and previous class before that character,
  // and the end of its segment.
  struct MachineResume {
    bool valid;
    int32_t position;
    int32_t state;
    int32_t previousClass;
    int32_t segmentEnd;
    int32_t clusterClass;
    int32_t clusterMarks;
  };
  // The code point after the last cluster read forward, already classified.
  struct Peek {
    int32_t position;  // -1 none
    int32_t units;
    int breakClass;
  };
  struct Run {
    int32_t start;  // -1 none
    int32_t end;
    bool startComplete;
    bool endComplete;
    bool answered;  // the segmenter gave a boundary for it
  };

  // The source's operations. A plain SlCharSource (the factory's, and most callers') is called
  // without the virtual dispatch, so that its reads inline into the loops below.
  int unitNext(uint16_t* unit) {
    return plain_ ? source_->SlCharSource::next(unit) : source_->next(unit);
  }
  int unitPrevious(uint16_t* unit) {
    return plain_ ? source_->SlCharSource::previous(unit) : source_->previous(unit);
  }
  int32_t sourcePosition() const {
    return plain_ ? source_->SlCharSource::position() : source_->position();
  }
  int moveTo(int32_t position) {
    return plain_ ? source_->SlCharSource::setPosition(position) : source_->setPosition(position);
  }
  int32_t sourceLength() const {
    return plain_ ? source_->SlCharSource::length() : source_->length();
  }
  int32_t readForward(int32_t* codePoint);
  int32_t readBackward(int32_t* codePoint);
  int classify(int32_t codePoint);
  int lookup(int32_t codePoint) const;
  int adjust(int32_t codePoint, int tableClass) const;
  void clusterForward(int32_t at, Cluster* out);
  void clusterBackward(int32_t at, Cluster* out);
  void nonSkippedForward(int32_t at, Cluster* out);
  void nonSkippedBackward(int32_t at, Cluster* out);
  void computeContext(int32_t at);
  void contextAt(int32_t at);
  bool decide() const;
  bool decidePair(const Cluster& left, const Cluster& right) const;
  int32_t pairStep(int direction, int32_t at);
  bool isPairBoundary(int32_t at);
  int32_t machineStep(int direction, int32_t at);
  int32_t offerSegmenter(int direction, int32_t at);
  int32_t step(int direction);

  int type_;
  SlCharSource* source_;
  bool plain_;
  const SlBreakTypeDescriptor* descriptor_;
  uint32_t options_;
  Context context_;
  SlDictionarySegmenter* segmenter_;
  Run run_;
  int32_t cachedCodePoint_;
  int cachedClass_;
  MachineResume resume_;
  Peek peek_;
  uint8_t latin1_[256];     // classes of U+0000..U+00FF with the options applied
  uint32_t classBits_[36];  // the pair masks' bit of each class
  const uint8_t* pairs_;    // the pair masks as a table by left and right class
  bool attachesMarks_;
};

// The interface the factory hands out. The slot after `following` is empty.
class SlBreakIteratorHandle : public SlObject {
 public:
  SlBreakIteratorHandle(int type, SlCharSource* source);
  virtual ~SlBreakIteratorHandle();
  virtual int32_t first();
  virtual int32_t last();
  virtual int32_t next();
  virtual int32_t previous();
  virtual int32_t current();
  virtual int32_t preceding(int32_t offset);
  virtual int32_t following(int32_t offset);
  virtual void reserved();
  virtual int setPosition(int32_t offset);
  // A negative length means the text ends at its first zero unit.
  virtual void setText(const uint16_t* text, int32_t length);

  SlBreakIterator iterator;
  SlCharSource* source;  // owned
};

bool slBreakTypeValid(int type);
// Error 2 for a type outside 0..3, 1 when memory runs out. A negative length means the text
// ends at its first zero unit. The caller owns the handle and deletes it.
SlBreakIteratorHandle* slCreateBreakIterator(int* error, int type, const uint16_t* text,
                                             int32_t length);
