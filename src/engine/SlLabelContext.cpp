// The label placement context: occupancy tests, reservations, the two-step placement of a text
// and the search of a path for free stretches.
#include "src/engine/SlLabelContext.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "src/engine/SlFont.h"
#include "src/engine/SlGlyphCache.h"
#include "src/engine/SlTextLayout.h"
#include "src/engine/SlTextLayoutOptions.h"
#include "src/fonts/SlFontFace.h"
#include "src/raster/SlPixelReader.h"

namespace {

// A map cell is four bytes, and zero means free. Copying with memcpy keeps the read valid whatever
// the alignment of the address.
uint32_t loadCell(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool isMapFormat(uint32_t format) {
  return format == kSlFormatArgb || format == kSlFormatPremultiplied;
}

// The box of a `width` x `height` bitmap at `point`, in 64 bits so that no sum wraps.
struct Box {
  int64_t left, top, right, bottom;
};

// A negative size counts as zero and gives an empty box. At x = 2147483647 a width of 10 gives a
// right edge of 2147483657, which still compares correctly with the map's width.
Box boxAt(SlPoint point, int32_t width, int32_t height) {
  return {point.x, point.y, static_cast<int64_t>(point.x) + (width > 0 ? width : 0),
          static_cast<int64_t>(point.y) + (height > 0 ? height : 0)};
}

// Clears the recording flag on every way out of a dry run.
class RecordingScope {
 public:
  explicit RecordingScope(uint8_t* flag) : flag_(flag) { *flag_ = 1; }
  // placeText relies on the flag being down again once dryRun returns, because the drawing done by
  // commit has to reach the map.
  ~RecordingScope() { *flag_ = 0; }
  RecordingScope(const RecordingScope&) = delete;
  RecordingScope& operator=(const RecordingScope&) = delete;

 private:
  uint8_t* flag_;
};

// The part [*t0, *t1] of the segment p + t (q - p), t in [0, 1], that lies inside the box
// [0, w] x [0, h]; false when none does.
bool clipSegment(const SlPointD& p, const SlPointD& q, double w, double h, double* t0, double* t1) {
  // The range starts as the whole segment and each axis narrows it. From (-10, 5) to (30, 5) with
  // w = 20, the x axis gives a = 10/40 and b = 30/40, so the result is [0.25, 0.75].
  double lo = 0, hi = 1;
  const double d[2] = {q.x - p.x, q.y - p.y};
  const double s[2] = {p.x, p.y};
  const double limit[2] = {w, h};
  for (int i = 0; i < 2; ++i) {
    // With no movement along this axis there is nothing to divide by: the segment lies between the
    // two edges for every t or for none.
    if (d[i] == 0) {
      if (!(s[i] >= 0 && s[i] <= limit[i])) return false;
      continue;
    }
    double a = (0 - s[i]) / d[i];
    double b = (limit[i] - s[i]) / d[i];
    if (a > b) std::swap(a, b);
    if (a > lo) lo = a;
    if (b < hi) hi = b;
  }
  // Equality passes, so a segment that merely touches the box yields a single point.
  if (!(lo <= hi)) return false;
  *t0 = lo;
  *t1 = hi;
  return true;
}

// Needs size > 0. Negative values and NaN go to cell 0. The clip box includes its far edge, so v =
// size can occur and goes to size - 1.
int32_t cellOf(double v, int32_t size) {
  const double f = std::floor(v);
  if (!(f >= 0)) return 0;
  return f >= size ? size - 1 : static_cast<int32_t>(f);
}

// Follows free and taken cells along the path: a stretch opens where free cells start and is
// kept when it closes at least `minimum` long.
class StretchTracker {
 public:
  StretchTracker(SlArrayOf<SlLabelStretch>* out, double minimum) : out_(out), minimum_(minimum) {}

  // Only a change of state matters, so reporting the same cell twice, as happens where two
  // segments meet, has no effect.
  SlResult cell(bool free, double distance) {
    if (free == open_) return kSlOk;
    if (free) {
      open_ = true;
      start_ = distance;
      return kSlOk;
    }
    return close(distance);
  }
  // Does nothing when no stretch is open, so callers may close at every boundary. With a minimum
  // of 30, a stretch from 10 to 35 is dropped and one from 10 to 40 is kept.
  SlResult close(double distance) {
    if (!open_) return kSlOk;
    open_ = false;
    if (distance - start_ < minimum_) return kSlOk;
    return out_->push({start_, distance}) == kSlOk ? kSlOk : kSlErrNoMemory;
  }

 private:
  SlArrayOf<SlLabelStretch>* out_;
  double minimum_;
  bool open_ = false;
  double start_ = 0;
};

}  // namespace

SlLabelContext::SlLabelContext(SlEngineRaster* engine, SlGlyphCache* cache)
    : SlBitmapContext(engine, nullptr, nullptr), cache_(cache) {}

// clearRecords destroys the recorded bitmaps but keeps the array for the next placement, so the
// array is freed separately, afterwards.
SlLabelContext::~SlLabelContext() {
  clearRecords();
  slFree(records_);
}

SlResult SlLabelContext::setTarget(SlBitmap* map) {
  // The format is checked before anything changes, so a refused map leaves the previous target in
  // place. Null passes.
  if (map != nullptr && map->format != kSlFormatArgb) return kSlErrUnsupported;
  SlDrawingContext::setTarget(map);
  changed_ |= kSlChangedTarget;
  SlBitmapContext::sync();
  return kSlOk;
}

// During a dry run a mask is tested and recorded but not painted. The map therefore stays as it
// was, and overlapping glyphs of one text do not block each other.
SlResult SlLabelContext::drawMask(const SlBitmap& bitmap, SlPoint point) {
  if (recording_ == 0) return SlBitmapContext::drawMask(bitmap, point);
  // The first refusal sticks: later masks of the same run return it without being tested, until
  // clearRecords resets it.
  if (recordFailure_ != kSlOk) return recordFailure_;
  SlResult r = isFree(bitmap, point, clip_ != 0);
  if (r == kSlOk) r = record(bitmap, point);
  recordFailure_ = r;
  return r;
}

// In a dry run the rectangle is tested against the map like a mask. An empty rectangle passes,
// provided there is a target.
SlResult SlLabelContext::fillRect(const SlRect& rect, bool useMain) {
  if (recording_ == 0) return SlBitmapContext::fillRect(rect, useMain);
  if (recordFailure_ != kSlOk) return recordFailure_;
  SlResult r = kSlOk;
  const SlBitmap* map = targetBitmap();
  if (map == nullptr) {
    r = kNoPlace;
  } else if (rect.left < rect.right && rect.top < rect.bottom) {
    const bool inside =
        rect.left >= 0 && rect.top >= 0 && rect.right <= map->width && rect.bottom <= map->height;
    // With clipping on, only the part within the map has to be free; without it, any part outside
    // refuses the text.
    if (!inside && clip_ == 0) r = kNoPlace;
    const int32_t left = rect.left < 0 ? 0 : rect.left, top = rect.top < 0 ? 0 : rect.top;
    const int32_t right = rect.right > map->width ? map->width : rect.right;
    const int32_t bottom = rect.bottom > map->height ? map->height : rect.bottom;
    for (int32_t y = top; y < bottom && r == kSlOk; ++y) {
      const uint8_t* c = map->pixels + static_cast<size_t>(y) * map->stride;
      for (int32_t x = left; x < right; ++x)
        if (loadCell(c + 4 * x) != 0) r = kNoPlace;
    }
  }
  // Records hold masks only, so a rectangle cannot be replayed. Setting overflow_ makes commit lay
  // the text out again instead.
  overflow_ = 1;
  recordFailure_ = r;
  return r;
}

SlResult SlLabelContext::record(const SlBitmap& mask, SlPoint point) {
  // A full table is not a failure. drawMask has already tested this mask and goes on testing later
  // ones; only the replay is given up.
  if (recordCount_ >= kRecords) {
    overflow_ = 1;
    return kSlOk;
  }
  // The table is allocated at the first record and reused by later placements.
  if (records_ == nullptr) {
    records_ = static_cast<Record*>(slMalloc(sizeof(Record) * kRecords));
    if (records_ == nullptr) return kSlErrNoMemory;
  }
  SlResult error = kSlOk;
  SlBitmap* copy =
      slCreateBitmap(&error, mask.format, mask.width, mask.height, mask.stride, mask.pixels);
  if (copy == nullptr) return error != kSlOk ? error : kSlErrNoMemory;
  records_[recordCount_++] = {copy, point};
  return kSlOk;
}

// Resets the overflow mark and the sticky failure along with the records. placeText calls it
// before each dry run, as a leftover failure would refuse the next text at once.
void SlLabelContext::clearRecords() {
  for (int32_t i = 0; i < recordCount_; ++i) slDestroyBitmap(records_[i].mask);
  recordCount_ = 0;
  overflow_ = 0;
  recordFailure_ = kSlOk;
}

// Tests only cells under set mask pixels, so a label may reach into the blank corners of another's
// bitmap. With `clip`, pixels outside the map are ignored; without it, a box that crosses the edge
// is refused even if its outer pixels are blank.
SlResult SlLabelContext::isFree(const SlBitmap& mask, SlPoint point, bool clip) {
  const SlBitmap* map = targetBitmap();
  if (map == nullptr) return kNoPlace;
  const Box b = boxAt(point, mask.width, mask.height);
  const bool inside = b.left >= 0 && b.top >= 0 && b.right <= map->width && b.bottom <= map->height;
  if (!inside && !clip) return kNoPlace;
  const SlRect cut = {static_cast<int32_t>(b.left < 0 ? 0 : b.left),
                      static_cast<int32_t>(b.top < 0 ? 0 : b.top),
                      static_cast<int32_t>(b.right > map->width ? map->width : b.right),
                      static_cast<int32_t>(b.bottom > map->height ? map->height : b.bottom)};
  // Nothing of the mask lies on the map: it is empty or was clipped away entirely, and so it
  // blocks nothing.
  if (cut.left >= cut.right || cut.top >= cut.bottom) return kSlOk;

  if (mask.format == kSlFormatMask8) {
    // Byte by byte: a cell counts when its mask byte is set. The row is tested as a whole, which
    // keeps the loop free of branches.
    const int32_t n = cut.right - cut.left;
    for (int32_t y = cut.top; y < cut.bottom; ++y) {
      const uint8_t* m =
          mask.pixels + static_cast<size_t>(y - point.y) * mask.stride + (cut.left - point.x);
      const uint8_t* c = map->pixels + static_cast<size_t>(y) * map->stride + 4 * cut.left;
      uint32_t hit = 0;
      // A set mask byte becomes an all-ones word and lets the cell's value through; a zero byte
      // hides it. Any nonzero bit left in `hit` means that a taken cell is covered.
      for (int32_t x = 0; x < n; ++x) hit |= (m[x] != 0 ? 0xffffffffu : 0u) & loadCell(c + 4 * x);
      if (hit != 0) return kNoPlace;
    }
    return kSlOk;
  }

  SlPixelReader reader;
  reader.init(mask, point, nullptr, 255, nullptr, &cut);
  const bool colour = (mask.format & kSlBitmapColour) != 0;
  while (reader.next() != 0) {
    // Colour bitmaps are judged by coverage and the others by pixel value; pixels without either
    // need no free cell.
    if (colour ? reader.coverage() == 0 : reader.value() == 0) continue;
    const uint8_t* c = map->pixels + static_cast<size_t>(reader.y()) * map->stride;
    if (loadCell(c + 4 * reader.x()) != 0) return kNoPlace;
  }
  return kSlOk;
}

// Clips the rectangle to the map, and one that lies wholly outside succeeds without marking
// anything.
SlResult SlLabelContext::reserveRect(const SlRect& rect) {
  SlBitmap* map = targetBitmap();
  if (map == nullptr) return kNoPlace;
  const SlRect r = {rect.left < 0 ? 0 : rect.left, rect.top < 0 ? 0 : rect.top,
                    rect.right > map->width ? map->width : rect.right,
                    rect.bottom > map->height ? map->height : rect.bottom};
  if (r.left >= r.right || r.top >= r.bottom) return kSlOk;
  // The whole rectangle is tested before the first cell is written, so a refusal leaves no partial
  // reservation behind.
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* c = map->pixels + static_cast<size_t>(y) * map->stride + 4 * r.left;
    uint32_t taken = 0;
    for (int32_t x = 0; x < r.right - r.left; ++x) taken |= loadCell(c + 4 * x);
    if (taken != 0) return kNoPlace;
  }
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t* c = map->pixels + static_cast<size_t>(y) * map->stride + 4 * r.left;
    for (int32_t x = 0; x < r.right - r.left; ++x) std::memcpy(c + 4 * x, &labelValue_, 4);
  }
  return kSlOk;
}

// Lays the text out with this context as the target, so that its masks and rectangles come back
// through drawMask and fillRect while recording_ is set.
SlResult SlLabelContext::dryRun(SlLabelText* text, const SlTextLayoutOptions& options,
                                const SlLabelPlacement& placement) {
  RecordingScope recording(&recording_);
  SlBusyScope busy(cache_);
  SlResult r = text->draw(this, options, placement);
  // A layout that goes on past a refused mask still fails: the refusal is what counts.
  if (recordFailure_ != kSlOk) r = recordFailure_;
  return r;
}

// Must follow a successful dryRun with the same arguments, since it tests nothing itself and
// relies on the records and overflow_ that the run left.
SlResult SlLabelContext::commit(SlLabelText* text, const SlTextLayoutOptions& options,
                                const SlLabelPlacement& placement, uint32_t value) {
  setColor(value);
  // The records are incomplete, so the layout is repeated, this time with recording off so that it
  // paints.
  if (overflow_ != 0) return text->draw(this, options, placement);
  SlResult result = kSlOk;
  for (int32_t i = 0; i < recordCount_ && result == kSlOk; ++i)
    result = SlBitmapContext::drawMask(*records_[i].mask, records_[i].point);
  return result;
}

// `width` is the text's advance and matters only along a path. On a path, the caller's placement
// may come back with a new offset and direction.
SlResult SlLabelContext::placeText(SlLabelText* text, double width,
                                   const SlTextLayoutOptions& options, SlLabelPlacement* placement,
                                   uint32_t value, int32_t mode) {
  if (mode != kAtPoint && mode != kFromPathEnd && mode != kAlongPath) return kSlErrUnsupported;
  clearRecords();
  if (mode == kAtPoint) {
    // At a point: a path the caller left in the placement is not followed.
    SlLabelPlacement atPoint = *placement;
    atPoint.path = nullptr;
    SlResult r = dryRun(text, options, atPoint);
    if (r == kSlOk) r = commit(text, options, atPoint, value);
    clearRecords();
    return r;
  }
  if (placement->path != nullptr) {
    // Where the text starts and ends along the path, and how long the path is.
    const double from = placement->offset, to = placement->offset + width;
    SlPointD start = {0, 0}, end = {0, 0};
    bool haveStart = false, haveEnd = false;
    double travelled = 0;
    SlSegmentWalker walker(*placement->path);
    // A new walker may already stand on a segment; next() is called first only when that segment
    // has no length.
    bool more = walker.length() > 0 || walker.next() != 0;
    while (more) {
      const double len = walker.length();
      const SlPointD& p = walker.start();
      const SlPointD& q = walker.end();
      auto at = [&](double distance) {
        const double t = len > 0 ? (distance - travelled) / len : 0;
        return SlPointD{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
      };
      // The first segment whose end reaches the distance holds the point. With travelled = 40, len
      // = 20 and from = 45, t is 0.25. The loop goes on after both points are found because the
      // full length is needed below.
      if (!haveStart && from <= travelled + len) {
        start = at(from);
        haveStart = true;
      }
      if (!haveEnd && to <= travelled + len) {
        end = at(to);
        haveEnd = true;
      }
      travelled += len;
      more = walker.next() != 0;
    }
    // The negated comparison also refuses a NaN offset, along with negative ones.
    if (!haveStart || !haveEnd || !(from >= 0)) return kPathTooShort;
    // Text that would run right to left is turned round on the same stretch by measuring from the
    // path's other end. On a path of length 100, offset 20 and width 30 give to = 50 and a new
    // offset of 50, which covers 50 back to 20.
    if (mode == kFromPathEnd || end.x < start.x) {
      placement->offset = travelled - to;
      placement->reverse = 1;
    }
  }
  SlResult r = dryRun(text, options, *placement);
  if (r == kSlOk) r = commit(text, options, *placement, value);
  clearRecords();
  return r;
}

// Outside kSearchPath the caller's offset is used. In kSearchPath it is ignored and each free
// stretch is tried in path order.
SlResult SlLabelContext::placeOnPath(SlLabelText* text, const SlTextLayoutOptions& options,
                                     const SlContourSource& path, const SlMatrixD* transform,
                                     uint32_t value, bool clip, int32_t mode,
                                     SlLabelPlacement* placement) {
  setClipFlag(clip);
  placement->path = &path;
  if (mode != kSearchPath) {
    // The square root of the determinant is the matrix's mean scale: with a = d = 2 and b = c = 0
    // it is 2, so an offset of 10 becomes 20.
    if (transform != nullptr && !transform->identity)
      placement->offset *=
          std::sqrt(std::fabs(transform->a * transform->d - transform->b * transform->c));
    double advance = 0, height = 0;
    SlResult r = text->measure(options, &advance, &height);
    if (r != kSlOk) return r;
    return placeText(text, advance, options, placement, value, mode);
  }
  double advance = 0, height = 0;
  SlResult r = text->measure(options, &advance, &height);
  if (r != kSlOk) return r;
  SlArrayOf<SlLabelStretch> stretches;
  // Asks for four text heights beyond the advance, which leaves room at both ends once the text is
  // centred.
  r = freeStretches(path, &stretches, 4 * height + advance);
  if (r != kSlOk) return r;
  r = kNoPlace;
  for (int32_t i = 0; i < stretches.count(); ++i) {
    // Centres the text: a stretch from 40 to 140 with an advance of 60 gives offset 60, so the
    // text covers 60 to 120. Both fields are set anew each time because placeText may have changed
    // them for the previous stretch.
    placement->offset = (stretches[i].start + stretches[i].end - advance) / 2;
    placement->reverse = 0;
    r = placeText(text, advance, options, placement, value, kAlongPath);
    // A free line does not prove that the glyphs beside it fit, so these three refusals move on to
    // the next stretch. Success and every other error end the search.
    if (r != kNoPlace && r != kBackwards && r != kPathTooShort) return r;
  }
  return r;
}

// Any alignment other than start or centre shifts by the full advance. For x = 100 and advance 31,
// centring gives 84.5, which rounds to 85.
SlPoint SlLabelContext::alignedOrigin(SlPointD point, double advance, int32_t alignment) {
  double x = point.x;
  if (alignment == kAlignCentre)
    x -= advance / 2;
  else if (alignment != kAlignStart)
    x -= advance;
  // Halves round up, so -2.5 becomes -2. Values beyond the int32_t range are clamped and NaN
  // becomes INT32_MIN, which keeps the cast defined.
  auto round = [](double v) {
    const double r = std::floor(v + 0.5);
    if (!(r >= INT32_MIN)) return INT32_MIN;
    return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
  };
  return {round(x), round(point.y)};
}

SlResult SlLabelContext::placeAtPoint(SlLabelText* text, const SlTextLayoutOptions& options,
                                      SlPointD point, uint32_t value, int32_t alignment) {
  double advance = 0, height = 0;
  // Start alignment needs no advance, so the measuring layout is skipped; placeText ignores the
  // width in kAtPoint mode.
  if (alignment != kAlignStart) {
    SlResult r = text->measure(options, &advance, &height);
    if (r != kSlOk) return r;
  }
  SlLabelPlacement placement;
  placement.origin = alignedOrigin(point, advance, alignment);
  return placeText(text, advance, options, &placement, value, kAtPoint);
}

// Checks only the cells under the path line itself. Distances run along the whole path, and a
// stretch may continue from one segment into the next because the tracker outlives the loop.
SlResult SlLabelContext::freeStretches(const SlContourSource& path, SlArrayOf<SlLabelStretch>* out,
                                       double minimum) {
  const SlBitmap* map = targetBitmap();
  if (map == nullptr) return kNoTarget;
  if (!isMapFormat(map->format)) return kSlErrUnsupported;
  const int32_t w = map->width, h = map->height;
  auto freeCell = [map](int32_t x, int32_t y) {
    return loadCell(map->pixels + static_cast<size_t>(y) * map->stride + 4 * x) == 0;
  };

  StretchTracker tracker(out, minimum);
  double before = 0;  // the path's length before the current segment
  SlSegmentWalker walker(path);
  bool more = walker.length() > 0 || walker.next() != 0;
  for (; more; more = walker.next() != 0) {
    const SlPointD p = walker.start(), q = walker.end();
    const double len = walker.length();
    // Segments without a usable length are passed over and add nothing to `before`; dividing by
    // len below depends on this.
    if (!(len > 0) || !std::isfinite(len)) continue;
    double t0 = 0, t1 = 0;
    if (w <= 0 || h <= 0 || !clipSegment(p, q, w, h, &t0, &t1)) {
      // Wholly outside the map: taken all along.
      SlResult r = tracker.close(before);
      if (r != kSlOk) return r;
      before += len;
      continue;
    }
    // The segment starts outside the map, so a stretch carried over from the previous one ends
    // where this one begins.
    if (t0 > 0) {
      SlResult r = tracker.close(before);
      if (r != kSlOk) return r;
    }
    // Bresenham steps over the visible part; its cells lie within the map, so that the walk
    // takes at most width + height steps whatever the coordinates.
    const SlPointD a = {p.x + t0 * (q.x - p.x), p.y + t0 * (q.y - p.y)};
    const SlPointD b = {p.x + t1 * (q.x - p.x), p.y + t1 * (q.y - p.y)};
    int32_t x = cellOf(a.x, w), y = cellOf(a.y, h);
    const int32_t x1 = cellOf(b.x, w), y1 = cellOf(b.y, h);
    // dy is kept negative, so err combines both axes. From (0, 0) to (3, 1), dx = 3, dy = -1 and
    // err starts at 2; the walk visits (0, 0), (1, 0), (2, 1) and (3, 1).
    const int32_t dx = x1 > x ? x1 - x : x - x1, dy = y1 > y ? y - y1 : y1 - y;
    const int32_t sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
      // The cell centre's distance from the segment's start, measured along the segment.
      double d = ((x + 0.5 - p.x) * (q.x - p.x) + (y + 0.5 - p.y) * (q.y - p.y)) / len;
      // A cell's centre can project beyond either end of the segment. Starting at x = 0.9 and
      // going right, the centre 0.5 gives -0.4, which is clamped to 0 so that it does not fall
      // back into the previous segment.
      d = d < 0 ? 0 : d > len ? len : d;
      SlResult r = tracker.cell(freeCell(x, y), before + d);
      if (r != kSlOk) return r;
      if (x == x1 && y == y1) break;
      const int32_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y += sy;
      }
    }
    // The segment leaves the map before its end, so the stretch closes at the crossing and not at
    // the last cell's centre.
    if (t1 < 1) {
      SlResult r = tracker.close(before + t1 * len);
      if (r != kSlOk) return r;
    }
    before += len;
  }
  return tracker.close(before);
}

// Works on copies of the options and extras, leaving the caller's untouched. The copy points at
// the local extras, which live until layoutText has returned.
SlResult SlLabelFontText::draw(SlDrawingContext* context, const SlTextLayoutOptions& options,
                               const SlLabelPlacement& placement) {
  SlTextLayoutOptions copy = options;
  SlTextLayoutExtras extras;
  if (options.extras != nullptr) extras = *options.extras;
  // placement.path only switches path layout on; the path handed to the layout is path_, and
  // pathSource is cleared.
  if (placement.path != nullptr) {
    extras.path = path_;
    extras.pathSource = nullptr;
    // Converts to 16.16, so 12.5 becomes 819200. Offsets out of range are clamped before the
    // rounding, and NaN ends up as INT32_MIN.
    const double offset = placement.offset * 65536.0;
    extras.pathOffset = !(offset > INT32_MIN) ? INT32_MIN
                        : offset >= INT32_MAX ? INT32_MAX
                                              : static_cast<SlFixed>(std::lround(offset));
    extras.pathReverse = placement.reverse;
    copy.extras = &extras;
  }
  SlResult error = kSlOk;
  SlTextLayout::layoutText(&error, context, font_, text_, placement.origin, &copy, nullptr,
                           font_->decorations(), observer_);
  return error;
}

// Runs the layout without a context, so nothing is drawn and only the returned width is used. Both
// outputs stay unset when the layout fails.
SlResult SlLabelFontText::measure(const SlTextLayoutOptions& options, double* advance,
                                  double* height) {
  SlResult error = kSlOk;
  const int32_t width = SlTextLayout::layoutText(&error, nullptr, font_, text_, {0, 0}, &options,
                                                 nullptr, font_->decorations(), nullptr);
  if (error != kSlOk) return error;
  // The height is the sum of the absolute ascent and descent, so the sign either one carries does
  // not matter.
  int32_t m[12] = {};
  font_->getMetrics(m);
  *advance = width;
  *height = std::abs(m[kSlMetricAscent]) + std::abs(m[kSlMetricDescent]);
  return kSlOk;
}
