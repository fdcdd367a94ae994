// The engine object behind the public interfaces, the request conversions, font objects,
// the software surface, the stream adapter and the drawing benchmark.
//
// Engines form a chain of allocators: each remembers the allocator that was current when it was
// made. Destroying an engine that is not the newest unlinks its allocator from the chain rather
// than reinstalling one that a later engine's destruction already freed. The chain is touched by
// the engines' one thread only.
#include "src/api/SlGraphicsEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "platform/Clock.h"
#include "platform/DebugLog.h"
#include "src/backend/SlVgContext.h"
#include "src/base/SlAllocator.h"
#include "src/base/SlArray.h"
#include "src/base/SlMemory.h"
#include "src/engine/SlTextEngine.h"
#include "src/engine/SlTextLayout.h"
#include "src/fonts/SlFileReader.h"
#include "src/fonts/SlFontFace.h"
#include "src/fonts/SlFontManager.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlDrawingContext.h"

namespace {

// The part of a font's style bits that holds the effect code. slToFontDescription composes it;
// slToFontRequest and drawText read it.
constexpr uint32_t kEffectMask = 0x3f00;
// Shares the style bits with the effect code but lies outside kEffectMask, so neither disturbs the
// other.
constexpr uint32_t kRequestModeBit = 0x8000;
constexpr int32_t kFileWindow = 81920;
constexpr int32_t kSurfaceSize = 512;

// Counts units up to the terminating zero, which must be present. Null counts as empty.
int32_t lengthOf(const uint16_t* text) {
  int32_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

// Rounds half away from zero into the int range; not-a-number gives 0.
int32_t clampRound(double v) {
  // Not-a-number is the one value that differs from itself.
  if (!(v == v)) return 0;
  // The half is moved away from zero on either side: 2.5 becomes floor(3.0) = 3 and -2.5 becomes
  // ceil(-3.0) = -3.
  v = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
  // The limits are tested before the cast, since casting a double outside the int range is
  // undefined.
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Like clampRound but drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
int32_t clampTrunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Converts to 16.16 fixed point, rounding half away from zero: 0.5 gives 32768.5, cut to 32768.
// Values too large for the format stick at the int limits.
SlFixed toFixed(double v) { return clampTrunc(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }

// A generic family name and the style bits that a request for that name adds.
struct Generic {
  const char* name;
  uint32_t bits;
};
constexpr Generic kGenerics[] = {{"serif", 0x18000},
                                 {"sans-serif", 0x8000},
                                 {"cursive", 0x20000},
                                 {"fantasy", 0x40000},
                                 {"monospace", kSlStyleFixedPitch}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests.

void slInitFontRequest(SlFontRequest* r) {
  // Zeroing leaves an empty family and size 0, which slToFontDescription turns into 16. The two
  // ones make the transform the identity; with zeros there it would flatten every glyph.
  std::memset(r, 0, sizeof *r);
  r->transform[0] = 1;
  r->transform[3] = 1;
  r->outlineWidth = 0.03125;
  r->outlineMode = 1;
}

// Maps 0..900 to a byte by straight pieces that meet at 300 = 32, 400 = 64, 700 = 128 and 800 =
// 192. 900 and above give 254. Inside a piece the division truncates: 500 gives 6400 / 300 + 64 =
// 85.
int32_t slWeightToByte(int32_t w) {
  if (w <= 0) return 0;
  if (w <= 300) return w * 32 / 300;
  if (w <= 400) return (w * 32 - 9600) / 100 + 32;
  if (w <= 700) return (w * 64 - 25600) / 300 + 64;
  if (w <= 800) return (w * 64 - 44800) / 100 + 128;
  return 192 + (std::min(w, 900) - 800) * 62 / 100;
}

// The inverse pieces of slWeightToByte. Both directions truncate, so a round trip may lose a
// little: 500 becomes 85 and returns as 400 + (21 * 300 >> 6) = 498. The corner values 300, 400,
// 700 and 800 return exactly.
int32_t slWeightFromByte(int32_t a) {
  if (a <= 0) return 0;
  if (a <= 32) return a * 300 >> 5;
  if (a <= 64) return 300 + ((a - 32) * 100 >> 5);
  if (a <= 128) return 400 + ((a - 64) * 300 >> 6);
  if (a <= 192) return 700 + ((a - 128) * 100 >> 6);
  // 255 is treated as 256 so that the top of the byte range reaches 900; without that it would
  // stop at 898.
  return 800 + (((a == 255 ? 256 : a) - 192) * 100 >> 6);
}

// Builds the engine's description and the effect code from a public request. On an error `out` is
// left partly filled, so callers must not use it then.
SlResult slToFontDescription(const SlFontRequest& r, SlConvertedRequest* out) {
  SlFontDescription& d = out->description;
  d = SlFontDescription();
  out->renderFlags = 0;
  // At most 31 units are read, so a family field filled to that length needs no terminator within
  // them.
  int32_t n = 0;
  while (n < 31 && r.family[n] != 0) ++n;
  if (d.family.assign(r.family, n) != kSlOk) return kSlErrNoMemory;

  slSetWeightByte(&d.style, slWeightToByte(r.weight));
  if (r.style == 2 || r.style == 3) d.style |= kSlStyleItalic;

  // Not a number and infinities take the default size like any size that is not positive.
  int32_t size = 16;
  if (r.size > 511) {
    size = 511;
  } else if (r.size > 0) {
    // A small positive size may round to 0, as 0.3 does, and is raised to 1. The glow code below
    // divides by the size and relies on it being at least 1.
    size = std::max(1, clampRound(r.size));
  }
  d.instance.size = size;

  const double* t = r.transform;
  // An identity request leaves the transform as the fresh description has it; the range test and
  // the conversion are for the other matrices.
  if (!(t[0] == 1 && t[1] == 0 && t[2] == 0 && t[3] == 1)) {
    for (int i = 0; i < 4; ++i) {
      // Written as a negated range test so that not-a-number, which fails both comparisons, is
      // refused too. The bounds also keep the product with 65536 well inside 32 bits.
      if (!(t[i] >= -512 && t[i] <= 511)) return kSlErrTransformRange;
    }
    auto fx = [](double v) { return static_cast<SlFixed>(std::trunc(v * 65536 + 0.5)); };
    d.instance.transform.set(fx(t[0]), fx(t[1]), fx(t[2]), fx(t[3]), 0, 0);
  }

  if (r.fixedPitch != 0) d.style |= kSlStyleFixedPitch;
  if (r.variant == 2) d.style |= kSlStyleSmallCaps;

  // The radius is stored as a share of the font size in eighths. Radius 4 at size 16 is 0.25, so k
  // = 2 and the code is 2 * 256 + 0x1100 = 0x1300.
  if (r.glow == 1) {
    double radius = r.glowRadius;
    if (r.glowRadiusRelative == 0) radius /= size;
    if (!(radius > 0)) radius = 0;  // not a number too
    const double k8 = std::round(std::min(radius, 1.0) * 8);
    // Even a radius of 0 gives one step, so a requested glow has a code from 0x1200 to 0x1900, the
    // range slToFontRequest recognizes.
    const int32_t k = std::clamp(static_cast<int32_t>(k8), 1, 8);
    out->renderFlags |= static_cast<uint32_t>(k) * 256 + 0x1100;
    // kSlNoColour records that the request gave no colour; drawText then keeps the context's own
    // for a glow.
    d.instance.backgroundColour = r.hasGlowColor2 ? slColourFromRgba(r.glowColor2) : kSlNoColour;
    d.instance.colour = r.hasGlowColor1 ? slColourFromRgba(r.glowColor1) : kSlNoColour;
  }
  // Comes after the glow, so with both requested the outline's second colour setting replaces the
  // glow's, while the glow's first colour stays unless the outline brings one.
  if (r.outlineKind == 1) {
    d.instance.backgroundColour =
        r.hasOutlineColor2 ? slColourFromRgba(r.outlineColor2) : kSlNoColour;
    if (r.hasOutlineColor1) d.instance.colour = slColourFromRgba(r.outlineColor1);
    // The code itself tells whether a second colour was given: 0x300 with it, 0x100 without.
    // drawText and slToFontRequest depend on that difference.
    out->renderFlags |= r.hasOutlineColor2 ? 0x300 : 0x100;
  } else if (r.outlineKind == 2) {
    out->renderFlags |= 0x1b00;
  } else if (r.outlineKind == 3) {
    out->renderFlags |= 0x1c00;
  }

  // The name has to match as a whole, and the family string is kept; a generic name merely adds
  // its bits to the style.
  for (const Generic& g : kGenerics) {
    if (d.family.view().compareUtf8(g.name, false) == 0) {
      d.style |= g.bits;
      break;
    }
  }
  const int32_t m = r.renderMode & 0xff;
  // The low byte is repeated in the next byte, so mode 3 is stored as 0x0303. slToFontRequest
  // reads the low byte back.
  d.instance.renderMode = m | m << 8;
  // Four bits of the requested class are kept and replace the field: class 4 gives 0x1000.
  d.style = (d.style & ~kSlStyleClass) | ((static_cast<uint32_t>(r.styleClass) & 0xf) << 10);
  return kSlOk;
}

// The way back from slToFontDescription, starting from a default request so that fields not
// written below hold their defaults. It is not exact: weights may shift by truncation, style 3
// returns as 2, and a glow radius returns as a relative one in eighths.
void slToFontRequest(const SlFontDescription& d, uint32_t renderFlags, SlFontRequest* r) {
  slInitFontRequest(r);
  // Copies no more than the 31 units that slToFontDescription reads; the rest of the field stays
  // zero from the initialization.
  const int32_t n = std::min(d.family.length(), 31);
  if (n > 0) std::memcpy(r->family, d.family.data(), sizeof(uint16_t) * static_cast<size_t>(n));
  r->weight = slWeightFromByte(static_cast<int32_t>(d.style & kSlStyleWeight));
  if (d.style & kSlStyleItalic) r->style = 2;
  r->size = d.instance.size;
  const SlMatrix& m = d.instance.transform;
  // Elements 0 to 3 are xx, yx, xy and yy in that order, and 65536 in fixed point is 1.0.
  if (!(m.xx == kSlFixedOne && m.yx == 0 && m.xy == 0 && m.yy == kSlFixedOne)) {
    r->transform[0] = m.xx / 65536.0;
    r->transform[1] = m.yx / 65536.0;
    r->transform[2] = m.xy / 65536.0;
    r->transform[3] = m.yy / 65536.0;
  }
  if (d.style & kSlStyleFixedPitch) r->fixedPitch = 1;
  if (d.style & kSlStyleSmallCaps) r->variant = 2;
  const uint32_t code = renderFlags & kEffectMask;
  const uint32_t second = d.instance.backgroundColour;
  const uint32_t first = d.instance.colour;
  if (code >= 0x1200 && code <= 0x1900) {
    r->glow = 1;
    // Undoes the eighths: code 0x1300 gives (0x100 >> 8) + 1 = 2 steps, which is 0.25 of the size.
    r->glowRadius = (((code - 0x1200) >> 8) + 1) * 0.125;
    r->glowRadiusRelative = 1;
    if (second != kSlNoColour) {
      r->glowColor2 = slColourToRgba(second);
      r->hasGlowColor2 = 1;
    }
    if (first != kSlNoColour) {
      r->glowColor1 = slColourToRgba(first);
      r->hasGlowColor1 = 1;
    }
  } else if (code == 0x100 || code == 0x300) {
    r->outlineKind = 1;
    r->outlineWidth = 0.03125;
    if (second != kSlNoColour) r->outlineColor2 = slColourToRgba(second);
    // Taken from the code and not from the colour, matching how slToFontDescription chose between
    // 0x300 and 0x100.
    r->hasOutlineColor2 = code == 0x300;
    if (first != kSlNoColour) {
      r->outlineColor1 = slColourToRgba(first);
      r->hasOutlineColor1 = 1;
    }
  }
  r->renderMode = d.instance.renderMode & 0xff;
  r->styleClass = static_cast<int32_t>((d.style & kSlStyleClass) >> 10);
}

// ---------------------------------------------------------------------------------------------
// The stream adapter.

SlCallbackStream::~SlCallbackStream() {
  // The stream ends the caller's record: close runs once, when the stream is destroyed, so the
  // record's context must stay valid until then.
  if (record_.close != nullptr) record_.close(record_.context);
}

// A record without a size callback counts as an empty stream.
int32_t SlCallbackStream::size() {
  return record_.size != nullptr ? record_.size(record_.context) : 0;
}

// Offers no chunk and reports no error; the bytes of this stream are delivered by readDirect.
SlStreamChunk* SlCallbackStream::getChunk(SlResult* error, int32_t) {
  *error = kSlOk;
  return nullptr;
}

// All or nothing: any count from the callback other than `length` is a short read, even if part of
// the buffer has been filled.
SlResult SlCallbackStream::readDirect(int32_t position, int32_t length, void* buffer) {
  if (record_.read == nullptr) return kSlErrShortRead;
  return record_.read(record_.context, position, buffer, length) == length ? kSlOk
                                                                           : kSlErrShortRead;
}

// ---------------------------------------------------------------------------------------------
// Font objects.

SlResult SlFontHandle::setDescription(const SlFontRequest* request) {
  // Converting into a local first means that a bad request leaves the font as it was.
  SlConvertedRequest c;
  const SlResult r = slToFontDescription(*request, &c);
  if (r != kSlOk) return r;
  // setStyleBits gets the whole word, so the request mode bit that createFont put there is carried
  // over by hand.
  const uint32_t keep = font_.styleBits() & kRequestModeBit;
  font_.setDescription(c.description);
  font_.setStyleBits(c.renderFlags | keep);
  return kSlOk;
}

void SlFontHandle::getDescription(SlFontRequest* out) const {
  slToFontRequest(font_.description(), font_.styleBits(), out);
  out->decorations = font_.decorations();
}

// Describes the face that was really matched, with the effects and decorations of this font. When
// no face can be resolved it falls back to the requested description and drops the error.
void SlFontHandle::getFaceDescription(SlFontRequest* out) {
  SlResult error = kSlOk;
  SlFontFace* face = font_.resolveFace(&error);
  if (face == nullptr) {
    getDescription(out);
    return;
  }
  slToFontRequest(face->description(), font_.styleBits(), out);
  out->decorations = font_.decorations();
}

void SlFontHandle::setSize(double size) {
  // Rounding happens before the clamp, which also gives not-a-number, rounded to 0, a size within
  // the limits.
  font_.setSize(std::clamp(clampRound(size), SlFont::kMinSize, SlFont::kMaxSize));
}

// Compares descriptions alone: fonts that differ just in style bits or decorations are equal. Null
// is equal to nothing.
bool SlFontHandle::equals(const SlFontHandle* other) const {
  return other != nullptr &&
         SlFontDescription::equals(font_.description(), other->font_.description()) != 0;
}

void SlFontHandle::getMetrics(double out[12]) {
  int32_t m[12];
  font_.getMetrics(m);
  for (int i = 0; i < 12; ++i) out[i] = m[i];
}

// ---------------------------------------------------------------------------------------------
// Surfaces.

namespace {

// A software surface that is its own drawing context and owns its bitmap. The bitmap is destroyed
// in the destructor's body, before the SlBitmapContext base is torn down, so that base must not
// need it by then.
class SlBitmapSurface : public SlBitmapContext, public SlSurface {
 public:
  SlBitmapSurface(SlEngineRaster* raster, SlBitmap* bitmap)
      : SlBitmapContext(raster, bitmap, nullptr), bitmap_(bitmap) {}
  ~SlBitmapSurface() override { slDestroyBitmap(bitmap_); }
  // drawText goes by this number: 0 takes softwareContext, 1 takes hardwareContext, and any other
  // value is unsupported.
  int32_t isHardware() override { return 0; }
  // The public colour is converted to the engine's form. The qualified name is needed, as a plain
  // setColor here would call this method again without end.
  void setColor(uint32_t rgba) override { SlDrawingContext::setColor(slColourFromRgba(rgba)); }
  void setEffectColor(uint32_t rgba) override {
    SlDrawingContext::setEffectColor(slColourFromRgba(rgba));
  }
  SlDrawingContext* softwareContext() override { return this; }
  SlBitmap* bitmap() override { return bitmap_; }

 private:
  SlBitmap* bitmap_;
};

// ---------------------------------------------------------------------------------------------
// The engine object.

class SlGraphicsEngineImpl : public SlTextEngine,
                             public SlGraphicsEngine,
                             public SlFontInstaller,
                             public SlFontListener {
 public:
  SlGraphicsEngineImpl() : names_(0) {}
  ~SlGraphicsEngineImpl() override;

  SlResult addFontFile(SlFontFile** handle, const uint16_t* path, const uint16_t* familyOverride,
                       const SlFontOptions* options) override;
  SlResult addFontStream(SlFontFile** handle, const SlStreamRecord* stream,
                         const uint16_t* familyOverride, const SlFontOptions* options) override;
  SlResult removeFont(SlFontFile* handle) override;
  SlFontHandle* createFont(SlResult* error, const SlFontRequest* request) override;
  int32_t purgeCaches() override;
  // Stores a borrowed pointer; null stops the announcements. Fonts already added are not announced
  // again, and names_ is kept, so a new listener does not hear of families the previous one was
  // told about.
  void setFontListenerEnabled(SlFontListenerObject* listener) override { listener_ = listener; }
  SlResult setFamilyList(const uint16_t* list) override {
    return fontManager->setFamilyList(SlUtf16StringView(list, lengthOf(list)));
  }
  SlResult setFamilyFlags(const uint16_t* family, uint32_t flags) override {
    return fontManager->setFamilyFlags(SlUtf16StringView(family, lengthOf(family)), flags);
  }
  SlSurface* createSurface(SlResult* error, int32_t type, void* target) override {
    return createSurfaceEx(error, type, target, nullptr, nullptr);
  }
  SlSurface* createSurfaceEx(SlResult* error, int32_t type, void* display, void* context,
                             void* surface) override;
  SlResult drawText(SlSurface* surface, SlFontHandle* font, const uint16_t* text, double x,
                    double y, double widthLimit, int32_t length, const SlLayoutRequest* layout,
                    double* metrics) override;
  SlResult hitTestText(int32_t* offset, int32_t mode, SlFontHandle* font, double x,
                       const uint16_t* text, int32_t length,
                       const SlLayoutRequest* layout) override;
  SlResult measureText(double* width, SlFontHandle* font, const uint16_t* text, int32_t length,
                       const SlLayoutRequest* layout) override;
  // Affects fonts created from now on, because createFont copies the mode into the font's style
  // bits. The old mode is returned so that a caller can put it back.
  int32_t setFontRequestMode(int32_t mode) override {
    const int32_t old = requestMode_;
    requestMode_ = mode;
    return old;
  }
  SlResult setParameters(int32_t a, int32_t b, int32_t c, int32_t d) override {
    return SlTextEngine::setParameters(a, b, c, d);
  }
  // The single value is passed as the fourth parameter, with zeros for the other three.
  SlResult setParameters(int32_t v) override { return SlTextEngine::setParameters(0, 0, 0, v); }

  SlResult fontAdded(SlFontFace* face, uint32_t value) override;

  // The allocator chain.
  SlAllocator* owned_ = nullptr;
  // The allocator to reinstall when this engine goes. slDestroyEngine rewrites it if the engine
  // owning that allocator is destroyed first.
  SlAllocator* previous_ = nullptr;
  SlGraphicsEngineImpl* older_ = nullptr;  // the engine made before this one, still alive
  // Tells how the block of owned_ was obtained, and so how it must be released: operator delete
  // when true, slDeallocate when false.
  bool budget_ = false;
  // Borrowed, and handed to the layout on each drawText call.
  SlTextRunObserver* observer_ = nullptr;
  // Outlives the engine's fonts, whose readers borrow its descriptors: freed after the engine.
  SlFilePool* files_ = nullptr;

 private:
  SlResult addSource(SlFontFile** handle, SlStream* stream, const uint16_t* familyOverride,
                     const SlFontOptions* options);
  void options(const SlLayoutRequest* layout, SlFont& font, SlTextLayoutOptions* out) const;

  int32_t requestMode_ = 1;
  SlFontListenerObject* listener_ = nullptr;
  // Family names already announced to the listener, owned here. fontAdded adds to the list and
  // removeFont takes names out.
  SlArrayOf<SlUtf16String*> names_;
};

// Head of the list of live engines, linked from newest to oldest through older_.
SlGraphicsEngineImpl* gNewestEngine = nullptr;

// Frees just the announced names. The allocator and the file pool have to outlive this destructor,
// so slDestroyEngine releases them afterwards.
SlGraphicsEngineImpl::~SlGraphicsEngineImpl() {
  for (int32_t i = 0; i < names_.count(); ++i) delete names_[i];
}

// The common end of addFontFile and addFontStream, which passes the stream on to addFont and then
// announces each face. When the listener fails, its error is returned although the font has been
// added and `handle` is set.
SlResult SlGraphicsEngineImpl::addSource(SlFontFile** handle, SlStream* stream,
                                         const uint16_t* familyOverride,
                                         const SlFontOptions* options) {
  SlFontOptions none = {0, 0, 0};
  if (options == nullptr) options = &none;
  SlUtf16String family;
  const int32_t n = lengthOf(familyOverride);
  if (n > 0 && family.assign(familyOverride, n) != kSlOk) {
    // The stream has not been handed on yet, so it is destroyed here; for a callback stream this
    // also runs the caller's close.
    delete stream;
    return kSlErrNoMemory;
  }
  SlFontSource source = {};
  source.kind = kSlSourceStream;
  source.stream = stream;
  // Style class 2 gives value 0x800 under the class mask. Class 0 sends a zero value with a zero
  // mask, so no class is imposed.
  const uint32_t value = options->styleClass != 0 ? (options->styleClass & 0xf) << 10 : 0;
  const uint32_t mask = options->styleClass != 0 ? static_cast<uint32_t>(kSlStyleClass) : 0u;
  SlFontFile* file = nullptr;
  const SlResult r = addFont(&source, &file, n > 0 ? &family : nullptr, options->hidden != 0, value,
                             mask, options->userValue);
  if (r != kSlOk) return r;
  if (handle != nullptr) *handle = file;
  if (listener_ != nullptr && file != nullptr) {
    for (int32_t i = 0; i < file->faceCount(); ++i) {
      const SlResult lr = fontAdded(file->face(i), options->userValue);
      if (lr != kSlOk) return lr;
    }
  }
  return kSlOk;
}

SlResult SlGraphicsEngineImpl::addFontFile(SlFontFile** handle, const uint16_t* path,
                                           const uint16_t* familyOverride,
                                           const SlFontOptions* options) {
  if (path == nullptr) return kSlErrNotFound;
  SlResult r = kSlOk;
  // The pool is made with the first font file and shared by the later ones; it is kept even if
  // this file then fails to open.
  if (files_ == nullptr && (files_ = slCreateFilePool(&r)) == nullptr) {
    return r != kSlOk ? r : kSlErrNoMemory;
  }
  SlUtf16String p;
  if (p.assign(path, lengthOf(path)) != kSlOk) return kSlErrNoMemory;
  SlStream* stream = slCreateFileStreamUtf16(&r, &p, kFileWindow, false, files_);
  // A null stream without an error code is reported as lack of memory, so failure is never
  // returned as kSlOk.
  if (stream == nullptr) return r != kSlOk ? r : kSlErrNoMemory;
  return addSource(handle, stream, familyOverride, options);
}

SlResult SlGraphicsEngineImpl::addFontStream(SlFontFile** handle, const SlStreamRecord* record,
                                             const uint16_t* familyOverride,
                                             const SlFontOptions* options) {
  if (record == nullptr) return kSlErrBadArgument;
  // The stream is built from the record, and from here on its destruction closes the caller's
  // source.
  auto* stream = new SlCallbackStream(*record);
  if (stream == nullptr) return kSlErrNoMemory;
  return addSource(handle, stream, familyOverride, options);
}

// Forgets the families of the font's faces, so adding such a family again announces it anew. This
// has to come before the base call, because the names are read from the faces of the file being
// removed.
SlResult SlGraphicsEngineImpl::removeFont(SlFontFile* handle) {
  // The manager is asked first, so a handle it does not know is not dereferenced in this block.
  if (handle != nullptr && fontManager->hasFont(handle) != nullptr) {
    for (int32_t f = 0; f < handle->faceCount(); ++f) {
      const SlUtf16StringView family = handle->face(f)->description().family.view();
      // Runs backwards because removing an entry moves the later ones down; going forwards would
      // skip the next name.
      for (int32_t i = names_.count() - 1; i >= 0; --i) {
        if (names_[i]->view().equals(family, false)) {
          delete names_[i];
          names_.remove(i, 1);
        }
      }
    }
  }
  return SlTextEngine::removeFont(handle);
}

// Announces a family once, however many faces or files bring it. Names are cut to 31 units before
// they are compared and stored.
SlResult SlGraphicsEngineImpl::fontAdded(SlFontFace* face, uint32_t value) {
  if (listener_ == nullptr) return kSlOk;
  const SlUtf16String& family = face->description().family;
  const int32_t n = std::min(family.length(), 31);
  const SlUtf16StringView name(family.data(), n);
  for (int32_t i = 0; i < names_.count(); ++i) {
    if (names_[i]->view().equals(name, false)) return kSlOk;
  }
  auto* copy = new SlUtf16String();
  if (copy == nullptr) return kSlErrNoMemory;
  // The name is recorded before the listener is called, so a family whose announcement fails is
  // not announced a second time.
  if (copy->assign(name.data(), n) != kSlOk || names_.push(copy) != kSlOk) {
    delete copy;
    return kSlErrNoMemory;
  }
  // A zero-filled local of 32 units gives the listener a terminated name, valid only during the
  // call.
  uint16_t text[32] = {};
  if (n > 0) std::memcpy(text, name.data(), sizeof(uint16_t) * static_cast<size_t>(n));
  return listener_->fontAdded(this, text, value);
}

// Null stands for the default request. The caller owns the returned font and deletes it, as the
// benchmark does.
SlFontHandle* SlGraphicsEngineImpl::createFont(SlResult* error, const SlFontRequest* request) {
  SlFontRequest defaults;
  if (request == nullptr) {
    slInitFontRequest(&defaults);
    request = &defaults;
  }
  SlConvertedRequest c;
  *error = slToFontDescription(*request, &c);
  if (*error != kSlOk) return nullptr;
  if (requestMode_ == 1) c.renderFlags |= kRequestModeBit;
  auto* font = new SlFontHandle(this, c.description);
  if (font == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  font->font().setStyleBits(c.renderFlags);
  font->font().setDecorations(request->decorations);
  return font;
}

// Returns 1 if there were glyphs to drop and 0 if the purge was skipped because none were cached.
int32_t SlGraphicsEngineImpl::purgeCaches() {
  if (glyphCount() == 0) return 0;
  SlTextEngine::purgeCaches();
  return 1;
}

// Type 1 wraps the three EGL handles. Type 0 makes a software surface of 512 by 512 and ignores
// them.
SlSurface* SlGraphicsEngineImpl::createSurfaceEx(SlResult* error, int32_t type, void* display,
                                                 void* context, void* surface) {
  if (type == 1) {
    return slCreateVgSurface(error, raster(), static_cast<EGLDisplay>(display),
                             static_cast<EGLContext>(context), static_cast<EGLSurface>(surface));
  }
  if (type != 0) {
    *error = kSlErrUnsupported;
    return nullptr;
  }
  SlBitmap* bitmap =
      slCreateBitmap(error, kSlFormatColour32, kSurfaceSize, kSurfaceSize, 0, nullptr);
  if (bitmap == nullptr) return nullptr;
  auto* created = new SlBitmapSurface(raster(), bitmap);
  if (created == nullptr) {
    // The surface would have owned the bitmap; without one it must be freed here.
    slDestroyBitmap(bitmap);
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  return created;
}

// Turns the public layout request into layout options. Null gives left-to-right text with default
// values for the rest.
void SlGraphicsEngineImpl::options(const SlLayoutRequest* layout, SlFont& font,
                                   SlTextLayoutOptions* o) const {
  *o = SlTextLayoutOptions();
  o->direction = kSlDirLeftToRight;
  if (layout == nullptr) return;
  o->start = std::max(0, layout->start);
  // An end of 0 or less keeps the default end instead of producing an empty range.
  if (layout->end > 0) o->end = layout->end;
  o->direction = std::clamp(layout->direction, 0, 3);
  // An alignment outside 0..4 becomes 0, whereas a direction out of range is moved to the nearest
  // bound.
  o->mode = layout->alignment >= 0 && layout->alignment <= 4 ? layout->alignment : 0;
  double spacing = layout->spacing;
  // Kind 1 is spacing relative to the font size, lengthened with the transformed x axis: 0.25 at
  // size 16 is 4, and 8 if the transform doubles x. Other kinds are taken as they are.
  if (layout->spacingKind == 1) {
    spacing *= font.size();
    const SlMatrix& m = font.description().instance.transform;
    if (!m.identity) spacing *= std::hypot(m.xx / 65536.0, m.yx / 65536.0);
  }
  o->spacing = toFixed(spacing);
  o->showControls = (layout->flags & 1) != 0;
}

// Lays out the text and, given a surface, draws it. Without a surface the context stays null,
// while the metrics are still filled in. A negative length means that the text is zero-terminated.
SlResult SlGraphicsEngineImpl::drawText(SlSurface* surface, SlFontHandle* handle,
                                        const uint16_t* text, double x, double y, double widthLimit,
                                        int32_t length, const SlLayoutRequest* layout,
                                        double* metrics) {
  if (handle == nullptr || text == nullptr) return kSlErrBadArgument;
  SlDrawingContext* context = nullptr;
  if (surface != nullptr) {
    const int32_t kind = surface->isHardware();
    if (kind == 1) {
      context = surface->hardwareContext();
    } else if (kind == 0) {
      context = surface->softwareContext();
    }
    if (context == nullptr) return kSlErrUnsupported;
  }
  SlFont& font = handle->font();
  const uint32_t code = font.styleBits() & kEffectMask;
  uint32_t savedMain = 0, savedSecond = 0;
  // An effect borrows the context's two colours, so both are saved first and put back after the
  // layout.
  if (context != nullptr && code != 0) {
    savedMain = context->colour();
    savedSecond = context->effectColour();
    const uint32_t first = font.description().instance.colour;
    const uint32_t second = font.description().instance.backgroundColour;
    // Code 0x300 sets both colours unconditionally, since it is chosen when the request gave a
    // second colour. The other codes override just the colours that were given.
    if (code == 0x300) {
      context->setEffectColor(first);
      context->setColor(second);
    } else {
      if (first != kSlNoColour) context->setEffectColor(first);
      if (second != kSlNoColour) context->setColor(second);
    }
  }
  if (length < 0) length = lengthOf(text);
  // Far beyond any surface, yet with room for the pen and glyph offsets added to the origin.
  constexpr int32_t kFar = 1 << 30;
  const SlPoint origin = {std::clamp(clampRound(x), -kFar, kFar),
                          std::clamp(clampRound(y), -kFar, kFar)};
  SlTextLayoutOptions o;
  // Without metrics, a layout or a width limit, the layout is passed null instead of options.
  const bool withOptions = metrics != nullptr || layout != nullptr || widthLimit > 0;
  if (withOptions) {
    options(layout, font, &o);
    // options() presets left-to-right for a null layout; drawing leaves the direction unspecified
    // instead, unlike hitTestText and measureText.
    if (layout == nullptr) o.direction = kSlDirUnspecified;
    if (widthLimit > 0) o.widthLimit = clampTrunc(widthLimit);
  }
  SlTextMetrics m = {};
  SlResult error = kSlOk;
  SlTextLayout::layoutText(&error, context, &font, SlUtf16StringView(text, length), origin,
                           withOptions ? &o : nullptr, metrics != nullptr ? &m : nullptr,
                           font.decorations(), observer_);
  // The error is held until the end so that the colours are restored after a failed layout as
  // well.
  if (context != nullptr && code != 0) {
    context->setColor(savedMain);
    context->setEffectColor(savedSecond);
  }
  if (metrics != nullptr) {
    // `metrics` must have room for ten doubles in this order. They are written even when an error
    // is returned.
    const double words[10] = {
        double(m.fitAdvanceX),  double(m.fitAdvanceY),  double(m.inkLeft),  double(m.inkTop),
        double(m.inkRight),     double(m.inkBottom),    double(m.fitChars), double(m.lastAdvanceX),
        double(m.lastAdvanceY), double(m.consumedChars)};
    std::memcpy(metrics, words, sizeof words);
  }
  return error;
}

// Finds the text offset for a horizontal position rounded to a whole unit. `offset` is written
// even on an error, so the result code has to be checked first.
SlResult SlGraphicsEngineImpl::hitTestText(int32_t* offset, int32_t mode, SlFontHandle* handle,
                                           double x, const uint16_t* text, int32_t length,
                                           const SlLayoutRequest* layout) {
  if (handle == nullptr || text == nullptr || offset == nullptr) return kSlErrBadArgument;
  if (length < 0) length = lengthOf(text);
  SlTextLayoutOptions o;
  options(layout, handle->font(), &o);
  SlResult error = kSlOk;
  *offset = SlTextLayout::hitTestText(&error, &handle->font(), SlUtf16StringView(text, length),
                                      clampRound(x), mode, o);
  return error;
}

// `width` gets the advance in whole units, converted to double, and is written even when the
// measurement fails.
SlResult SlGraphicsEngineImpl::measureText(double* width, SlFontHandle* handle,
                                           const uint16_t* text, int32_t length,
                                           const SlLayoutRequest* layout) {
  if (handle == nullptr || text == nullptr || width == nullptr) return kSlErrBadArgument;
  if (length < 0) length = lengthOf(text);
  SlTextLayoutOptions o;
  options(layout, handle->font(), &o);
  SlResult error = kSlOk;
  SlTextMetrics m = {};
  const int32_t advance =
      SlTextLayout::measureText(&error, &handle->font(), SlUtf16StringView(text, length), o, &m);
  *width = advance;
  return error;
}

// SlGraphicsEngine is not the first base class, so the cast may move the pointer. It holds just
// for engines made by slCreateEngine.
SlGraphicsEngineImpl* impl(SlGraphicsEngine* engine) {
  return static_cast<SlGraphicsEngineImpl*>(engine);
}

// Takes the engine out of the chain of live engines.
void unlink(SlGraphicsEngineImpl* engine) {
  // The head has no predecessor whose link could be changed, so it is handled apart. An engine not
  // found in the list changes nothing.
  if (gNewestEngine == engine) {
    gNewestEngine = engine->older_;
  } else {
    for (SlGraphicsEngineImpl* e = gNewestEngine; e != nullptr; e = e->older_) {
      if (e->older_ == engine) {
        e->older_ = engine->older_;
        break;
      }
    }
  }
}

}  // namespace

// Makes an allocator, installs it, then builds the engine on it. The engine joins the list after
// it has initialized, so the failure paths have nothing to unlink.
SlGraphicsEngine* slCreateEngine(SlResult* error, bool useBudget, int32_t budgetBytes) {
  SlAllocator* allocator = nullptr;
  if (useBudget) {
    void* block = ::operator new(sizeof(SlBudgetAllocator), std::nothrow);
    if (block != nullptr) allocator = new (block) SlBudgetAllocator(budgetBytes);
  } else {
    void* block = slAllocate(sizeof(SlHeapAllocator));
    if (block != nullptr) allocator = new (block) SlHeapAllocator();
  }
  if (allocator == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // Installed before the engine is built, so that what the engine takes from the current allocator
  // comes from its own.
  SlAllocator* previous = slSetAllocator(allocator);
  auto freeAllocator = [&]() {
    // The object was placed in a raw block, so its destructor is called by hand and the block goes
    // back the way it was obtained.
    allocator->~SlAllocator();
    if (useBudget) {
      ::operator delete(allocator);
    } else {
      slDeallocate(allocator);
    }
  };
  auto* engine = new SlGraphicsEngineImpl();
  if (engine == nullptr) {
    slSetAllocator(previous);
    freeAllocator();
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = engine->initialize();
  if (*error != kSlOk) {
    // The order matters: the engine is deleted while its allocator is still installed, then the
    // previous one returns, and only then is the allocator destroyed.
    delete engine;
    slSetAllocator(previous);
    freeAllocator();
    return nullptr;
  }
  engine->owned_ = allocator;
  engine->budget_ = useBudget;
  engine->previous_ = previous;
  engine->older_ = gNewestEngine;
  gNewestEngine = engine;
  return engine;
}

// Null is allowed. The fields needed later are copied out first, since the engine is gone when the
// pool and the allocator are released.
void slDestroyEngine(SlGraphicsEngine* interface) {
  if (interface == nullptr) return;
  SlGraphicsEngineImpl* engine = impl(interface);
  SlAllocator* allocator = engine->owned_;
  SlAllocator* previous = engine->previous_;
  const bool budget = engine->budget_;
  SlFilePool* files = engine->files_;
  // Must precede the delete, as it reads the engine's older_ link.
  unlink(engine);
  delete engine;
  delete files;
  if (slCurrentAllocator() == allocator) {
    slSetAllocator(previous);
  } else {
    // A later engine is current: it must hand back this engine's predecessor when it goes.
    for (SlGraphicsEngineImpl* e = gNewestEngine; e != nullptr; e = e->older_) {
      // With engines A, B and C made in that order, destroying B finds C's previous_ pointing at
      // B's allocator and sets it to A's. C then reinstalls A's allocator when it goes.
      if (e->previous_ == allocator) e->previous_ = previous;
    }
  }
  allocator->~SlAllocator();
  if (budget) {
    ::operator delete(allocator);
  } else {
    slDeallocate(allocator);
  }
}

// Replaces the observer for later drawText calls; null removes it. The engine itself must not be
// null.
void slSetRunObserver(SlGraphicsEngine* engine, SlTextRunObserver* observer) {
  impl(engine)->observer_ = observer;
}

// The same object seen through its text engine base; ownership does not change.
SlTextEngine* slEngineCore(SlGraphicsEngine* engine) { return impl(engine); }

// ---------------------------------------------------------------------------------------------
// The benchmark.

void BenchmarkTextDrawing(SlGraphicsEngine* engine, SlSurface* surface) {
  char line[128];
  SlFontRequest request;
  slInitFontRequest(&request);
  request.size = 16;
  SlResult error = kSlOk;
  SlFontHandle* font = engine->createFont(&error, &request);
  if (font == nullptr) {
    std::snprintf(line, sizeof line, "BenchmarkTextDrawing: could not create font - error %d",
                  static_cast<int>(error));
    platform::osDebugLog(0, line);
    return;
  }
  static const char kText[] = "Quick brown fox jumps over the lazy dog 1,234,567,890 TIMES.";
  uint16_t text[sizeof kText];
  // The count includes the terminating zero, which drawText needs because it is called with length
  // -1.
  for (size_t i = 0; i < sizeof kText; ++i) text[i] = static_cast<uint8_t>(kText[i]);
  const uint64_t start = platform::monotonicTimeMs();
  for (int i = 0; i < 100; ++i) {
    error = engine->drawText(surface, font, text, 100, 100, 0, -1, nullptr, nullptr);
    if (error != kSlOk) {
      std::snprintf(line, sizeof line, "BenchmarkTextDrawing: error %d when drawing text",
                    static_cast<int>(error));
      platform::osDebugLog(0, line);
      break;
    }
  }
  // Measured in whole milliseconds, so a very quick run may be logged as 0 seconds.
  const uint64_t elapsed = platform::monotonicTimeMs() - start;
  std::snprintf(line, sizeof line, "BenchmarkTextDrawing: time = %g seconds",
                static_cast<double>(elapsed) / 1000.0);
  platform::osDebugLog(0, line);
  delete font;
}
