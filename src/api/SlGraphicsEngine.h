// The public face of the text engine: the engine factory and its three interfaces, the public font
// request with its two-way conversion to the library's description, the font objects and drawing
// surfaces handed to callers, the stream adapter over a caller's read callbacks, the built-in
// drawing benchmark and the character-class functions.
//
// Ownership: the caller owns every engine, font and surface it is given and destroys fonts and
// surfaces (through their deleting destructors) before the engine. While an engine lives its
// allocator is the library's current allocator. One thread at a time per engine.
#pragma once

#include <cstdint>

#include "src/base/sl_error.h"
#include "src/engine/SlFont.h"
#include "src/engine/SlTextLayoutOptions.h"
#include "src/fonts/SlFontDescription.h"
#include "src/fonts/SlStream.h"
#include "src/raster/SlSurface.h"

class SlFontFile;
class SlFontFace;
class SlTextRunObserver;
class SlDrawingContext;

// The public font request (slInitFontRequest fills the defaults). Colours are RGBA words with
// straight alpha, red in the top byte.
struct SlFontRequest {
  uint16_t family[32];  // zero-terminated; at most 31 units are used
  double size;          // pixels; 0 or less means 16
  int32_t weight;       // 100..900, 0 unspecified
  int32_t style;        // 2 italic, 3 oblique
  int32_t variant;      // 2 small capitals
  uint8_t fixedPitch;
  double transform[4];  // xx, yx, xy, yy
  int32_t outlineKind;  // 0 none, 1 outline, 2 and 3 the two fixed outline effects
  double outlineWidth;  // fraction of the size; kept, not converted
  int32_t outlineMode;  // kept, not converted
  uint32_t outlineColor2;
  uint8_t hasOutlineColor2;
  uint32_t outlineColor1;
  uint8_t hasOutlineColor1;
  int32_t glow;
  double reserved[4];
  double glowRadius;
  int32_t glowRadiusRelative;  // 1: a fraction of the size, 0: pixels
  uint32_t glowColor2;
  uint8_t hasGlowColor2;
  uint32_t glowColor1;
  uint8_t hasGlowColor1;
  uint32_t decorations;
  int32_t renderMode;
  int32_t styleClass;  // four bits
};

void slInitFontRequest(SlFontRequest* request);

// A font request converted: the description and the font's rendering flags (effect code in bits
// 8..13).
struct SlConvertedRequest {
  SlFontDescription description;
  uint32_t renderFlags = 0;
};

// 38 for a transform entry outside -512..511 (or not a number); 0 otherwise.
SlResult slToFontDescription(const SlFontRequest& request, SlConvertedRequest* out);
void slToFontRequest(const SlFontDescription& description, uint32_t renderFlags,
                     SlFontRequest* out);

// Straight-alpha RGBA to the library's colour form (transparency in the top byte) and back.
inline uint32_t slColourFromRgba(uint32_t c) { return (c >> 8) | ((255u - (c & 0xffu)) << 24); }
inline uint32_t slColourToRgba(uint32_t c) {
  return ((c >> 16) & 0xffu) << 24 | ((c >> 8) & 0xffu) << 16 | (c & 0xffu) << 8 |
         (255u - (c >> 24));
}
constexpr uint32_t kSlNoColour = 0xff000000u;

// Weight 100..900 to the style word's weight byte and back.
int32_t slWeightToByte(int32_t weight);
int32_t slWeightFromByte(int32_t byte);

// The caller's layout request.
struct SlLayoutRequest {
  int32_t start;  // first character
  int32_t end;    // end of the text to lay out (0 or less: all of it)
  int32_t widthLimitKind;
  double spacing;       // letter spacing
  int32_t spacingKind;  // 1: a fraction of the font's size
  int32_t alignment;    // truncation and alignment selector, 0..4
  int32_t direction;    // 0..3
  int32_t roundSizes;
  double sizes[2];
  uint32_t flags;  // bit 0: draw control characters
};

// The caller's font options of the two add operations; null means all zero.
struct SlFontOptions {
  uint8_t hidden;
  uint32_t userValue;
  uint32_t styleClass;
};

// The caller's stream: read (context, position, buffer, length) -> bytes delivered.
struct SlStreamRecord {
  void* context;
  int32_t (*read)(void* context, int32_t position, void* buffer, int32_t length);
  void (*close)(void* context);
  int32_t (*size)(void* context);
};

// An SlStream over a caller's read callbacks: no chunks, direct reads only; closing the adapter
// calls the close function.
class SlCallbackStream : public SlStream {
 public:
  explicit SlCallbackStream(const SlStreamRecord& record) : record_(record) {}
  ~SlCallbackStream() override;
  int32_t size() override;
  SlStreamChunk* getChunk(SlResult* error, int32_t position) override;
  void releaseChunk(SlStreamChunk*) override {}
  int32_t noSingleBuffer() override { return 0; }
  SlResult purge() override { return kSlOk; }
  int32_t prefersDirectRead() override { return 1; }
  // 7 unless exactly `length` bytes were delivered.
  SlResult readDirect(int32_t position, int32_t length, void* buffer) override;

 private:
  SlStreamRecord record_;
};

class SlFontHandle;
class SlFontInstaller;

// The caller's font listener.
class SlFontListenerObject {
 public:
  virtual SlResult fontAdded(SlFontInstaller* installer, const uint16_t* family,
                             uint32_t value) = 0;

 protected:
  ~SlFontListenerObject() = default;
};

class SlGraphicsEngine {
 public:
  virtual ~SlGraphicsEngine() = default;
  virtual SlResult addFontFile(SlFontFile** handle, const uint16_t* path,
                               const uint16_t* familyOverride, const SlFontOptions* options) = 0;
  virtual SlResult addFontStream(SlFontFile** handle, const SlStreamRecord* stream,
                                 const uint16_t* familyOverride, const SlFontOptions* options) = 0;
  virtual SlResult removeFont(SlFontFile* handle) = 0;
  virtual SlFontHandle* createFont(SlResult* error, const SlFontRequest* request) = 0;
  virtual int32_t purgeCaches() = 0;
  virtual void setFontListenerEnabled(SlFontListenerObject* listener) = 0;
  virtual SlResult setFamilyList(const uint16_t* list) = 0;
  virtual SlResult setFamilyFlags(const uint16_t* family, uint32_t flags) = 0;
  virtual SlSurface* createSurface(SlResult* error, int32_t type, void* target) = 0;
  virtual SlSurface* createSurfaceEx(SlResult* error, int32_t type, void* display, void* context,
                                     void* surface) = 0;
  // `metrics` (ten doubles) may be null.
  virtual SlResult drawText(SlSurface* surface, SlFontHandle* font, const uint16_t* text, double x,
                            double y, double widthLimit, int32_t length,
                            const SlLayoutRequest* layout, double* metrics) = 0;
  virtual SlResult hitTestText(int32_t* offset, int32_t mode, SlFontHandle* font, double x,
                               const uint16_t* text, int32_t length,
                               const SlLayoutRequest* layout) = 0;
  virtual SlResult measureText(double* width, SlFontHandle* font, const uint16_t* text,
                               int32_t length, const SlLayoutRequest* layout) = 0;
  virtual int32_t setFontRequestMode(int32_t mode) = 0;
  virtual SlResult setParameters(int32_t a, int32_t b, int32_t c, int32_t d) = 0;
  virtual SlResult setParameters(int32_t v) = 0;
};

class SlFontInstaller {
 public:
  virtual SlResult addFontFile(SlFontFile** handle, const uint16_t* path,
                               const uint16_t* familyOverride, const SlFontOptions* options) = 0;
  virtual SlResult addFontStream(SlFontFile** handle, const SlStreamRecord* stream,
                                 const uint16_t* familyOverride, const SlFontOptions* options) = 0;

 protected:
  ~SlFontInstaller() = default;
};

class SlFontListener {
 public:
  // `value` is the face's user value.
  virtual SlResult fontAdded(SlFontFace* face, uint32_t value) = 0;

 protected:
  ~SlFontListener() = default;
};

// null with *error set (1 out of memory, else the engine's initialisation error).
SlGraphicsEngine* slCreateEngine(SlResult* error, bool useBudget, int32_t budgetBytes);
void slDestroyEngine(SlGraphicsEngine* engine);

// The API font object.
class SlFontHandle : public SlObject {
 public:
  SlFontHandle(SlTextEngine* engine, const SlFontDescription& description)
      : font_(engine, description) {}
  virtual ~SlFontHandle() = default;
  virtual SlResult setDescription(const SlFontRequest* request);
  virtual void getDescription(SlFontRequest* out) const;
  virtual void getFaceDescription(SlFontRequest* out);
  virtual void setSize(double size);
  virtual bool equals(const SlFontHandle* other) const;
  virtual void getMetrics(double out[12]);

  SlFont& font() { return font_; }

 private:
  SlFont font_;
};

// Draws the fixed benchmark string 100 times at (100, 100) and logs the time at level 0.
void BenchmarkTextDrawing(SlGraphicsEngine* engine, SlSurface* surface);

// The layout's run observer for the next drawText, measureText or hitTestText of this engine
// (harnesses); null removes it.
void slSetRunObserver(SlGraphicsEngine* engine, SlTextRunObserver* observer);
// The engine core behind an engine interface.
SlTextEngine* slEngineCore(SlGraphicsEngine* engine);

// The twelve metric words a line in `language` needs (two lower-case letters in the high half,
// an optional region of two capitals in the low half).
SlResult slLanguageMetrics(SlFont* font, uint32_t language, int32_t out[12]);
constexpr uint32_t slLanguageTag(char a, char b, char c = 0, char d = 0) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8 | static_cast<uint8_t>(d);
}

// Character classes.
uint32_t slCharBidiClass(int32_t c);
int32_t slCharHasDecomposition(int32_t c);
uint32_t slCharType(int32_t c);
int32_t slCharIsWhitespace(int32_t c);
int32_t slCharIsLetter(int32_t c);
int32_t slCharIsVisible(int32_t c);
int32_t slCharIsUpper(int32_t c);
int32_t slCharIsLower(int32_t c);
int32_t slCharIsPunctuation(int32_t c);
int32_t slCharIsDigit(int32_t c);
int32_t slCharToLower(int32_t c);
int32_t slCharToUpper(int32_t c);
int32_t slCharToTitle(int32_t c);
int32_t slCharFold(int32_t c);
int32_t slCharMirror(int32_t c);
int32_t slCharCombiningClass(int32_t c);
