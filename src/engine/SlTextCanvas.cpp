/*
 * Pairs drawing contexts with fonts in a list of entries, walks text by words, and copies text out
 * of a character source into one flat buffer. A new canvas gets its software entry before it is
 * registered, so a current entry exists from the start and the index stays valid, since entries
 * are appended or replaced in place but not removed. Font and parameter calls go straight to the
 * shared engine. The collected text takes context around the wanted run, and a failed allocation
 * can make it empty the engine's caches and start again.
 */
#include "src/engine/SlTextCanvas.h"

#include <cstring>

#include "src/base/SlContext.h"
#include "src/engine/SlTextEngine.h"
#include "src/text/SlBreakIterator.h"
#include "src/unicode/SlUnicode.h"

namespace {
// Shared by all canvases in the process. makeEntry reads it at the moment of creation, so a change
// affects later entries and leaves existing ones as they are.
SlHardwareContextFactory gHardwareFactory = nullptr;
}  // namespace

void slSetHardwareContextFactory(SlHardwareContextFactory factory) { gHardwareFactory = factory; }

// Builds the context first and then the entry that takes it over. On null, *error holds the reason
// and nothing is left allocated here.
SlCanvasEntry* SlTextCanvas::makeEntry(SlResult* error, int32_t kind) {
  SlDrawingContext* context = nullptr;
  if (kind == kSlCanvasSoftware) {
    context = new SlBitmapContext(engine_->raster(), nullptr, nullptr);
    *error = context == nullptr ? kSlErrNoMemory : kSlOk;
  } else if (kind == kSlCanvasHardware && gHardwareFactory != nullptr) {
    context = gHardwareFactory(error, engine_);
    // A factory that returns null without giving a reason counts as out of memory, so that callers
    // do not see null together with success.
    if (context == nullptr && *error == kSlOk) *error = kSlErrNoMemory;
  } else {
    *error = kSlErrUnsupported;
  }
  if (context == nullptr) return nullptr;
  auto* entry = new SlCanvasEntry(context, engine_);
  if (entry == nullptr) {
    // The entry's destructor would have freed the context; without an entry it must be freed here.
    delete context;
    *error = kSlErrNoMemory;
    return nullptr;
  }
  entry->kind = kind;
  return entry;
}

SlTextCanvas* SlTextCanvas::create(SlResult* error, SlTextEngine* engine) {
  auto* canvas = new SlTextCanvas(engine);
  if (canvas == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // Registration comes last, so the canvas cannot be found under its id before it has an entry. If
  // the entry fails, deleting the canvas leaves another canvas registered under that id alone,
  // because the destructor compares pointers first.
  if ((*error = canvas->addEntry(kSlCanvasSoftware)) == kSlOk)
    *error = slRegisterContext(kSlTextCanvasId, canvas);
  if (*error != kSlOk) {
    delete canvas;
    return nullptr;
  }
  return canvas;
}

SlTextCanvas::~SlTextCanvas() {
  // A canvas that is gone must not be found under its id.
  if (slGetContext(kSlTextCanvasId) == this) slRegisterContext(kSlTextCanvasId, nullptr);
  if (ownsEntries_)
    for (int32_t i = 0; i < entries_.count(); ++i) delete entries_[i];
}

SlResult SlTextCanvas::addEntry(int32_t kind) {
  SlResult error = kSlOk;
  SlCanvasEntry* entry = makeEntry(&error, kind);
  if (entry == nullptr) return error;
  // The list owns the entry once push succeeds; until then it is still ours to delete. The current
  // index does not move.
  if ((error = entries_.push(entry)) != kSlOk) delete entry;
  return error;
}

SlResult SlTextCanvas::setCurrent(int32_t index) {
  if (index < 0 || index >= entries_.count()) return kSlErrIndexRange;
  current_ = index;
  return kSlOk;
}

SlResult SlTextCanvas::setKind(int32_t kind) {
  if (currentEntry()->kind == kind) return kSlOk;
  SlResult error = kSlOk;
  // The replacement is made before the old entry is deleted, so a failure leaves the current entry
  // usable. On success the old context and font are gone, and pointers to them taken from the
  // canvas are no longer valid.
  SlCanvasEntry* entry = makeEntry(&error, kind);
  if (entry == nullptr) return error;
  delete entries_[current_];
  entries_[current_] = entry;
  return kSlOk;
}

// Vertically, the ink is centred and its top is then taken off, because the result is a baseline
// position. With a rectangle from 0 to 100 and ink from -20 to 5, the space above is (100 - 25) /
// 2 = 37 and the baseline falls at 57.
SlPoint SlTextCanvas::centredOrigin(const SlRect& r, const SlRect& i) {
  return {r.left + ((r.right - r.left) - (i.right - i.left)) / 2,
          r.top + ((r.bottom - r.top) - (i.bottom - i.top)) / 2 - i.top};
}

SlResult SlTextCanvas::addFont(const SlFontSource* source, SlFontFile** handle) {
  return engine_->addFont(source, handle, nullptr, false, 0, 0, 0);
}

SlResult SlTextCanvas::removeFont(SlFontFile* handle) { return engine_->removeFont(handle); }

SlResult SlTextCanvas::setParameters(int32_t a, int32_t b, int32_t c, int32_t d) {
  return engine_->setParameters(a, b, c, d);
}

namespace {

bool stopsSkip(uint16_t unit) {
  return unit == 9 || unit == 10 || unit == 0x2028 || unit == 0x2029;
}

// Sets the position before each read, so the skipping loops do not depend on where the break
// iterator left the source they share.
int unitAt(SlCharSource* source, int32_t offset, uint16_t* unit) {
  if (int r = source->setPosition(offset)) return r;
  return source->next(unit);
}

}  // namespace

SlResult SlTextCanvas::stepWords(SlCharSource* source, int32_t start, int32_t n, int32_t* newOffset,
                                 int32_t* moved) {
  *newOffset = start;
  *moved = 0;
  // Zero steps succeed before the range check, so even a start outside the text is handed back
  // unchanged.
  if (n == 0) return kSlOk;
  const int32_t length = source->length();
  if (start < 0 || start > length) return kSlErrPositionRange;
  SlBreakIterator words(1, source, 0);
  int32_t offset = start;
  const int32_t steps = n > 0 ? n : -n;
  for (int32_t step = 0; step < steps; ++step) {
    uint16_t unit = 0;
    int32_t boundary;
    if (n > 0) {
      while (offset < length && unitAt(source, offset, &unit) == kSlOk && !stopsSkip(unit) &&
             !slIsVisible(unit))
        ++offset;
      boundary = offset >= length ? kSlBreakDone : words.following(offset);
    } else {
      while (offset > 0 && unitAt(source, offset - 1, &unit) == kSlOk && !stopsSkip(unit) &&
             !slIsVisible(unit))
        --offset;
      boundary = offset <= 0 ? kSlBreakDone : words.preceding(offset);
    }
    // At the end of the text, characters skipped in this step still count in the offset but not in
    // *moved: skipping trailing blanks gives the text length as the new offset and adds no word.
    if (boundary == kSlBreakDone) break;
    offset = boundary;
    *moved += n > 0 ? 1 : -1;
  }
  *newOffset = offset;
  return kSlOk;
}

// --- Text from a character source.

void SlCollectedText::reset() {
  if (units_ != inline_) slFree(units_);
  units_ = inline_;
  capacity_ = kInlineUnits;
  length_ = start_ = runLength_ = 0;
}

SlResult SlCollectedText::append(uint16_t unit) {
  if (length_ == capacity_) {
    // Keeps the doubled buffer's byte count, four times the old capacity, within 32 bits signed.
    if (capacity_ > INT32_MAX / 4) return kSlErrNoMemory;
    auto* grown = static_cast<uint16_t*>(slMalloc(sizeof(uint16_t) * 2 * capacity_));
    if (grown == nullptr) return kSlErrNoMemory;
    std::memcpy(grown, units_, sizeof(uint16_t) * length_);
    if (units_ != inline_) slFree(units_);
    units_ = grown;
    capacity_ *= 2;
  }
  units_[length_++] = unit;
  return kSlOk;
}

// Steps back up to 8 units to count the context, then reads them forward again, which also brings
// the source back to `start`. For 10 units of text, start 3 and limit 2 this gives 3 units before,
// 2 in the run and 5 after, so start_ is 3 and length_ 10.
SlResult SlCollectedText::gather(SlCharSource* source, int32_t start, int32_t limit) {
  if (SlResult r = source->setPosition(start)) return r;
  uint16_t unit = 0;
  int32_t before = 0;
  while (before < kContext && source->previous(&unit) == kSlOk) ++before;
  for (int32_t i = 0; i < before; ++i) {
    source->next(&unit);
    if (SlResult r = append(unit)) return r;
  }
  start_ = before;
  // The limit is tested before reading, so the unit after the run is not consumed and becomes the
  // first one of the trailing context.
  while ((limit < 0 || runLength_ < limit) && source->next(&unit) == kSlOk) {
    if (SlResult r = append(unit)) return r;
    ++runLength_;
  }
  for (int32_t i = 0; i < kContext && source->next(&unit) == kSlOk; ++i)
    if (SlResult r = append(unit)) return r;
  return kSlOk;
}

SlResult SlCollectedText::collect(SlCharSource* source, int32_t start, int32_t limit,
                                  SlTextEngine* engine) {
  reset();
  SlResult r = gather(source, start, limit);
  if (r != kSlErrNoMemory) return r;
  // While a layout pass holds the cache busy, nothing is purged: purgeCaches would release the
  // face caches even then.
  if (engine == nullptr || engine->glyphCache() == nullptr || engine->glyphCache()->busy > 0)
    return r;
  engine->purgeCaches();
  // The failed attempt may have left part of the text behind; the second one must start from
  // empty.
  reset();
  return gather(source, start, limit);
}
