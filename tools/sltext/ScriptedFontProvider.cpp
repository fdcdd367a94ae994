// The scripted font provider (see ScriptedFontProvider.h).
#include "tools/sltext/ScriptedFontProvider.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns a scripted-fonts text into a font file object whose faces answer selection questions from
// plain lists. openFont checks the magic, reads the whole stream into a string and hands each face
// line to parseFace, which fills a ScriptedFace field by field before the face is added to the
// file. After that the face works from its stored lists: hasGlyph searches ranges, adjustInstance
// searches sizes, and prepareInstance derives metrics from the pixel size alone. An error in one
// line discards the whole file, so a caller gets either a complete file with at least one face or
// null.
const char kSlScriptedMagic[] = "scripted-fonts 1";

namespace {

class ScriptedFace : public SlFontFace {
 public:
  explicit ScriptedFace(SlTextEngine* engine) : SlFontFace(engine) {}

  SlResult prepareInstance(SlTextEngine*) override {
    // The size is 16.16 fixed point and is rounded to the nearest whole pixel: 12.5 is 0xC8000,
    // plus 0x8000 gives 0xD0000, so px is 13.
    int32_t px = (pixelSizeY() + 0x8000) >> 16;
    metrics_[kSlMetricPixelSize] = px;
    // Integer division truncates, so 12 px gives ascent 9, maximum ascent 10, descent 2 and
    // maximum descent 3.
    metrics_[kSlMetricAscent] = px * 4 / 5;
    metrics_[kSlMetricMaxAscent] = px * 9 / 10;
    metrics_[kSlMetricDescent] = px / 5;
    metrics_[kSlMetricMaxDescent] = px / 4;
    metrics_[kSlMetricUnderlinePosition] = px / 10;
    // The added 1 keeps the underline visible at sizes below 16 px, where the division gives 0.
    metrics_[kSlMetricUnderlineThickness] = px / 16 + 1;
    metrics_[kSlMetricSpaceAdvance] = px / 3;
    metrics_[kSlMetricMaxAdvance] = px;
    metrics_[kSlMetricAverageAdvance] = px / 2;
    setLeading(0, 0, true);
    return kSlOk;
  }
  SlGlyphImage* renderGlyph(SlResult* error, SlTextEngine*, int32_t, uint32_t) override {
    *error = kSlErrUnsupported;
    return nullptr;
  }
  // Walks ranges two entries at a time, first and last, both inclusive. This depends on parseFace
  // pushing values in pairs; a pair whose first exceeds its last matches nothing.
  int32_t hasGlyph(int32_t c) override {
    for (size_t i = 0; i < ranges.size(); i += 2) {
      if (c >= ranges[i] && c <= ranges[i + 1]) return 1;
    }
    return 0;
  }
  void purge() override {}
  // Copies the whole request and then replaces the size alone. The comparison is strict, so on a
  // tie the size listed earlier stays: with sizes=12,16 a request for 14 gives 12. With no sizes
  // the request passes through unchanged.
  void adjustInstance(const SlFontInstancePart& request, SlFontInstancePart* out) override {
    *out = request;
    if (sizes.empty()) return;
    int32_t bestSize = sizes[0];
    for (int32_t s : sizes) {
      if (std::abs(s - request.size) < std::abs(bestSize - request.size)) bestSize = s;
    }
    out->size = bestSize;
  }
  const SlUtf16String* styleName() override { return hasName ? &name : nullptr; }

  void setFamily(const std::string& family) {
    description_.family.appendUtf8(reinterpret_cast<const uint8_t*>(family.data()),
                                   static_cast<int32_t>(family.size()));
  }
  void setStyle(uint32_t style) { description_.style = style; }

  std::vector<int32_t> ranges;
  std::vector<int32_t> sizes;
  SlUtf16String name;
  // Set once a name field is seen, so that a face without one answers null instead of an empty
  // name.
  bool hasName = false;
};

class ScriptedFile : public SlFontFile {};

// Text of blanks alone must be caught before substr, which throws on a start of npos. Stripping
// the carriage return lets lines with CRLF endings parse.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  size_t b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Succeeds when strtol consumes the text to its end, so "12px" fails. With base 0 the prefix
// decides: 0x40 is 64 and 010 is 8.
bool parseNumber(const std::string& text, long* out, int base) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = strtol(text.c_str(), &end, base);
  return end != nullptr && *end == 0;
}

// Fills the face in place and stops at the first bad field, leaving earlier fields set; the caller
// has to drop the face on failure.
SlResult parseFace(const std::string& line, ScriptedFace* face) {
  size_t at = 0;
  while (at <= line.size()) {
    size_t semi = line.find(';', at);
    std::string field =
        trim(line.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    // The extra 1 after the last field ends the loop. Stopping at line.size() would satisfy the
    // loop condition again and yield empty fields forever.
    at = semi == std::string::npos ? line.size() + 1 : semi + 1;
    // Tolerates a trailing or doubled semicolon.
    if (field.empty()) continue;
    size_t eq = field.find('=');
    if (eq == std::string::npos) return kSlErrFontSection;
    std::string key = trim(field.substr(0, eq));
    std::string value = trim(field.substr(eq + 1));
    long n;
    if (key == "family") {
      face->setFamily(value);
    } else if (key == "name") {
      face->name.appendUtf8(reinterpret_cast<const uint8_t*>(value.data()),
                            static_cast<int32_t>(value.size()));
      face->hasName = true;
    } else if (key == "style") {
      if (!parseNumber(value, &n, 0)) return kSlErrFontSection;
      face->setStyle(static_cast<uint32_t>(n));
    } else if (key == "flags") {
      if (!parseNumber(value, &n, 0)) return kSlErrFontSection;
      face->setFlags(static_cast<uint32_t>(n));
    } else if (key == "ranges") {
      // Stores "20-7e,4e00-9fff" as 0x20, 0x7e, 0x4e00, 0x9fff. A single value such as "41"
      // becomes the pair 0x41, 0x41, which keeps the list even for hasGlyph. A trailing comma is
      // accepted, but an empty item between commas is an error.
      size_t p = 0;
      while (p < value.size()) {
        size_t comma = value.find(',', p);
        std::string r =
            trim(value.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
        p = comma == std::string::npos ? value.size() : comma + 1;
        size_t dash = r.find('-');
        long a, b;
        if (dash == std::string::npos) {
          if (!parseNumber(r, &a, 16)) return kSlErrFontSection;
          b = a;
        } else if (!parseNumber(r.substr(0, dash), &a, 16) ||
                   !parseNumber(r.substr(dash + 1), &b, 16)) {
          return kSlErrFontSection;
        }
        face->ranges.push_back(static_cast<int32_t>(a));
        face->ranges.push_back(static_cast<int32_t>(b));
      }
    } else if (key == "sizes") {
      size_t p = 0;
      while (p < value.size()) {
        size_t comma = value.find(',', p);
        std::string s =
            trim(value.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
        p = comma == std::string::npos ? value.size() : comma + 1;
        if (!parseNumber(s, &n, 10)) return kSlErrFontSection;
        face->sizes.push_back(static_cast<int32_t>(n));
      }
    } else {
      // An unknown key is an error, so a misspelt field cannot pass unnoticed.
      return kSlErrFontSection;
    }
  }
  return kSlOk;
}

}  // namespace

SlFontFile* SlScriptedFontProvider::openFont(SlResult* error, SlTextEngine* engine,
                                             SlStream* stream) {
  SlDataReader reader(stream);
  std::string text(static_cast<size_t>(reader.size()), '\0');
  const size_t magic = strlen(kSlScriptedMagic);
  SlResult e;
  // The order matters: the length test skips the comparison for data shorter than the magic, and e
  // is read after compare has run.
  if (text.size() < magic ||
      reader.compare(&e, kSlScriptedMagic, static_cast<int32_t>(magic)) != 0 || e != kSlOk) {
    *error = kSlErrNotThisFormat;
    return nullptr;
  }
  *error = reader.read(reader.size(), &text[0]);
  if (*error != kSlOk) return nullptr;
  ScriptedFile* file = new ScriptedFile();
  if (file == nullptr) {
    *error = kSlErrNoMemory;
    return nullptr;
  }
  // at holds the position of a newline, and each line starts one past it. Starting at the first
  // newline skips the magic line, including whatever follows the magic on it.
  size_t at = text.find('\n');
  while (at != std::string::npos && at < text.size()) {
    size_t next = text.find('\n', at + 1);
    std::string line =
        trim(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
    if (line.empty() || line[0] == '#') continue;
    // The line is already trimmed, so a bare "face" lacks the fifth character and is rejected too.
    if (line.compare(0, 5, "face ") != 0) {
      delete file;
      *error = kSlErrFontSection;
      return nullptr;
    }
    ScriptedFace* face = new ScriptedFace(engine);
    SlResult rc = face == nullptr ? kSlErrNoMemory : parseFace(line.substr(5), face);
    // Once addFace succeeds the face is left to the file. On failure it is still held here, hence
    // the two deletes below.
    if (rc == kSlOk) rc = file->addFace(face);
    if (rc != kSlOk) {
      delete face;
      delete file;
      *error = rc;
      return nullptr;
    }
  }
  // Reached with no faces when the text has nothing but blank and comment lines after the magic.
  if (file->faceCount() == 0) {
    delete file;
    *error = kSlErrFontSection;
    return nullptr;
  }
  *error = kSlOk;
  return file;
}
