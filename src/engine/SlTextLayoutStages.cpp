// Truncation and box stages of the layout.
#include "src/engine/SlTextLayoutStages.h"

#include <cmath>
#include <cstdlib>

#include "src/base/SlMemory.h"
#include "src/engine/SlTextLayoutRules.h"
#include "src/raster/SlPath.h"

namespace {

// Cuts text to a width or scales it onto a rectangle by laying it out repeatedly without drawing,
// then making one last pass that may draw. The truncation stage narrows a window of the text,
// picks the ellipsis mode and moves the origin for alignment. The box stage corrects transform and
// origin over at most five rounds, going through the truncation stage when the mode asks for it. A
// failed measurement skips the last pass and its error is returned.
constexpr uint16_t kSpace = 0x20;

struct Window {
  int32_t start;
  int32_t end;
};

// The window already reflects the character limit and any width cut, so both limits are cleared;
// passing them on would cut the text a second time.
SlTextLayoutOptions windowOptions(const SlTextLayoutOptions& base, Window w, int32_t mode) {
  SlTextLayoutOptions o = base;
  o.widthLimit = kSlNoLimit;
  o.charLimit = kSlNoLimit;
  o.mode = mode;
  o.start = w.start;
  o.end = w.end;
  return o;
}

}  // namespace

SlResult slTruncationStage(SlLayoutPass& pass, const uint16_t* text, int32_t length, SlPoint origin,
                           const SlTextLayoutOptions& options, bool swap, bool draw,
                           SlTextMetrics* metrics, int32_t* advance) {
  *advance = 0;
  const int32_t mode = slNormaliseLayoutMode(options.mode);
  const int32_t trunc = mode & kSlTruncMask;
  const int32_t align = mode & kSlAlignMask;
  int32_t direction =
      options.direction == kSlDirUnspecified ? kSlDirRightToLeftVisual : options.direction;
  const int32_t ellipsis = trunc == kSlTruncStart ? 0xffff : pass.ellipsisChar();
  bool cutStart = trunc == kSlTruncStartEllipsis || trunc == kSlTruncStart;
  bool cutEnd = trunc == kSlTruncEndEllipsis;
  const bool rtl = direction == kSlDirRightToLeft || direction == kSlDirRightToLeftVisual;
  // Exactly one of the two exchanges the sides; together they cancel. Right-to-left text with an
  // end ellipsis and no swap is therefore cut at the start of its visual order.
  if (rtl != swap) {
    const bool t = cutStart;
    cutStart = cutEnd;
    cutEnd = t;
  }

  Window w = {options.start < 0 ? 0 : options.start, options.end};
  if (w.start > length) w.start = length;
  if (w.end > length) w.end = length;
  // After this 0 <= start <= end <= length holds, also for a negative end, which leaves an empty
  // window.
  if (w.end < w.start) w.end = w.start;
  if (options.charLimit >= 0 && w.end - w.start > options.charLimit) {
    if (direction == kSlDirRightToLeft) {
      w.start = w.end - options.charLimit;
    } else {
      w.end = w.start + options.charLimit;
    }
  }

  const uint16_t* t = text;
  int32_t n = length;
  uint16_t* visual = nullptr;
  if (direction == kSlDirRightToLeft) {
    n = w.end - w.start;
    visual = static_cast<uint16_t*>(slMalloc(sizeof(uint16_t) * (n > 0 ? n : 1)));
    if (visual == nullptr) return kSlErrNoMemory;
    const SlResult r = pass.reorderVisual(text + w.start, n, visual);
    if (r != kSlOk) {
      slFree(visual);
      return r;
    }
    t = visual;
    // The buffer holds only the window, so indexes restart at 0, and the direction changes because
    // the text is now in visual order.
    w = {0, n};
    direction = kSlDirRightToLeftVisual;
  }

  SlTextLayoutOptions base = options;
  base.direction = direction;
  // Modes 4 and 5 keep their ellipsis; the cuts below choose their own.
  int32_t runMode = trunc == kSlEllipsisBefore || trunc == kSlEllipsisAfter ? trunc : 0;
  const int32_t limit = options.widthLimit;
  const int32_t ellipsisWidth = ellipsis == 0xffff ? 0 : pass.ellipsisAdvance(ellipsis);
  SlTextMetrics m;
  int32_t width = 0;
  SlResult r = kSlOk;

  // Reads runMode at the time of the call: once a cut has set it, the alignment measurement
  // includes the ellipsis. Each call overwrites m.
  auto measure = [&](Window win, int32_t widthLimit, int32_t* out) {
    SlTextLayoutOptions o = windowOptions(base, win, runMode);
    o.widthLimit = widthLimit;
    return pass.run(t, n, origin, o, false, &m, out);
  };

  if (limit != kSlNoLimit && (cutStart || cutEnd)) {
    if (cutStart) {
      const int32_t before = w.start;
      while (w.start < w.end && t[w.start] == kSpace) ++w.start;
      r = measure(w, kSlNoLimit, &width);
      if (r == kSlOk && width > limit) {
        // Width 100, ellipsis 10 and limit 80 leave 30 pixels to remove; laying out the same text
        // with limit 30 finds how many leading characters cover them.
        const int32_t excess = width + ellipsisWidth - limit;
        r = measure(w, excess, &width);
        if (r == kSlOk) {
          // If the fitting characters stop short of the excess, the character crossing it must go
          // too, or the rest would still be too wide.
          const int32_t drop = m.fitAdvanceX >= excess ? m.fitChars : m.consumedChars;
          w.start += drop;
          while (w.start < w.end && t[w.start] == kSpace) ++w.start;
          if (ellipsis != 0xffff) runMode = kSlEllipsisBefore;
        }
      } else {
        w.start = before;
      }
    } else {
      const int32_t after = w.end;
      while (w.end > w.start && t[w.end - 1] == kSpace) --w.end;
      r = measure(w, kSlNoLimit, &width);
      if (r == kSlOk && width > limit) {
        // The end cut keeps what fits beside the ellipsis, here 80 - 10 = 70 pixels, so a
        // character crossing that edge is dropped.
        r = measure(w, limit - ellipsisWidth, &width);
        if (r == kSlOk) {
          w.end = w.start + m.fitChars;
          while (w.end > w.start && t[w.end - 1] == kSpace) --w.end;
          if (ellipsis != 0xffff) runMode = kSlEllipsisAfter;
        }
      } else {
        w.end = after;
      }
    }
  }

  if (r == kSlOk && align != 0 && limit != kSlNoLimit) {
    // The final text (with its ellipsis) measured once more: the origin moves so that its
    // advance ends at the limit (right) or sits in the middle of it (centre).
    r = measure(w, kSlNoLimit, &width);
    if (r == kSlOk) {
      const int64_t room = int64_t{limit} - width;
      const int64_t shift = align == kSlAlignRight ? room : room / 2;
      origin.x = slClampCoordinate(static_cast<double>(origin.x + shift));
    }
  }
  if (r == kSlOk) {
    r = pass.run(t, n, origin, windowOptions(base, w, runMode), draw, metrics, advance);
  }
  // Errors after the reordering fall through to here instead of returning early, so the buffer is
  // released on those paths as well.
  if (visual != nullptr) slFree(visual);
  return r;
}

SlResult slBoxStage(SlLayoutPass& pass, const uint16_t* text, int32_t length, SlPoint origin,
                    const SlTextLayoutOptions& options, bool draw, SlTextMetrics* metrics,
                    int32_t* advance) {
  *advance = 0;
  SlTextLayoutExtras extras = *options.extras;
  // Cleared in a copy, because with the flag set slLayoutStageFor would answer kBox again. The
  // copy must outlive the calls made through o.
  extras.boxFlag = 0;
  SlTextLayoutOptions o = options;
  o.extras = &extras;
  const SlRect box = options.extras->box;
  auto runOnce = [&](SlPoint at, bool drawing, SlTextMetrics* out, int32_t* adv) {
    if (slLayoutStageFor(o) == SlLayoutStage::kTruncation) {
      return slTruncationStage(pass, text, length, at, o, false, drawing, out, adv);
    }
    return pass.run(text, length, at, o, drawing, out, adv);
  };

  const SlMatrix original = pass.transform();
  const bool emptyBox = box.right <= box.left && box.bottom <= box.top;
  const bool unitScale = original.xy == 0 && original.yx == 0 &&
                         std::abs(original.xx) == kSlFixedOne &&
                         std::abs(original.yy) == kSlFixedOne;
  if (emptyBox || unitScale) return runOnce(origin, draw, metrics, advance);

  SlMatrixD current;
  current.setFromMatrix(original);
  SlTextMetrics m;
  int32_t measured = 0;
  SlResult r = kSlOk;
  for (int32_t round = 0; round < 5; ++round) {
    r = runOnce(origin, false, &m, &measured);
    if (r != kSlOk) break;
    const SlRect ink = {origin.x + m.inkLeft, origin.y + m.inkTop, origin.x + m.inkRight,
                        origin.y + m.inkBottom};
    SlRect target = box;
    // A box without width takes the ink's horizontal extent, so only the height is fitted; the
    // next test does the same for a box without height.
    if (target.right == target.left) {
      target.left = ink.left;
      target.right = ink.right;
    }
    if (target.bottom == target.top) {
      target.top = ink.top;
      target.bottom = ink.bottom;
    }
    // The first two rounds ask for an exact match; later ones accept a pixel, as whole-pixel ink
    // and origins may not meet the box exactly.
    const int32_t slack = round < 2 ? 0 : 1;
    if (std::abs(ink.left - target.left) <= slack && std::abs(ink.top - target.top) <= slack &&
        std::abs(ink.right - target.right) <= slack &&
        std::abs(ink.bottom - target.bottom) <= slack) {
      break;
    }
    // The correction maps the ink onto the box; its linear part joins the font's transform and
    // its translation moves the origin. An ink extent of zero keeps scale 1 that way.
    SlMatrixD fit;
    fit.mapRect(ink, target);
    const SlPointD moved =
        fit.apply({static_cast<double>(origin.x), static_cast<double>(origin.y)});
    SlMatrixD linear = fit;
    // The translation goes into the origin below; left in here, it would be applied twice.
    linear.tx = 0;
    linear.ty = 0;
    // Accumulated in doubles, so the rounding to the font's fixed-point matrix does not build up
    // over the rounds.
    current.concat(linear);
    SlMatrix next;
    next.setFromDoubles(current.a, current.b, current.c, current.d, current.tx, current.ty);
    pass.setTransform(next);
    origin = {slClampCoordinate(std::floor(moved.x + 0.5)),
              slClampCoordinate(std::floor(moved.y + 0.5))};
  }
  if (r == kSlOk) r = runOnce(origin, draw, metrics, advance);
  // Reached after a failed round too, so the font does not keep a half-fitted transform.
  pass.setTransform(original);
  return r;
}
