// The 1-bit polygon filler: profile-based scan conversion with smart drop-out control.
//
// Coordinates: a 26.6 value v becomes (v << 4) - 512, 1/1024 pixel with the pixel centres at
// whole multiples of 1024; scan line s lies at s * 1024. The horizontal pass swaps x and y, so
// its scan lines are the columns.
//
// Pool layout (32-bit words): profiles from the start, each a header of eight words followed by
// its crossings in the order the contour runs; the turn table (sorted scan lines where profiles
// start and one past where they end) from the end downwards. A descending profile is built on
// negated y, so its crossings run from its last scan line to its first; the sweep walks them
// backwards.
#include "src/raster/SlPolygonFiller.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

constexpr int32_t kPrecision = 1024;
constexpr int32_t kPrecisionHalf = 512;
constexpr int32_t kPrecisionStep = 128;
constexpr int32_t kMaxBands = 7;
constexpr int32_t kCoordinateLimit = (1 << 24) - 1;

// Profile header words.
constexpr int32_t kX = 0;       // crossing on the current scan line
constexpr int32_t kLink = 1;    // next profile of the list it is in
constexpr int32_t kOffset = 2;  // word of its crossings (during the sweep: the current one)
constexpr int32_t kFlow = 3;    // +1 ascending, -1 descending
constexpr int32_t kHeight = 4;  // number of crossings
constexpr int32_t kStart = 5;   // first scan line (while converting: on its own, negated, axis)
constexpr int32_t kMark = 6;    // bit 0: a drop-out candidate on the current scan line; bits 1
                                // and 2: the profile's first and last crossings lie at least
                                // half a pixel inside its end points (an overshoot)
constexpr int32_t kNext = 7;    // next profile of the same contour
constexpr int32_t kHeader = 8;

constexpr int32_t kCandidate = 1;
constexpr int32_t kOvershootFirst = 2;
constexpr int32_t kOvershootLast = 4;

constexpr int32_t kUnknown = 0;
constexpr int32_t kAscending = 1;
constexpr int32_t kDescending = 2;

int32_t floorDiv(int64_t a, int64_t b) {
  if (b < 0) {
    a = -a;
    b = -b;
  }
  int64_t q = a / b;
  if (a % b < 0) --q;
  return static_cast<int32_t>(q);
}
int32_t floorScan(int32_t y) { return y >> 10; }

// Halving with means truncated toward zero (as slSplitConic and slSplitCubic) on arcs stored
// end first: the first half ends up on top of the second.
int32_t mean(int32_t a, int32_t b) { return (a + b) / 2; }
SlPoint mean(const SlPoint& a, const SlPoint& b) { return {mean(a.x, b.x), mean(a.y, b.y)}; }

void splitConicReversed(SlPoint* arc) {
  const SlPoint p0 = arc[2], p1 = arc[1], p2 = arc[0];
  const SlPoint c0 = mean(p0, p1), c1 = mean(p1, p2);
  arc[4] = p0;
  arc[3] = c0;
  arc[2] = mean(c0, c1);
  arc[1] = c1;
}

void splitCubicReversed(SlPoint* arc) {
  const SlPoint p0 = arc[3], p1 = arc[2], p2 = arc[1], p3 = arc[0];
  const SlPoint a = mean(p0, p1), m = mean(p1, p2), c = mean(p2, p3);
  const SlPoint ab = mean(a, m), bc = mean(m, c);
  arc[6] = p0;
  arc[5] = a;
  arc[4] = ab;
  arc[3] = mean(ab, bc);
  arc[2] = bc;
  arc[1] = c;
}
int32_t ceilScan(int32_t y) { return (y + kPrecision - 1) >> 10; }

}  // namespace

// Turns the walk of a path into profiles for the scan lines [minScan, maxScan].
class SlPolygonFiller::Converter final : public SlOutlineSink {
 public:
  Converter(SlPolygonFiller* f, int32_t minScan, int32_t maxScan, bool horizontal)
      : f_(f), pool_(f->pool_), minScan_(minScan), maxScan_(maxScan), horizontal_(horizontal) {}

  SlResult moveTo(const SlPoint& to) override {
    if (SlResult r = finishContour()) return r;
    map(to, &lastX_, &lastY_);
    state_ = kUnknown;
    contourStart_ = f_->top_;
    return kSlOk;
  }

  SlResult lineTo(const SlPoint& to) override {
    int32_t x, y;
    map(to, &x, &y);
    SlResult r = kSlOk;
    if (y != lastY_) {
      const int32_t direction = y > lastY_ ? kAscending : kDescending;
      r = setDirection(direction, lastY_);
      if (r == kSlOk) {
        SlPoint arc[2] = {{lastX_, lastY_}, {x, y}};
        r = walk(arc, 2, direction);
      }
    }
    lastX_ = x;
    lastY_ = y;
    return r;
  }

  SlResult conicTo(const SlPoint& control, const SlPoint& to) override {
    SlPoint p[3];
    p[0] = {lastX_, lastY_};
    map(control, &p[1].x, &p[1].y);
    map(to, &p[2].x, &p[2].y);
    return curve(p, 3);
  }

  SlResult cubicTo(const SlPoint& c1, const SlPoint& c2, const SlPoint& to) override {
    SlPoint p[4];
    p[0] = {lastX_, lastY_};
    map(c1, &p[1].x, &p[1].y);
    map(c2, &p[2].x, &p[2].y);
    map(to, &p[3].x, &p[3].y);
    return curve(p, 4);
  }

  // Ends the open contour: drops a crossing its last and first profiles share, closes its
  // profiles into a ring.
  SlResult finishContour() {
    if (contourStart_ < 0) return kSlOk;
    if (cProfile_ >= 0 && (lastY_ & (kPrecision - 1)) == 0 && contourStart_ != cProfile_) {
      const int32_t first = contourStart_;
      if (first < f_->top_ && pool_[first + kFlow] == pool_[cProfile_ + kFlow]) {
        const int32_t scan = (pool_[cProfile_ + kFlow] > 0 ? lastY_ : -lastY_) >> 10;
        const int32_t height = f_->top_ - (cProfile_ + kHeader);
        if (height > 0 && pool_[first + kStart] == scan &&
            pool_[cProfile_ + kStart] + height - 1 == scan)
          --f_->top_;
      }
    }
    if (SlResult r = endProfile(lastY_)) return r;
    // Ring of the contour's profiles, in the order they were made.
    int32_t previous = -1;
    for (int32_t p = contourStart_; p < f_->top_; p += kHeader + pool_[p + kHeight]) {
      if (previous >= 0) pool_[previous + kNext] = p;
      previous = p;
    }
    if (previous >= 0) pool_[previous + kNext] = contourStart_;
    contourStart_ = -1;
    state_ = kUnknown;
    return kSlOk;
  }

 private:
  void map(const SlPoint& p, int32_t* x, int32_t* y) const {
    const int32_t px = p.x * 16 - kPrecisionHalf, py = p.y * 16 - kPrecisionHalf;
    if (horizontal_) {
      *x = py;
      *y = px;
    } else {
      *x = px;
      *y = py;
    }
  }

  // Whether the profile's end at raw y `y` lies half a pixel or more beyond the scan line
  // next to it inside the profile: `first` for its start.
  static bool overshoot(int32_t y, int32_t flow, bool first) {
    const int32_t g = flow > 0 ? y : -y;
    const int32_t frac = g & (kPrecision - 1);
    return first ? (frac == 0 ? 0 : kPrecision - frac) >= kPrecisionHalf : frac >= kPrecisionHalf;
  }

  SlResult newProfile(int32_t direction, int32_t y) {
    if (direction != kAscending && direction != kDescending) return kSlErrSpanKind;
    if (f_->top_ + kHeader > f_->turnBase_) return kSlErrEdgeStorage;
    const int32_t p = f_->top_;
    pool_[p + kX] = 0;
    pool_[p + kLink] = -1;
    pool_[p + kOffset] = p + kHeader;
    pool_[p + kFlow] = direction == kAscending ? 1 : -1;
    pool_[p + kHeight] = 0;
    pool_[p + kStart] = 0;
    pool_[p + kMark] = overshoot(y, pool_[p + kFlow], true) ? kOvershootFirst : 0;
    pool_[p + kNext] = -1;
    f_->top_ += kHeader;
    cProfile_ = p;
    fresh_ = true;
    joint_ = false;
    state_ = direction;
    return kSlOk;
  }

  SlResult endProfile(int32_t y) {
    if (cProfile_ < 0) return kSlOk;
    if (overshoot(y, pool_[cProfile_ + kFlow], false)) pool_[cProfile_ + kMark] |= kOvershootLast;
    const int32_t height = f_->top_ - (cProfile_ + kHeader);
    if (height < 0) return kSlErrNegativeEdges;
    if (height == 0) {
      f_->top_ = cProfile_;  // nothing crossed this band: the slot is reused
    } else {
      pool_[cProfile_ + kHeight] = height;
    }
    cProfile_ = -1;
    return kSlOk;
  }

  // The walk turns to `direction` at raw y `y`.
  SlResult setDirection(int32_t direction, int32_t y) {
    if (state_ == direction && cProfile_ >= 0) return kSlOk;
    if (SlResult r = endProfile(y)) return r;
    return newProfile(direction, y);
  }

  SlResult emit(int32_t x) {
    if (f_->top_ >= f_->turnBase_) return kSlErrEdgeStorage;
    pool_[f_->top_++] = x;
    return kSlOk;
  }

  // A y-monotonic arc of n points (start first), ascending or descending: crossings of the
  // band's scan lines, in the order the arc runs. A descending arc runs on negated y.
  SlResult walk(const SlPoint* in, int32_t n, int32_t direction) {
    SlPoint arc[4];
    const int32_t sign = direction == kAscending ? 1 : -1;
    for (int32_t i = 0; i < n; ++i) arc[i] = {in[i].x, in[i].y * sign};
    const int32_t lo = sign > 0 ? minScan_ : -maxScan_;
    const int32_t hi = sign > 0 ? maxScan_ : -minScan_;
    const int32_t y0 = arc[0].y, y1 = arc[n - 1].y;
    const int64_t loY = static_cast<int64_t>(lo) * kPrecision,
                  hiY = static_cast<int64_t>(hi) * kPrecision;
    if (y1 < loY || y0 > hiY) {
      joint_ = false;
      return kSlOk;
    }
    int32_t scan = ceilScan(y0);
    if ((y0 & (kPrecision - 1)) == 0 && joint_) ++scan;
    if (scan < lo) scan = lo;
    int32_t last = floorScan(y1);
    if (last > hi) last = hi;
    joint_ = (y1 & (kPrecision - 1)) == 0 && floorScan(y1) <= hi && floorScan(y1) >= lo;
    if (scan > last) return kSlOk;
    if (fresh_) {
      pool_[cProfile_ + kStart] = scan;
      fresh_ = false;
    }
    if (n == 2) {
      const int64_t dx = static_cast<int64_t>(arc[1].x) - arc[0].x, dy = y1 - y0;
      for (; scan <= last; ++scan) {
        const int64_t at = static_cast<int64_t>(scan) * kPrecision - y0;
        if (SlResult r = emit(arc[0].x + floorDiv(dx * at, dy))) return r;
      }
      return kSlOk;
    }
    return n == 3 ? walkCurve<2>(arc, scan, last) : walkCurve<3>(arc, scan, last);
  }

  // Halves the curve until each piece spans at most one precision step in y; each piece then
  // stands for a line. Only pieces that hold the next scan line are halved. Pieces wait end
  // first, the one at the start on top.
  template <int32_t kDegree>
  SlResult walkCurve(const SlPoint* arc, int32_t scan, int32_t last) {
    constexpr int32_t kRoom = kDegree * 40 + 1;
    SlPoint stack[kRoom];
    int32_t base = 0;
    for (int32_t i = 0; i <= kDegree; ++i) stack[i] = arc[kDegree - i];
    while (base >= 0) {
      SlPoint* top = stack + base;
      const int32_t ps = top[kDegree].y, pe = top[0].y;
      const int64_t next = static_cast<int64_t>(scan) * kPrecision;
      if (pe < next) {
        base -= kDegree;
        continue;
      }
      if (pe - ps > kPrecisionStep && base + 3 * kDegree < kRoom) {
        if (kDegree == 2) {
          splitConicReversed(top);
        } else {
          splitCubicReversed(top);
        }
        base += kDegree;
        continue;
      }
      const SlPoint st = top[kDegree], e = top[0];
      while (scan <= last && static_cast<int64_t>(scan) * kPrecision <= e.y) {
        const int64_t at = static_cast<int64_t>(scan) * kPrecision - st.y;
        int32_t x = e.x;
        if (e.y > st.y && at >= 0)
          x = st.x + floorDiv((static_cast<int64_t>(e.x) - st.x) * at, e.y - st.y);
        if (SlResult r = emit(x)) return r;
        ++scan;
      }
      if (scan > last) return kSlOk;
      base -= kDegree;
    }
    return kSlOk;
  }

  // Splits the curve into y-monotonic arcs and walks each in its direction.
  SlResult curve(const SlPoint* p, int32_t n) {
    lastX_ = p[n - 1].x;
    lastY_ = p[n - 1].y;
    return n == 3 ? monotonicArcs<2>(p) : monotonicArcs<3>(p);
  }

  template <int32_t kDegree>
  SlResult monotonicArcs(const SlPoint* p) {
    constexpr int32_t kRoom = kDegree * 40 + 1;
    SlPoint stack[kRoom];
    int32_t base = 0;
    for (int32_t i = 0; i <= kDegree; ++i) stack[i] = p[kDegree - i];  // end first
    while (base >= 0) {
      SlPoint* top = stack + base;
      bool up = true, down = true;
      for (int32_t i = 0; i < kDegree; ++i) {
        if (top[i].y < top[i + 1].y) up = false;
        if (top[i].y > top[i + 1].y) down = false;
      }
      if (!up && !down && base + 3 * kDegree < kRoom) {
        if (kDegree == 2) {
          splitConicReversed(top);
        } else {
          splitCubicReversed(top);
        }
        base += kDegree;
        continue;
      }
      if (top[0].y != top[kDegree].y) {
        SlPoint forward[kDegree + 1];
        for (int32_t i = 0; i <= kDegree; ++i) forward[i] = top[kDegree - i];
        const int32_t direction = forward[kDegree].y > forward[0].y ? kAscending : kDescending;
        if (SlResult r = setDirection(direction, forward[0].y)) return r;
        if (SlResult r = walk(forward, kDegree + 1, direction)) return r;
      }
      base -= kDegree;
    }
    return kSlOk;
  }

  SlPolygonFiller* f_;
  int32_t* pool_;
  int32_t minScan_;
  int32_t maxScan_;
  bool horizontal_;
  int32_t lastX_ = 0, lastY_ = 0;
  int32_t state_ = kUnknown;
  int32_t cProfile_ = -1;
  int32_t contourStart_ = -1;
  bool fresh_ = false;
  bool joint_ = false;
};

SlPolygonFiller* SlPolygonFiller::create(SlResult* error, void* pool, int32_t poolBytes) {
  auto address = reinterpret_cast<uintptr_t>(pool);
  const uintptr_t skip = (4 - (address & 3)) & 3;
  const int64_t usable = poolBytes - static_cast<int64_t>(skip);
  if (pool == nullptr || usable < 4 * (kHeader + 4)) {
    *error = kSlErrBadArgument;
    return nullptr;
  }
  void* storage = slAllocate(sizeof(SlPolygonFiller));
  if (storage == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  return new (storage)
      SlPolygonFiller(reinterpret_cast<int32_t*>(static_cast<unsigned char*>(pool) + skip),
                      static_cast<int32_t>(usable / 4));
}

void SlPolygonFiller::destroy(SlPolygonFiller* filler) {
  if (filler == nullptr) return;
  filler->~SlPolygonFiller();
  slDeallocate(filler);
}

SlResult SlPolygonFiller::render(SlPath& path, SlBitmap* target, uint32_t flags,
                                 const SlPoint* offset) {
  if (SlResult r = path.prepare(target, flags)) return r;
  if (target == nullptr || target->format != kSlFormatMask1) return kSlErrTargetFormat;
  if (target->width > 32767 || target->height > 32767) return kSlErrUnsupported;
  const int32_t contours = path.contourCount();
  if (contours == 0) return kSlErrPathElement;
  int64_t minV = 0, maxV = 0;
  for (int32_t i = 0; i < contours; ++i) {
    const SlPathPoint* p;
    const SlPathPoint* end;
    path.contour(i, &p, &end);
    if (p == end) return kSlErrPathElement;
    for (; p < end; ++p) {
      const int64_t x = static_cast<int64_t>(p->x) + (offset ? offset->x : 0);
      const int64_t y = static_cast<int64_t>(p->y) + (offset ? offset->y : 0);
      minV = std::min(minV, std::min(x, y));
      maxV = std::max(maxV, std::max(x, y));
    }
  }
  if (minV < -kCoordinateLimit || maxV > kCoordinateLimit) return kSlErrUnsupported;
  pixels_ = target->pixels;
  width_ = target->width;
  height_ = target->height;
  stride_ = target->stride;
  offset_ = offset != nullptr ? *offset : SlPoint{0, 0};
  if (width_ <= 0 || height_ <= 0) return kSlOk;
  if (SlResult r = renderPass(path, false)) return r;
  return renderPass(path, true);
}

SlResult SlPolygonFiller::renderPass(const SlPath& path, bool horizontal) {
  int32_t bands[kMaxBands][2];
  int32_t count = 1;
  bands[0][0] = 0;
  bands[0][1] = (horizontal ? width_ : height_) - 1;
  while (count > 0) {
    const int32_t lo = bands[count - 1][0], hi = bands[count - 1][1];
    SlResult r = convert(path, lo, hi, horizontal);
    if (r == kSlOk) r = finalizeProfiles();
    if (r == kSlOk) {
      if (profileCount_ > 0) sweep(horizontal);
      --count;
      continue;
    }
    if (r != kSlErrEdgeStorage) return r;
    if (lo == hi || count == kMaxBands) return kSlErrEdgeStorage;
    const int32_t middle = lo + (hi - lo) / 2;
    bands[count - 1][0] = middle + 1;
    bands[count][0] = lo;
    bands[count][1] = middle;
    ++count;
  }
  return kSlOk;
}

SlResult SlPolygonFiller::convert(const SlPath& path, int32_t minScan, int32_t maxScan,
                                  bool horizontal) {
  top_ = 0;
  turnBase_ = poolWords_;
  profiles_ = -1;
  profileCount_ = 0;
  Converter converter(this, minScan, maxScan, horizontal);
  if (SlResult r = path.decompose(&converter, true, &offset_)) return r;
  return converter.finishContour();
}

SlResult SlPolygonFiller::insertTurn(int32_t y) {
  int32_t* table = pool_ + turnBase_;
  const int32_t n = poolWords_ - turnBase_;
  int32_t i = 0;
  while (i < n && table[i] < y) ++i;
  if (i < n && table[i] == y) return kSlOk;
  if (turnBase_ - 1 < top_) return kSlErrEdgeStorage;
  // The smaller entries move one word down.
  std::memmove(table - 1, table, static_cast<size_t>(i) * sizeof(int32_t));
  table[i - 1] = y;
  --turnBase_;
  return kSlOk;
}

SlResult SlPolygonFiller::finalizeProfiles() {
  int32_t* pool = pool_;
  for (int32_t p = 0; p < top_; p += kHeader + pool[p + kHeight]) {
    const int32_t height = pool[p + kHeight];
    if (pool[p + kFlow] > 0) {
      pool[p + kOffset] = p + kHeader;
    } else {
      pool[p + kStart] = -(pool[p + kStart] + height - 1);
      pool[p + kOffset] = p + kHeader + height - 1;
    }
    pool[p + kLink] = profiles_;
    profiles_ = p;
    ++profileCount_;
  }
  for (int32_t p = profiles_; p >= 0; p = pool[p + kLink]) {
    if (SlResult r = insertTurn(pool[p + kStart])) return r;
    if (SlResult r = insertTurn(pool[p + kStart] + pool[p + kHeight])) return r;
  }
  return kSlOk;
}

namespace {

// Sorts a list linked through kLink by kX (swaps of neighbours: cheap for nearly sorted lists).
void sortList(int32_t* pool, int32_t* head) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int32_t* link = head; *link >= 0 && pool[*link + kLink] >= 0;
         link = &pool[*link + kLink]) {
      const int32_t a = *link, b = pool[a + kLink];
      if (pool[a + kX] > pool[b + kX]) {
        pool[a + kLink] = pool[b + kLink];
        pool[b + kLink] = a;
        *link = b;
        swapped = true;
      }
    }
  }
}

}  // namespace

bool SlPolygonFiller::pixel(int32_t x, int32_t row) const {
  return (pixels_[static_cast<ptrdiff_t>(row) * stride_ + (x >> 3)] & (0x80 >> (x & 7))) != 0;
}

void SlPolygonFiller::setPixel(int32_t x, int32_t row) {
  pixels_[static_cast<ptrdiff_t>(row) * stride_ + (x >> 3)] |=
      static_cast<uint8_t>(0x80 >> (x & 7));
}

void SlPolygonFiller::verticalSpan(int32_t y, int32_t x1, int32_t x2) {
  int32_t e1 = ceilScan(x1);
  int32_t e2 = floorScan(x2);
  if (e1 < 0) e1 = 0;
  if (e2 >= width_) e2 = width_ - 1;
  if (e1 > e2) return;
  uint8_t* row = pixels_ + static_cast<ptrdiff_t>(y) * stride_;
  const int32_t c1 = e1 >> 3, c2 = e2 >> 3;
  const uint8_t firstMask = static_cast<uint8_t>(0xff >> (e1 & 7));
  const uint8_t lastMask = static_cast<uint8_t>(~(0x7f >> (e2 & 7)));
  if (c1 == c2) {
    // Both ends in one byte: only the bits between them.
    row[c1] |= static_cast<uint8_t>(firstMask & lastMask);
    return;
  }
  row[c1] |= firstMask;
  if (c2 > c1 + 1) std::memset(row + c1 + 1, 0xff, static_cast<size_t>(c2 - c1 - 1));
  row[c2] |= lastMask;
}

void SlPolygonFiller::horizontalSpan(int32_t column, int32_t y1, int32_t y2) {
  // A narrow span holding exactly one pixel centre of the column sets that pixel: a thin
  // horizontal feature the vertical pass may have left to a drop-out it did not take.
  if (y2 - y1 >= kPrecision) return;
  const int32_t e1 = ceilScan(y1), e2 = floorScan(y2);
  if (e1 == e2 && e1 >= 0 && e1 < height_) setPixel(column, e1);
}

// The pair meets at one end of the left profile on this scan line (the vertex where the
// contour turns from one to the other), and that end does not reach half a pixel past the
// scan line with at least half a pixel covered.
bool SlPolygonFiller::isStub(int32_t y, int32_t x1, int32_t x2, int32_t left, int32_t right) const {
  const int32_t* pool = pool_;
  const int32_t flags = pool[left + kMark];
  const bool wide = x2 - x1 >= kPrecisionHalf;
  const int32_t start = pool[left + kStart];
  const int32_t end = start + pool[left + kHeight] - 1;
  const bool ascending = pool[left + kFlow] > 0;
  const bool contourFirst = y == (ascending ? start : end);
  const bool contourLast = y == (ascending ? end : start);
  return (pool[left + kNext] == right && contourLast && !((flags & kOvershootLast) && wide)) ||
         (pool[right + kNext] == left && contourFirst && !((flags & kOvershootFirst) && wide));
}

void SlPolygonFiller::dropOut(int32_t y, int32_t x1, int32_t x2, int32_t left, int32_t right,
                              bool horizontal) {
  const int32_t limit = horizontal ? height_ : width_;
  int32_t e1 = ceilScan(x1);
  int32_t e2 = floorScan(x2);
  int32_t pixel = e1;
  if (e1 > e2) {
    if (e1 != e2 + 1) return;
    if (isStub(y, x1, x2, left, right)) return;
    // The pixel nearest the span's middle.
    pixel = floorScan((x1 + x2 - 1) / 2 + kPrecisionHalf);
    if (pixel < 0) {
      pixel = e1;
    } else if (pixel >= limit) {
      pixel = e2;
    }
    const int32_t other = pixel == e1 ? e2 : e1;
    if (other >= 0 && other < limit) {
      if (horizontal ? this->pixel(y, other) : this->pixel(other, y)) return;
    }
  }
  if (pixel < 0 || pixel >= limit) return;
  if (horizontal) {
    setPixel(y, pixel);
  } else {
    setPixel(pixel, y);
  }
}

void SlPolygonFiller::sweep(bool horizontal) {
  int32_t* pool = pool_;
  const int32_t* turns = pool_ + turnBase_;
  const int32_t turnCount = poolWords_ - turnBase_;
  int32_t waiting = profiles_;
  int32_t left = -1, right = -1;
  for (int32_t t = 0; t + 1 < turnCount; ++t) {
    const int32_t y0 = turns[t], y1 = turns[t + 1];
    // Profiles that ended leave the lists; those starting here join them.
    for (int32_t* list : {&left, &right}) {
      for (int32_t* link = list; *link >= 0;) {
        const int32_t p = *link;
        if (pool[p + kStart] + pool[p + kHeight] <= y0) {
          *link = pool[p + kLink];
        } else {
          link = &pool[p + kLink];
        }
      }
    }
    for (int32_t* link = &waiting; *link >= 0;) {
      const int32_t p = *link;
      if (pool[p + kStart] == y0) {
        *link = pool[p + kLink];
        int32_t* list = pool[p + kFlow] < 0 ? &left : &right;
        pool[p + kLink] = *list;
        *list = p;
      } else {
        link = &pool[p + kLink];
      }
    }
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t list : {left, right}) {
        for (int32_t p = list; p >= 0; p = pool[p + kLink]) pool[p + kX] = pool[pool[p + kOffset]];
      }
      sortList(pool, &left);
      sortList(pool, &right);
      bool dropOuts = false;
      for (int32_t l = left, r = right; l >= 0 && r >= 0;
           l = pool[l + kLink], r = pool[r + kLink]) {
        int32_t x1 = pool[l + kX], x2 = pool[r + kX];
        if (x1 > x2) {
          const int32_t swap = x1;
          x1 = x2;
          x2 = swap;
        }
        if (x2 - x1 <= kPrecision) {
          const int32_t f1 = x1 & ~(kPrecision - 1);
          const int32_t c2 = (x2 + kPrecision - 1) & ~(kPrecision - 1);
          if (c2 == f1 + kPrecision) {
            pool[l + kX] = x1;
            pool[r + kX] = x2;
            pool[l + kMark] |= kCandidate;
            dropOuts = true;
            continue;
          }
        }
        if (horizontal) {
          horizontalSpan(y, x1, x2);
        } else {
          verticalSpan(y, x1, x2);
        }
      }
      if (dropOuts) {
        for (int32_t l = left, r = right; l >= 0 && r >= 0;
             l = pool[l + kLink], r = pool[r + kLink]) {
          if ((pool[l + kMark] & kCandidate) == 0) continue;
          pool[l + kMark] &= ~kCandidate;
          dropOut(y, pool[l + kX], pool[r + kX], l, r, horizontal);
        }
      }
      for (int32_t list : {left, right}) {
        for (int32_t p = list; p >= 0; p = pool[p + kLink]) pool[p + kOffset] += pool[p + kFlow];
      }
    }
  }
}
