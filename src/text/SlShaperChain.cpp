// The shaping chain: runs, case change and right-to-left reordering, and the hand-over of the
// position from stage to stage.
//
// The chain owns its stage list, its two text buffers (case-changed text, reordered text) and
// the stages marked owned. A run's text points either at the caller's units (which must outlive
// the run) or at one of the buffers, which stay valid until the next beginRun.
#include <cstring>

#include "src/base/SlMemory.h"
#include "src/text/SlShaper.h"
#include "src/text/SlShaperStages.h"
#include "src/text/SlShaperText.h"
#include "src/text/SlUtf16String.h"
#include "src/unicode/SlUnicode.h"

namespace {

bool isHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Whether `marker` splits a surrogate pair of [begin, end).
bool splitsPair(const uint16_t* begin, const uint16_t* end, const uint16_t* marker) {
  return marker > begin && marker < end && isHighSurrogate(marker[-1]) && isLowSurrogate(*marker);
}

}  // namespace

SlShaperChain::~SlShaperChain() {
  endRun();
  for (int32_t i = 0; i < count_; ++i) {
    if (stages_[i].owned) delete stages_[i].stage;
  }
  slFree(stages_);
  slFree(caseBuffer_);
  slFree(reorderBuffer_);
}

SlResult SlShaperChain::insertStage(int32_t index, SlShaperStage* stage, bool owned) {
  if (stage == nullptr) return kSlErrBadArgument;
  if (count_ == capacity_) {
    const int32_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    Entry* grown = static_cast<Entry*>(slMalloc(sizeof(Entry) * static_cast<size_t>(capacity)));
    if (grown == nullptr) return kSlErrNoMemory;
    if (count_ > 0) memcpy(grown, stages_, sizeof(Entry) * static_cast<size_t>(count_));
    slFree(stages_);
    stages_ = grown;
    capacity_ = capacity;
  }
  if (index < 0) index = 0;
  if (index > count_) index = count_;
  memmove(stages_ + index + 1, stages_ + index,
          sizeof(Entry) * static_cast<size_t>(count_ - index));
  stages_[index] = Entry{stage, owned};
  ++count_;
  lastStage_ = 0;
  return kSlOk;
}

SlResult SlShaperChain::removeStage(SlShaperStage* stage) {
  for (int32_t i = 0; i < count_; ++i) {
    if (stages_[i].stage != stage) continue;
    memmove(stages_ + i, stages_ + i + 1, sizeof(Entry) * static_cast<size_t>(count_ - i - 1));
    --count_;
    lastStage_ = 0;
    return kSlOk;
  }
  return kSlErrNotFound;
}

SlResult SlShaperChain::grow(uint16_t** buffer, int32_t* capacity, int32_t needed) {
  if (needed <= *capacity) return kSlOk;
  int64_t size = *capacity == 0 ? 64 : *capacity;
  while (size < needed) size *= 2;
  if (size > INT32_MAX / 2) return kSlErrNoMemory;
  uint16_t* grown = static_cast<uint16_t*>(slMalloc(static_cast<size_t>(size) * 2));
  if (grown == nullptr) return kSlErrNoMemory;
  if (*buffer != nullptr) memcpy(grown, *buffer, static_cast<size_t>(*capacity) * 2);
  slFree(*buffer);
  *buffer = grown;
  *capacity = static_cast<int32_t>(size);
  return kSlOk;
}

SlResult SlShaperChain::beginRun(const SlShaperRunRequest& request, bool reorderRun) {
  endRun();
  if (request.textBegin == nullptr || request.textEnd < request.textBegin ||
      request.rangeBegin < request.textBegin || request.rangeEnd < request.rangeBegin ||
      request.textEnd < request.rangeEnd)
    return kSlErrBadArgument;
  if (request.textEnd - request.textBegin > INT32_MAX / 4) return kSlErrBadArgument;
  if (splitsPair(request.textBegin, request.textEnd, request.rangeBegin) ||
      splitsPair(request.textBegin, request.textEnd, request.rangeEnd))
    return kSlErrSplitSurrogate;

  run_ = SlShaperRun{request.textBegin,  request.textEnd,
                     request.rangeBegin, request.rangeEnd,
                     request.flags,      (request.flags & kSlShaperRunVisualOrder) ? 1 : 0,
                     request.callback,   nullptr};
  cluster_.count = 0;
  alternative_.count = 0;
  lastStage_ = 0;
  SlResult result = kSlOk;
  if (request.callback != nullptr) {
    result = request.callback->begin(&run_.token);
    if (result != kSlOk) {
      run_.callback = nullptr;
      return result;
    }
  }
  if (request.caseMode != 0) result = changeCase(request.caseMode);
  if (result == kSlOk && reorderRun) result = reorder();
  if (result != kSlOk) {
    if (run_.callback != nullptr) run_.callback->end(run_.token);
    run_.callback = nullptr;
    return result;
  }
  position_ = run_.rangeBegin;
  inRun_ = true;
  return kSlOk;
}

// Case-changes the run's text one character at a time into the case buffer.
SlResult SlShaperChain::changeCase(int32_t mode) {
  const int32_t length = static_cast<int32_t>(run_.textEnd - run_.textBegin);
  // One character becomes at most three, each of at most two units.
  SlResult result = grow(&caseBuffer_, &caseCapacity_, length + 8);
  if (result != kSlOk) return result;
  uint16_t piece[8];
  int32_t out = 0;
  const uint16_t* rangeBegin = caseBuffer_;
  const uint16_t* rangeEnd = caseBuffer_;
  int32_t beginOffset = -1, endOffset = -1;
  const uint16_t* p = run_.textBegin;
  while (true) {
    if (p == run_.rangeBegin && beginOffset < 0) beginOffset = out;
    if (p == run_.rangeEnd && endOffset < 0) endOffset = out;
    if (p >= run_.textEnd) break;
    const uint16_t* start = p;
    slShaperReadForward(&p, run_.textEnd);
    SlUtf16String one(piece, 8);
    result = one.assign(start, static_cast<int32_t>(p - start));
    if (result == kSlOk) result = one.changeCase(mode, 0);
    if (result != kSlOk) return result == kSlErrTruncated ? kSlErrNoMemory : result;
    result = grow(&caseBuffer_, &caseCapacity_, out + one.length() + 8);
    if (result != kSlOk) return result;
    memcpy(caseBuffer_ + out, one.data(), static_cast<size_t>(one.length()) * 2);
    out += one.length();
  }
  // grow() may have moved the buffer: markers are offsets until here.
  rangeBegin = caseBuffer_ + beginOffset;
  rangeEnd = caseBuffer_ + endOffset;
  run_.textBegin = caseBuffer_;
  run_.textEnd = caseBuffer_ + out;
  run_.rangeBegin = rangeBegin;
  run_.rangeEnd = rangeEnd;
  return kSlOk;
}

// Writes the clusters of the run's text (a base and the marks after it) in reverse order into
// the reorder buffer, mirrored, a leading mark in its spacing form. The range markers move
// with their clusters and widen to whole clusters.
SlResult SlShaperChain::reorder() {
  const int32_t length = static_cast<int32_t>(run_.textEnd - run_.textBegin);
  SlResult result = grow(&reorderBuffer_, &reorderCapacity_, length + 1);
  if (result != kSlOk) return result;
  const uint16_t* text = run_.textBegin;
  const int32_t rangeBegin = static_cast<int32_t>(run_.rangeBegin - text);
  const int32_t rangeEnd = static_cast<int32_t>(run_.rangeEnd - text);
  int32_t newBegin = 0, newEnd = 0;
  const uint16_t* p = text;
  while (p < run_.textEnd) {
    const uint16_t* clusterStart = p;
    int32_t c = slShaperReadForward(&p, run_.textEnd);
    const bool leadingMark = c >= 0x0300 && slCombiningClass(c) != 0;
    while (p < run_.textEnd) {
      const uint16_t* q = p;
      if (slCombiningClass(slShaperReadForward(&q, run_.textEnd)) == 0) break;
      p = q;
    }
    const int32_t start = static_cast<int32_t>(clusterStart - text);
    const int32_t end = static_cast<int32_t>(p - text);
    // The cluster goes to [length - end, length - start), its code points in their order.
    uint16_t* out = reorderBuffer_ + (length - end);
    const uint16_t* r = clusterStart;
    bool first = true;
    while (r < p) {
      c = slShaperReadForward(&r, p);
      if (first && leadingMark) c = slSpacingForm(c);
      first = false;
      c = slMirroredChar(c);
      if (c >= 0x10000) {
        *out++ = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
        *out++ = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        *out++ = static_cast<uint16_t>(c);
      }
    }
    if (rangeBegin >= start && rangeBegin < end) newEnd = length - start;
    if (rangeEnd > start && rangeEnd <= end) newBegin = length - end;
  }
  if (rangeBegin == length) newEnd = 0;
  if (rangeEnd == 0) newBegin = 0;
  if (rangeBegin == rangeEnd) newBegin = newEnd = length - rangeBegin;
  run_.textBegin = reorderBuffer_;
  run_.textEnd = reorderBuffer_ + length;
  run_.rangeBegin = reorderBuffer_ + newBegin;
  run_.rangeEnd = reorderBuffer_ + newEnd;
  run_.rightToLeft ^= 1;
  return kSlOk;
}

int32_t SlShaperChain::nextCluster(int32_t* consumed, int32_t* alternativeCount, SlResult* error) {
  *error = kSlOk;
  if (!inRun_ || position_ >= run_.rangeEnd) {
    *consumed = 0;
    *alternativeCount = 0;
    endRun();
    return 0;
  }
  const uint16_t* next = position_;
  int32_t taker = -1;
  int32_t taken = 0;
  // The last stage (the default one) takes everything: it is offered the position only when
  // every other stage declined, so that the rotation from the last taker never hides them, and
  // the rotation goes on from the last other stage that took a cluster.
  const int32_t rotating = count_ - 1;
  int32_t index = lastStage_ < rotating ? lastStage_ : 0;
  for (int32_t i = 0; i < count_; ++i) {
    if (i == rotating) index = rotating;
    const uint16_t* p = position_;
    taken = stages_[index].stage->takeCluster(&p, run_, &cluster_, error);
    if (*error != kSlOk) {
      *consumed = 0;
      *alternativeCount = 0;
      return 0;
    }
    if (taken) {
      taker = index;
      next = p;
      break;
    }
    if (++index == rotating) index = 0;
  }
  // A take consumes at least one character and never leaves the text.
  if (taker < 0 || next <= position_ || next > run_.textEnd || cluster_.count < 1 ||
      cluster_.count > kSlClusterMax)
    repairTake(taker < 0, &next);
  int32_t alternatives = 0;
  if (taker >= 0) {
    if (taker < rotating) lastStage_ = taker;
    if (taken != kSlTakenAlone && stages_[taker].stage->alternative(&alternative_) &&
        alternative_.count >= 1 && alternative_.count <= kSlClusterMax)
      alternatives = alternative_.count;
  }
  alternative_.count = alternatives;
  *alternativeCount = alternatives;
  *consumed = static_cast<int32_t>(next - position_);
  position_ = next;
  return 1;
}

// A take that consumed nothing, left the text or made no valid cluster (or no take at all)
// becomes the one character at the position, alone unless the stage made a cluster.
void SlShaperChain::repairTake(bool noTake, const uint16_t** next) {
  const uint16_t* oneCharacter = position_;
  const int32_t first = slShaperReadForward(&oneCharacter, run_.textEnd);
  if (noTake || cluster_.count < 1 || cluster_.count > kSlClusterMax) {
    cluster_.count = 1;
    cluster_.codePoints[0] = static_cast<uint32_t>(first);
    cluster_.placements[0] = SlMarkPlacement{kSlPlaceAbove, 0.0, 0.0, 0};
  }
  if (noTake || *next <= position_ || *next > run_.textEnd) *next = oneCharacter;
}

void SlShaperChain::endRun() {
  if (!inRun_) return;
  inRun_ = false;
  if (run_.callback != nullptr) run_.callback->end(run_.token);
  run_.token = nullptr;
}

SlShaperChain* slCreateShaperChain(SlResult* error, uint32_t scriptMask) {
  *error = kSlOk;
  SlShaperChain* chain = new SlShaperChain;
  if (chain == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  SlShaperStage* (*factories[5])() = {};
  int32_t n = 0;
  if (scriptMask & (0xFu | (1u << kSlScriptHan))) factories[n++] = slCreateKanaStage;
  if (scriptMask & (1u << kSlScriptArabic)) factories[n++] = slCreateArabicStage;
  if (scriptMask & (1u << kSlScriptHebrew)) factories[n++] = slCreateHebrewStage;
  if (scriptMask & (1u << kSlScriptThai)) factories[n++] = slCreateThaiStage;
  factories[n++] = slCreateDefaultStage;
  for (int32_t i = 0; i < n; ++i) {
    SlShaperStage* stage = factories[i]();
    if (stage == nullptr || chain->insertStage(chain->stageCount(), stage, true) != kSlOk) {
      delete stage;
      delete chain;
      *error = kSlErrNoMemory;
      return nullptr;
    }
  }
  return chain;
}
