// Outline fonts (TrueType, OpenType, Type 1 and the other formats FreeType reads): the provider
// that owns the engine's FreeType library, the font file with one face per face of the file, and
// SlOutlineFace with its instance set-up, glyph loading, emboldening, fixed pitch and bitmap
// conversion.
//
// A face reads its data either from memory (the stream presents the whole file as one chunk,
// which the face keeps pinned for its life) or through a FreeType stream record whose reads go
// through the face's data reader. Faces read through the stream with a 'cmap' over 1024 bytes
// look characters up with the library's own format 4/12 reader over the same data reader.
//
// Ownership: the provider owns the FreeType library and must outlive its font files; a font
// file owns its faces; a face owns its FT_Face, its copy of the 'kern' left glyphs and its
// style name. No locks: everything is used by the engine's caller only.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cstdint>

#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlFontFace.h"
#include "src/freetype/SlSfntTables.h"
#include "src/text/SlUtf16String.h"

class SlOutlineFace;

// The line-height ratio of faces without a line gap (16.16), and the one that replaces exactly
// 0x13300.
constexpr SlFixed kSlOutlineLineHeight = 0x13340;
constexpr SlFixed kSlOutlineLineHeightReplaced = 0x13300;
// Oblique shear (16.16) and the small-capital scale.
constexpr SlFixed kSlOutlineObliqueShear = 12739;
constexpr SlFixed kSlOutlineSmallCapScale = 0xc000;
// Faces read through the stream adopt the library's cmap reader above this 'cmap' size.
constexpr uint32_t kSlOutlineStreamCmapMinimum = 1024;
// Gray pixels below this are cropped from a glyph's edges.
constexpr uint8_t kSlOutlineCropLevel = 32;

// Emboldens the slot's outline or bitmap by `strength` (16.16 of the scaled em) and grows the
// metrics; other glyph formats are left alone.
void slGlyphSlotEmbolden(FT_GlyphSlot slot, SlFixed strength);

// The weight byte of an OS/2 usWeightClass (1..).
int32_t slOutlineWeightByte(int32_t weightClass);
// The serif and script bits of the style word from the ten PANOSE bytes.
uint32_t slOutlinePanoseBits(const uint8_t* panose);
// The emboldening strength for the face's weight byte and the weight to synthesise.
SlFixed slOutlineStrength(int32_t faceWeight, int32_t wanted, bool bold);

// Binds `cmap` to the subtable of the face's current charmap (format 4 or 12) of face
// `faceIndex` of the data `reader` reads, whatever its size; *offset is the subtable's file
// offset. 3 when the face is not sfnt, has no such charmap or the subtable is not found.
SlResult slOutlineBindCmap(FT_Face face, SlDataReader* reader, int32_t faceIndex, SlSfntCmap* cmap,
                           uint32_t* offset);

class SlOutlineFontProvider : public SlFontProvider {
 public:
  static SlOutlineFontProvider* create(SlResult* error);
  ~SlOutlineFontProvider() override;
  SlFontFile* openFont(SlResult* error, SlTextEngine* engine, SlStream* stream) override;

  // The library the engine hands its other FreeType users (the stroker).
  FT_Library library() const { return library_; }

 private:
  SlOutlineFontProvider() = default;
  FT_Library library_ = nullptr;
  FT_Memory memory_ = nullptr;
};

class SlOutlineFontFile : public SlFontFile {
 public:
  SlOutlineFontFile() = default;
};

class SlOutlineFace : public SlFontFace {
 public:
  // A face of `stream` (which must outlive it) and the file's face count.
  static SlOutlineFace* open(SlResult* error, SlTextEngine* engine, SlStream* stream,
                             FT_Library library, int32_t faceIndex, int32_t* faceCount);
  ~SlOutlineFace() override;

  // Shaping goes through the binding the engine's binder made (none: the base behaviour).
  int32_t canShape() override;
  SlShaperStage* createShaperRun(SlResult* error, const SlShapingStretch& stretch,
                                 SlShapingFont* font) override;
  void destroyShaperRun(SlShaperStage* shaper) override;
  SlFaceShaping* shaping() const { return shaping_; }

  SlResult prepareInstance(SlTextEngine* engine) override;
  SlGlyphImage* renderGlyph(SlResult* error, SlTextEngine* engine, int32_t codePoint,
                            uint32_t flags) override;
  int32_t hasGlyph(int32_t codePoint) override { return glyphIndex(codePoint) != 0; }
  void purge() override;
  void releaseCaches() override;
  void mapSize(int32_t size, int32_t* emSize, int32_t* extra) override;
  int32_t glyphIndex(int32_t codePoint) override;
  const SlUtf16String* styleName() override { return &styleName_; }
  int32_t pairKerning(const void* first, const void* second) override;
  void metrics(SlFaceMetrics* out) override;
  SlResult enumerateName(SlNameVisitor* visitor, int32_t nameId, int32_t* length) override;

  // FreeType's stream callbacks: a read of `count` bytes at `offset` answers the count or 0 on
  // any error; a seek (count 0) answers 0, or non-zero beyond the end.
  static unsigned long streamRead(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                                  unsigned long count);
  static void streamClose(FT_Stream stream);

  // The emboldening strength for one character.
  SlFixed emboldenStrength(int32_t codePoint) const;

  FT_Face ftFace() const { return face_; }
  bool isSfnt() const { return sfnt_; }
  bool fromMemory() const { return pinned_ != nullptr; }
  // The library's cmap reader when it replaced FreeType's lookups.
  const SlSfntCmap* streamCmap() const { return cmap_.bound() ? &cmap_ : nullptr; }
  uint32_t cmapOffset() const { return cmapOffset_; }
  SlFixed lineHeightRatio() const { return lineHeight_; }
  SlFixed ascenderRatio() const { return ascender_; }
  SlFixed ascentRatio() const { return ascent_; }
  SlFixed descentRatio() const { return descent_; }
  int32_t renderMode() const { return renderMode_; }
  FT_Int32 loadFlags() const { return loadFlags_; }
  SlFixed strength() const { return strength_; }
  int32_t capHeight() const { return capHeight_; }
  int32_t xHeight() const { return xHeight_; }
  // Nonzero when glyph `index` is the left glyph of a 'kern' pair.
  bool kernsOnLeft(uint32_t index) const;

 private:
  SlOutlineFace(SlTextEngine* engine, SlStream* stream);
  SlResult openFace(FT_Library library, int32_t faceIndex, int32_t* faceCount);
  SlResult readMetrics();
  SlResult readStyle();
  SlResult adoptCmap(int32_t faceIndex);
  SlResult loadKernTable();
  // The rendered advance of `codePoint` in 26.6, or -1.
  int32_t loadAdvance(int32_t codePoint);
  // Bounding box of a character's outline at the current size, in 26.6 (false without one).
  bool outlineBox(int32_t codePoint, FT_BBox* box);
  // The image of the loaded glyph: `glyph` (a copy that was moved; consumed unless `path`) or,
  // when null, the slot itself.
  SlGlyphImage* makeImage(SlResult* error, FT_Glyph glyph, uint32_t index, SlFixed advance,
                          bool path);

  SlStream* stream_;
  SlFaceShaping* shaping_ = nullptr;
  SlDataReader reader_;
  SlStreamChunk* pinned_ = nullptr;
  FT_StreamRec ftStream_{};
  FT_Face face_ = nullptr;
  bool sfnt_ = false;
  SlSfntCmap cmap_;
  uint32_t cmapOffset_ = 0;
  SlFixed lineHeight_ = kSlOutlineLineHeight;
  SlFixed ascender_ = 0;
  SlFixed ascent_ = 0;
  SlFixed descent_ = 0;
  int32_t renderMode_ = 4;
  FT_Int32 loadFlags_ = FT_LOAD_NO_BITMAP;
  SlFixed strength_ = 0;
  FT_Matrix matrix_{0x10000, 0, 0, 0x10000};  // handed to FT_Glyph_Transform
  FT_Vector offset_{0, 0};
  bool transformed_ = false;
  FT_Matrix slotMatrix_{0x10000, 0, 0, 0x10000};  // handed to FT_Set_Transform
  SlUtf16String styleName_;
  uint8_t* kernLeft_ = nullptr;  // a bit per glyph, or null
  // Pairs kerned lately at the current size, direct-mapped by their glyph indexes: running text
  // kerns the same few pairs again and again. Made at the first pair, emptied with every new
  // instance (the size decides the distance); null when there was no memory for it.
  struct KernedPair {
    uint32_t glyphs;  // left << 16 | right; 0: the slot is empty
    int32_t kerning;
  };
  static constexpr uint32_t kKernedSlots = 64;
  KernedPair* kerned_ = nullptr;
  bool kernedTried_ = false;
  SlFaceMetrics faceMetrics_{0, 0, 0};
  int32_t capHeight_ = 0;
  int32_t xHeight_ = 0;
};
