// The shaping contract over the installed HarfBuzz: faces made from the caller's table loader,
// font functions that call the caller's font class, Unicode functions over the library's
// tables, and the host hooks.
//
// Each face keeps one engine font and one buffer, reused by every HB_ShapeItem on it; the font
// record of the call is attached to the engine font for the duration of the call, so the font
// functions always reach the callbacks of the item being shaped.
#include "src/harfbuzz/SlHbInterface.h"

#include <hb-ot.h>
#include <hb.h>

#include <cstring>

#include "src/base/SlMemory.h"
#include "src/unicode/SlUnicode.h"

// Runs shaping items through HarfBuzz on behalf of a caller that supplies tables and glyph data by
// callback. HB_NewFace builds one record per font with its engine face, engine font and buffer;
// HB_ShapeItem attaches the call's font record, fills the buffer, shapes, and copies the glyphs
// into the caller's arrays. While shaping, the engine comes back through the static font
// functions, which forward to the record's font class, and through loadTable, which forwards to
// the face's loader. HarfBuzz holds a pointer to the face record, so the record must stay in place
// until HB_FreeFace.
struct HB_FaceRec {
  void* font;
  HB_GetFontTableFunc loader;
  hb_face_t* face;
  hb_font_t* engineFont;
  hb_buffer_t* buffer;
  uint32_t upem;
  // Scale and ppem last given to engineFont, kept so that prepareFont can skip unchanged values.
  // They start at 0 because _hb_alloc clears the record.
  int32_t xScale;
  int32_t yScale;
  uint32_t xPpem;
  uint32_t yPpem;
  HB_FaceInfo info;
};

// ---- Host hooks -------------------------------------------------------------------------------

extern "C" {

// Returns zeroed memory, which HB_NewFace relies on. A size of 0 gives null with kHbOk, so null
// alone doesn't prove a failure.
void* _hb_alloc(size_t size, HB_Error* error) {
  *error = kHbOk;
  if (size == 0) return nullptr;
  void* block = slMalloc(size);
  if (block == nullptr) {
    *error = kHbErrNoMemory;
    return nullptr;
  }
  std::memset(block, 0, size);
  return block;
}

// A block that is already big enough is returned as it is, even for a new size of 0. Growing
// copies the old bytes and leaves the rest uninitialised; if memory fails, the old block stays
// valid and still belongs to the caller.
void* _hb_realloc(void* block, size_t oldSize, size_t newSize, HB_Error* error) {
  *error = kHbOk;
  if (block != nullptr && newSize <= oldSize) return block;
  void* grown = slMalloc(newSize == 0 ? 1 : newSize);
  if (grown == nullptr) {
    *error = kHbErrNoMemory;
    return nullptr;
  }
  if (block != nullptr && oldSize > 0) std::memcpy(grown, block, oldSize);
  slFree(block);
  return grown;
}

void _hb_free(void* block) {
  if (block != nullptr) slFree(block);
}

void HB_GetUnicodeCharProperties(uint32_t codePoint, int32_t* category, int32_t* combiningClass) {
  uint32_t bit = 0;
  int32_t lower, upper, title, ccc = 0;
  slGetCharProperties(static_cast<int32_t>(codePoint), &bit, &lower, &upper, &title, &ccc);
  *category = slHbCategoryNumber(bit);
  *combiningClass = ccc;
}

int32_t HB_GetUnicodeCharCategory(uint32_t codePoint) {
  return slHbCategoryNumber(slCharCategory(static_cast<int32_t>(codePoint)));
}

int32_t HB_GetUnicodeCharCombiningClass(uint32_t codePoint) {
  return slCombiningClass(static_cast<int32_t>(codePoint));
}

// The result is cut to 16 bits, so code points above 0xFFFF must be kept away, as unicodeMirroring
// does.
uint16_t HB_GetMirroredChar(uint32_t codePoint) {
  return static_cast<uint16_t>(slMirroredChar(static_cast<int32_t>(codePoint)));
}

int32_t HB_GetGraphemeClass(uint32_t) { return 0; }
int32_t HB_GetWordClass(uint32_t) { return 0; }
int32_t HB_GetSentenceClass(uint32_t) { return 0; }
int32_t HB_GetLineBreakClass(uint32_t) { return 26; }
void HB_GetGraphemeAndLineBreakClass(uint32_t, int32_t*, int32_t*) {}

// No dictionaries and no codecs: word breaking that would need them never runs.
void* HB_Library_Resolve(const char*, const char*) { return nullptr; }
void* HB_TextCodecForMib(int32_t) { return nullptr; }
char* HB_TextCodec_ConvertFromUnicode(void*, const HB_UChar16*, uint32_t, uint32_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  return nullptr;
}
void HB_TextCodec_FreeResult(char*) {}

}  // extern "C"

int32_t slHbCategoryNumber(uint32_t categoryBit) {
  // Indexed by the bit's position in the library's one-bit categories (Lu first).
  static constexpr int8_t kNumbers[30] = {15, 16, 17, 18, 19, 1,  2,  3,  4,  5,
                                          6,  7,  8,  9,  10, 11, 12, 13, 14, 20,
                                          21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
  // Only a single set bit names a category; zero or a mask of several gives 0. For example, 0x20
  // is bit 5 and maps to 1, which engineCategory turns into a non-spacing mark.
  if (categoryBit == 0 || (categoryBit & (categoryBit - 1)) != 0) return 0;
  const int bit = __builtin_ctz(categoryBit);
  return bit < 30 ? kNumbers[bit] : 0;
}

namespace {

// ---- Unicode functions ------------------------------------------------------------------------

hb_unicode_general_category_t engineCategory(int32_t number) {
  static constexpr hb_unicode_general_category_t kCategories[31] = {
      HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED,  // 0: no category
      HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK,
      HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK,
      HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK,
      HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER,
      HB_UNICODE_GENERAL_CATEGORY_LETTER_NUMBER,
      HB_UNICODE_GENERAL_CATEGORY_OTHER_NUMBER,
      HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR,
      HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR,
      HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR,
      HB_UNICODE_GENERAL_CATEGORY_CONTROL,
      HB_UNICODE_GENERAL_CATEGORY_FORMAT,
      HB_UNICODE_GENERAL_CATEGORY_SURROGATE,
      HB_UNICODE_GENERAL_CATEGORY_PRIVATE_USE,
      HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED,
      HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER,
      HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER,
      HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER,
      HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER,
      HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER,
      HB_UNICODE_GENERAL_CATEGORY_CONNECT_PUNCTUATION,
      HB_UNICODE_GENERAL_CATEGORY_DASH_PUNCTUATION,
      HB_UNICODE_GENERAL_CATEGORY_OPEN_PUNCTUATION,
      HB_UNICODE_GENERAL_CATEGORY_CLOSE_PUNCTUATION,
      HB_UNICODE_GENERAL_CATEGORY_INITIAL_PUNCTUATION,
      HB_UNICODE_GENERAL_CATEGORY_FINAL_PUNCTUATION,
      HB_UNICODE_GENERAL_CATEGORY_OTHER_PUNCTUATION,
      HB_UNICODE_GENERAL_CATEGORY_MATH_SYMBOL,
      HB_UNICODE_GENERAL_CATEGORY_CURRENCY_SYMBOL,
      HB_UNICODE_GENERAL_CATEGORY_MODIFIER_SYMBOL,
      HB_UNICODE_GENERAL_CATEGORY_OTHER_SYMBOL,
  };
  // Numbers outside 0 to 30 fall back to entry 0, unassigned.
  return kCategories[number >= 0 && number <= 30 ? number : 0];
}

hb_unicode_general_category_t unicodeCategory(hb_unicode_funcs_t*, hb_codepoint_t u, void*) {
  return engineCategory(HB_GetUnicodeCharCategory(u));
}

hb_unicode_combining_class_t unicodeCombiningClass(hb_unicode_funcs_t*, hb_codepoint_t u, void*) {
  return static_cast<hb_unicode_combining_class_t>(HB_GetUnicodeCharCombiningClass(u));
}

hb_codepoint_t unicodeMirroring(hb_unicode_funcs_t*, hb_codepoint_t u, void*) {
  // The library's mirror table holds BMP pairs only.
  return u > 0xFFFF ? u : HB_GetMirroredChar(u);
}

// One set shared by the buffers of all faces, built on first use and made immutable because it is
// shared. Its parent is HarfBuzz's default set, which still answers what isn't overridden here,
// such as script lookup and composition.
hb_unicode_funcs_t* unicodeFunctions() {
  static hb_unicode_funcs_t* funcs = [] {
    hb_unicode_funcs_t* f = hb_unicode_funcs_create(hb_unicode_funcs_get_default());
    hb_unicode_funcs_set_general_category_func(f, unicodeCategory, nullptr, nullptr);
    hb_unicode_funcs_set_combining_class_func(f, unicodeCombiningClass, nullptr, nullptr);
    hb_unicode_funcs_set_mirroring_func(f, unicodeMirroring, nullptr, nullptr);
    hb_unicode_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// ---- Font functions over the font class ---------------------------------------------------------

constexpr uint32_t kChunk = 64;

// Writes one or two units, so out needs room for two. It reverses the pair joining of the font
// callbacks: 0x1F600 becomes 0xF600, then D83D (0xD800 + 0x3D) and DE00 (0xDC00 + 0x200).
uint32_t toUtf16(hb_codepoint_t u, HB_UChar16* out) {
  if (u < 0x10000) {
    out[0] = static_cast<HB_UChar16>(u);
    return 1;
  }
  u -= 0x10000;
  out[0] = static_cast<HB_UChar16>(0xD800 + (u >> 10));
  out[1] = static_cast<HB_UChar16>(0xDC00 + (u & 0x3FF));
  return 2;
}

hb_bool_t fontNominalGlyph(hb_font_t*, void* data, hb_codepoint_t u, hb_codepoint_t* glyph, void*) {
  auto* record = static_cast<HB_FontRec*>(data);
  HB_UChar16 units[2];
  HB_Glyph glyphs[2] = {0, 0};
  // The capacity is two although one glyph is expected, because the class callback refuses a
  // capacity below the number of UTF-16 units.
  uint32_t count = 2;
  const uint32_t length = toUtf16(u, units);
  if (!record->klass->convertStringToGlyphIndices(record, units, length, glyphs, &count, 0))
    return false;
  *glyph = glyphs[0];
  // Glyph 0 is the missing glyph, so it is reported to HarfBuzz as not found.
  return glyphs[0] != 0;
}

// Maps a run in chunks of kChunk and returns how many leading code points have a glyph; HarfBuzz
// handles the one after them itself. With 150 code points the chunks are 64, 64 and 22, and if
// number 70 has no glyph, the second chunk stops at i = 6 and 70 is returned.
unsigned fontNominalGlyphs(hb_font_t*, void* data, unsigned count, const hb_codepoint_t* first,
                           unsigned stride, hb_codepoint_t* firstGlyph, unsigned glyphStride,
                           void*) {
  auto* record = static_cast<HB_FontRec*>(data);
  // Twice kChunk, since each code point may take two units and the callback wants as much glyph
  // room as there are units.
  HB_UChar16 units[2 * kChunk];
  HB_Glyph glyphs[2 * kChunk];
  unsigned done = 0;
  while (done < count) {
    const unsigned n = count - done < kChunk ? count - done : kChunk;
    uint32_t length = 0;
    for (unsigned i = 0; i < n; ++i) {
      length += toUtf16(*first, units + length);
      // Strides are in bytes, because HarfBuzz passes pointers into its larger glyph records;
      // hence the step through char pointers.
      first =
          reinterpret_cast<const hb_codepoint_t*>(reinterpret_cast<const char*>(first) + stride);
    }
    uint32_t mapped = 2 * kChunk;
    if (!record->klass->convertStringToGlyphIndices(record, units, length, glyphs, &mapped, 0))
      return done;
    for (unsigned i = 0; i < n; ++i) {
      // Entries from mapped on were not written for this chunk and must not be read.
      if (i >= mapped || glyphs[i] == 0) return done + i;
      *firstGlyph = glyphs[i];
      firstGlyph =
          reinterpret_cast<hb_codepoint_t*>(reinterpret_cast<char*>(firstGlyph) + glyphStride);
    }
    done += n;
  }
  return done;
}

void fontAdvances(hb_font_t*, void* data, unsigned count, const hb_codepoint_t* first,
                  unsigned stride, hb_position_t* firstAdvance, unsigned advanceStride, void*) {
  auto* record = static_cast<HB_FontRec*>(data);
  HB_Glyph glyphs[kChunk];
  HB_Fixed advances[kChunk];
  while (count > 0) {
    const unsigned n = count < kChunk ? count : kChunk;
    for (unsigned i = 0; i < n; ++i) {
      glyphs[i] = *first;
      first =
          reinterpret_cast<const hb_codepoint_t*>(reinterpret_cast<const char*>(first) + stride);
    }
    // Flags 0 ask for advances at the font's size, not for design metrics.
    record->klass->getGlyphAdvances(record, glyphs, n, advances, 0);
    for (unsigned i = 0; i < n; ++i) {
      *firstAdvance = advances[i];
      firstAdvance =
          reinterpret_cast<hb_position_t*>(reinterpret_cast<char*>(firstAdvance) + advanceStride);
    }
    count -= n;
  }
}

hb_bool_t fontContourPoint(hb_font_t*, void* data, hb_codepoint_t glyph, unsigned point,
                           hb_position_t* x, hb_position_t* y, void*) {
  auto* record = static_cast<HB_FontRec*>(data);
  // Zeroed because the callback may succeed without writing a point, as it does for an empty
  // outline; the point is then the origin.
  HB_Fixed px = 0, py = 0;
  uint32_t count = 0;
  if (record->klass->getPointInOutline(record, glyph, 0, point, &px, &py, &count) != kHbOk)
    return false;
  *x = px;
  *y = py;
  return true;
}

hb_bool_t fontExtents(hb_font_t*, void* data, hb_codepoint_t glyph, hb_glyph_extents_t* extents,
                      void*) {
  auto* record = static_cast<HB_FontRec*>(data);
  HB_GlyphMetrics m = {};
  record->klass->getGlyphMetrics(record, glyph, &m);
  // Metrics are y-down boxes; the engine wants the top-left bearing with a negative height.
  extents->x_bearing = m.x;
  // A box 640 high whose top lies 640 above the baseline has y = -640 and height = 640; HarfBuzz
  // gets y_bearing 640 and height -640.
  extents->y_bearing = -m.y;
  extents->width = m.width;
  extents->height = -m.height;
  // An empty box is reported as no extents at all.
  return m.width != 0 || m.height != 0;
}

// One immutable set for all engine fonts: the functions find their font through the data pointer
// that prepareFont sets. Functions not set here, such as vertical advances, keep HarfBuzz's
// defaults.
hb_font_funcs_t* fontFunctions() {
  static hb_font_funcs_t* funcs = [] {
    hb_font_funcs_t* f = hb_font_funcs_create();
    hb_font_funcs_set_nominal_glyph_func(f, fontNominalGlyph, nullptr, nullptr);
    hb_font_funcs_set_nominal_glyphs_func(f, fontNominalGlyphs, nullptr, nullptr);
    hb_font_funcs_set_glyph_h_advances_func(f, fontAdvances, nullptr, nullptr);
    hb_font_funcs_set_glyph_contour_point_func(f, fontContourPoint, nullptr, nullptr);
    hb_font_funcs_set_glyph_extents_func(f, fontExtents, nullptr, nullptr);
    hb_font_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// ---- Tables through the caller's loader
// -----------------------------------------------------------

void freeTable(void* block) { _hb_free(block); }

// Copies one table in two loader calls, length first and then bytes. Null makes HarfBuzz treat the
// table as absent, so a missing table, a failed read and failed memory all look alike to it.
hb_blob_t* loadTable(hb_face_t*, hb_tag_t tag, void* data) {
  auto* face = static_cast<HB_FaceRec*>(data);
  // HarfBuzz uses this tag to ask for the whole font file, which a per-table loader can't supply.
  if (tag == HB_TAG_NONE) return nullptr;
  uint32_t length = 0;
  if (face->loader(face->font, tag, nullptr, &length) != kHbOk || length == 0) return nullptr;
  HB_Error error;
  auto* bytes = static_cast<uint8_t*>(_hb_alloc(length, &error));
  if (bytes == nullptr) return nullptr;
  uint32_t got = length;
  if (face->loader(face->font, tag, bytes, &got) != kHbOk) {
    _hb_free(bytes);
    return nullptr;
  }
  // The blob takes over the bytes and frees them through freeTable when its last reference goes.
  // The length is capped at what was allocated, even if the loader reports more.
  return hb_blob_create(reinterpret_cast<const char*>(bytes), got < length ? got : length,
                        HB_MEMORY_MODE_READONLY, bytes, freeTable);
}

hb_script_t engineScript(HB_Script script) {
  static constexpr hb_script_t kScripts[HB_ScriptCount] = {
      HB_SCRIPT_INVALID,  // common: the text decides (Latin, or common when it has no script)
      HB_SCRIPT_GREEK,   HB_SCRIPT_CYRILLIC, HB_SCRIPT_ARMENIAN, HB_SCRIPT_HEBREW,
      HB_SCRIPT_ARABIC,  HB_SCRIPT_SYRIAC,   HB_SCRIPT_THAANA,   HB_SCRIPT_DEVANAGARI,
      HB_SCRIPT_BENGALI, HB_SCRIPT_GURMUKHI, HB_SCRIPT_GUJARATI, HB_SCRIPT_ORIYA,
      HB_SCRIPT_TAMIL,   HB_SCRIPT_TELUGU,   HB_SCRIPT_KANNADA,  HB_SCRIPT_MALAYALAM,
      HB_SCRIPT_SINHALA, HB_SCRIPT_THAI,     HB_SCRIPT_LAO,      HB_SCRIPT_TIBETAN,
      HB_SCRIPT_MYANMAR, HB_SCRIPT_GEORGIAN, HB_SCRIPT_HANGUL,   HB_SCRIPT_OGHAM,
      HB_SCRIPT_RUNIC,   HB_SCRIPT_KHMER,    HB_SCRIPT_NKO,
      HB_SCRIPT_INVALID,  // inherited alone: the text decides
  };
  // An unknown number is treated like common: HB_ShapeItem then leaves the script unset and the
  // text decides.
  return script >= 0 && script < HB_ScriptCount ? kScripts[script] : HB_SCRIPT_INVALID;
}

// Attaches the call's font record and size to the face's engine font.
void prepareFont(HB_FaceRec* face, HB_Font font) {
  // Done on each call, since the record belongs to the caller and may differ from one item to the
  // next.
  hb_font_set_funcs_data(face->engineFont, font, nullptr);
  if (font->x_scale != face->xScale || font->y_scale != face->yScale) {
    face->xScale = font->x_scale;
    face->yScale = font->y_scale;
    // HarfBuzz wants the size of a whole em in 26.6, while the record holds a 16.16 factor per
    // font unit. At 16 pixels and 2048 units per em the factor is 32768, and 32768 * 2048 >> 16 =
    // 1024 = 16 * 64. The product needs 64 bits: at 1000 pixels it is 4194304000, beyond int32_t.
    const int64_t xs = (static_cast<int64_t>(font->x_scale) * face->upem + 0x8000) >> 16;
    const int64_t ys = (static_cast<int64_t>(font->y_scale) * face->upem + 0x8000) >> 16;
    hb_font_set_scale(face->engineFont, static_cast<int>(xs), static_cast<int>(ys));
  }
  if (font->x_ppem != face->xPpem || font->y_ppem != face->yPpem) {
    face->xPpem = font->x_ppem;
    face->yPpem = font->y_ppem;
    hb_font_set_ppem(face->engineFont, font->x_ppem, font->y_ppem);
  }
}

}  // namespace

// ---- Faces ------------------------------------------------------------------------------------

HB_Face HB_NewFace(void* font, HB_GetFontTableFunc loader) {
  HB_Error error;
  auto* face = static_cast<HB_FaceRec*>(_hb_alloc(sizeof(HB_FaceRec), &error));
  if (face == nullptr) return nullptr;
  // font and loader are stored first because loadTable reads them from this record as soon as
  // HarfBuzz wants a table.
  face->font = font;
  face->loader = loader;
  face->face = hb_face_create_for_tables(loadTable, face, nullptr);
  face->engineFont = hb_font_create(face->face);
  face->buffer = hb_buffer_create();
  // HarfBuzz signals failed creation with shared empty objects instead of null. Destroying those
  // does nothing, so HB_FreeFace can also clean up a partly built face.
  if (face->face == hb_face_get_empty() || face->engineFont == hb_font_get_empty() ||
      !hb_buffer_allocation_successful(face->buffer)) {
    HB_FreeFace(face);
    return nullptr;
  }
  hb_buffer_set_unicode_funcs(face->buffer, unicodeFunctions());
  hb_font_set_funcs(face->engineFont, fontFunctions(), nullptr, nullptr);
  face->upem = hb_face_get_upem(face->face);
  // These queries make HarfBuzz load and check the tables, so a damaged table counts as absent.
  // For GDEF the test is whether it defines glyph classes, not just whether it exists.
  face->info.hasGdef = hb_ot_layout_has_glyph_classes(face->face);
  face->info.hasGsub = hb_ot_layout_has_substitution(face->face);
  face->info.hasGpos = hb_ot_layout_has_positioning(face->face);
  return face;
}

void HB_FreeFace(HB_Face face) {
  if (face == nullptr) return;
  // The record goes last, since the engine face refers to it as its table loader's data.
  hb_buffer_destroy(face->buffer);
  hb_font_destroy(face->engineFont);
  hb_face_destroy(face->face);
  _hb_free(face);
}

HB_FaceInfo HB_GetFaceInfo(HB_Face face) { return face->info; }

// ---- Shaping ----------------------------------------------------------------------------------

HB_Bool HB_ShapeItem(HB_ShaperItem* item) {
  // Returns false with num_glyphs 0 when the item can't be shaped, and false with a larger
  // num_glyphs when the arrays are too small; the caller can then enlarge them and call again,
  // which shapes the item anew.
  HB_FaceRec* face = item->face;
  const HB_ScriptItem& it = item->item;
  // The length is compared with what remains after pos, because pos + length could wrap: 4 +
  // 0xFFFFFFFF is 3 in 32 bits.
  if (face == nullptr || item->font == nullptr || it.pos > item->stringLength ||
      it.length > item->stringLength - it.pos) {
    item->num_glyphs = 0;
    return false;
  }
  prepareFont(face, item->font);
  hb_buffer_t* buffer = face->buffer;
  // Clears the text and the previous item's direction and script but keeps the Unicode functions
  // set in HB_NewFace, which a full reset would drop.
  hb_buffer_clear_contents(buffer);
  hb_buffer_set_direction(buffer, (it.bidiLevel & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  const hb_script_t script = engineScript(it.script);
  if (script != HB_SCRIPT_INVALID) hb_buffer_set_script(buffer, script);
  // The whole string goes in with the item's range, so that letters beside the item can influence
  // joining. Cluster values are therefore positions in the whole string.
  hb_buffer_add_utf16(buffer, item->string, static_cast<int>(item->stringLength), it.pos,
                      static_cast<int>(it.length));
  // Fills in only what is still unset, so direction and a known script must be set before it. The
  // language comes from the process locale.
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(face->engineFont, buffer, nullptr, 0);
  if (!hb_buffer_allocation_successful(buffer)) {
    item->num_glyphs = 0;
    return false;
  }
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
  // Checked before the first write, so the caller's arrays are untouched when they are too small.
  if (count > item->num_glyphs) {
    item->num_glyphs = count;
    return false;
  }
  // Log clusters are 16-bit glyph indices.
  if (count > 0xFFFF) {
    item->num_glyphs = 0;
    return false;
  }
  item->num_glyphs = count;

  uint16_t* log = item->log_clusters;
  // 0xFFFF marks a unit where no cluster starts. It can't be mistaken for a glyph, since with at
  // most 0xFFFF glyphs the highest index is 0xFFFE.
  for (uint32_t i = 0; i < it.length; ++i) log[i] = 0xFFFF;
  // Differs from any real cluster, so the first glyph is marked as a cluster start.
  uint32_t previous = UINT32_MAX;
  for (unsigned g = 0; g < count; ++g) {
    item->glyphs[g] = info[g].codepoint;
    item->advances[g] = pos[g].x_advance;
    item->offsets[g].x = pos[g].x_offset;
    // HarfBuzz's y grows upwards, the item's downwards.
    item->offsets[g].y = -pos[g].y_offset;
    HB_GlyphAttributes attributes = 0;
    if (info[g].cluster != previous) attributes |= kHbAttrClusterStart;
    if (hb_ot_layout_get_glyph_class(face->face, info[g].codepoint) ==
        HB_OT_LAYOUT_GLYPH_CLASS_MARK)
      attributes |= kHbAttrMark;
    if (pos[g].x_advance == 0) attributes |= kHbAttrZeroWidth;
    item->attributes[g] = attributes;
    previous = info[g].cluster;
    // Makes the position relative to the item. A cluster before pos would wrap to a huge value and
    // fail the range test below.
    const uint32_t c = info[g].cluster - it.pos;
    // Glyphs are visited in rising order, so a cluster keeps the index of its first glyph even if
    // it has several.
    if (c < it.length && (log[c] == 0xFFFF || log[c] > g)) log[c] = static_cast<uint16_t>(g);
  }
  // Units inside a cluster (after its first unit) belong to the cluster before them.
  uint16_t current = 0;
  // Left to right, four units with clusters at 0 and 2 and glyphs 0 and 1 go from {0, FFFF, 1,
  // FFFF} to {0, 0, 1, 1}. Right to left the glyphs come in visual order, so the same text gives
  // {1, 1, 0, 0}.
  for (uint32_t i = 0; i < it.length; ++i) {
    if (log[i] == 0xFFFF)
      log[i] = current;
    else
      current = log[i];
  }
  return true;
}
