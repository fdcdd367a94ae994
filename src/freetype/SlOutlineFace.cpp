// Outline faces over FreeType (see the header).
#include "src/freetype/SlOutlineFace.h"

#include FT_BITMAP_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <cstring>
#include <initializer_list>

#include "src/base/SlMemory.h"
#include "src/freetype/SlFtSystem.h"
#include "src/raster/SlBitmap.h"
#include "src/raster/SlGlyphImage.h"
#include "src/raster/SlPath.h"
#include "src/unicode/SlUnicode.h"

namespace {

// Turns scalable FreeType faces with a Unicode charmap into the library's faces. The provider
// opens each face of a stream, prepareInstance fixes size, load flags, transforms and pixel
// metrics, and renderGlyph then loads a glyph, emboldens it if needed and makes a bitmap or a path
// through makeImage. Glyph loads share the one slot of the FreeType face, so each load overwrites
// the glyph before it. Font bytes come either from one pinned chunk or through callbacks over
// reader_, and both must last until the FreeType face is closed.
constexpr uint32_t kRenderParameters = 0x8000;  // the engine asks for paths and parameters
constexpr uint32_t kEffectMask = 0x3f00;
constexpr uint32_t kEffectPath = 0x1a00;

// Halves go up, also below zero: 0x18000 (1.5) gives 2 and -0x18000 (-1.5) gives -1. The ceiling
// below takes 0x10001 to 2.
inline int32_t roundPixels(int64_t v16) { return static_cast<int32_t>((v16 + 0x8000) >> 16); }
inline int32_t ceilPixels(int64_t v16) { return static_cast<int32_t>((v16 + 0xffff) >> 16); }
// v (font units) × pixel size (16.16) / units per em, in 16.16.
inline int64_t scaleUnits(int64_t v, SlFixed size, int32_t unitsPerEm) {
  // The product is formed in 64 bits before the division: 500 units of an em of 1000 at 16 pixels
  // (0x100000) give 0x80000, which is 8 pixels.
  return unitsPerEm > 0 ? v * size / unitsPerEm : 0;
}

bool familyIs(const SlUtf16String& family, const char* name) {
  return family.view().compareUtf8(name, false) == 0;
}

// FreeType's family and style names are Latin-1 (ASCII for sfnt faces).
SlResult assignLatin1(SlUtf16String* out, const char* text) {
  // Longer names are cut at 256 units. The cast through uint8_t below keeps bytes from 0x80 up as
  // U+0080 to U+00FF, where a signed char would be sign-extended.
  uint16_t units[256];
  int32_t n = 0;
  while (text[n] != 0 && n < 256) {
    units[n] = static_cast<uint8_t>(text[n]);
    ++n;
  }
  return out->assign(units, n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Provider and font file.

SlOutlineFontProvider* SlOutlineFontProvider::create(SlResult* error) {
  auto* provider = new SlOutlineFontProvider();
  if (provider == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = slCreateFreeTypeLibrary(&provider->library_, &provider->memory_);
  if (*error != kSlOk) {
    // The destructor copes with a provider that has no library, since slDestroyFreeTypeLibrary
    // does nothing for a null one.
    delete provider;
    return nullptr;
  }
  return provider;
}

// Faces opened over library_ must be destroyed first: FT_Done_Library closes the faces still open,
// and their destructors would then hand freed records to FT_Done_Face.
SlOutlineFontProvider::~SlOutlineFontProvider() { slDestroyFreeTypeLibrary(library_, memory_); }

SlFontFile* SlOutlineFontProvider::openFont(SlResult* error, SlTextEngine* engine,
                                            SlStream* stream) {
  auto* file = new SlOutlineFontFile();
  if (file == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // The number of faces is known only once face 0 is open, so the loop starts with a bound of 1
  // and raises it for a collection. Any face that fails makes the whole file fail.
  int32_t count = 1;
  *error = kSlOk;
  for (int32_t i = 0; i < count; ++i) {
    int32_t faces = 0;
    SlOutlineFace* face = SlOutlineFace::open(error, engine, stream, library_, i, &faces);
    if (face == nullptr) break;
    if (i == 0) count = faces;
    *error = file->addFace(face);
    // A face that addFace refused is still owned here.
    if (*error != kSlOk) {
      delete face;
      break;
    }
  }
  if (*error == kSlOk && file->faceCount() == 0) *error = kSlErrFontOpen;
  if (*error != kSlOk) {
    delete file;
    return nullptr;
  }
  return file;
}

// ---------------------------------------------------------------------------------------------
// Opening a face.

SlOutlineFace::SlOutlineFace(SlTextEngine* engine, SlStream* stream)
    : SlFontFace(engine), stream_(stream), reader_(stream) {}

// The order matters. The shaping object was bound to face_ and goes first; FreeType may read the
// pinned chunk for as long as the face is open, so the chunk is released only after FT_Done_Face.
SlOutlineFace::~SlOutlineFace() {
  delete shaping_;
  if (face_ != nullptr) FT_Done_Face(face_);
  if (pinned_ != nullptr) stream_->releaseChunk(pinned_);
  slFree(kernLeft_);
  slFree(kerned_);
}

SlOutlineFace* SlOutlineFace::open(SlResult* error, SlTextEngine* engine, SlStream* stream,
                                   FT_Library library, int32_t faceIndex, int32_t* faceCount) {
  auto* face = new SlOutlineFace(engine, stream);
  if (face == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = face->openFace(library, faceIndex, faceCount);
  // Shaping is bound last, when the FreeType face and the metrics are ready for the binder.
  // Without an engine or a binder the face still opens and canShape answers 0; an error from the
  // binder fails the open.
  if (*error == kSlOk && engine != nullptr && engine->shapingBinder != nullptr)
    face->shaping_ = engine->shapingBinder(error, face, face->face_);
  if (*error != kSlOk) {
    delete face;
    return nullptr;
  }
  return face;
}

int32_t SlOutlineFace::canShape() { return shaping_ != nullptr ? shaping_->canShape() : 0; }

SlShaperStage* SlOutlineFace::createShaperRun(SlResult* error, const SlShapingStretch& stretch,
                                              SlShapingFont* font) {
  if (shaping_ == nullptr) return SlFontFace::createShaperRun(error, stretch, font);
  return shaping_->createShaperRun(error, stretch, font);
}

void SlOutlineFace::destroyShaperRun(SlShaperStage* shaper) {
  if (shaping_ != nullptr) shaping_->destroyShaperRun(shaper);
}

SlResult SlOutlineFace::openFace(FT_Library library, int32_t faceIndex, int32_t* faceCount) {
  const int32_t size = stream_->size();
  FT_Open_Args args{};
  // Direct memory access needs one chunk that starts at 0 and covers the whole font. A file
  // stream's 4096-byte page does so only for a font that fits in it; longer ones go through the
  // callbacks. A failed getChunk is not an error here, it also leads to the callbacks.
  if (stream_->noSingleBuffer() == 0 && size > 0) {
    SlResult e;
    SlStreamChunk* chunk = stream_->getChunk(&e, 0);
    if (chunk != nullptr) {
      if (chunk->start == 0 && chunk->length >= size)
        pinned_ = chunk;  // pinned for the face's life: FreeType reads it directly
      else
        stream_->releaseChunk(chunk);
    }
  }
  if (pinned_ != nullptr) {
    args.flags = FT_OPEN_MEMORY;
    args.memory_base = pinned_->data;
    args.memory_size = size;
  } else {
    // FreeType keeps the pointer to this record while the face is open, so the record is a member
    // and not a local. A null base tells FreeType to fetch bytes through read.
    ftStream_.base = nullptr;
    ftStream_.size = static_cast<unsigned long>(size);
    ftStream_.pos = 0;
    ftStream_.descriptor.pointer = this;
    ftStream_.read = &SlOutlineFace::streamRead;
    ftStream_.close = &SlOutlineFace::streamClose;
    args.flags = FT_OPEN_STREAM;
    args.stream = &ftStream_;
  }
  SlResult e = slFtResult(slFtOpenFace(library, &args, faceIndex, &face_));
  if (e != kSlOk) {
    // Keeps the destructor from closing a face that never opened. After the later failures face_
    // stays set and the destructor closes it.
    face_ = nullptr;
    return e;
  }
  *faceCount = static_cast<int32_t>(face_->num_faces);
  // Bitmap-only faces (colour emoji strikes and the like) are not this provider's.
  if (!FT_IS_SCALABLE(face_)) return kSlErrNotThisFormat;
  // A face without a family name is reported as the family copy failing would be.
  if (face_->family_name == nullptr || face_->family_name[0] == 0) return kSlErrNoMemory;
  // FreeType prefers a full 32-bit Unicode map here when the font has one, so characters above
  // U+FFFF stay reachable.
  if (FT_Select_Charmap(face_, FT_ENCODING_UNICODE) != 0) return kSlErrNoUnicodeMap;
  flags_ |= kSlFaceScalable;
  sfnt_ = FT_IS_SFNT(face_);
  // Only a streamed sfnt face gets its own cmap reader; a pinned one keeps FreeType's lookup,
  // which reads straight from memory.
  if (sfnt_ && pinned_ == nullptr) {
    e = adoptCmap(faceIndex);
    if (e != kSlOk) return e;
  }
  e = readMetrics();
  if (e == kSlOk) e = readStyle();
  return e;
}

unsigned long SlOutlineFace::streamRead(FT_Stream stream, unsigned long offset,
                                        unsigned char* buffer, unsigned long count) {
  auto* face = static_cast<SlOutlineFace*>(stream->descriptor.pointer);
  const unsigned long size = static_cast<unsigned long>(face->reader_.size());
  // FreeType uses this callback in two ways. With a count of 0 it is a seek and 0 means success;
  // otherwise the answer is the number of bytes read and 0 means failure.
  if (count == 0) return offset <= size ? 0 : 1;
  // Comparing count with size - offset avoids the overflow that offset + count could have. There
  // are no partial reads: 20 bytes at offset 990 of 1000 give 0.
  if (offset > size || count > size - offset) return 0;
  // reader_ also serves the cmap lookups, so its position is set anew for each read.
  if (face->reader_.seek(static_cast<int32_t>(offset)) != kSlOk ||
      face->reader_.read(static_cast<int32_t>(count), buffer) != kSlOk)
    return 0;
  return count;
}

// FreeType calls this when it closes the face; the stream under it is not the face's to close, so
// nothing is done.
void SlOutlineFace::streamClose(FT_Stream) {}

// Binds cmap to the very subtable that FreeType selected, so both map characters alike. Answers
// kSlErrNotFound for a face that is not sfnt, has no charmap selected, or whose map has a format
// other than 4 or 12. The offset is stored only on success.
SlResult slOutlineBindCmap(FT_Face face, SlDataReader* reader, int32_t faceIndex, SlSfntCmap* cmap,
                           uint32_t* offset) {
  FT_CharMap map = face->charmap;
  if (map == nullptr || !FT_IS_SFNT(face)) return kSlErrNotFound;
  const FT_Long format = FT_Get_CMap_Format(map);
  if (format != 4 && format != 12) return kSlErrNotFound;
  uint32_t tableOffset, tableLength;
  SlResult e = slSfntFindTable(reader, faceIndex, TTAG_cmap, &tableOffset, &tableLength);
  if (e != kSlOk) return e;
  // The charmap is the n-th of the face's maps with its platform, encoding and format; FreeType
  // keeps the subtables in the order of the table's records.
  int32_t nth = 0;
  // The count starts at 0: if two maps share platform, encoding and format and the selected one is
  // the second, nth ends as 1.
  for (FT_Int i = 0; i < face->num_charmaps && face->charmaps[i] != map; ++i) {
    FT_CharMap other = face->charmaps[i];
    if (other->platform_id == map->platform_id && other->encoding_id == map->encoding_id &&
        FT_Get_CMap_Format(other) == format)
      ++nth;
  }
  uint32_t subtable;
  e = slSfntFindCmapSubtable(reader, tableOffset, tableLength, map->platform_id, map->encoding_id,
                             static_cast<int32_t>(format), nth, &subtable);
  if (e != kSlOk) return e;
  e = cmap->bind(reader, subtable, tableOffset + tableLength,
                 static_cast<uint32_t>(face->num_glyphs));
  if (e == kSlOk) *offset = subtable;
  return e;
}

SlResult SlOutlineFace::adoptCmap(int32_t faceIndex) {
  FT_ULong length = 0;
  // A null buffer with length 0 asks FreeType for the table's length alone. A missing or short
  // table keeps FreeType's lookup, and no outcome of this method stops the face from opening.
  if (FT_Load_Sfnt_Table(face_, TTAG_cmap, 0, nullptr, &length) != 0 ||
      length <= kSlOutlineStreamCmapMinimum)
    return kSlOk;
  // Without a usable subtable FreeType's own lookups stay.
  slOutlineBindCmap(face_, &reader_, faceIndex, &cmap_, &cmapOffset_);
  return kSlOk;
}

// Stores heights as 16.16 fractions of the em, which prepareInstance multiplies by the pixel size:
// a usWinAscent of 1854 in an em of 2048 becomes 59328, about 0.905. OS/2 is preferred; FreeType
// marks an absent table with version 0xffff.
SlResult SlOutlineFace::readMetrics() {
  const int32_t em = face_->units_per_EM;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
  if (em <= 0) return kSlErrFontSection;
  if (os2 != nullptr && os2->version != 0xffff) {
    if (os2->sTypoLineGap > 0) {
      // The gap is added to one em, not to ascender plus descender: a gap of 200 in an em of 1000
      // gives 78643, or 1.2. One particular ratio is swapped for a fixed line height, and a gap of
      // 0 or less leaves lineHeight_ as it was.
      const SlFixed ratio =
          static_cast<SlFixed>((int64_t{os2->sTypoLineGap} + em) * kSlFixedOne / em);
      lineHeight_ = ratio == kSlOutlineLineHeightReplaced ? kSlOutlineLineHeight : ratio;
    }
    ascender_ = static_cast<SlFixed>(int64_t{os2->sTypoAscender} * kSlFixedOne / em);
    ascent_ = static_cast<SlFixed>(int64_t{os2->usWinAscent} * kSlFixedOne / em);
    descent_ = static_cast<SlFixed>(int64_t{os2->usWinDescent} * kSlFixedOne / em);
    return kSlOk;
  }
  if (FT_Set_Pixel_Sizes(face_, 0, 16) == 0) {
    FT_Pos top = 0;
    // Without OS/2 the ascender is the top of the taller of H and h. FT_LOAD_NO_SCALE gives it in
    // font units, so the size set above does not affect the ratio.
    for (FT_ULong c : {FT_ULong{'H'}, FT_ULong{'h'}}) {
      const FT_UInt index = FT_Get_Char_Index(face_, c);
      if (index != 0 && FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) == 0 &&
          face_->glyph->metrics.horiBearingY > top)
        top = face_->glyph->metrics.horiBearingY;
    }
    if (top > 0) ascender_ = static_cast<SlFixed>(int64_t{top} * kSlFixedOne / em);
  }
  ascent_ = static_cast<SlFixed>(int64_t{face_->ascender} * kSlFixedOne / em);
  // FreeType's descender is negative below the baseline; the sign is turned so that descent_ is
  // positive, as usWinDescent is.
  descent_ = static_cast<SlFixed>(-int64_t{face_->descender} * kSlFixedOne / em);
  return kSlOk;
}

// Maps a weight class to a byte by straight segments through 300 to 32, 400 to 64, 700 to 128, 800
// to 192 and 900 to 254, where it stays. 550 gives 64 + 150 * 64 / 300 = 96. From 700 upwards bit
// 0x80 is set, which prepareInstance reads as bold.
int32_t slOutlineWeightByte(int32_t w) {
  if (w <= 300) return w * 32 / 300;
  if (w <= 400) return 32 + (w - 300) * 32 / 100;
  if (w <= 700) return 64 + (w - 400) * 64 / 300;
  if (w <= 800) return 128 + (w - 700) * 64 / 100;
  return 192 + ((w < 900 ? w : 900) - 800) * 62 / 100;
}

uint32_t slOutlinePanoseBits(const uint8_t* panose) {
  // The test for 14 has to come before the one for 11 and above. A first byte of 2 with a second
  // byte of 11 gives 0x8000; a first byte of 4 with a sixth byte of 3 gives 0x58000.
  auto serif = [](uint32_t kind) -> uint32_t {
    if (kind >= 2 && kind <= 10) return 0x18000;
    if (kind == 14) return 0x10000;
    if (kind >= 11) return 0x8000;
    return 0;
  };
  switch (panose[0]) {
    case 2:
      return serif(panose[1]);
    case 3:
      return 0x20000;
    case 4:
      return 0x40000 | serif(panose[5]);
    default:
      return 0;
  }
}

// Answers the emboldening as a 16.16 fraction of the em, 0 when the face is already heavy enough.
// A face weight of 0 counts as 64. Each step adds 13, and the 64th step jumps to 0x666: from 64 to
// 127 gives 819, to 128 gives 1638 and to 192 gives 1638 + 832 = 2470. A bold face stops at 0x800.
SlFixed slOutlineStrength(int32_t faceWeight, int32_t wanted, bool bold) {
  const int32_t wf = faceWeight == 0 ? 64 : faceWeight;
  if (wanted <= wf) return 0;
  int32_t d = wanted - wf;
  SlFixed s = 0;
  if (d > 63) {
    s = 0x666;
    d -= 64;
  }
  s += 13 * d;
  if (bold && s > 0x800) s = 0x800;
  return s;
}

SlResult SlOutlineFace::readStyle() {
  SlResult e = assignLatin1(&description_.family, face_->family_name);
  if (e == kSlOk && face_->style_name != nullptr) e = assignLatin1(&styleName_, face_->style_name);
  if (e != kSlOk) return e;
  uint32_t style = 0;
  if (face_->style_flags & FT_STYLE_FLAG_ITALIC) style |= kSlStyleItalic;
  if (face_->style_flags & FT_STYLE_FLAG_BOLD) style |= 128;
  if (FT_IS_FIXED_WIDTH(face_)) style |= kSlStyleFixedPitch;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version != 0xffff) {
    // A non-zero weight class is finer than FreeType's bold flag, so its byte replaces the weight
    // bits. A class of 0 leaves what the flag gave.
    if (os2->usWeightClass >= 1) {
      style &= ~kSlStyleWeight;
      style |= static_cast<uint32_t>(slOutlineWeightByte(os2->usWeightClass));
    }
    style |= slOutlinePanoseBits(os2->panose);
  }
  description_.style = style;
  if (sfnt_) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face_, TTAG_kern, 0, nullptr, &length) == 0) {
      flags_ |= kSlFaceExtraData;
      e = loadKernTable();
    }
  }
  return e;
}

SlResult SlOutlineFace::loadKernTable() {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face_, TTAG_kern, 0, nullptr, &length) != 0 || length == 0) return kSlOk;
  const uint32_t glyphs = static_cast<uint32_t>(face_->num_glyphs);
  auto* table = static_cast<uint8_t*>(slMalloc(length));
  // One bit for each glyph, so 10 glyphs take 3 bytes. The extra byte keeps the size above zero
  // for a face without glyphs. On a failure below, kernLeft_ is left for the destructor to free.
  kernLeft_ = static_cast<uint8_t*>(slMalloc((glyphs + 7) / 8 + 1));
  if (table == nullptr || kernLeft_ == nullptr) {
    slFree(table);
    return kSlErrNoMemory;
  }
  std::memset(kernLeft_, 0, (glyphs + 7) / 8 + 1);
  // If the table cannot be read the bits stay zero, so no glyph is marked as kerning and the face
  // still opens.
  if (FT_Load_Sfnt_Table(face_, TTAG_kern, 0, table, &length) == 0)
    slSfntKernLeftGlyphs(table, static_cast<uint32_t>(length), kernLeft_, glyphs);
  slFree(table);
  return kSlOk;
}

// Bits count from the top of each byte: glyph 10 is mask 0x20 in byte 1. The range test comes
// before the array is touched.
bool SlOutlineFace::kernsOnLeft(uint32_t index) const {
  return kernLeft_ != nullptr && index < static_cast<uint32_t>(face_->num_glyphs) &&
         (kernLeft_[index >> 3] & (0x80u >> (index & 7))) != 0;
}

// ---------------------------------------------------------------------------------------------
// Instances.

int32_t SlOutlineFace::loadAdvance(int32_t codePoint) {
  const uint32_t index = static_cast<uint32_t>(glyphIndex(codePoint));
  // The answer -1 means no glyph could be loaded, which differs from a real advance of 0;
  // prepareInstance then makes up a width for the space.
  if (index == 0 || FT_Load_Glyph(face_, index, loadFlags_) != 0) return -1;
  const SlFixed s = emboldenStrength(codePoint);
  if (s != 0) slGlyphSlotEmbolden(face_->glyph, s);
  // Rounds 26.6 to whole pixels as renderGlyph does: 490 (7.66 pixels) becomes 512 (8 pixels).
  return static_cast<int32_t>((face_->glyph->advance.x + 32) & ~63);
}

bool SlOutlineFace::outlineBox(int32_t codePoint, FT_BBox* box) {
  // The box is in 26.6 with y up, and includes hinting and the oblique shear but not emboldening.
  // On false the box is left unset, so callers must test the answer first.
  const uint32_t index = static_cast<uint32_t>(glyphIndex(codePoint));
  if (index == 0 || FT_Load_Glyph(face_, index, loadFlags_) != 0 ||
      face_->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
    return false;
  FT_Outline_Get_CBox(&face_->glyph->outline, box);
  return true;
}

// Must succeed before glyphs are measured or rendered, because those loads use the flags,
// strength, size and transform set here. The same holds inside: the loads of j, space, X and x
// further down come after FT_Request_Size and FT_Set_Transform.
SlResult SlOutlineFace::prepareInstance(SlTextEngine*) {
  // A new size: the pairs kerned at the old one no longer hold.
  if (kerned_ != nullptr) std::memset(kerned_, 0, sizeof(KernedPair) * kKernedSlots);
  SlFontInstancePart& instance = description_.instance;
  const int32_t em = face_->units_per_EM;
  const SlFixed size = pixelSizeX();

  // Render mode and the parameter mode's effects.
  int32_t mode = instance.renderMode;
  // The mode decides the bitmap in makeImage: 4 gives 4-bit masks, 2 gives 8-bit masks and 1 gives
  // one bit for each pixel.
  if (mode == 0 || mode == 3) mode = 4;
  if (instance.renderFlags & kRenderParameters) {
    if (mode != 1) mode = 2;
    const uint32_t effect = instance.renderFlags & kEffectMask;
    // With parameters on, only effects 0x1b00 and 0x1c00 survive. The flag set next marks the face
    // as depending on the engine's parameters.
    if (effect != 0x1b00 && effect != 0x1c00) instance.renderFlags &= ~kEffectMask;
    flags_ |= kSlFaceParameterDependent;
  } else {
    flags_ &= ~kSlFaceParameterDependent;
  }
  renderMode_ = mode;

  // Load flags from the hinting word.
  const uint32_t h = hintingWord();
  // Mono modes read the second byte of the hinting word and gray modes the lowest, so the two can
  // differ: 0x0201 forces the autohinter in mono and turns hinting off in gray.
  if (mode == 1) {
    switch ((h >> 8) & 0xff) {
      case 1:
        loadFlags_ = FT_LOAD_TARGET_MONO | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
        break;
      case 2:
      case 3:
        loadFlags_ = FT_LOAD_TARGET_MONO | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_NO_BITMAP;
        break;
      default:
        loadFlags_ = FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP;
    }
  } else {
    switch (h & 0xff) {
      case 1:
        loadFlags_ = FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING;
        break;
      case 2:
        loadFlags_ = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;
        break;
      case 3:
        loadFlags_ = FT_LOAD_FORCE_AUTOHINT | FT_LOAD_NO_BITMAP;
        break;
      default:
        loadFlags_ = FT_LOAD_NO_BITMAP;
    }
  }

  strength_ = slOutlineStrength(static_cast<int32_t>(description_.style & kSlStyleWeight),
                                static_cast<int32_t>(instance.renderFlags & kSlRenderWeight),
                                (description_.style & 0x80) != 0);

  // Size and transforms.
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
  // Turns 16.16 into FreeType's 26.6: 12.5 pixels, 0xc8000, becomes 800. The floor of 1 below
  // matters because FreeType takes a zero side to mean the same as the other side.
  request.width = pixelSizeX() >> 10;
  request.height = pixelSizeY() >> 10;
  if (request.width <= 0) request.width = 1;
  if (request.height <= 0) request.height = 1;
  SlResult e = slFtResult(FT_Request_Size(face_, &request));
  if (e != kSlOk) return e;
  // FreeType applies this matrix inside every FT_Load_Glyph. The rotation is kept apart in matrix_
  // for renderGlyph, so the metrics measured below are those of unrotated text.
  slotMatrix_ = FT_Matrix{0x10000, instance.oblique ? kSlOutlineObliqueShear : 0, 0, 0x10000};
  FT_Set_Transform(face_, &slotMatrix_, nullptr);
  // FreeType's y axis points up, the library's down.
  const SlMatrix& r = rotation();
  // Turning the y axis over before and after a matrix changes the sign of its two cross terms
  // only. The offset goes from 16.16 to 26.6, so 2 pixels become 128.
  matrix_ = FT_Matrix{r.xx, -r.xy, -r.yx, r.yy};
  offset_ = FT_Vector{r.tx >> 10, -(r.ty >> 10)};
  // False for the identity without an offset, which lets renderGlyph skip copying the glyph out of
  // the slot.
  transformed_ = !(r.xx == kSlFixedOne && r.yy == kSlFixedOne && r.xy == 0 && r.yx == 0 &&
                   offset_.x == 0 && offset_.y == 0);

  // Metrics in pixels.
  const FT_Size_Metrics& sm = face_->size->metrics;
  int32_t* m = metrics_;
  m[kSlMetricPixelSize] = roundPixels(size);
  // Rounded up so that a partly used row counts: 12 pixels times 59328 is 10.86 pixels and gives
  // 11.
  int32_t ascent = ceilPixels(int64_t{size} * ascent_ >> 16);
  int32_t descent = ceilPixels(int64_t{size} * descent_ >> 16);
  int32_t maxAscent = roundPixels(scaleUnits(face_->ascender, size, em));
  // The maxima take the largest of the face's own extents, FreeType's metrics for this size and
  // the plain ascent or descent.
  if (sm.ascender / 64 > maxAscent) maxAscent = static_cast<int32_t>(sm.ascender / 64);
  if (ascent > maxAscent) maxAscent = ascent;
  int32_t maxDescent = roundPixels(scaleUnits(-face_->descender, size, em));
  if (-sm.descender / 64 > maxDescent) maxDescent = static_cast<int32_t>(-sm.descender / 64);
  if (descent > maxDescent) maxDescent = descent;
  const int64_t thickness = face_->underline_thickness;
  // FreeType gives the centre of the bar, negative below the baseline; this wants its upper edge,
  // counted downwards. Position -100 and thickness 50 in an em of 1000 at 20 pixels give (100 -
  // 25) * 20 / 1000 = 1.5, rounded to 2.
  int32_t underline =
      roundPixels(scaleUnits(-int64_t{face_->underline_position} - thickness / 2, size, em));
  if (underline < 1) underline = 1;
  int32_t underlineThickness = ceilPixels(scaleUnits(thickness, size, em));
  if (underlineThickness < 1) underlineThickness = 1;
  // The line height beyond the pixel size: 20 pixels at a ratio of 1.2 give 24 - 20 = 4.
  const int32_t leading = roundPixels(int64_t{size} * lineHeight_ >> 16) - m[kSlMetricPixelSize];
  if (leading > 0) {
    FT_BBox box;
    // When j reaches below the descent, one row moves from ascent to descent and their sum stays
    // the same. The division rounds the depth up: a yMin of -130 gives 193 / 64 = 3 rows.
    if (outlineBox('j', &box) && -((box.yMin - 63) / 64) > descent && ascent > 0) {
      --ascent;
      ++descent;
    }
  }
  m[kSlMetricAscent] = ascent;
  m[kSlMetricMaxAscent] = maxAscent;
  m[kSlMetricDescent] = descent;
  m[kSlMetricMaxDescent] = maxDescent;
  m[kSlMetricUnderlinePosition] = underline;
  m[kSlMetricUnderlineThickness] = underlineThickness;
  setLeading(leading, 0, true);

  int32_t space = loadAdvance(' ');
  SlFixed spaceAdvance;
  if (space >= 0) {
    // From 26.6 to 16.16: 320 (5 pixels) becomes 0x50000.
    spaceAdvance = static_cast<SlFixed>(int64_t{space} * 1024);
  } else {
    // Half the em, snapped to the advance unit.
    const SlFixed unit = advanceUnit() > 0 ? advanceUnit() : kSlFixedOne;
    // At 15 pixels with a unit of one pixel, half is 7.5 and snaps to 8.
    const int64_t half = size / 2;
    spaceAdvance = static_cast<SlFixed>((half + unit / 2) / unit * unit);
  }
  if (instance.renderFlags & kSlRenderFixedPitch) {
    // Fixed pitch makes the space a fifth wider, so 10 pixels become 12. The rounded value is the
    // cell that renderGlyph later fits every glyph into.
    spaceAdvance = static_cast<SlFixed>(int64_t{spaceAdvance} * 12 / 10);
    m[kSlMetricSpaceAdvance] = roundPixels(spaceAdvance);
    m[kSlMetricMaxAdvance] = m[kSlMetricSpaceAdvance];
  } else {
    m[kSlMetricSpaceAdvance] = roundPixels(spaceAdvance);
    m[kSlMetricMaxAdvance] = static_cast<int32_t>((sm.max_advance + 63) / 64);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
    if (os2 != nullptr && os2->version != 0xffff && os2->xAvgCharWidth > 0)
      m[kSlMetricAverageAdvance] = ceilPixels(scaleUnits(os2->xAvgCharWidth, size, em));
  }
  faceMetrics_.pixelSize = m[kSlMetricPixelSize];
  faceMetrics_.emHeight = pixelSizeY();
  faceMetrics_.spaceAdvance = spaceAdvance;
  FT_BBox box;
  // Both heights come from hinted outlines at this size, rounded to the nearest pixel: a yMax of
  // 730 gives 11. They are 0 when the glyph is missing or is not an outline.
  capHeight_ = outlineBox('X', &box) ? static_cast<int32_t>((box.yMax + 32) >> 6) : 0;
  xHeight_ = outlineBox('x', &box) ? static_cast<int32_t>((box.yMax + 32) >> 6) : 0;
  return kSlOk;
}

void SlOutlineFace::metrics(SlFaceMetrics* out) { *out = faceMetrics_; }

// The argument must be the code whose glyph was loaded, after any small-cap mapping, since the
// exceptions go by code and family. Code tests come first, so the family name is compared only for
// the few characters concerned.
SlFixed SlOutlineFace::emboldenStrength(int32_t c) const {
  if ((c == 0xf3fe || c == 0xf402) && (familyIs(description_.family, "Tolvar Sans") ||
                                       familyIs(description_.family, "Tolvar Sans Condensed")))
    return 0;
  if (c > 0x2e7f && slCharScript(c) == 30 && familyIs(description_.family, "Tolvar Gothic"))
    return strength_ / 2;
  return strength_;
}

void SlOutlineFace::mapSize(int32_t size, int32_t* emSize, int32_t* extra) {
  // Finds the em size whose line height is nearest to size. With a ratio of 1.2 (78643), 24 gives
  // an em of 20, whose line rounds to 24, so the extra is 4.
  const int32_t em =
      static_cast<int32_t>((int64_t{size} * kSlFixedOne + lineHeight_ / 2) / lineHeight_);
  *emSize = em;
  *extra = roundPixels(int64_t{em} * lineHeight_) - em;
}

int32_t SlOutlineFace::glyphIndex(int32_t c) {
  // A negative code is a glyph index in disguise: the low 16 bits hold the index and bits 16 to 30
  // the low bits of the face id. 0x8003002a is glyph 42 of face 3; any other face answers 0, the
  // missing glyph.
  if (c < 0) {
    const uint32_t faceId = (static_cast<uint32_t>(c) >> 16) & 0x7fff;
    return faceId == (id() & 0x7fff) ? (c & 0xffff) : 0;
  }
  if (cmap_.bound()) return static_cast<int32_t>(cmap_.lookup(static_cast<uint32_t>(c)));
  return static_cast<int32_t>(FT_Get_Char_Index(face_, static_cast<FT_ULong>(c)));
}

// ---------------------------------------------------------------------------------------------
// Glyphs.

namespace {

// The outline as a path (26.6, y down).
SlPointPath* toPath(SlResult* error, const FT_Outline& outline) {
  auto* path = new SlPointPath();
  if (path == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  *error = kSlOk;
  int32_t first = 0;
  for (int32_t c = 0; c < outline.n_contours && *error == kSlOk; ++c) {
    // FreeType stores the index of each contour's last point, so a contour begins one past the end
    // of the contour before it.
    const int32_t last = outline.contours[c];
    for (int32_t i = first; i <= last && *error == kSlOk; ++i) {
      const char tag = FT_CURVE_TAG(outline.tags[i]);
      const int32_t t = tag == FT_CURVE_TAG_ON      ? kSlTagOn
                        : tag == FT_CURVE_TAG_CONIC ? kSlTagConic
                                                    : kSlTagCubic;
      const int32_t x = static_cast<int32_t>(outline.points[i].x);
      const int32_t y = static_cast<int32_t>(-outline.points[i].y);
      *error = i == first ? path->startContour(x, y, t) : path->appendRawPoint(x, y, t);
    }
    first = last + 1;
  }
  if (*error != kSlOk) {
    delete path;
    return nullptr;
  }
  return path;
}

// The gray bitmap's box of pixels at or above the crop level; false when there is none.
bool cropBox(const FT_Bitmap& b, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) {
  const int32_t w = static_cast<int32_t>(b.width), h = static_cast<int32_t>(b.rows);
  *x0 = w;
  *y0 = h;
  *x1 = -1;
  *y1 = -1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
    int32_t left = 0;
    while (left < w && row[left] < kSlOutlineCropLevel) ++left;
    // Skipping rows without a pixel at the crop level guarantees that the scan from the right
    // below meets one, which is why that loop has no bound of its own.
    if (left == w) continue;
    int32_t right = w - 1;
    while (row[right] < kSlOutlineCropLevel) --right;
    if (left < *x0) *x0 = left;
    if (right > *x1) *x1 = right;
    if (y < *y0) *y0 = y;
    *y1 = y;
  }
  return *x1 >= 0;
}

}  // namespace

// A null glyph means that the face's slot holds the outline and is rendered in place. Ownership
// depends on the route: the bitmap route frees the glyph itself on success and failure, while the
// path route leaves it to the caller, so renderGlyph frees it only for paths.
SlGlyphImage* SlOutlineFace::makeImage(SlResult* error, FT_Glyph glyph, uint32_t index,
                                       SlFixed advance, bool path) {
  SlGlyphImage* image = nullptr;
  SlGlyphMetrics gm{0, 0, advance, 0, 0};
  const uint32_t style = description_.style;
  if (path) {
    if (glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
      *error = kSlErrNotFound;
      return nullptr;
    }
    const FT_Outline& outline = reinterpret_cast<FT_OutlineGlyph>(glyph)->outline;
    FT_BBox box;
    FT_Outline_Get_CBox(&outline, &box);
    SlPointPath* points = toPath(error, outline);
    if (points == nullptr) return nullptr;
    // Glyph images are placed y down: top is the offset from the pen to the first row, so a
    // glyph above the baseline has a negative top (FreeType counts it upwards).
    gm.left = static_cast<int32_t>(box.xMin >> 6);
    // The box is rounded outwards to whole pixels: an xMin of 70 and an xMax of 130 give left 1,
    // right 3 and width 2.
    const int32_t above = static_cast<int32_t>((box.yMax + 63) >> 6);
    gm.top = -above;
    gm.width = static_cast<int32_t>(((box.xMax + 63) >> 6) - gm.left);
    gm.height = static_cast<int32_t>(above - (box.yMin >> 6));
    image = new SlOutlineGlyph(error, this, gm, nullptr, style, points);
    if (image == nullptr) {
      // The image never came to hold the points, so they are freed here.
      delete points;
      *error = kSlErrNoMemory;
      return nullptr;
    }
  } else {
    const FT_Render_Mode mode =
        renderMode_ == 2 || renderMode_ == 4 ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
    const FT_Bitmap* rendered;
    if (glyph == nullptr) {
      // Nothing moves the outline: the slot renders it in place.
      *error = slFtResult(FT_Render_Glyph(face_->glyph, mode));
      if (*error != kSlOk) return nullptr;
      rendered = &face_->glyph->bitmap;
      gm.left = face_->glyph->bitmap_left;
      gm.top = face_->glyph->bitmap_top;
    } else {
      *error = slFtResult(FT_Glyph_To_Bitmap(&glyph, mode, nullptr, 1));
      // A successful conversion replaces the outline glyph with a bitmap glyph and frees the old
      // one; after a failure the old one is still held and must be freed.
      if (*error != kSlOk) {
        FT_Done_Glyph(glyph);
        return nullptr;
      }
      const FT_BitmapGlyph bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
      rendered = &bg->bitmap;
      gm.left = bg->left;
      gm.top = bg->top;
    }
    const FT_Bitmap& b = *rendered;
    SlBitmap* bitmap = nullptr;
    if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
      int32_t x0, y0, x1, y1;
      if (cropBox(b, &x0, &y0, &x1, &y1)) {
        gm.left += x0;
        // The top still counts upwards here, so cutting rows off the bitmap lowers it: 10 with 2
        // rows cut becomes 8, and -8 after the flip at the end.
        gm.top -= y0;
        gm.width = x1 - x0 + 1;
        gm.height = y1 - y0 + 1;
        const bool packed = renderMode_ == 4;
        bitmap = slCreateBitmap(error, packed ? kSlFormatMask4 : kSlFormatMask8, gm.width,
                                gm.height, 0, nullptr);
        if (bitmap == nullptr) {
          if (glyph != nullptr) FT_Done_Glyph(glyph);
          return nullptr;
        }
        // Locals, so that the stores through `out` do not make the compiler reload them.
        const int32_t width = gm.width, pairs = width / 2;
        const ptrdiff_t stride = bitmap->stride;
        uint8_t* out = bitmap->pixels;
        const uint8_t* in = b.buffer + static_cast<ptrdiff_t>(y0) * b.pitch + x0;
        for (int32_t y = 0; y < gm.height; ++y, in += b.pitch, out += stride) {
          if (packed) {
            // Two gray pixels share a byte, the left one in the high half, and each keeps its
            // upper four bits: 0xa7 and 0x3c become 0xa3. An odd last pixel gets a byte with an
            // empty low half.
            for (int32_t x = 0; x < pairs; ++x)
              out[x] = static_cast<uint8_t>((in[2 * x] & 0xf0) | (in[2 * x + 1] >> 4));
            if (width & 1) out[pairs] = static_cast<uint8_t>(in[width - 1] & 0xf0);
          } else {
            std::memcpy(out, in, static_cast<size_t>(width));
          }
        }
      } else {
        // Nothing reached the crop level, as with a space. The image has no bitmap and no size but
        // keeps its advance.
        gm.left = 0;
        gm.top = 0;
      }
    } else if (b.rows > 0 && b.width > 0) {
      gm.width = static_cast<int32_t>(b.width);
      gm.height = static_cast<int32_t>(b.rows);
      // The new bitmap takes the row length without its sign as its stride, and the copy below
      // steps through the source with the signed pitch.
      const int32_t pitch = b.pitch < 0 ? -b.pitch : b.pitch;
      bitmap = slCreateBitmap(error, kSlFormatMask1, gm.width, gm.height, pitch, nullptr);
      if (bitmap == nullptr) {
        if (glyph != nullptr) FT_Done_Glyph(glyph);
        return nullptr;
      }
      for (int32_t y = 0; y < gm.height; ++y)
        std::memcpy(bitmap->pixels + static_cast<ptrdiff_t>(y) * pitch,
                    b.buffer + static_cast<ptrdiff_t>(y) * b.pitch, static_cast<size_t>(pitch));
    }
    if (glyph != nullptr) FT_Done_Glyph(glyph);
    gm.top = -gm.top;  // FreeType's upward bitmap top, as the y-down offset of the first row
    image = new SlBitmapGlyph(error, this, gm, nullptr, style, bitmap);
    if (image == nullptr) {
      slDestroyBitmap(bitmap);
      *error = kSlErrNoMemory;
      return nullptr;
    }
  }
  // The image constructors report through error, so an image can exist and still have failed.
  if (*error != kSlOk) {
    delete image;
    return nullptr;
  }
  // A face that is not sfnt has no map of kerning glyphs, so all its glyphs are marked; an sfnt
  // face marks only those its kern table names on the left. The index stored next lets pairKerning
  // work without a code.
  if (!sfnt_ || kernsOnLeft(index)) image->flags |= kSlGlyphKernAsLeft | kSlGlyphKernByFace;
  image->variant = index;
  return image;
}

SlGlyphImage* SlOutlineFace::renderGlyph(SlResult* error, SlTextEngine*, int32_t codePoint,
                                         uint32_t) {
  const SlFontInstancePart& instance = description_.instance;
  int32_t c = codePoint;
  bool smallCap = false;
  // Negative codes name glyph indexes and have no upper case. A character that is its own upper
  // case keeps its full size.
  if ((instance.renderFlags & kSlRenderSmallCaps) && c >= 0) {
    const int32_t upper = slToUpper(c);
    if (upper != c) {
      c = upper;
      smallCap = true;
    }
  }
  const bool path = (instance.renderFlags & kRenderParameters) != 0 ||
                    (instance.renderFlags & kEffectMask) == kEffectPath ||
                    instance.extra != nullptr;
  const uint32_t index = static_cast<uint32_t>(glyphIndex(c));
  if (index == 0) {
    *error = kSlErrNotFound;
    return nullptr;
  }
  if (smallCap) {
    FT_Matrix small{FT_MulFix(slotMatrix_.xx, kSlOutlineSmallCapScale),
                    FT_MulFix(slotMatrix_.xy, kSlOutlineSmallCapScale),
                    FT_MulFix(slotMatrix_.yx, kSlOutlineSmallCapScale),
                    FT_MulFix(slotMatrix_.yy, kSlOutlineSmallCapScale)};
    FT_Set_Transform(face_, &small, nullptr);
  }
  FT_Error fe = FT_Load_Glyph(face_, index, loadFlags_);
  // The normal transform is put back before the error is looked at, so a failed load cannot leave
  // later glyphs small.
  if (smallCap) FT_Set_Transform(face_, &slotMatrix_, nullptr);
  *error = slFtResult(fe);
  if (*error != kSlOk) return nullptr;
  const SlFixed s = emboldenStrength(c);
  if (s != 0) slGlyphSlotEmbolden(face_->glyph, s);
  // 26.6 rounded to whole pixels, as 16.16.
  SlFixed advance = static_cast<SlFixed>(int64_t{(face_->glyph->advance.x + 32) & ~63} * 1024);
  const int32_t a = metrics_[kSlMetricSpaceAdvance];
  const bool fixedPitch = (instance.renderFlags & kSlRenderFixedPitch) && a > 0;
  // With nothing to move or keep as an outline, the slot is rendered directly and no glyph copy is
  // made.
  if (!path && !transformed_ && !fixedPitch)
    return makeImage(error, nullptr, index, advance, false);

  FT_Glyph glyph;
  *error = slFtResult(FT_Get_Glyph(face_->glyph, &glyph));
  if (*error != kSlOk) return nullptr;
  if (transformed_) FT_Glyph_Transform(glyph, &matrix_, &offset_);
  if (fixedPitch) {
    FT_BBox box;
    FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_UNSCALED, &box);
    FT_Pos width = box.xMax - box.xMin;
    if (width > a * 64) {
      // A glyph wider than the cell is squeezed sideways only: 960 in a cell of 12 pixels (768) is
      // scaled by 0xcccc, about 0.8.
      FT_Matrix fit{static_cast<FT_Fixed>(int64_t{a} * 64 * 0x10000 / width), 0, 0, 0x10000};
      FT_Glyph_Transform(glyph, &fit, nullptr);
      FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_UNSCALED, &box);
      width = box.xMax - box.xMin;
    }
    // Centres the glyph in its cell: width 640 in 768 with an xMin of 30 moves by 64 - 30 = 34, so
    // its left edge lands at 64. Glyphs 0.75 to 1.25 pixels wide that fill less than a quarter of
    // the cell move half a pixel further right.
    FT_Vector shift{(a * 64 - width) / 2 - box.xMin, 0};
    if (width >= 48 && width <= 80 && width < 16 * a) shift.x += 32;
    FT_Glyph_Transform(glyph, nullptr, &shift);
    advance = static_cast<SlFixed>(int64_t{a} * 65536);
  }
  SlGlyphImage* image = makeImage(error, glyph, index, advance, path);
  if (path) FT_Done_Glyph(glyph);
  return image;
}

int32_t SlOutlineFace::pairKerning(const void* first, const void* second) {
  const auto* left = static_cast<const SlGlyphImage*>(first);
  const auto* right = static_cast<const SlGlyphImage*>(second);
  if (left == nullptr || right == nullptr) return 0;
  // An image made for the glyph cache carries the cache's key (its code and sub-pixel variant),
  // so the glyph index comes from the code; a face's own image keeps the index in `variant`.
  auto indexOf = [this](const SlGlyphImage* image) {
    return image->code != -1 ? static_cast<uint32_t>(glyphIndex(image->code)) : image->variant;
  };
  const uint32_t leftIndex = indexOf(left);
  const uint32_t rightIndex = indexOf(right);
  if (leftIndex == 0 || rightIndex == 0) return 0;
  // The cache key packs both indexes into 32 bits, so a pair with a larger index is looked up in
  // FreeType each time.
  const bool keyed = leftIndex <= 0xffff && rightIndex <= 0xffff;
  const uint32_t glyphs = leftIndex << 16 | rightIndex;
  KernedPair* slot = nullptr;
  if (keyed) {
    if (kerned_ == nullptr && !kernedTried_) {
      // The allocation is tried once. If it fails, kerning still works, only without the cache.
      kernedTried_ = true;
      kerned_ = static_cast<KernedPair*>(slMalloc(sizeof(KernedPair) * kKernedSlots));
      if (kerned_ != nullptr) std::memset(kerned_, 0, sizeof(KernedPair) * kKernedSlots);
    }
    if (kerned_ != nullptr) {
      // Each pair has one possible slot, and a pair that collides overwrites it. A zeroed slot
      // matches nothing, because both indexes are known to be non-zero here.
      slot = kerned_ + (leftIndex * 31 + rightIndex) % kKernedSlots;
      if (slot->glyphs == glyphs) return slot->kerning;
    }
  }
  FT_Vector kern;
  if (FT_Get_Kerning(face_, leftIndex, rightIndex, FT_KERNING_DEFAULT, &kern) != 0) return 0;
  // Times 1024 turns 26.6 into 16.16, which the advance unit then scales: -64 with a unit of
  // 0x10000 gives -65536. Lookups that fail return earlier and are not cached.
  const int32_t kerning =
      static_cast<int32_t>(FT_MulFix(static_cast<FT_Long>(kern.x * 1024), advanceUnit()));
  if (slot != nullptr) *slot = {glyphs, kerning};
  return kerning;
}

// Assigning in place keeps the address of reader_, which was handed to the cmap when it was bound.
void SlOutlineFace::purge() { reader_ = SlDataReader(stream_); }

void SlOutlineFace::releaseCaches() {
  // FreeType's glyph slot cannot be remade through its public interface, so it stays; what is
  // ours to drop is the page the reader holds.
  reader_ = SlDataReader(stream_);
}

SlResult SlOutlineFace::enumerateName(SlNameVisitor* visitor, int32_t nameId, int32_t* length) {
  if (!sfnt_) return SlFontFace::enumerateName(visitor, nameId, length);
  *length = 0;
  // A visitor that answers non-zero ends the call with success and a length of 0.
  if (visitor->begin(nameId, length) != 0) return kSlOk;
  *length = 0;
  FT_ULong size = 0;
  SlResult e = slFtResult(FT_Load_Sfnt_Table(face_, TTAG_name, 0, nullptr, &size));
  if (e != kSlOk) return e;
  auto* table = static_cast<uint8_t*>(slMalloc(size > 0 ? size : 1));
  if (table == nullptr) return kSlErrNoMemory;
  e = slFtResult(FT_Load_Sfnt_Table(face_, TTAG_name, 0, table, &size));
  int32_t platform;
  const uint8_t* text;
  uint32_t bytes;
  // A name the table does not have is no error; the length simply stays 0.
  if (e == kSlOk && slSfntFindName(table, static_cast<uint32_t>(size), nameId, &platform, &text,
                                   &bytes) == kSlOk) {
    // Platform 1 is Macintosh text with one byte for each character. Other platforms are read as
    // big-endian 16-bit units, and an odd last byte is dropped: 7 bytes give 3 units.
    if (platform == 1) {
      *length = static_cast<int32_t>(bytes);
      for (uint32_t i = 0; i < bytes; ++i) visitor->unit(slMacRomanToUnicode(text[i]));
    } else {
      *length = static_cast<int32_t>(bytes / 2);
      for (uint32_t i = 0; i + 1 < bytes; i += 2)
        visitor->unit(static_cast<uint16_t>((text[i] << 8) | text[i + 1]));
    }
  }
  slFree(table);
  return e;
}

// ---------------------------------------------------------------------------------------------
// Emboldening.

void slGlyphSlotEmbolden(FT_GlyphSlot slot, SlFixed strength) {
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE && slot->format != FT_GLYPH_FORMAT_BITMAP) return;
  FT_Face face = slot->face;
  // The em in 26.6 pixels times the strength: 20 pixels are 1280, and 0x666 of that is 32, half a
  // pixel.
  FT_Pos x = FT_MulFix(FT_MulFix(face->units_per_EM, face->size->metrics.y_scale), strength);
  FT_Pos y;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Outline_Embolden(&slot->outline, x);
    // Advance and metrics grow by twice the value given to the outline, so 32 adds a whole pixel.
    x *= 2;
    y = x;
  } else {
    // Bitmaps grow by whole pixels and by at least one: 100 becomes 64, and so does 30.
    x &= ~63;
    if (x == 0) x = 64;
    y = x;
    // The slot may only borrow its bitmap, so it takes its own copy before changing it. A failure
    // here or in the next step returns before any metric has been touched.
    if (FT_GlyphSlot_Own_Bitmap(slot) != 0) return;
    if (FT_Bitmap_Embolden(slot->library, &slot->bitmap, x, y) != 0) return;
  }
  // A zero advance stays zero, so marks that do not move the pen still do not.
  if (slot->advance.x != 0) slot->advance.x += x;
  if (slot->advance.y != 0) slot->advance.y += y;
  slot->metrics.width += x;
  slot->metrics.height += y;
  slot->metrics.horiBearingY += y;
  slot->metrics.horiAdvance += x;
  slot->metrics.vertBearingX -= x / 2;
  slot->metrics.vertBearingY += y;
  slot->metrics.vertAdvance += y;
  // The added rows raise the bitmap's top edge. An outline needs no such step, since rendering
  // sets bitmap_top.
  if (slot->format == FT_GLYPH_FORMAT_BITMAP) slot->bitmap_top += static_cast<FT_Int>(y >> 6);
}
