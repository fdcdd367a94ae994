// The run engine of the text layout and its entry points.
#include "src/engine/SlTextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "src/engine/SlFontShaping.h"
#include "src/engine/SlTextEngine.h"
#include "src/engine/SlTextLayoutRules.h"
#include "src/engine/SlTextLayoutStages.h"
#include "src/fonts/SlFontFace.h"
#include "src/raster/SlDrawingContext.h"
#include "src/raster/SlEngineRaster.h"
#include "src/raster/SlGlyphImage.h"
#include "src/raster/SlPath.h"
#include "src/raster/SlSegmentWalker.h"
#include "src/unicode/SlUnicode.h"

namespace {

// Marks an unset character in the ellipsis, mask and missing-glyph settings as well as in prefix_
// and suffix_. Character 0xffff therefore cannot be used for any of them.
constexpr int32_t kNone = 0xffff;
constexpr int32_t kContext = 12;  // characters the shaper sees beyond the window
// Ends the cluster loop in Pass::run(), which turns it back into kSlOk, so running out of text
// does not reach the callers as an error.
constexpr SlResult kEnd = kSlErrEndOfData;
// Whether plain characters take the short way; process-wide, turned off only by the tests
// that compare it with the general way (SlTextLayout::setPlainClusters).
bool gPlainClusters = true;

// One cluster as the iterator hands it out.
struct Cluster {
  int32_t offset;  // first character, -1 for an added character
  // UTF-16 units taken from the text, so 2 for a surrogate pair and 0 for an added ellipsis.
  int32_t chars;
  // May be 0: the cluster then uses up its characters but has no glyph, as for a tab or a soft
  // hyphen.
  int32_t count;  // glyph codes
  int32_t codes[kSlClusterMax];
  bool shaped;  // codes and placements from the shaper
  bool hasAlternative;
  bool tab;
};

// Walks the text window cluster by cluster; forward, or backward for a right-to-left run.
class RunIterator {
 public:
  // The three shaping members point at one another, so their declaration order at the end of the
  // class is also the order in which they must be built. The options are kept by reference and
  // have to outlive the iterator.
  RunIterator(SlTextEngine* engine, SlFont* font, const uint16_t* text, int32_t length,
              const SlTextLayoutOptions& o, int32_t start, int32_t end)
      : text_(text),
        options_(o),
        start_(start),
        end_(end),
        shapingFont_(font),
        openType_(&shapingFont_),
        runCallback_(&openType_) {
    backward_ = o.direction == kSlDirRightToLeft;
    // Backward runs mirror their characters and password runs replace them, so neither may hand
    // out text units unchanged through the plain way.
    plainForward_ = !backward_ && !o.password;
    cursor_ = backward_ ? end : start;
    const int32_t mode = slNormaliseLayoutMode(o.mode) & kSlTruncMask;
    const int32_t ellipsis = engine->ellipsisChar();
    if (mode == kSlEllipsisBefore) prefix_ = ellipsis;
    if (mode == kSlEllipsisAfter) suffix_ = ellipsis;
    // Without a mask character set on the engine, passwords show character 42, the asterisk.
    mask_ = engine->maskChar() == kNone ? 42 : engine->maskChar();
    chain_ = o.shaping ? engine->shaper() : nullptr;
    // The font's own OpenType shaping comes before the chain's script stages for this pass.
    if (chain_ != nullptr && chain_->insertStage(0, &openType_, false) == kSlOk) staged_ = true;
    // Context for the shaper, unless an ellipsis follows the text.
    contextBegin_ = start;
    contextEnd_ = end;
    if (suffix_ == kNone) {
      // The context lies on the side the walk is heading for, clamped to the text. Backward from
      // start 20 it begins at 8, from start 5 at 0. Forward with end 10 in a text of 15 it stops
      // at 15, since 10 is above 15 - 12.
      if (backward_) {
        contextBegin_ = start - kContext < 0 ? 0 : start - kContext;
      } else {
        contextEnd_ = end > length - kContext ? length : end + kContext;
      }
    }
  }
  // A pass that is cut in the middle of a stretch leaves the chain's run open, so it is closed
  // here, before the stage that took part in it is taken out. The chain belongs to the engine and
  // outlives this iterator; the stage does not.
  ~RunIterator() {
    if (inChain_) chain_->endRun();
    if (staged_) chain_->removeStage(&openType_);
  }

  // The character at the cursor, consumed, when it is a cluster of its own that next() would hand
  // out as one unshaped code: a visible character the shaper is never asked about, going
  // forward, nothing added before it and no mask. -1 (nothing consumed) for next() to decide.
  int32_t nextPlain() {
    const int32_t cp = peekPlain();
    if (cp >= 0) ++cursor_;
    return cp;
  }
  // nextPlain() without consuming the character.
  int32_t peekPlain() const {
    // While the chain is inside a stretch the cursor moves only by what the chain consumes, and a
    // pending prefix has to come out first. In both cases the plain way has to stand back.
    if (!plainForward_ || inChain_ || prefix_ != kNone || cursor_ >= end_) return -1;
    const uint16_t cp = text_[cursor_];
    // Characters below 32 need classify(), which turns them into tabs or empty clusters.
    return cp < 32 || !slIsSimpleCluster(cp) ? -1 : cp;
  }
  // Consumes the character peekPlain() answered.
  void skipPlain() { ++cursor_; }
  int32_t cursor() const { return cursor_; }

  const SlGlyphCluster& alternative() const { return chain_->alternativeCluster(); }
  const SlGlyphCluster& shapedCluster() const { return chain_->cluster(); }

  // kSlOk with a cluster, kEnd at the end, or an error.
  SlResult next(Cluster* c) {
    // The order is fixed: the prefix, then what is left of an open shaper stretch, then the text
    // at the cursor, and the suffix once the window is used up. Zeroing the cluster first gives
    // added characters their length of 0.
    std::memset(c, 0, sizeof(*c));
    if (prefix_ != kNone) return single(c, &prefix_);
    if (inChain_) {
      int32_t consumed = 0;
      int32_t alternativeCount = 0;
      SlResult error = kSlOk;
      // Any answer but 1 closes the stretch. Without an error the walk goes on below from the
      // cursor, which fromChain() has kept in step with the consumed characters.
      if (chain_->nextCluster(&consumed, &alternativeCount, &error) == 1) {
        fromChain(c, consumed, alternativeCount);
        return kSlOk;
      }
      inChain_ = false;
      if (error != kSlOk) return error;
    }
    // single() clears suffix_, so the suffix comes out once and the next call reports the end.
    if (backward_ ? cursor_ <= start_ : cursor_ >= end_) {
      if (suffix_ != kNone) return single(c, &suffix_);
      return kEnd;
    }
    // One character, or the start of a stretch for the shaper.
    int32_t at = cursor_;
    uint32_t cp;
    int32_t units = 1;
    // Going backward the cursor stands just after the next character. A surrogate pair is joined
    // only when both halves lie in the window; a lone half goes on as it is. For example d83d de00
    // gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
    if (backward_) {
      at = cursor_ - 1;
      cp = text_[at];
      if (cp >= 0xdc00 && cp < 0xe000 && at > start_ && text_[at - 1] >= 0xd800 &&
          text_[at - 1] < 0xdc00) {
        --at;
        units = 2;
        cp = 0x10000 + ((text_[at] - 0xd800u) << 10) + (cp - 0xdc00);
      }
    } else {
      cp = text_[at];
      if (cp >= 0xd800 && cp < 0xdc00 && at + 1 < end_ && text_[at + 1] >= 0xdc00 &&
          text_[at + 1] < 0xe000) {
        units = 2;
        cp = 0x10000 + ((cp - 0xd800) << 10) + (text_[at + 1] - 0xdc00u);
      }
    }
    // Without a chain every character takes this way, one cluster each. Soft hyphens and control
    // characters stay out of the shaper because classify() decides whether they show.
    if (chain_ == nullptr || slIsSimpleCluster(cp) || cp == 0xad || cp < 32) {
      c->offset = at;
      c->chars = units;
      cursor_ = backward_ ? at : at + units;
      // The mirror function takes 16 bits, so a character joined from a surrogate pair is left as
      // it is.
      if (backward_ && cp < 0x10000) cp = slLayoutMirror(static_cast<uint16_t>(cp));
      classify(c, cp, false);
      return kSlOk;
    }
    // The stretch of characters the shaper takes.
    int32_t a = at;
    int32_t b = at + units;
    if (backward_) {
      while (a > start_ && !stopsStretch(text_[a - 1])) --a;
    } else {
      while (b < end_ && !stopsStretch(text_[b])) ++b;
    }
    // The first pair of pointers spans the context the shaper may look at, the second the stretch
    // it has to turn into clusters.
    SlShaperRunRequest spec = {text_ + contextBegin_,
                               text_ + contextEnd_,
                               text_ + a,
                               text_ + b,
                               options_.direction == kSlDirRightToLeftVisual
                                   ? static_cast<uint32_t>(kSlShaperRunVisualOrder)
                                   : 0u,
                               0,
                               staged_ ? &runCallback_ : nullptr};
    SlResult r = chain_->beginRun(spec, backward_);
    if (r != kSlOk) return r;
    inChain_ = true;
    stretchBegin_ = a;
    stretchEnd_ = b;
    // With inChain_ now set, this call takes the chain branch, so the first cluster of a stretch
    // is built by the same code as the later ones.
    return next(c);
  }

 private:
  static bool stopsStretch(uint16_t c) { return slIsSimpleCluster(c) || c == 0xad || c < 32; }

  // The zeroed cluster keeps its length of 0, so an ellipsis moves the pen without counting as
  // consumed text. In a password run the ellipsis is masked like the rest.
  SlResult single(Cluster* c, int32_t* pending) {
    c->offset = -1;
    c->count = 1;
    c->codes[0] = *pending;
    *pending = kNone;
    if (options_.password) c->codes[0] = mask_;
    return kSlOk;
  }

  void fromChain(Cluster* c, int32_t consumed, int32_t alternativeCount) {
    // The cursor is held inside the stretch, so a chain that reports more characters than it was
    // given cannot push the walk past text that was not shaped. Backward, the cluster's offset is
    // the cursor after the move; forward, the cursor before it.
    if (backward_) {
      cursor_ -= consumed;
      if (cursor_ < stretchBegin_) cursor_ = stretchBegin_;
      c->offset = cursor_;
    } else {
      c->offset = cursor_;
      cursor_ += consumed;
      if (cursor_ > stretchEnd_) cursor_ = stretchEnd_;
    }
    c->chars = consumed;
    const SlGlyphCluster& g = chain_->cluster();
    c->count = g.count;
    for (int32_t i = 0; i < g.count; ++i) c->codes[i] = static_cast<int32_t>(g.codePoints[i]);
    c->shaped = true;
    c->hasAlternative = alternativeCount > 0;
    // Only single codes are classified, since a cluster of several has to keep its codes together
    // for the shaper's placement. The alternative flag is set before this, so that masking can
    // clear it again.
    if (g.count == 1) classify(c, g.codePoints[0], true);
    if (options_.password) maskCluster(c);
  }

  // Decides whether one code shows. Tabs and soft hyphens lose their glyph even when controls are
  // shown; other controls lose it only when they are not. The cluster keeps its offset and length,
  // so hidden characters still count as consumed.
  void classify(Cluster* c, uint32_t cp, bool shaped) {
    c->count = 1;
    c->codes[0] = static_cast<int32_t>(cp);
    if (cp == 9) {
      c->tab = true;
      c->count = 0;
    } else if (cp == 0xad) {
      c->count = 0;
    } else if (cp < 32 && !options_.showControls) {
      c->count = 0;
    } else if (shaped && (cp & 0x80000000u) == 0 && !slIsVisible(static_cast<int32_t>(cp)) &&
               !options_.showControls) {
      c->count = 0;
    }
    // Masking comes last and sets the count back to 1, so in a password run even a tab or a hidden
    // control takes up one mask glyph.
    if (options_.password) maskCluster(c);
  }

  // One mask stands for the whole cluster, so a surrogate pair, or a base with its marks, shows as
  // a single character. Clearing the shaped and alternative flags keeps position() from applying
  // the shaper's placement or its second choice to the mask.
  void maskCluster(Cluster* c) {
    c->tab = false;
    c->shaped = false;
    c->hasAlternative = false;
    c->count = 1;
    c->codes[0] = mask_;
  }

  const uint16_t* text_;
  const SlTextLayoutOptions& options_;
  int32_t start_;
  int32_t end_;
  int32_t cursor_;
  bool backward_;
  bool plainForward_;
  int32_t prefix_ = kNone;
  int32_t suffix_ = kNone;
  int32_t mask_;
  SlShaperChain* chain_;
  int32_t contextBegin_;
  int32_t contextEnd_;
  bool inChain_ = false;
  bool staged_ = false;
  SlFontShaping shapingFont_;
  SlOpenTypeStage openType_;
  SlShapingRunCallback runCallback_;
  int32_t stretchBegin_ = 0;
  int32_t stretchEnd_ = 0;
};

// The font's glyphs as the cluster layout reads them.
class FontFacts : public SlGlyphFacts {
 public:
  FontFacts(SlFont* font, int32_t level, uint16_t phase)
      : font_(font), level_(level), phase_(phase) {}
  // Coordinates follow the image: y grows downward from the baseline and the advance turns from
  // 16.16 into pixels. A missing image without an error becomes kSlErrNotFound, so success means
  // that `out` has been filled.
  SlResult glyphMetrics(uint32_t glyph, SlShapingGlyphMetrics* out) override {
    SlResult e = kSlOk;
    SlGlyphImage* image =
        font_->getGlyph(&e, static_cast<int32_t>(glyph), level_, phase_, phase_, false);
    if (image == nullptr) return e == kSlOk ? kSlErrNotFound : e;
    const SlGlyphMetrics& m = image->layoutMetrics ? *image->layoutMetrics : image->metrics;
    out->left = m.left;
    out->top = m.top;
    out->right = m.left + m.width;
    out->bottom = m.top + m.height;
    out->advance = m.advance / 65536.0;
    return kSlOk;
  }
  uint32_t glyphIndex(uint32_t codePoint) override {
    SlFontFace* face = font_->face();
    return face == nullptr ? 0 : static_cast<uint32_t>(face->glyphIndex(codePoint));
  }
  // Unlike glyphMetrics(), the advance stays in 16.16, and the glyph is fetched at phase 0 because
  // the sub-pixel position of the pen does not matter for it.
  SlResult glyphAdvance(uint32_t key, int32_t* advance) override {
    SlResult e = kSlOk;
    SlGlyphImage* image = font_->getGlyph(&e, static_cast<int32_t>(key), level_, 0, 0, false);
    if (image == nullptr) return e == kSlOk ? kSlErrNotFound : e;
    *advance = image->metrics.advance;
    return kSlOk;
  }
  // With y growing downward, the negated ascent puts `first` above the baseline and the descent
  // puts `second` below it.
  void lineMetrics(SlLineMetrics* out) override {
    int32_t m[12];
    font_->getMetrics(m);
    out->size = m[0];
    out->ascent = m[1];
    out->descent = m[3];
    out->first = -m[1];
    out->second = m[3];
  }

 private:
  SlFont* font_;
  int32_t level_;
  uint16_t phase_;
};

// One glyph of a positioned cluster.
struct PlacedGlyph {
  SlGlyphImage* image;  // null for the missing-glyph box
  double x;             // origin relative to the pen, pixels
  double y;
  SlRect box;  // missing-glyph box relative to the pen
};

// The union of the boxes added so far. Empty boxes are skipped, so a space does not stretch the
// ink to where it stands. While `any` is false the four edges are only zeros and must not be read
// as a box at the origin.
struct Ink {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  void add(double l, double t, double r, double b) {
    if (r <= l || b <= t) return;
    if (!any) {
      left = l, top = t, right = r, bottom = b;
      any = true;
      return;
    }
    if (l < left) left = l;
    if (t < top) top = t;
    if (r > right) right = r;
    if (b > bottom) bottom = b;
  }
};

// The glyph index behind a cached image: codes with bit 31 name a face's glyph themselves (the
// index in the low 16 bits), other codes are characters the image's face maps to a glyph.
int32_t glyphIndexOf(const SlGlyphImage& image) {
  const uint32_t code = static_cast<uint32_t>(image.code);
  // Without a face, or for an image with code -1, there is nothing to look up, and the answer is
  // glyph 0.
  if (image.face == nullptr || image.code == -1) return 0;
  if (code & 0x80000000u) return static_cast<int32_t>(code & 0xffff);
  return image.face->glyphIndex(image.code);
}

// Rounds to the nearest pixel with halves going up: 2.5 gives 3 and -2.5 gives -2. For -2.6, h is
// -2.1, the truncation gives -2, which is above h, and the result is -3. Outside the checked range
// the cast to an integer would be undefined.
int32_t roundPixel(double v) {
  // Every glyph rounds its position: inside the range the floor from the truncation (without a
  // call), the clamp only outside it (and for NaN).
  const double h = v + 0.5;
  if (h > -2147483648.0 && h < 2147483647.0) {
    const int32_t t = static_cast<int32_t>(h);
    return t > h ? t - 1 : t;
  }
  return slClampCoordinate(std::floor(h));
}
// Rounds to 1/64 pixel, halves up: 1.5 gives 96.
int32_t to64(double v) { return slClampCoordinate(std::floor(v * 64 + 0.5)); }

// The path a pass follows, flattened once (pixels), walked segment by segment forwards or
// backwards as the glyph centres move along it.
class PathFollower {
 public:
  // Must succeed before locate() is used. The flattened path comes back as an object of its own
  // and is freed here once its points are copied. They are stored in 26.6, hence the division by
  // 64, and each is tagged as on the curve, since flattening leaves only straight segments.
  SlResult init(const SlPath& path, bool reverse) {
    SlResult e = kSlOk;
    SlPointPath* flat = path.flatten(&e, 0.25, true, false);
    if (flat == nullptr) return e == kSlOk ? kSlErrNoMemory : e;
    for (int32_t i = 0; i < flat->contourCount() && e == kSlOk; ++i) {
      const SlPathPoint* p = nullptr;
      const SlPathPoint* end = nullptr;
      flat->contour(i, &p, &end);
      for (bool first = true; p < end && e == kSlOk; ++p, first = false) {
        e = first ? track_.startContour(p->x / 64.0, p->y / 64.0, kSlTagOn)
                  : track_.appendPoint(p->x / 64.0, p->y / 64.0, kSlTagOn);
      }
    }
    delete flat;
    reverse_ = reverse;
    // The walker counts the contours when it is made: only now are they there.
    walker_.emplace(contours_);
    // A reversed pass starts on the last segment and steps backward from there.
    if (reverse) walker_->last();
    return e;
  }
  // The point at distance `d` along the path and the unit direction there; false past its end.
  bool locate(double d, SlPointD* point, SlPointD* unit) {
    // The follower moves only ahead, so distances should not shrink from one call to the next; one
    // that lies before the current segment gives that segment's start. With segments of 10 and 5,
    // distance 12 fails the first test, begin_ becomes 10, and the point lies 2 into the second.
    for (;;) {
      const double length = walker_->length();
      // Segments of length 0 are passed over, which also keeps the division below away from zero.
      if (length > 0 && d <= begin_ + length) {
        // In reverse the ends change places, so the unit vector points in the direction of travel
        // and the text runs that way along the path.
        const SlPointD& a = reverse_ ? walker_->end() : walker_->start();
        const SlPointD& b = reverse_ ? walker_->start() : walker_->end();
        *unit = {(b.x - a.x) / length, (b.y - a.y) / length};
        const double t = d > begin_ ? d - begin_ : 0;
        *point = {a.x + unit->x * t, a.y + unit->y * t};
        return true;
      }
      if ((reverse_ ? walker_->previous() : walker_->next()) == 0) return false;
      begin_ += length;
    }
  }

 private:
  SlPointPathD track_;
  SlPointPathDContours contours_{track_};
  std::optional<SlSegmentWalker> walker_;
  bool reverse_ = false;
  double begin_ = 0;  // distance at the current segment's start
};

class Pass final : public SlLayoutPass {
 public:
  Pass(SlFont* font, SlDrawingContext* context, uint32_t decorations, SlTextRunObserver* observer)
      : font_(font),
        engine_(font->engine()),
        context_(context),
        decorations_(decorations),
        observer_(observer) {}

  SlResult run(const uint16_t* text, int32_t length, SlPoint origin,
               const SlTextLayoutOptions& options, bool draw, SlTextMetrics* metrics,
               int32_t* advance) override;
  int32_t ellipsisAdvance(int32_t ellipsis) override {
    int32_t words[5];
    // A failed lookup counts as width 0 instead of failing the stage that asks. The advance is
    // rounded from 16.16: 0x18000, or 1.5, gives 2.
    if (font_->glyphMetrics(ellipsis, 2, words) != kSlOk) return 0;
    return (words[2] + 0x8000) >> 16;
  }
  int32_t ellipsisChar() override { return engine_->ellipsisChar(); }
  int32_t spaceMetric() override {
    int32_t m[12];
    font_->getMetrics(m);
    return m[9];
  }
  // With a shaper the whole text is opened as one backward run and the run's own text is copied.
  // The copy comes before endRun() because the buffer belongs to the run. `out` needs room for
  // `length` units and is not touched when the run cannot start.
  SlResult reorderVisual(const uint16_t* text, int32_t length, uint16_t* out) override {
    SlShaperChain* chain = engine_->shaper();
    if (chain != nullptr && length > 0) {
      const SlShaperRunRequest spec = {text, text + length, text, text + length, 0, 0, nullptr};
      const SlResult r = chain->beginRun(spec, true);
      if (r != kSlOk) return r;
      std::memcpy(out, chain->run().textBegin, sizeof(uint16_t) * length);
      chain->endRun();
      return kSlOk;
    }
    // Without a shaper the units are copied in reverse order, each through the mirror function so
    // that paired characters still face the right way.
    for (int32_t i = 0; i < length; ++i) out[i] = slLayoutMirror(text[length - 1 - i]);
    return kSlOk;
  }
  SlMatrix transform() override { return font_->description().instance.transform; }
  void setTransform(const SlMatrix& transform) override { font_->setTransform(transform); }

 private:
  SlResult position(const Cluster& c, RunIterator& it, const SlMatrix& matrix, double penY,
                    int32_t missingAdvance, PlacedGlyph* glyphs, int32_t* count, double* advance,
                    Ink* box, float* ascent, int32_t* descent);
  // position() for a cluster of one unshaped code under an untransformed font, without the
  // copies: the same glyph, advance, ink box and line extents. The box and the extents only
  // when `extents` (nothing reads them otherwise).
  SlResult placePlain(int32_t code, int32_t missingAdvance, bool extents, PlacedGlyph* glyph,
                      double* advance, Ink* box, float* ascent, int32_t* descent);
  SlResult fetch(int32_t code, int32_t level, uint16_t phase, SlGlyphImage** image);
  // The kerning (16.16) between two glyphs of the same face.
  static SlFixed kernPair(SlGlyphImage* previous, SlGlyphImage* cur) {
    // The flag on the left glyph decides who knows the pair: its face, or the two images, whose
    // halves are then added up. Callers check first that both glyphs share a face.
    if ((previous->flags & kSlGlyphKernByFace) && previous->face != nullptr)
      return previous->face->pairKerning(previous, cur);
    return previous->kernWithNext(cur) + cur->kernWithPrevious(previous);
  }
  // The decoration lines of one straight stretch from `from` to `to` (pixels from the origin)
  // in the direction `unit`.
  SlResult drawDecorations(SlDrawingContext* context, SlPoint origin, SlPointD from, SlPointD to,
                           SlPointD unit, const SlTextLayoutExtras* extras,
                           const SlLayoutFaceMetrics& face, Ink* ink);

  SlFont* font_;
  SlTextEngine* engine_;
  SlDrawingContext* context_;
  uint32_t decorations_;
  SlTextRunObserver* observer_;
  // The glyph left of the next cluster, for kerning. It is null at the start of a pass and after a
  // missing-glyph box, which turns kerning off there. A cluster without glyphs does not change it,
  // so kerning reaches across a soft hyphen.
  SlGlyphImage* previous_ = nullptr;
  SlResult r0_ = kSlOk;
};

SlResult Pass::fetch(int32_t code, int32_t level, uint16_t phase, SlGlyphImage** image) {
  SlResult e = kSlOk;
  *image = font_->getGlyph(&e, code, level, phase, phase, false);
  if (*image != nullptr) return kSlOk;
  // At level 0 a missing glyph is reported at once, so that position() can try the shaper's
  // alternative before a substitute is drawn. Above that, the engine's missing-glyph character is
  // tried first.
  if (e == kSlErrNotFound && level > 0 && engine_->missingGlyphChar() != kNone) {
    *image = font_->getGlyph(&e, engine_->missingGlyphChar(), level, phase, phase, false);
    if (*image != nullptr) return kSlOk;
  }
  // A missing face counts as a missing glyph, which the callers answer with a box instead of
  // giving up the whole run. Success comes only with an image, so callers need no null check after
  // kSlOk.
  if (e == kSlErrNoFace) e = kSlErrNotFound;
  return e == kSlOk ? kSlErrNotFound : e;
}

SlResult Pass::placePlain(int32_t code, int32_t missingAdvance, bool extents, PlacedGlyph* glyph,
                          double* advance, Ink* box, float* ascent, int32_t* descent) {
  // The cache is asked first, and only a miss goes through the full fetch with its fallbacks.
  SlGlyphImage* image = font_->cachedGlyph(code);
  if (image == nullptr) {
    const SlResult e = fetch(code, 2, 0, &image);
    if (e == kSlErrNotFound) {
      // The missing-glyph box, as position() draws it.
      const int32_t a = missingAdvance;
      // The box is one pixel narrower than its advance, so neighbouring boxes do not touch: an
      // advance of 8 gives a box from 0 to 7, 8 high. An advance of 1 keeps its single pixel.
      const SlRect r = {0, -a, a > 1 ? a - 1 : a, 0};
      *glyph = {nullptr, 0, 0, r};
      if (extents) box->add(r.left, r.top, r.right, r.bottom);
      *advance = a;
      return kSlOk;
    }
    if (e != kSlOk) return e;
  }
  const SlGlyphMetrics& m = image->layoutMetrics ? *image->layoutMetrics : image->metrics;
  *glyph = {image, 0, 0, {0, 0, 0, 0}};
  if (extents) {
    box->add(m.left, m.top, m.left + m.width, m.top + m.height);
    if (image->ascentLeading > *ascent) *ascent = image->ascentLeading;
    if (image->leadingDescent > *descent) *descent = image->leadingDescent;
  }
  *advance = m.advance / 65536.0;
  return kSlOk;
}

SlResult Pass::position(const Cluster& c, RunIterator& it, const SlMatrix& matrix, double penY,
                        int32_t missingAdvance, PlacedGlyph* glyphs, int32_t* count,
                        double* advance, Ink* box, float* ascent, int32_t* descent) {
  *count = 0;
  *advance = 0;
  if (c.tab || c.count == 0) return kSlOk;
  // Transformed text keeps one image per sub-pixel phase of the pen's y.
  uint16_t phase = 0;
  if (!matrix.identity) {
    // The distance in 1/64 pixel between the pen and the row it rounds to. At 3.25 it is 208 - 192
    // = 16. At 2.75 the row is 3, and 176 - 192 = -16 wraps to 65520 in the unsigned phase.
    phase = static_cast<uint16_t>(to64(penY) - 64 * roundPixel(penY));
  }
  int32_t codes[kSlClusterMax];
  int32_t n = c.count;
  std::memcpy(codes, c.codes, sizeof(int32_t) * n);
  // When the shaper offers an alternative, its first choice is looked up strictly, without
  // fallback or substitute. Otherwise the full lookup is used at once.
  int32_t level = c.hasAlternative ? 0 : 2;
  SlGlyphImage* images[kSlClusterMax];
  // Runs at most twice. If any code of the first choice is missing, the whole cluster switches to
  // the alternative rather than mixing the two. After the second round missing glyphs keep a null
  // image and the layout goes on.
  for (int32_t attempt = 0;; ++attempt) {
    SlResult failed = kSlOk;
    for (int32_t i = 0; i < n; ++i) {
      const SlResult e = fetch(codes[i], level, phase, &images[i]);
      if (e == kSlErrNotFound) {
        images[i] = nullptr;
        if (level == 0) failed = e;
      } else if (e != kSlOk) {
        return e;
      }
    }
    if (failed == kSlOk || attempt > 0) break;
    // The shaper's other choice, with fallback faces this time.
    const SlGlyphCluster& alt = it.alternative();
    n = alt.count;
    for (int32_t i = 0; i < n; ++i) codes[i] = static_cast<int32_t>(alt.codePoints[i]);
    level = 2;
  }

  if (n > 1 && c.shaped) {
    // Marks on their bases through the shaper's placement.
    SlGlyphCluster cluster = it.shapedCluster();
    cluster.count = n;
    for (int32_t i = 0; i < n; ++i) cluster.codePoints[i] = static_cast<uint32_t>(codes[i]);
    FontFacts facts(font_, level, phase);
    SlClusterLayout layout;
    if (slLayoutCluster(cluster, facts, &layout) == kSlOk) {
      for (int32_t i = 0; i < n; ++i) {
        // A missing glyph gets an empty box here, which the drawing loop in run() skips.
        glyphs[i] = {images[i], layout.x[i], layout.y[i], {0, 0, 0, 0}};
        if (images[i] != nullptr) {
          const SlGlyphMetrics& m = images[i]->metrics;
          box->add(layout.x[i] + m.left, layout.y[i] + m.top, layout.x[i] + m.left + m.width,
                   layout.y[i] + m.top + m.height);
        }
      }
      *count = n;
      *advance = layout.advance;
      return kSlOk;
    }
  }
  // Without placement data each glyph starts where the advance of the one before it ended,
  // measured from the pen at 0.
  double x = 0;
  for (int32_t i = 0; i < n; ++i) {
    SlGlyphImage* image = images[i];
    if (image == nullptr) {
      // The missing-glyph box: half the pixel size wide, standing on the baseline.
      const int32_t a = missingAdvance;
      const SlRect r = {roundPixel(x), -a, roundPixel(x) + (a > 1 ? a - 1 : a), 0};
      glyphs[(*count)++] = {nullptr, x, 0, r};
      box->add(r.left, r.top, r.right, r.bottom);
      x += a;
      continue;
    }
    const SlGlyphMetrics& m = image->layoutMetrics ? *image->layoutMetrics : image->metrics;
    glyphs[(*count)++] = {image, x, 0, {0, 0, 0, 0}};
    box->add(x + m.left, m.top, x + m.left + m.width, m.top + m.height);
    if (image->ascentLeading > *ascent) *ascent = image->ascentLeading;
    if (image->leadingDescent > *descent) *descent = image->leadingDescent;
    x += m.advance / 65536.0;
  }
  *advance = x;
  return kSlOk;
}

// With a null context nothing is drawn, but the ink still grows, so a measuring pass reports the
// same box as a drawing one.
SlResult Pass::drawDecorations(SlDrawingContext* context, SlPoint origin, SlPointD from,
                               SlPointD to, SlPointD unit, const SlTextLayoutExtras* extras,
                               const SlLayoutFaceMetrics& face, Ink* ink) {
  SlDecorationLine lines[6];
  const int32_t n = slDecorationLines(decorations_, face, extras, lines);
  if (n == 0 || (from.x == to.x && from.y == to.y)) return kSlOk;
  const uint32_t colour = context != nullptr ? context->colour() : 0;
  // Only values below 0xff000000 replace the context's colour for the lines; the old colour is put
  // back after the loop, even if a line failed.
  const bool recolour = extras != nullptr && extras->decorationColour < 0xff000000u;
  if (context != nullptr && recolour) context->setColor(extras->decorationColour);
  // Offsets below the baseline point along the normal of the stretch (y down).
  const SlPointD normal = {-unit.y, unit.x};
  SlResult r = kSlOk;
  for (int32_t i = 0; i < n && r == kSlOk; ++i) {
    const double t = lines[i].thickness / 65536.0;
    const double off = lines[i].y;
    const SlPointD a = {from.x + normal.x * off, from.y + normal.y * off};
    const SlPointD b = {to.x + normal.x * off, to.y + normal.y * off};
    // The stretch is widened by half the thickness across its direction only: a horizontal line of
    // thickness 2 gains 1 pixel above and 1 below, and nothing at its ends.
    ink->add(std::min(a.x, b.x) - std::abs(normal.x) * t / 2,
             std::min(a.y, b.y) - std::abs(normal.y) * t / 2,
             std::max(a.x, b.x) + std::abs(normal.x) * t / 2,
             std::max(a.y, b.y) + std::abs(normal.y) * t / 2);
    if (context == nullptr) continue;
    context->setPenSize(lines[i].thickness, lines[i].thickness);
    r = context->drawStyledLine(lines[i].style - 1,
                                {origin.x + roundPixel(a.x), origin.y + roundPixel(a.y)},
                                {origin.x + roundPixel(b.x), origin.y + roundPixel(b.y)});
  }
  if (context != nullptr && recolour) context->setColor(colour);
  return r;
}

SlResult Pass::run(const uint16_t* text, int32_t length, SlPoint origin,
                   const SlTextLayoutOptions& options, bool draw, SlTextMetrics* metrics,
                   int32_t* advance) {
  *advance = 0;
  if (metrics != nullptr) std::memset(metrics, 0, sizeof(*metrics));
  // Empty text is a success with zeroed results, before the font is touched.
  if (length < 1) return kSlOk;
  SlResult error = kSlOk;
  SlFontFace* face = font_->resolveFace(&error);
  if (face == nullptr) return error == kSlOk ? kSlErrNoFace : error;
  SlLayoutFaceMetrics fm;
  font_->getMetrics(fm.m);
  const SlTextLayoutExtras* extras = options.extras;
  SlDrawingContext* context = draw ? context_ : nullptr;

  // The font's transform for this pass: rotation, then a baseline shift that cannot move the
  // origin. Restored on every way out.
  const SlMatrix original = font_->description().instance.transform;
  SlMatrix matrix = original;
  bool changed = false;
  if (extras != nullptr && extras->rotation != 0) {
    matrix.concat(slLayoutRotation(extras->rotation));
    changed = true;
  }
  const bool following = extras != nullptr && (extras->path != nullptr || extras->pathSource);
  const int32_t orientation = face->direction();
  const int32_t shift = extras != nullptr ? slBaselineShift(extras->baselineShift, fm) : 0;
  // When the helper cannot carry the shift in the origin, it goes into the font's transform as a
  // vertical translation. The origin is a parameter by value, so moving it does not reach the
  // caller.
  if (!slApplyBaselineShift(shift, orientation, following, &origin)) {
    SlMatrix moved;
    moved.set(kSlFixedOne, 0, 0, kSlFixedOne, 0, shift * kSlFixedOne);
    moved.concat(matrix);
    matrix = moved;
    changed = true;
  }
  if (changed) font_->setTransform(matrix);
  struct Restore {
    SlFont* font;
    const SlMatrix& matrix;
    bool on;
    ~Restore() {
      if (on) font->setTransform(matrix);
    }
  } restore{font_, original, changed};

  const int32_t cutMode = slLayoutCutMode(options, following, orientation);
  const int32_t charLimit = slLayoutCharLimit(options, length);
  // The window is forced into the text. With length 10, a start of -3 becomes 0 and an end of 50
  // becomes 10; an end before the start gives an empty window, not an error.
  int32_t start = options.start < 0 ? 0 : (options.start > length ? length : options.start);
  int32_t end = options.end > length ? length : options.end;
  if (end < start) end = start;
  const double spacing = slTrackedSpacing(options.spacing, extras, fm) / 65536.0;
  // A missing glyph takes half of the first font metric but at least 1 pixel, so it moves the pen
  // even at tiny sizes: 13 gives 6, 1 gives 1.
  const int32_t missingAdvance = fm.m[0] / 2 > 1 ? fm.m[0] / 2 : 1;
  const bool kerning = extras == nullptr || extras->kerning != 0;

  // Covers the rest of the pass, during which previous_ and the glyph array hold cached images
  // while further glyphs are fetched.
  SlBusyScope busy(engine_->glyphCache());
  RunIterator it(engine_, font_, text, length, options, start, end);
  PathFollower follower;
  double pathStart = 0;
  SlMatrix placed = matrix;  // the transform of the segment the glyphs are on
  SlPointD heading = {1, 0};
  SlPointD stretchFrom = {0, 0};  // the straight stretch laid out so far along the path
  SlPointD stretchTo = {0, 0};
  bool stretchOpen = false;
  if (following) {
    r0_ = follower.init(extras->path != nullptr ? *extras->path : *extras->pathSource,
                        extras->pathReverse != 0);
    if (r0_ != kSlOk) return r0_;
    pathStart = extras->pathOffset / 65536.0;
  }
  // Whether the context's clip cut what this pass draws.
  if (context != nullptr) context->clearClipped();
  // The observer gets the origin after any baseline shift, the same one the glyphs are drawn from.
  if (observer_ != nullptr && draw) observer_->begin(origin);

  // The pen and the fit values move only once a cluster is accepted and drawn. The last position
  // and the consumed count also take in the cluster that broke a limit, so a caller can see both
  // what fitted and where the text went over.
  double penX = 0, penY = 0;  // pixels from the origin
  double fitX = 0, fitY = 0;
  int32_t fitChars = 0, consumed = 0;
  double lastX = 0, lastY = 0;
  Ink ink;
  float ascent = 0;
  int32_t descent = 0;
  previous_ = nullptr;
  int32_t tabs = 0;  // tabs of the pass so far
  Cluster c;
  PlacedGlyph glyphs[kSlClusterMax];
  SlResult r = kSlOk;
  // Plain characters of an untransformed pass take the short way through the iterator and the
  // positioning. The ink box and the line extents are only worked out when something reads them.
  const bool plainPass = gPlainClusters && matrix.identity && !following;
  const bool extents = metrics != nullptr || (observer_ != nullptr && draw) || cutMode == 2;
  // With nothing asked but the pen and the drawing, runs of plain characters whose glyphs are
  // cached go through a loop of their own: the arithmetic of the general loop below for one
  // unkerned-or-kerned glyph on an untransformed baseline, without what does not apply to them.
  const bool straight = plainPass && !extents;
  for (;;) {
    if (straight) {
      bool stop = false;
      // The character is peeked at first and consumed only when its glyph is in the cache. On a
      // miss the loop ends with the character still waiting, the general way below fetches it, and
      // the next round comes back here.
      for (int32_t code; (code = it.peekPlain()) >= 0;) {
        SlGlyphImage* image = font_->cachedGlyph(code);
        if (image == nullptr) break;  // the general way fetches it
        it.skipPlain();
        const SlGlyphMetrics& m = image->layoutMetrics ? *image->layoutMetrics : image->metrics;
        const double clusterAdvance = m.advance / 65536.0;
        double kern = 0;
        if (kerning && previous_ != nullptr && previous_->face == image->face) {
          kern = kernPair(previous_, image) / 65536.0;
        }
        previous_ = image;
        const double baseX = penX + kern;
        const double along = kern + clusterAdvance + spacing;
        const double nextX = penX + along;
        const double nextY = penY + 0.0;
        lastX = nextX;
        lastY = nextY;
        const int32_t chars = consumed + 1;
        // The pen after the cluster is tested, with its spacing included. With a limit of 100, a
        // pen at 100.4 rounds to 100 and fits, while 100.5 gives 101 and ends the line. A cut
        // cluster is counted as consumed but not drawn.
        if (chars > charLimit || (cutMode != 0 && roundPixel(nextX) > options.widthLimit)) {
          consumed = chars;
          stop = true;
          break;
        }
        if (context != nullptr) {
          r = image->draw(context, origin.x + roundPixel(baseX), origin.y + roundPixel(penY));
          // A failed draw leaves before the pen and the counts move, so the results describe the
          // clusters drawn before it.
          if (r != kSlOk) {
            stop = true;
            break;
          }
        }
        consumed = chars;
        fitChars = consumed;
        penX = nextX;
        penY = nextY;
        fitX = penX;
        fitY = penY;
      }
      if (stop) break;
    }
    int32_t n = 0;
    double clusterAdvance = 0;
    Ink box;
    // Starts from the line's extents so far and is written back only when the cluster is accepted,
    // so a cluster that is cut cannot make the line taller.
    float clusterAscent = ascent;
    int32_t clusterDescent = descent;
    const int32_t plain = plainPass ? it.nextPlain() : -1;
    if (plain >= 0) {
      // nextPlain() has already moved on by one, hence the step back. Only the cluster fields read
      // further down on the plain way are set; the others may still hold values from an earlier
      // cluster.
      c.offset = it.cursor() - 1;
      c.chars = 1;
      c.tab = false;
      n = 1;
      r = placePlain(plain, missingAdvance, extents, &glyphs[0], &clusterAdvance, &box,
                     &clusterAscent, &clusterDescent);
      if (r != kSlOk) break;
    } else {
      r = it.next(&c);
      if (r == kEnd) {
        r = kSlOk;
        break;
      }
      if (r != kSlOk) break;
      r = position(c, it, placed, penY, missingAdvance, glyphs, &n, &clusterAdvance, &box,
                   &clusterAscent, &clusterDescent);
      if (r != kSlOk) break;
    }
    // Kerning with the previous glyph of the same face.
    double kern = 0;
    // Only the first glyph of a cluster is kerned against the text before it; inside a cluster the
    // shaper or the plain advances decide.
    if (kerning && n > 0 && glyphs[0].image != nullptr && previous_ != nullptr &&
        previous_->face == glyphs[0].image->face) {
      kern = kernPair(previous_, glyphs[0].image) / 65536.0;
    }
    // Along a path: the cluster's centre falls on the path, turned to the segment there.
    SlPointD onPath = {0, 0};
    if (following) {
      if (c.tab) clusterAdvance = slRunTabAdvance(penX, tabs++, extras);
      SlPointD unit;
      // With the path offset at 0, the pen at 20 and an advance of 10, the centre is looked up at
      // distance 25. When the path is too short for it, the text ends there without an error and
      // the cluster is not counted as consumed.
      if (!follower.locate(pathStart + penX + kern + clusterAdvance / 2, &onPath, &unit)) break;
      // Exact comparison is enough, because clusters on one segment get the same quotients. The
      // heading starts as {1, 0}, so a path that begins to the right needs no new transform.
      if (unit.x != heading.x || unit.y != heading.y) {
        // The direction changes: the stretch along the previous segment is complete.
        if (stretchOpen && decorations_ != 0 && options.decorations) {
          r = drawDecorations(context, origin, stretchFrom, stretchTo, heading, extras, fm, &ink);
          if (r != kSlOk) break;
        }
        stretchOpen = false;
        heading = unit;
        SlMatrix turn;
        // The turn is applied to the pass's own matrix, not to the previous segment's, so
        // rotations do not add up along the path.
        turn.setFromDoubles(unit.x, unit.y, -unit.y, unit.x, 0, 0);
        placed = matrix;
        placed.concat(turn);
        font_->setTransform(placed);
        // The font now differs from how the caller left it even if the pass began without a
        // change, so the restore has to be switched on.
        restore.on = true;
        // The glyphs fetched before the turn belong to the old direction. The cluster is
        // positioned again under the new transform, starting from an empty box and the line's own
        // extents, so nothing of the first try stays in the metrics.
        box = Ink();
        clusterAscent = ascent;
        clusterDescent = descent;
        r = position(c, it, placed, penY, missingAdvance, glyphs, &n, &clusterAdvance, &box,
                     &clusterAscent, &clusterDescent);
        if (r != kSlOk) break;
      }
      // Steps back half an advance from the centre to the cluster's start and takes off the
      // origin, which drawing adds again. Centre {125, 50}, direction {1, 0}, advance 10 and
      // origin {100, 50} give {20, 0}.
      onPath = {onPath.x - unit.x * clusterAdvance / 2 - origin.x,
                onPath.y - unit.y * clusterAdvance / 2 - origin.y};
    }
    // A tab's width depends on where the pen stands and on how many tabs came before, so it is
    // worked out here and not in position().
    if (c.tab && !following) clusterAdvance = slRunTabAdvance(penX, tabs++, extras);
    if (n > 0) previous_ = glyphs[n - 1].image;
    const double baseX = penX + kern;
    // The cluster's advance vector (the font's transform turns it for transformed text).
    const double along = kern + clusterAdvance + spacing;
    double dx = along, dy = 0;
    // Along a path the pen measures distance travelled, so its advance is not turned; locate()
    // supplies the direction.
    if (!matrix.identity && !following) {
      dx = along * matrix.xx / 65536.0;
      dy = along * matrix.yx / 65536.0;
    }
    const double nextX = penX + dx;
    const double nextY = penY + dy;
    lastX = nextX;
    lastY = nextY;
    const int32_t chars = consumed + c.chars;
    bool cut = chars > charLimit;
    if (cutMode != 0) {
      const double right = box.any ? baseX + box.right : nextX;
      if (roundPixel(nextX) > options.widthLimit) cut = true;
      // Mode 2 also cuts when the ink passes the limit while the pen does not, as with an
      // overhanging glyph. Rounding up counts a partly covered pixel: with limit 50, a pen at 49
      // fits, but ink ending at 50.2 gives 51 and cuts.
      if (cutMode == 2 && roundPixel(std::ceil(right)) > options.widthLimit) cut = true;
    }
    if (cut) {
      consumed = chars;
      break;
    }
    // Glyph positions: along the transformed baseline for transformed text.
    double gx = baseX, gy = penY;
    if (following) {
      gx = onPath.x;
      gy = onPath.y;
    } else if (!matrix.identity && kern != 0) {
      gx = penX + kern * matrix.xx / 65536.0;
      gy = penY + kern * matrix.yx / 65536.0;
    }
    for (int32_t i = 0; i < n && context != nullptr && r == kSlOk; ++i) {
      const PlacedGlyph& g = glyphs[i];
      double ox = g.x, oy = g.y;
      // Offsets inside the cluster are laid out on a level baseline and have to be turned with the
      // text before they are added to the pen.
      if (!placed.identity) {
        ox = (g.x * placed.xx + g.y * placed.xy) / 65536.0;
        oy = (g.x * placed.yx + g.y * placed.yy) / 65536.0;
      }
      const int32_t px = origin.x + roundPixel(gx + ox);
      const int32_t py = origin.y + roundPixel(gy + oy);
      if (g.image != nullptr) {
        r = g.image->draw(context, px, py);
      } else if (g.box.right > g.box.left) {
        // The box edges already contain the glyph's offset, and so does px, so it is taken off
        // once. The outline is then drawn as four strips one pixel wide.
        const SlRect b = {px + g.box.left - roundPixel(ox), py + g.box.top,
                          px + g.box.right - roundPixel(ox), py + g.box.bottom};
        r = context->fillRect({b.left, b.top, b.right, b.top + 1}, true);
        if (r == kSlOk) r = context->fillRect({b.left, b.bottom - 1, b.right, b.bottom}, true);
        if (r == kSlOk) r = context->fillRect({b.left, b.top, b.left + 1, b.bottom}, true);
        if (r == kSlOk) r = context->fillRect({b.right - 1, b.top, b.right, b.bottom}, true);
      }
    }
    if (r != kSlOk) break;
    if (box.any) ink.add(gx + box.left, gy + box.top, gx + box.right, gy + box.bottom);
    if (following) {
      // The stretch begins at the first cluster on a segment and its end moves with each further
      // one, until a change of direction draws its decorations.
      if (!stretchOpen) stretchFrom = {gx, gy};
      stretchOpen = true;
      stretchTo = {gx + heading.x * clusterAdvance, gy + heading.y * clusterAdvance};
    }
    ascent = clusterAscent;
    descent = clusterDescent;
    consumed = chars;
    if (c.offset >= 0) fitChars = consumed;
    if (observer_ != nullptr && draw) {
      // The report gives the pen after the cluster and the ink of the whole line so far, while
      // penX64 and penY64 give the place where this cluster began. A missing glyph shows as face 0
      // with index -1.
      SlTextClusterReport report = {};
      report.advance = {roundPixel(nextX), roundPixel(nextY)};
      report.ink = slInkBoxPixels(ink.left, ink.top, ink.right, ink.bottom);
      report.consumed = consumed;
      report.ascent = ascent;
      report.descent = descent;
      report.offset = c.offset;
      report.chars = c.chars;
      report.glyphs = n;
      for (int32_t i = 0; i < n; ++i) {
        report.faceIds[i] =
            glyphs[i].image && glyphs[i].image->face ? glyphs[i].image->face->id() : 0;
        report.glyphIndexes[i] = glyphs[i].image ? glyphIndexOf(*glyphs[i].image) : -1;
      }
      report.penX64 = to64(following ? gx : penX);
      report.penY64 = to64(following ? gy : penY);
      report.advance64 = to64(along);
      observer_->cluster(report);
    }
    penX = nextX;
    penY = nextY;
    fitX = penX;
    fitY = penY;
  }
  // Comes before the metrics are filled so that the lines count as ink. On a path only the last
  // stretch is still open here; the earlier ones were drawn at their turns. Text that laid out
  // nothing has equal end points, and drawDecorations() returns at once.
  if (r == kSlOk && decorations_ != 0 && options.decorations) {
    if (following) {
      r = drawDecorations(context, origin, stretchFrom, stretchTo, heading, extras, fm, &ink);
    } else {
      SlPointD unit = {1, 0};
      const double len = std::sqrt(fitX * fitX + fitY * fitY);
      // The length test keeps an empty line from dividing by zero; untransformed text keeps the
      // level direction.
      if (len > 0 && !matrix.identity) unit = {fitX / len, fitY / len};
      r = drawDecorations(context, origin, {0, 0}, {fitX, fitY}, unit, extras, fm, &ink);
    }
  }
  // Filled even when the pass ended with an error, with the state reached by then.
  if (metrics != nullptr) {
    metrics->fitAdvanceX = roundPixel(fitX);
    metrics->fitAdvanceY = roundPixel(fitY);
    if (ink.any) {
      const SlRect b = slInkBoxPixels(ink.left, ink.top, ink.right, ink.bottom);
      metrics->inkLeft = b.left;
      metrics->inkTop = b.top;
      metrics->inkRight = b.right;
      metrics->inkBottom = b.bottom;
    }
    metrics->fitChars = fitChars;
    metrics->lastAdvanceX = roundPixel(lastX);
    metrics->lastAdvanceY = roundPixel(lastY);
    metrics->consumedChars = consumed > fitChars ? consumed : fitChars;
    // The sum is made in double and then clamped, so an origin near the integer limit does not
    // overflow.
    metrics->endX = slClampCoordinate(static_cast<double>(origin.x) + roundPixel(fitX));
    metrics->endY = slClampCoordinate(static_cast<double>(origin.y) + roundPixel(fitY));
    metrics->maxAscent = ascent;
    metrics->maxDescent = descent;
    metrics->totalAdvance = fitX;
    if (context != nullptr && context->clipped()) metrics->flags |= kSlMetricsClipped;
  }
  if (observer_ != nullptr && draw) {
    // Closes the series of reports. Its offset of -1 is shared with added characters, so an
    // observer has to recognise it by `final`.
    SlTextClusterReport report = {};
    report.advance = {roundPixel(fitX), roundPixel(fitY)};
    report.ink = slInkBoxPixels(ink.left, ink.top, ink.right, ink.bottom);
    report.consumed = fitChars;
    report.ascent = ascent;
    report.descent = descent;
    report.offset = -1;
    report.final = true;
    observer_->cluster(report);
  }
  *advance = roundPixel(fitX);
  return r;
}

SlResult dispatch(Pass& pass, const uint16_t* text, int32_t length, SlPoint origin,
                  const SlTextLayoutOptions& options, bool draw, SlTextMetrics* metrics,
                  int32_t* advance) {
  // The box and truncation stages get the pass itself and lay out through its run(); options that
  // need neither go straight to it.
  switch (slLayoutStageFor(options)) {
    case SlLayoutStage::kBox:
      return slBoxStage(pass, text, length, origin, options, draw, metrics, advance);
    case SlLayoutStage::kTruncation:
      return slTruncationStage(pass, text, length, origin, options, false, draw, metrics, advance);
    default:
      return pass.run(text, length, origin, options, draw, metrics, advance);
  }
}

}  // namespace

int32_t SlTextLayout::layoutText(SlResult* error, SlDrawingContext* context, SlFont* font,
                                 const SlUtf16StringView& text, SlPoint origin,
                                 const SlTextLayoutOptions* options, SlTextMetrics* metrics,
                                 uint32_t decorations, SlTextRunObserver* observer) {
  *error = kSlOk;
  if (metrics != nullptr) std::memset(metrics, 0, sizeof(*metrics));
  if (text.length() < 1) return 0;
  // Works on a copy, because the scaling below must not show in the caller's options. The changed
  // extras sit in a local beside it, since the copy points at them until the layout is done.
  SlTextLayoutOptions o;
  if (options != nullptr) o = *options;
  SlTextLayoutExtras extras;
  const SlMatrix& t = font->description().instance.transform;
  if (o.extras != nullptr && !t.identity) {
    // The box and the decoration geometry follow the font's transform.
    extras = *o.extras;
    // The corners go from pixels to 16.16, through the transform and back with rounding. With a
    // scale of 2 and no translation, a left edge of 10 becomes 655360, then 1310720, then 20.
    SlFixed l = extras.box.left * kSlFixedOne, tp = extras.box.top * kSlFixedOne;
    SlFixed rt = extras.box.right * kSlFixedOne, b = extras.box.bottom * kSlFixedOne;
    t.transformPoint(&l, &tp);
    t.transformPoint(&rt, &b);
    extras.box = {(l + 0x8000) >> 16, (tp + 0x8000) >> 16, (rt + 0x8000) >> 16, (b + 0x8000) >> 16};
    SlFixed ox = 0, oy = extras.decorationOffset;
    SlFixed tx = 0, ty = extras.decorationThickness;
    // The decoration offset and thickness are lengths, not places, so the translation is left out.
    SlMatrix linear = t;
    linear.tx = linear.ty = 0;
    linear.transformPoint(&ox, &oy);
    linear.transformPoint(&tx, &ty);
    extras.decorationOffset = oy;
    extras.decorationThickness = ty;
    o.extras = &extras;
    // The no-limit value is a marker and must not be scaled. A real limit of 100 under a
    // horizontal scale of 1.5 becomes 150.
    if (o.widthLimit != kSlNoLimit) {
      o.widthLimit = slClampCoordinate(o.widthLimit * (t.xx / 65536.0));
    }
    o.spacing = slClampCoordinate(o.spacing * (t.xx / 65536.0));
  }
  o.mode = slNormaliseLayoutMode(o.mode);
  Pass pass(font, context, decorations, observer);
  int32_t advance = 0;
  // The last pass of a stage is the one that draws (with a context) and reports.
  *error = dispatch(pass, text.data(), text.length(), origin, o, true, metrics, &advance);
  return advance;
}

// Each pass reads the switch once before its loop, so a change applies from the next pass on.
void SlTextLayout::setPlainClusters(bool on) { gPlainClusters = on; }

int32_t SlTextLayout::measureText(SlResult* error, SlFont* font, const SlUtf16StringView& text,
                                  const SlTextLayoutOptions& options, SlTextMetrics* metrics) {
  // Measuring needs a definite direction; without one it fails with zeroed metrics before any
  // layout is tried.
  if (options.direction == kSlDirUnspecified) {
    *error = kSlErrUnsupported;
    if (metrics != nullptr) std::memset(metrics, 0, sizeof(*metrics));
    return 0;
  }
  return layoutText(error, nullptr, font, text, {0, 0}, &options, metrics, 0, nullptr);
}

int32_t SlTextLayout::hitTestText(SlResult* error, SlFont* font, const SlUtf16StringView& text,
                                  int32_t x, int32_t mode, const SlTextLayoutOptions& options) {
  if (options.direction == kSlDirUnspecified) {
    *error = kSlErrUnsupported;
    return 0;
  }
  SlTextLayoutOptions o = options;
  // The position doubles as the width limit, so the pass can stop at the cluster that crosses x.
  // The metrics then hold the characters before that point and those including it, from which the
  // offset is chosen.
  o.widthLimit = x;
  SlTextMetrics m;
  layoutText(error, nullptr, font, text, {0, 0}, &o, &m, 0, nullptr);
  if (*error != kSlOk) return 0;
  return slHitTestOffset(mode, options.direction, x, text.length(), m);
}

namespace {

// Collects the outlines drawn into it, each moved by its pen offset (26.6).
class PathCollector final : public SlDrawingContext {
 public:
  PathCollector(SlEngineRaster* raster, SlPointPath* out) : SlDrawingContext(raster), out_(out) {}
  int32_t backend() override { return 0; }
  // Only outlines are wanted, so a glyph that arrives as a mask is accepted and adds nothing to
  // the path.
  SlResult drawMask(const SlBitmap&, SlPoint) override { return kSlOk; }
  void sync() override {}
  SlResult drawPath(const SlPath& path, int32_t format, bool, bool,
                    const SlPoint* offset) override {
    // Brings coordinates of fewer fraction bits up to 26.6. In format 0, x 10 with an offset of 3
    // gives 13 * 64 = 832; from format 6 on they stay as they are. The offset is in the path's own
    // units, so it is added before scaling.
    const int32_t shift = format >= 6 ? 0 : 6 - format;
    const int32_t dx = offset != nullptr ? offset->x : 0;
    const int32_t dy = offset != nullptr ? offset->y : 0;
    for (int32_t i = 0; i < path.contourCount(); ++i) {
      const SlPathPoint* p = nullptr;
      const SlPathPoint* end = nullptr;
      path.contour(i, &p, &end);
      for (bool first = true; p < end; ++p, first = false) {
        // The sum is widened to 64 bits against overflow and multiplied, not shifted, because it
        // may be negative.
        const int32_t x = static_cast<int32_t>((int64_t{p->x} + dx) * (1 << shift));
        const int32_t y = static_cast<int32_t>((int64_t{p->y} + dy) * (1 << shift));
        const SlResult r =
            first ? out_->startContour(x, y, p->tag) : out_->appendRawPoint(x, y, p->tag);
        if (r != kSlOk) return r;
      }
    }
    return kSlOk;
  }

 private:
  SlPointPath* out_;
};

}  // namespace

// On success the path belongs to the caller, who has to delete it; on failure the result is null
// and the path built so far is freed.
SlPointPath* SlTextLayout::drawTextToPath(SlFont* font, const SlUtf16StringView& text,
                                          const SlMatrix& transform, SlResult* error) {
  *error = kSlOk;
  SlPointPath* path = new SlPointPath();
  if (path == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // Outline glyphs for this pass: the effect code of the font's instance asks the faces for
  // outlines. The description (and with it the font id) is restored afterwards.
  const SlFontDescription original = font->description();
  SlFontDescription outlined = original;
  outlined.instance.renderFlags = (outlined.instance.renderFlags & ~0x3f00u) | 0x1a00u;
  *error = font->setDescription(outlined);
  if (*error == kSlOk) {
    PathCollector collector(font->engine()->raster(), path);
    SlTextLayoutOptions options;
    options.direction = kSlDirLeftToRight;
    layoutText(error, &collector, font, text, {0, 0}, &options, nullptr, 0, nullptr);
    // Restored even when the layout failed. The layout's error is then the one reported, and a
    // failed restore shows only if nothing went wrong before.
    const SlResult restored = font->setDescription(original);
    if (*error == kSlOk) *error = restored;
  }
  if (*error != kSlOk) {
    delete path;
    return nullptr;
  }
  // Applied to the finished outline, so it comes on top of the font's own transform, which has
  // already shaped and placed the glyphs.
  if (!transform.identity) path->transform(transform);
  return path;
}
