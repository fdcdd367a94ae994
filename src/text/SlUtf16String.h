// The library's UTF-16 string and its read-only view.
//
// Every text of the library is UTF-16: family names, family lists, the texts it draws. A
// SlUtf16String keeps its units in a shared, reference-counted heap buffer (copy on write: a
// copy shares the buffer, a change to a shared buffer first copies it), or in a caller's
// fixed-capacity buffer, where an insertion that does not fit is cut and reported (5).
//
// Buffers come from slMalloc. The reference count is not atomic: a string and its copies are
// used by one thread at a time, like every object of the library.
#pragma once

#include <cstdint>

#include "src/base/SlMemory.h"
#include "src/text/SlText.h"

// Case-change modes and the languages that change it (two letters, the first in the high
// byte).
enum : int32_t { kSlCaseLower = 1, kSlCaseTitle = 2, kSlCaseUpper = 3, kSlCaseCapitalise = 4 };
constexpr uint16_t slLanguageCode(char first, char second) {
  return static_cast<uint16_t>((static_cast<uint8_t>(first) << 8) | static_cast<uint8_t>(second));
}

class SlUtf16StringView {
 public:
  SlUtf16StringView() = default;
  SlUtf16StringView(const uint16_t* units, int32_t length) : units_(units), length_(length) {}

  const uint16_t* data() const { return units_; }
  int32_t length() const { return length_; }
  bool empty() const { return length_ == 0; }

  // slCompareText over the two texts.
  int32_t compare(const SlUtf16StringView& other, bool foldCase) const;
  // Against a zero-terminated UTF-16 text.
  int32_t compare(const uint16_t* zeroTerminated, bool foldCase) const;
  // Against a zero-terminated UTF-8 text.
  int32_t compareUtf8(const char* zeroTerminated, bool foldCase) const;
  // Same length and, unit for unit after folding when asked, the same text.
  bool equals(const SlUtf16StringView& other, bool foldCase) const {
    return length_ == other.length_ && compare(other, foldCase) == 0;
  }
  // Drops U+0020 units at the chosen ends (no copy).
  void stripBlanks(bool leading, bool trailing);

 private:
  const uint16_t* units_ = nullptr;
  int32_t length_ = 0;
};

class SlUtf16String : public SlObject {
 public:
  SlUtf16String() = default;
  // A string over the caller's `capacity` units at `storage` (which outlive the string).
  SlUtf16String(uint16_t* storage, int32_t capacity) : fixed_(storage), fixedCapacity_(capacity) {}
  // Shares the other's heap buffer; a fixed-buffer source is copied into a heap buffer (left
  // empty when that cannot be allocated; use assign to see the error).
  SlUtf16String(const SlUtf16String& other);
  SlUtf16String& operator=(const SlUtf16String& other);
  ~SlUtf16String();

  // Replaces the content; 1 when out of memory (the string unchanged), 5 when cut.
  SlResult assign(const SlUtf16String& other);
  SlResult assign(const uint16_t* units, int32_t count);
  SlResult assignAscii(const char* zeroTerminated);
  void clear();

  const uint16_t* data() const;
  int32_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  SlUtf16StringView view() const { return SlUtf16StringView(data(), length_); }

  // Replaces units [start, end) by `count` units of width 1 (bytes, widened), 2 (UTF-16) or 4
  // (UTF-32, written as surrogate pairs above U+FFFF). 2 for a bad range, 12 for another width,
  // 32 for a UTF-32 value above U+10FFFF or a negative one, 1 out of memory (unchanged); over a
  // fixed buffer the insertion is cut at the capacity, never inside a pair, and 5 reported.
  SlResult replace(int32_t start, int32_t end, const void* units, int32_t count, int32_t unitWidth);
  SlResult append(const uint16_t* units, int32_t count) {
    return replace(length_, length_, units, count, 2);
  }
  // Appends UTF-32 values; a value above U+10FFFE (or negative) gives 32 and nothing appended.
  SlResult appendCodePoints(const int32_t* codePoints, int32_t count);
  // Appends decoded UTF-8 (invalid sequences as U+FFFF; a cut final sequence is dropped).
  SlResult appendUtf8(const uint8_t* bytes, int32_t length);
  // Changes case by `mode` (kSlCase*) for `language` (slLanguageCode; 0 none). Other modes do
  // nothing.
  SlResult changeCase(int32_t mode, uint16_t language);

  int32_t sharedCount() const;

 private:
  struct Buffer {
    int32_t references;
    int32_t capacity;  // units
    uint16_t units[1];
  };
  static Buffer* allocateBuffer(int32_t units);
  void release();
  // Makes room for `length` units in an unshared buffer, keeping the first `keep` units.
  SlResult reserveUnshared(int32_t length, int32_t keep);
  uint16_t* mutableUnits();
  int32_t capacity() const;

  Buffer* shared_ = nullptr;
  uint16_t* fixed_ = nullptr;
  int32_t fixedCapacity_ = 0;
  int32_t length_ = 0;
};

// A new zero-terminated UTF-8 copy of `text` (slMalloc; the caller frees it with slFree), or
// null when out of memory.
char* slUtf16ToUtf8String(const SlUtf16StringView& text);
