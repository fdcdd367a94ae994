// The shaping contract the library was written against (HB_NewFace, HB_FreeFace, HB_ShapeItem,
// a shaper item with five caller-owned glyph arrays, a font record and a six-callback font
// class), kept over the HarfBuzz that is installed.
//
// A face is made over the caller's table loader (every table is read through it once and kept
// by the face); the font record carries the caller's callbacks, which the shaping engine calls
// for glyph indices, advances (26.6), outline points and metrics. Shaping writes into the
// caller's arrays and, when they are too small, answers false with the count it needs. Unicode
// categories, combining classes and mirroring come from the library's own tables through the
// host hooks below.
//
// Ownership: a face owns its tables and its engine objects until HB_FreeFace. The arrays of a
// shaper item belong to its caller. Threads: a face and the records passed with it are used by
// one thread at a time (the engine's caller).
//
// Memory: the host hooks _hb_alloc, _hb_realloc and _hb_free serve this layer (face records and
// table copies) through the library allocator. The installed HarfBuzz has no allocator hook of
// its own: its internal heap (plans, buffers, caches) comes from the C heap and is outside the
// library's budget.
#pragma once

#include <cstddef>
#include <cstdint>

using HB_Bool = int32_t;
using HB_Error = int32_t;
using HB_Tag = uint32_t;
using HB_Glyph = uint32_t;
using HB_Fixed = int32_t;  // 26.6
using HB_UChar16 = uint16_t;

// Error values of the contract.
constexpr HB_Error kHbOk = 0;
constexpr HB_Error kHbErrBadPoint = 0x1570;  // no such point (or not an outline)
constexpr HB_Error kHbErrNoTable = 0x1A66;   // the face has no sfnt tables
constexpr HB_Error kHbErrNoMemory = 0xDEAD;

// The contract's script numbers.
enum HB_Script : int32_t {
  HB_Script_Common = 0,
  HB_Script_Greek,
  HB_Script_Cyrillic,
  HB_Script_Armenian,
  HB_Script_Hebrew,
  HB_Script_Arabic,
  HB_Script_Syriac,
  HB_Script_Thaana,
  HB_Script_Devanagari,
  HB_Script_Bengali,
  HB_Script_Gurmukhi,
  HB_Script_Gujarati,
  HB_Script_Oriya,
  HB_Script_Tamil,
  HB_Script_Telugu,
  HB_Script_Kannada,
  HB_Script_Malayalam,
  HB_Script_Sinhala,
  HB_Script_Thai,
  HB_Script_Lao,
  HB_Script_Tibetan,
  HB_Script_Myanmar,
  HB_Script_Georgian,
  HB_Script_Hangul,
  HB_Script_Ogham,
  HB_Script_Runic,
  HB_Script_Khmer,
  HB_Script_Nko,
  HB_Script_Inherited,
  HB_ScriptCount,
};

// Glyph attribute word (fixed-width so that the glyph block is the same on every build).
enum : uint32_t {
  kHbAttrClusterStart = 1u << 4,
  kHbAttrMark = 1u << 5,
  kHbAttrZeroWidth = 1u << 6,
};
using HB_GlyphAttributes = uint32_t;

struct HB_FixedPoint {
  HB_Fixed x;
  HB_Fixed y;
};

struct HB_GlyphMetrics {
  HB_Fixed x;
  HB_Fixed y;
  HB_Fixed width;
  HB_Fixed height;
  HB_Fixed xOffset;
  HB_Fixed yOffset;
};

enum HB_FontMetric : int32_t { HB_FontAscent = 0 };

struct HB_FontRec;
using HB_Font = HB_FontRec*;
struct HB_FaceRec;
using HB_Face = HB_FaceRec*;

// The six font callbacks, in this order.
struct HB_FontClass {
  // Maps a UTF-16 string to glyphs; *count is the capacity in and the number of code points out.
  HB_Bool (*convertStringToGlyphIndices)(HB_Font font, const HB_UChar16* string, uint32_t length,
                                         HB_Glyph* glyphs, uint32_t* count, HB_Bool rightToLeft);
  void (*getGlyphAdvances)(HB_Font font, const HB_Glyph* glyphs, uint32_t count, HB_Fixed* advances,
                           int32_t flags);
  HB_Bool (*canRender)(HB_Font font, const HB_UChar16* string, uint32_t length);
  HB_Error (*getPointInOutline)(HB_Font font, HB_Glyph glyph, int32_t flags, uint32_t point,
                                HB_Fixed* x, HB_Fixed* y, uint32_t* pointCount);
  void (*getGlyphMetrics)(HB_Font font, HB_Glyph glyph, HB_GlyphMetrics* metrics);
  HB_Fixed (*getFontMetric)(HB_Font font, HB_FontMetric metric);
};

// Flag of getGlyphAdvances and getPointInOutline: unhinted design metrics.
constexpr int32_t kHbDesignMetrics = 1;

struct HB_FontRec {
  const HB_FontClass* klass;
  uint16_t x_ppem;
  uint16_t y_ppem;
  int32_t x_scale;  // 16.16 factor from font units to 26.6
  int32_t y_scale;
  void* userData;
};

// The table loader: with a null buffer it stores the table's length; otherwise it copies at
// most *length bytes.
using HB_GetFontTableFunc = HB_Error (*)(void* font, HB_Tag tag, uint8_t* buffer, uint32_t* length);

struct HB_ScriptItem {
  uint32_t pos;
  uint32_t length;
  HB_Script script;
  uint8_t bidiLevel;  // odd: right to left
};

// One item to shape. The arrays hold num_glyphs entries (log_clusters item.length); on return
// num_glyphs is the glyph count, or the count needed when HB_ShapeItem answered false because
// the arrays were too small. Offsets are 26.6 with y growing downwards; log_clusters holds,
// per UTF-16 unit of the item, the index of its cluster's first glyph.
struct HB_ShaperItem {
  const HB_UChar16* string;
  uint32_t stringLength;  // the whole string: text around the item is shaping context
  HB_ScriptItem item;
  HB_Font font;
  HB_Face face;
  uint32_t num_glyphs;
  HB_Glyph* glyphs;
  HB_GlyphAttributes* attributes;
  HB_Fixed* advances;
  HB_FixedPoint* offsets;
  uint16_t* log_clusters;
};

// What the face found: each flag set when the table is present and usable.
struct HB_FaceInfo {
  HB_Bool hasGdef;
  HB_Bool hasGsub;
  HB_Bool hasGpos;
};

// A face over the loader (which is called with `font`), or null when memory fails.
HB_Face HB_NewFace(void* font, HB_GetFontTableFunc loader);
void HB_FreeFace(HB_Face face);
HB_FaceInfo HB_GetFaceInfo(HB_Face face);
HB_Bool HB_ShapeItem(HB_ShaperItem* item);

// Host hooks.
extern "C" {
void* _hb_alloc(size_t size, HB_Error* error);
void* _hb_realloc(void* block, size_t oldSize, size_t newSize, HB_Error* error);
void _hb_free(void* block);

void HB_GetUnicodeCharProperties(uint32_t codePoint, int32_t* category, int32_t* combiningClass);
int32_t HB_GetUnicodeCharCategory(uint32_t codePoint);
int32_t HB_GetUnicodeCharCombiningClass(uint32_t codePoint);
uint16_t HB_GetMirroredChar(uint32_t codePoint);
int32_t HB_GetGraphemeClass(uint32_t codePoint);
int32_t HB_GetWordClass(uint32_t codePoint);
int32_t HB_GetSentenceClass(uint32_t codePoint);
int32_t HB_GetLineBreakClass(uint32_t codePoint);
void HB_GetGraphemeAndLineBreakClass(uint32_t codePoint, int32_t* grapheme, int32_t* lineBreak);
void* HB_Library_Resolve(const char* library, const char* symbol);
void* HB_TextCodecForMib(int32_t mib);
char* HB_TextCodec_ConvertFromUnicode(void* codec, const HB_UChar16* string, uint32_t length,
                                      uint32_t* outLength);
void HB_TextCodec_FreeResult(char* result);
}

// The library's one-bit category as the contract's category number (0 when none matches).
int32_t slHbCategoryNumber(uint32_t categoryBit);
