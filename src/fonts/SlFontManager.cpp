// The font manager (see SlFontManager.h).
#include "src/fonts/SlFontManager.h"

#include <initializer_list>

#include "src/unicode/SlUnicode.h"

namespace {

// A face score is one integer compared as a whole: bit 28 for coverage, bits 20 to 27 for the
// family, and the bits below for style class, scalability, size and style likeness. A better
// family therefore outweighs whatever the style bits add.
constexpr int32_t kFamilyBits = 0xff00000;
constexpr int32_t kCoverageBit = 0x10000000;

bool equalsFolded(const SlUtf16StringView& a, const SlUtf16StringView& b) {
  return a.equals(b, true);
}

// Deletes the aliases as well as the array, since the array holds plain pointers. A null list is
// accepted.
void freeList(SlFamilyList* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->count(); ++i) delete (*list)[i];
  delete list;
}

}  // namespace

// Deletes the strings before emptying the array, which can then be filled again. The entries must
// be null or heap strings that the array owns.
void slClearFamilyNames(SlFamilyNames* names) {
  for (int32_t i = 0; i < names->count(); ++i) delete (*names)[i];
  names->clear();
}

// The constructor is private, so this is the way to get a manager. The result code is written
// through `error` without a test, so the pointer must not be null.
SlFontManager* SlFontManager::create(SlResult* error) {
  SlFontManager* manager = new SlFontManager();
  *error = manager == nullptr ? kSlErrNoMemory : kSlOk;
  return manager;
}

// Font files go before the providers that opened them. Roles and lists are owned here too; a list
// has to go through freeList so that its aliases are deleted with it.
SlFontManager::~SlFontManager() {
  for (int32_t i = 0; i < fonts_.count(); ++i) delete fonts_[i];
  for (int32_t i = 0; i < providers_.count(); ++i) delete providers_[i];
  for (int32_t i = 0; i < roles_.count(); ++i) delete roles_[i];
  for (int32_t i = 0; i < lists_.count(); ++i) freeList(lists_[i]);
}

// ---- providers --------------------------------------------------------------------------------

SlResult SlFontManager::addProvider(SlFontProvider* provider, SlFontProvider** handle) {
  if (provider == nullptr) return kSlErrBadArgument;
  // The order of this array is the order in which addFont asks the providers, so an earlier one
  // gets the first chance at a format. If the push fails, the provider is not deleted and stays
  // with the caller.
  SlResult rc = providers_.push(provider);
  if (handle != nullptr) *handle = rc == kSlOk ? provider : nullptr;
  return rc;
}

// Fonts that the provider opened stay installed and the generation does not change; what ends is
// its part in later addFont calls.
SlResult SlFontManager::removeProvider(SlFontProvider* provider) {
  if (providers_.removeValue(&provider) != kSlOk) return kSlErrNotFound;
  delete provider;
  return kSlOk;
}

SlFontProvider* SlFontManager::hasProvider(SlFontProvider* provider) const {
  // Compares addresses and does not look into the object, so the answer is purely whether this
  // pointer is in the chain.
  for (int32_t i = 0; i < providers_.count(); ++i) {
    if (providers_[i] == provider) return provider;
  }
  return nullptr;
}

// ---- fonts ------------------------------------------------------------------------------------

void SlFontManager::dropAllCoverage() {
  // addFont and removeFont call this after changing the rings, so that no installed face keeps
  // coverage from the earlier set of fonts.
  for (int32_t i = 0; i < fonts_.count(); ++i) {
    SlFontFile* f = fonts_[i];
    for (int32_t k = 0; k < f->faceCount(); ++k) f->face(k)->dropCoverage();
  }
}

// Opens a stream, offers it to the providers in turn, installs the resulting file, adjusts its
// faces and links them into rings. Until a file takes the stream, this method owns it and must
// delete it on each way out. The adjustments come before the ring search because that search
// compares family and style.
SlResult SlFontManager::addFont(SlTextEngine* engine, const SlFontSource* source, SlFontFile** font,
                                const SlUtf16String* familyOverride, bool hidden,
                                uint32_t styleValue, uint32_t styleMask, uint32_t hintingWord) {
  // Cleared first so that the early returns leave the caller with null instead of an old pointer.
  if (font != nullptr) *font = nullptr;
  if (source == nullptr) return kSlErrBadArgument;
  SlResult rc;
  SlStream* stream;
  // Reading the whole file into memory applies to path sources alone; other kinds go through
  // slOpenFontSource whatever the setting is.
  if (source->kind == kSlSourcePath && wholeFile_) {
    stream = slReadFileToMemoryUtf16(&rc, source->path);
  } else {
    stream = slOpenFontSource(&rc, source);
  }
  if (stream == nullptr) return rc;
  SlFontFile* file = nullptr;
  // This is the answer when the chain is empty or when no provider recognises the data.
  rc = kSlErrNotFound;
  for (int32_t i = 0; i < providers_.count(); ++i) {
    SlResult answer = kSlOk;
    file = providers_[i]->openFont(&answer, engine, stream);
    // The provider does not know the format, so the next one is asked. A file object it may have
    // returned all the same is dropped.
    if (answer == kSlErrNotThisFormat) {
      delete file;
      file = nullptr;
      continue;
    }
    // Any other error ends the search: it is returned to the caller, and later providers are not
    // asked about data that this one failed on.
    if (answer != kSlOk) {
      delete file;
      file = nullptr;
      rc = answer;
      break;
    }
    if (file != nullptr) {
      rc = kSlOk;
      break;
    }
  }
  if (file == nullptr) {
    if (rc == kSlOk) rc = kSlErrNotFound;
    delete stream;
    return rc;
  }
  bool tookStream = false;
  // A file without a stream takes this one and from then on deletes it with itself. `tookStream`
  // records that, so the paths below do not delete it a second time.
  if (file->stream() == nullptr) {
    file->setStream(stream);
    tookStream = true;
  }
  rc = fonts_.push(file);
  if (rc != kSlOk) {
    delete file;  // and the stream with it when the file took it
    if (!tookStream) delete stream;
    return rc;
  }
  for (int32_t k = 0; k < file->faceCount(); ++k) {
    SlFontFace* face = file->face(k);
    SlFontDescription& d = face->mutableDescription();
    if (familyOverride != nullptr) {
      d.family = *familyOverride;
      // The instance id is reset after each change of the description, so that no id made for the
      // old family or style survives.
      face->resetInstanceId();
    }
    if (hidden) face->setFlags(face->flags() | kSlFaceHidden);
    if (styleMask != 0) {
      // Bits under the mask come from the value, the others stay. With style 0x12, mask 0x0f and
      // value 0x37 the result is 0x10 | 0x07 = 0x17.
      d.style = (d.style & ~styleMask) | (styleValue & styleMask);
      face->resetInstanceId();
    }
    face->setHintingWord(hintingWord);
  }
  // Rings: a face still alone joins the first other face of the same style and family.
  for (int32_t k = 0; k < file->faceCount(); ++k) {
    SlFontFace* face = file->face(k);
    // A face whose next pointer is itself is alone in its ring. Faces linked earlier in this loop
    // as somebody's partner are skipped here, so they are not inserted twice.
    if (face->ringNext() != face) continue;
    SlFontFace* partner = nullptr;
    // The new file is already in the array, so two faces of the same file can also become
    // partners. Older files come first and are preferred.
    for (int32_t i = 0; i < fonts_.count() && partner == nullptr; ++i) {
      SlFontFile* f = fonts_[i];
      for (int32_t j = 0; j < f->faceCount(); ++j) {
        SlFontFace* other = f->face(j);
        if (other == face) continue;
        const SlFontDescription& a = other->description();
        const SlFontDescription& b = face->description();
        // The family comparison is case-sensitive here, unlike the one in matchScore and
        // selectFace.
        if (a.style == b.style && a.family.length() == b.family.length() &&
            a.family.view().compare(b.family.view(), false) == 0) {
          partner = other;
          break;
        }
      }
    }
    if (partner != nullptr) face->insertIntoRingAfter(partner);
  }
  dropAllCoverage();
  ++generation_;
  if (!tookStream) delete stream;
  if (font != nullptr) *font = file;
  return kSlOk;
}

SlResult SlFontManager::removeFont(SlFontFile* font) {
  if (font == nullptr || fonts_.removeValue(&font) != kSlOk) return kSlErrNotFound;
  // Faces of other files may be in the same rings, so the links must be undone while this file
  // still exists; otherwise its neighbours would point at deleted faces.
  for (int32_t k = 0; k < font->faceCount(); ++k) font->face(k)->unlinkFromRing();
  dropAllCoverage();
  delete font;
  // The face remembered by faceById may belong to the deleted file. It is forgotten in every case,
  // at the cost of one full search later.
  lastFace_ = nullptr;
  lastFaceId_ = 0;
  ++generation_;
  return kSlOk;
}

SlFontFile* SlFontManager::hasFont(SlFontFile* font) const {
  for (int32_t i = 0; i < fonts_.count(); ++i) {
    if (fonts_[i] == font) return font;
  }
  return nullptr;
}

SlFontFace* SlFontManager::faceById(uint32_t id) {
  // Remembers the last face found, as callers may ask for the same id repeatedly. A failed search
  // leaves the remembered face in place.
  if (lastFace_ != nullptr && lastFaceId_ == id) return lastFace_;
  for (int32_t i = 0; i < fonts_.count(); ++i) {
    SlFontFile* f = fonts_[i];
    for (int32_t k = 0; k < f->faceCount(); ++k) {
      if (f->face(k)->id() == id) {
        lastFace_ = f->face(k);
        lastFaceId_ = id;
        return lastFace_;
      }
    }
  }
  return nullptr;
}

// ---- selection --------------------------------------------------------------------------------

int32_t SlFontManager::matchScore(SlFontFace* face, const SlFontDescription& r) {
  const SlFontDescription& f = face->description();
  uint32_t fc = face->coverage();
  // True when the face has all coverage bits that the request asks for; a request without coverage
  // bits is met by any face.
  bool covered = (r.coverage & ~fc) == 0;
  int32_t base;
  uint32_t rclass = r.style & kSlStyleClass;
  if (rclass != 0) {
    // A face with all requested class bits gets 0x40000 on top of the common 0x1ff00. That
    // outweighs size and style likeness but stays below the family bits.
    base = (covered ? kCoverageBit : 0) | ((f.style & rclass) == rclass ? 0x5ff00 : 0x1ff00);
  } else {
    base = covered ? 0x1001ff00 : 0x1ff00;
  }
  if (equalsFolded(f.family.view(), r.family.view())) base |= kFamilyBits;
  // An identical style word earns the full low byte. Otherwise the steps below add between 0 and
  // 255, so they cannot carry into the size bits.
  if (f.style == r.style) return base | 0xff;
  base += 64;
  if ((f.style >> 24) == (r.style >> 24)) base += 128;
  // A difference in this bit takes back the 64 points given just above.
  if ((f.style ^ r.style) & 0x4000) base -= 64;
  int32_t fw = static_cast<int32_t>(f.style & 0xff);
  int32_t rw = static_cast<int32_t>(r.style & 0xff);
  // A low byte of zero counts as 64, so an unset value compares as a middle one. A request of 0
  // against a face of 128 differs by 64 and earns (256 - 64) / 8 = 24 points.
  if (fw == 0) fw = 64;
  if (rw == 0) rw = 64;
  base += (256 - (fw > rw ? fw - rw : rw - fw)) / 8;
  if (((f.style ^ r.style) & kSlStyleItalic) == 0) base += 16;
  if (((f.style ^ r.style) & 0x200) == 0) base += 3;
  if ((r.style & 0x18000) != 0 && (f.style & 0x18000) == (r.style & 0x18000)) base += 3;
  for (uint32_t bit : {0x20000u, 0x40000u, 0x80000u}) {
    if (((f.style ^ r.style) & bit) == 0) base += 3;
  }
  return base;
}

namespace {

// Whether `family` equals `name` + U+0020 + `style`, ignoring case.
bool familyWithStyleEquals(const SlUtf16StringView& family, const SlUtf16StringView& name,
                           const SlUtf16StringView& style) {
  // The length test comes first because the two views below are cut out of `family` by these
  // lengths. "Foo Bold" matches "Foo" and "Bold" as 3 + 1 + 4 = 8 units.
  if (family.length() != name.length() + 1 + style.length()) return false;
  SlUtf16StringView head(family.data(), name.length());
  SlUtf16StringView tail(family.data() + name.length() + 1, style.length());
  return family.data()[name.length()] == 0x20 && equalsFolded(head, name) &&
         equalsFolded(tail, style);
}

// Negative when `a` sorts before `b`: families, then style names, case-sensitively.
int32_t compareNames(SlFontFace* a, SlFontFace* b) {
  int32_t c = a->description().family.view().compare(b->description().family.view(), false);
  if (c != 0) return c;
  const SlUtf16String* sa = a->styleName();
  const SlUtf16String* sb = b->styleName();
  // A face without a style name is compared as if the name were empty.
  SlUtf16StringView va = sa != nullptr ? sa->view() : SlUtf16StringView();
  SlUtf16StringView vb = sb != nullptr ? sb->view() : SlUtf16StringView();
  return va.compare(vb, false);
}

}  // namespace

SlFontFace* SlFontManager::selectFace(SlTextEngine* engine, const SlFontDescription& request,
                                      int32_t codePoint, int32_t exact) {
  // Hidden faces are open solely to a request with `exact` 1 and no code point; even then they
  // need a family match further down.
  const bool strict = !(exact == 1 && codePoint == 0);
  const SlUtf16StringView wanted = request.family.view();
  const SlFamilyRole* preferred = nullptr;
  if (roles_.count() > 0 && (codePoint != 0 || request.coverage != 0)) {
    // A code point takes precedence over the request's coverage in choosing the role. The first
    // role that has all the wanted bits is used.
    uint32_t m = codePoint != 0 ? slScriptBit(codePoint) : request.coverage;
    for (int32_t i = 0; i < roles_.count(); ++i) {
      if ((roles_[i]->bits & m) == m) {
        preferred = roles_[i];
        break;
      }
    }
  }
  const SlFamilyList* list = nullptr;
  if (lists_.count() > 0 && !wanted.empty()) {
    for (int32_t i = 0; i < lists_.count(); ++i) {
      const SlFamilyList* l = lists_[i];
      if (l->count() >= 2 && equalsFolded((*l)[0]->family.view(), wanted)) {
        list = l;
        break;
      }
    }
  }
  int32_t best = 0;
  SlFontFace* bestFace = nullptr;
  bool hookCalled = false;
  int32_t i = 0;
  for (;;) {
    // By index: the font-missing hook may grow the array while we scan.
    for (; i < fonts_.count() && best < 0x1ff5ffff; ++i) {
      SlFontFile* file = fonts_[i];
      for (int32_t k = 0; k < file->faceCount() && best != 0x7fffffff; ++k) {
        SlFontFace* f = file->face(k);
        if (((f->flags() & kSlFaceHidden) && strict) ||
            (codePoint != 0 && !f->hasGlyph(codePoint))) {
          continue;
        }
        int32_t s = matchScore(f, request);
        const SlUtf16StringView family = f->description().family.view();
        if (preferred != nullptr && !(s & kFamilyBits) &&
            equalsFolded(family, preferred->family.view())) {
          // Ranks the role's family just below a real name match (0xff00000) and above the first
          // substitute of a family list (0xfd00000).
          s |= 0xfe00000;
        }
        if (!(s & kFamilyBits) && family.length() < wanted.length()) {
          const SlUtf16String* style = f->styleName();
          // Lets a request for "Foo Bold" count as a full family match for the face "Bold" of the
          // family "Foo".
          if (style != nullptr && familyWithStyleEquals(wanted, family, style->view())) {
            s |= kFamilyBits;
          }
        }
        if (list != nullptr && !(s & kFamilyBits)) {
          for (int32_t e = 1; e < list->count(); ++e) {
            // Substitutes lose one step per place: the first gets 0xfd00000, the second 0xfc00000.
            // From the 254th on the weight would be zero or less, so the loop ends.
            int32_t weight = 0xfd00000 - (e - 1) * 0x100000;
            if (weight <= 0) break;
            if (equalsFolded((*list)[e]->family.view(), family)) {
              s |= weight;
              break;
            }
          }
        }
        if ((f->flags() & kSlFaceHidden) && !(s & kFamilyBits)) continue;
        // Having the glyph itself settles coverage, whatever the request's coverage bits said
        // about the face.
        if (codePoint != 0) s |= kCoverageBit;
        int32_t t = s;
        if (!(f->flags() & kSlFaceScalable)) {
          // A face of fixed sizes loses bit 16 and so ranks below an otherwise equal scalable one.
          // This first value assumes a perfect size, and the real size is worked out only if that
          // could win.
          t = (s & ~0x10000) | 0xff00;
          if (t > best) {
            SlFontInstancePart used;
            f->adjustInstance(request.instance, &used);
            int32_t d = request.instance.size - used.size;
            if (d < 0) d = -d;
            if (d > 255) d = 255;
            // The size difference replaces bits 8 to 15: asked for 12 and given 16, the face gets
            // 255 - 4 = 251. Differences above 255 count as 255.
            if (d != 0) t = (s & ~0x10000 & ~0xff00) | ((255 - d) << 8);
          }
        }
        // Equal scores: the face whose family, then style name, sorts first wins; the score
        // itself stays as it is.
        if (t == best && bestFace != nullptr && compareNames(bestFace, f) > 0) {
          bestFace = f;
          continue;
        }
        if (t > best) {
          best = t;
          bestFace = f;
        }
      }
    }
    // The hook runs at most once per call, and not when some family match, even a substitute or a
    // role, was found.
    if ((best & kFamilyBits) != 0 || hookCalled || engine == nullptr ||
        engine->fontMissingHook == nullptr) {
      break;
    }
    hookCalled = true;
    int32_t before = fonts_.count();
    uint32_t generation = generation_;
    engine->fontMissingHook(engine, request);
    if (fonts_.count() < before || (fonts_.count() == before && generation_ != generation)) {
      // Fonts were removed: nothing found so far can be trusted; scan everything again.
      best = 0;
      bestFace = nullptr;
      i = 0;
      continue;
    }
    if (fonts_.count() == before) break;
    // Fonts were added at the end, so the scan goes on with the new ones and keeps the best face
    // so far.
    i = before;
  }
  if (codePoint != 0 && !(best & kCoverageBit)) return nullptr;
  return bestFace;
}

uint32_t SlFontManager::familyCoverage(const SlUtf16StringView* family, const uint32_t* style) {
  uint32_t mask = 0;
  for (int32_t i = 0; i < fonts_.count(); ++i) {
    SlFontFile* f = fonts_[i];
    for (int32_t k = 0; k < f->faceCount(); ++k) {
      SlFontFace* face = f->face(k);
      // Family names match ignoring case, the style word must be equal in all bits. Hidden faces
      // count too, and the result is 0 if nothing matches.
      if (family != nullptr && !equalsFolded(face->description().family.view(), *family)) continue;
      if (style != nullptr && face->description().style != *style) continue;
      mask |= face->coverage();
    }
  }
  return mask;
}

SlResult SlFontManager::listFamilies(SlFamilyNames* out) const {
  slClearFamilyNames(out);
  for (int32_t i = 0; i < fonts_.count(); ++i) {
    SlFontFile* f = fonts_[i];
    for (int32_t k = 0; k < f->faceCount(); ++k) {
      const SlUtf16String& family = f->face(k)->description().family;
      // Insertion into the sorted list, skipping names already there.
      int32_t lo = 0;
      int32_t hi = out->count();
      bool found = false;
      while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        // The order is by folded text, then by length. Names that differ only in case count as
        // equal, so the spelling met first is the one listed.
        int32_t c = (*out)[mid]->view().compare(family.view(), true);
        if (c == 0 && (*out)[mid]->length() == family.length()) {
          found = true;
          break;
        }
        if (c < 0 || (c == 0 && (*out)[mid]->length() < family.length())) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      if (found) continue;
      SlUtf16String* copy = new SlUtf16String(family);
      // `lo` is where the search ended, which keeps the array sorted. On failure the names
      // collected so far are dropped too, so the caller gets a full list or an empty one.
      if (copy == nullptr || out->insert(&copy, lo, 1) != kSlOk) {
        delete copy;
        slClearFamilyNames(out);
        return kSlErrNoMemory;
      }
    }
  }
  return kSlOk;
}

// ---- roles and family lists -------------------------------------------------------------------

SlResult SlFontManager::setFamilyFlags(const SlUtf16StringView& family, uint32_t bits) {
  bool found = false;
  // Keeps each bit with at most one family: the named family gets exactly `bits`, the others lose
  // them, and a role left with none is removed. If A has 0x3 and B is given 0x2, A keeps 0x1. The
  // index stays put after a removal because the next role moves into its place.
  for (int32_t i = 0; i < roles_.count();) {
    SlFamilyRole* r = roles_[i];
    if (equalsFolded(r->family.view(), family)) {
      r->bits = bits;
      found = true;
    } else {
      r->bits &= ~bits;
    }
    if (r->bits == 0) {
      roles_.remove(i, 1);
      delete r;
    } else {
      ++i;
    }
  }
  SlResult rc = kSlOk;
  if (!found && bits != 0) {
    SlFamilyRole* r = new SlFamilyRole();
    if (r == nullptr) {
      rc = kSlErrNoMemory;
    } else {
      r->family.assign(family.data(), family.length());
      r->bits = bits;
      rc = roles_.push(r);
      if (rc != kSlOk) delete r;
    }
  }
  // Incremented even when the new role could not be stored, since other roles may already have
  // lost bits.
  ++generation_;
  return rc;
}

bool slParseDecimal(const uint16_t* units, int32_t count, double* value) {
  int32_t i = 0;
  while (i < count && units[i] == 0x20) ++i;
  while (count > i && units[count - 1] == 0x20) --count;
  bool negative = false;
  if (i < count && (units[i] == '+' || units[i] == '-')) negative = units[i++] == '-';
  double v = 0;
  int32_t digits = 0;
  while (i < count && units[i] >= '0' && units[i] <= '9') {
    v = v * 10 + (units[i++] - '0');
    ++digits;
  }
  if (i < count && units[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < count && units[i] >= '0' && units[i] <= '9') {
      v += (units[i++] - '0') * scale;
      scale /= 10;
      ++digits;
    }
  }
  // At least one digit is needed and the whole text must be used up: ".5" and "5." are numbers,
  // "." and "1x" are not. `value` is written on success alone.
  if (digits == 0 || i != count) return false;
  *value = negative ? -v : v;
  return true;
}

// Builds the complete list first and touches `lists_` only after parsing has succeeded, so a
// failure there leaves the old lists as they were. One name alone removes that family's list.
SlResult SlFontManager::setFamilyList(const SlUtf16StringView& text) {
  SlFamilyList* parsed = new SlFamilyList(0);
  if (parsed == nullptr) return kSlErrNoMemory;
  const uint16_t* u = text.data();
  const int32_t n = text.length();
  int32_t pos = 0;
  SlResult rc = kSlOk;
  while (rc == kSlOk) {
    while (pos < n && (u[pos] == 0x20 || u[pos] == ',')) ++pos;
    if (pos >= n) break;
    int32_t start = pos;
    while (pos < n && u[pos] != ',') ++pos;
    int32_t end = pos;  // the name with its groups
    SlFamilyAlias* alias = new SlFamilyAlias();
    if (alias == nullptr) {
      rc = kSlErrNoMemory;
      break;
    }
    // Groups {key=value} at the end, taken from right to left.
    int32_t nameEnd = end;
    for (;;) {
      int32_t last = nameEnd;
      while (last > start && u[last - 1] == 0x20) --last;
      if (last == start || u[last - 1] != '}') break;
      int32_t open = last - 1;
      while (open > start && u[open] != '{') --open;
      // Without an opening brace the text is no group and stays part of the name.
      if (u[open] != '{') break;
      int32_t equals = open + 1;
      while (equals < last - 1 && u[equals] != '=') ++equals;
      if (equals < last - 1) {
        SlUtf16StringView key(u + open + 1, equals - open - 1);
        double value;
        // A group with an unknown key or an unreadable number is still cut off the name, but
        // changes no factor. As groups are read from the right, the leftmost of two equal keys
        // wins.
        if (slParseDecimal(u + equals + 1, last - 1 - equals - 1, &value)) {
          const uint16_t kH[] = {'h'};
          const uint16_t kW[] = {'w'};
          if (key.equals(SlUtf16StringView(kH, 1), false)) alias->h = value;
          if (key.equals(SlUtf16StringView(kW, 1), false)) alias->w = value;
        }
      }
      nameEnd = open;
    }
    rc = alias->family.assign(u + start, nameEnd - start);
    // Once pushed, the alias belongs to the list; before that it has to be deleted here.
    if (rc == kSlOk) rc = parsed->push(alias);
    if (rc != kSlOk) delete alias;
  }
  if (rc != kSlOk) {
    freeList(parsed);
    return rc;
  }
  if (parsed->count() == 0) {
    freeList(parsed);
    ++generation_;
    return kSlOk;
  }
  const SlUtf16StringView head = (*parsed)[0]->family.view();
  int32_t existing = -1;
  for (int32_t i = 0; i < lists_.count(); ++i) {
    // Entry 0 can be read without a test because lists with fewer than two entries are not stored.
    if (equalsFolded((*lists_[i])[0]->family.view(), head)) {
      existing = i;
      break;
    }
  }
  if (parsed->count() == 1) {
    if (existing >= 0) {
      freeList(lists_[existing]);
      lists_.remove(existing, 1);
    }
    freeList(parsed);
  } else if (existing >= 0) {
    freeList(lists_[existing]);
    lists_[existing] = parsed;
  } else {
    rc = lists_.push(parsed);
    if (rc != kSlOk) {
      freeList(parsed);
      return rc;
    }
  }
  ++generation_;
  return kSlOk;
}

void SlFontManager::applyFamilyScale(SlFontInstancePart* instance,
                                     const SlUtf16StringView& requestedFamily,
                                     const SlUtf16StringView& faceFamily) const {
  for (int32_t i = 0; i < lists_.count(); ++i) {
    const SlFamilyList& l = *lists_[i];
    if (!equalsFolded(l[0]->family.view(), requestedFamily)) continue;
    for (int32_t k = 1; k < l.count(); ++k) {
      // The list is found ignoring case, but the substitute must equal the face's family exactly.
      // The first such entry decides, and without one the instance stays unchanged.
      if (!l[k]->family.view().equals(faceFamily, false)) continue;
      if (l[k]->h != 1.0) {
        // `h` scales both axes, whereas `w` goes into the separate vertical factor. A factor of
        // 1.0 leaves its field alone.
        SlFixed h = slDoubleToFixed(l[k]->h);
        instance->transform.scale(h, h);
      }
      if (l[k]->w != 1.0) instance->verticalFactor = slDoubleToFixed(l[k]->w);
      break;
    }
    return;
  }
}
