// The font manager: the chain of providers that recognise font data, the installed font files
// and their faces, family roles and family lists, and the selection of the face that best
// matches a request.
//
// The manager owns its providers, font files (with their faces and streams) and family lists.
// Every change of fonts, roles or lists increments the generation, which fonts compare to decide
// whether to select their face again. No locks: the manager is used by the engine's caller.
#pragma once

#include <cstdint>

#include "src/base/SlArray.h"
#include "src/fonts/SlFontFace.h"
#include "src/fonts/SlStream.h"
#include "src/text/SlUtf16String.h"

// One family of a family list: entry 0 is the family the list is for, the others its
// substitutes in order, each with its scale factors.
struct SlFamilyAlias : public SlObject {
  SlUtf16String family;
  double h = 1.0;
  double w = 1.0;
};
using SlFamilyList = SlArrayOf<SlFamilyAlias*>;

struct SlFamilyRole : public SlObject {
  SlFamilyRole() : family(storage, 32) {}
  uint16_t storage[32];
  SlUtf16String family;  // inline storage; longer names are cut
  uint32_t bits = 0;
};

// Distinct family names (listFamilies); slClearFamilyNames deletes the strings.
using SlFamilyNames = SlArrayOf<SlUtf16String*>;
void slClearFamilyNames(SlFamilyNames* names);

class SlFontManager : public SlObject {
 public:
  static SlFontManager* create(SlResult* error);
  ~SlFontManager();

  // Appends to the chain (the manager owns it from now on); *handle is the provider.
  SlResult addProvider(SlFontProvider* provider, SlFontProvider** handle);
  // Removes the provider from the chain and destroys it; 3 when it is not in the chain.
  SlResult removeProvider(SlFontProvider* provider);
  SlFontProvider* hasProvider(SlFontProvider* provider) const;

  // Opens the source, asks the providers and installs the font file. With a family override
  // the faces take that family; `hidden` hides them from all but exact requests; a nonzero
  // style mask replaces those bits of the faces' style words by `styleValue`.
  SlResult addFont(SlTextEngine* engine, const SlFontSource* source, SlFontFile** font,
                   const SlUtf16String* familyOverride, bool hidden, uint32_t styleValue,
                   uint32_t styleMask, uint32_t hintingWord);
  // 3 when the font is not installed.
  SlResult removeFont(SlFontFile* font);
  SlFontFile* hasFont(SlFontFile* font) const;

  // The best face for the request, or null; `codePoint` 0 means any character.
  SlFontFace* selectFace(SlTextEngine* engine, const SlFontDescription& request, int32_t codePoint,
                         int32_t exact);
  // OR of the coverage of the faces of `family` (any family when null) with the style word
  // (any when null).
  uint32_t familyCoverage(const SlUtf16StringView* family, const uint32_t* style);
  SlResult listFamilies(SlFamilyNames* out) const;
  SlResult setFamilyFlags(const SlUtf16StringView& family, uint32_t bits);
  SlResult setFamilyList(const SlUtf16StringView& text);
  void applyFamilyScale(SlFontInstancePart* instance, const SlUtf16StringView& requestedFamily,
                        const SlUtf16StringView& faceFamily) const;
  SlFontFace* faceById(uint32_t id);

  // The score of `face` for `request` by style, family and coverage alone.
  static int32_t matchScore(SlFontFace* face, const SlFontDescription& request);

  uint32_t generation() const { return generation_; }
  bool wholeFile() const { return wholeFile_; }
  void setWholeFile(bool on) { wholeFile_ = on; }
  int32_t fontCount() const { return fonts_.count(); }
  SlFontFile* font(int32_t i) const { return fonts_[i]; }
  int32_t roleCount() const { return roles_.count(); }
  const SlFamilyRole& role(int32_t i) const { return *roles_[i]; }
  int32_t listCount() const { return lists_.count(); }
  const SlFamilyList& list(int32_t i) const { return *lists_[i]; }

 private:
  SlFontManager() : providers_(0), fonts_(0), roles_(0), lists_(0) {}
  void dropAllCoverage();

  SlArrayOf<SlFontProvider*> providers_;
  SlArrayOf<SlFontFile*> fonts_;
  SlArrayOf<SlFamilyRole*> roles_;
  SlArrayOf<SlFamilyList*> lists_;
  uint32_t generation_ = 0;
  bool wholeFile_ = true;
  SlFontFace* lastFace_ = nullptr;
  uint32_t lastFaceId_ = 0;
};

// Parses a decimal number (sign, digits, optional fraction) independently of the locale; false
// when the text is not one.
bool slParseDecimal(const uint16_t* units, int32_t count, double* value);
