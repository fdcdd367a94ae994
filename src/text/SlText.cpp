// Text conversions, mixed-width comparison, integer parsing and the byte hash (see SlText.h).
#include "src/text/SlText.h"

#include "src/text/SlSimpleCase.h"
#include "src/unicode/SlUnicode.h"

namespace {

// Decodes UTF-8 and UTF-16 one character at a time and builds the converters and the comparison on
// those two decoders, with quicker paths for common forms. A decoder moves the caller's cursor and
// reports the end of input as -1 and malformed UTF-8 as 0xFFFF. The converters stop before a
// character that does not fit and report how much input they used, so a caller can resume there;
// with a null buffer they just measure. Lone UTF-16 surrogates pass through and become three UTF-8
// bytes, which the UTF-8 decoder in turn rejects. The case table is the one piece of shared state.
bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes of the UTF-8 form of `c` (lone surrogates included).
int32_t utf8Length(int32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

// Writes without a bounds check: the caller first compares the room with utf8Length, so both must
// switch length at the same limits. U+20AC becomes E2 82 AC.
uint8_t* putUtf8(uint8_t* out, int32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<uint8_t>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<uint8_t>(0xC0 | (c >> 6));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<uint8_t>(0xE0 | (c >> 12));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<uint8_t>(0xF0 | (c >> 18));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
  }
  return out;
}

// A cursor over one text of the comparison.
struct TextCursor {
  const uint8_t* at;
  const uint8_t* end;
  int32_t unit;

  // The next code point, or -1 at the end.
  int32_t next() {
    if (at >= end) return -1;
    int32_t c;
    switch (unit) {
      case 1:
        // The result code can be ignored here: malformed bytes arrive as 0xFFFF, and a sequence
        // cut off by the end arrives as -1, which ends the text.
        slDecodeUtf8(&at, end, &c);
        return c;
      case 2: {
        const uint16_t* p = reinterpret_cast<const uint16_t*>(at);
        slDecodeUtf16(&p, reinterpret_cast<const uint16_t*>(end), &c);
        at = reinterpret_cast<const uint8_t*>(p);
        return c;
      }
      default:
        // A trailing part of a unit is no character.
        if (end - at < 4) {
          at = end;
          return -1;
        }
        c = *reinterpret_cast<const int32_t*>(at);
        at += 4;
        return c;
    }
  }
};

}  // namespace

const SlSimpleCase* slSimpleCaseTable() {
  static const struct Table {
    SlSimpleCase entries[kSlSimpleCaseLimit];
    Table() {
      // The entries must come from the slTo functions. The slFast ones would re-enter this table
      // while it is still being initialised.
      for (int32_t c = 0; c < kSlSimpleCaseLimit; ++c) {
        // Every mapping of these code points stays below U+10000.
        entries[c] = {static_cast<uint16_t>(slToLower(c)), static_cast<uint16_t>(slToUpper(c)),
                      static_cast<uint16_t>(slToTitle(c))};
      }
    }
  } table;
  return table.entries;
}

// On empty input the cursor stays put. Otherwise it moves even when the result is an error, so a
// loop that skips bad characters makes progress.
SlResult slDecodeUtf8(const uint8_t** cursor, const uint8_t* end, int32_t* codePoint) {
  const uint8_t* p = *cursor;
  if (p >= end) {
    *codePoint = -1;
    return kSlErrEndOfData;
  }
  uint32_t lead = *p++;
  if (lead < 0x80) {
    *cursor = p;
    *codePoint = static_cast<int32_t>(lead);
    return kSlOk;
  }
  int32_t extra;
  // The smallest value that needs this many bytes. It exposes overlong forms: C0 80 decodes to 0,
  // which is below 0x80.
  uint32_t minimum;
  uint32_t value;
  if (lead < 0xC0) {
    extra = 0;  // a stray continuation byte
    minimum = 0;
    value = 0;
  } else if (lead < 0xE0) {
    extra = 1;
    minimum = 0x80;
    value = lead & 0x1F;
  } else if (lead < 0xF0) {
    extra = 2;
    minimum = 0x800;
    value = lead & 0x0F;
  } else if (lead < 0xF8) {
    extra = 3;
    minimum = 0x10000;
    value = lead & 0x07;
  } else {
    extra = 0;
    minimum = 0;
    value = 0;
  }
  if (extra == 0) {
    // Invalid lead byte: skip the continuation bytes that follow it.
    while (p < end && isContinuation(*p)) ++p;
    *cursor = p;
    *codePoint = 0xFFFF;
    return kSlErrInvalidUtf8;
  }
  for (int32_t i = 0; i < extra; ++i) {
    // The sequence is cut short, not malformed, so it is reported as the end of data. A caller
    // that wants to retry with more bytes must keep its own copy of the start, as slUtf8ToUtf16
    // does.
    if (p >= end) {
      *cursor = end;
      *codePoint = -1;
      return kSlErrEndOfData;
    }
    // The cursor stays on the byte that broke the sequence, because it may begin a good character:
    // E2 41 gives 0xFFFF and then 'A'.
    if (!isContinuation(*p)) {
      *cursor = p;
      *codePoint = 0xFFFF;
      return kSlErrInvalidUtf8;
    }
    value = (value << 6) | (*p++ & 0x3F);
  }
  *cursor = p;
  // These checks need the complete value. ED A0 80, for example, is well formed bytewise but
  // spells the surrogate 0xD800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    *codePoint = 0xFFFF;
    return kSlErrInvalidUtf8;
  }
  *codePoint = static_cast<int32_t>(value);
  return kSlOk;
}

SlResult slDecodeUtf16(const uint16_t** cursor, const uint16_t* end, int32_t* codePoint) {
  const uint16_t* p = *cursor;
  if (p >= end) {
    *codePoint = -1;
    return kSlErrEndOfData;
  }
  int32_t c = *p++;
  // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner is
  // returned as it stands, with kSlOk.
  if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
    c = 0x10000 + ((c - 0xD800) << 10) + (*p++ - 0xDC00);
  }
  *cursor = p;
  *codePoint = c;
  return kSlOk;
}

int32_t slUtf16ToUtf8(const uint16_t* units, int32_t count, uint8_t* buffer, int32_t capacity,
                      int32_t* unitsUsed) {
  const uint16_t* p = units;
  const uint16_t* end = units + (count > 0 ? count : 0);
  int32_t written = 0;
  // Measuring ignores the capacity and runs through the whole input.
  if (buffer == nullptr) {
    while (p < end) {
      uint32_t u = *p;
      if (u < 0x80) {
        ++p;
        ++written;
        continue;
      }
      int32_t c;
      slDecodeUtf16(&p, end, &c);
      written += utf8Length(c);
    }
  } else {
    uint8_t* out = buffer;
    uint8_t* outEnd = buffer + (capacity > 0 ? capacity : 0);
    while (p < end) {
      uint32_t u = *p;
      // With room for the longest form no character needs a check of its own.
      if (outEnd - out >= 4) {
        // The unsigned subtraction wraps for units below 0xD800, so one comparison excludes the
        // whole surrogate range.
        if (u - 0xD800u >= 0x800u) {
          // Any BMP character that is no surrogate: three bytes are written and 1 to 3 kept,
          // without a branch on the length.
          uint32_t two = u >= 0x80;
          uint32_t three = u >= 0x800;
          // For U+00E9, two is 1 and three is 0: the bytes are C3 A9 plus a spare third, and out
          // moves by 2. The next character overwrites the spare; after the last one, leftovers can
          // remain beyond the returned count.
          uint32_t lead = three ? (0xE0 | (u >> 12)) : two ? (0xC0 | (u >> 6)) : u;
          uint32_t middle = three ? (0x80 | ((u >> 6) & 0x3F)) : (0x80 | (u & 0x3F));
          out[0] = static_cast<uint8_t>(lead);
          out[1] = static_cast<uint8_t>(middle);
          out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
          out += 1 + two + three;
          ++p;
          continue;
        }
        // A low surrogate with no high one before it, or a high one with no low one after it, is
        // encoded by itself.
        if (u > 0xDBFF || p + 1 >= end || p[1] < 0xDC00 || p[1] > 0xDFFF) {
          out[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
          out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
          out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
          out += 3;
          ++p;
          continue;
        }
        uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
        out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
        out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        out += 4;
        p += 2;
        continue;
      }
      // Near the end of the buffer the length is checked first. Restoring p keeps an unwritten
      // character, or both halves of its pair, out of unitsUsed.
      const uint16_t* start = p;
      int32_t c;
      slDecodeUtf16(&p, end, &c);
      if (outEnd - out < utf8Length(c)) {
        p = start;
        break;
      }
      out = putUtf8(out, c);
    }
    written = static_cast<int32_t>(out - buffer);
  }
  if (unitsUsed != nullptr) *unitsUsed = static_cast<int32_t>(p - units);
  return written;
}

int32_t slUtf8ToUtf16(const uint8_t* bytes, int32_t length, uint16_t* buffer, int32_t capacity,
                      int32_t* bytesUsed) {
  const uint8_t* p = bytes;
  const uint8_t* end = bytes + (length > 0 ? length : 0);
  int32_t written = 0;
  // A null buffer gets unlimited room, so the same loop serves for measuring.
  int32_t room = buffer == nullptr ? INT32_MAX : (capacity > 0 ? capacity : 0);
  while (p < end) {
    uint32_t b = *p;
    if (b < 0x80) {
      if (written >= room) break;
      if (buffer != nullptr) buffer[written] = static_cast<uint16_t>(b);
      ++written;
      ++p;
      continue;
    }
    // Well-formed two- and three-byte forms without the general decoder.
    if (room - written >= 1 && b >= 0xC2 && b < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      // Starting at C2 rules out the overlong leads C0 and C1, so the value needs no minimum
      // check.
      if (buffer != nullptr)
        buffer[written] = static_cast<uint16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
      ++written;
      p += 2;
      continue;
    }
    if (room - written >= 1 && b >= 0xE0 && b < 0xF0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
        (p[2] & 0xC0) == 0x80) {
      uint32_t c = ((b & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      // Overlong forms and surrogates fall through to the general decoder, which turns them into
      // 0xFFFF.
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        if (buffer != nullptr) buffer[written] = static_cast<uint16_t>(c);
        ++written;
        p += 3;
        continue;
      }
    }
    const uint8_t* start = p;
    int32_t c;
    // Inside the loop this result means a sequence cut off by the end. Its bytes are left out of
    // bytesUsed, so the caller can put them in front of the next piece.
    if (slDecodeUtf8(&p, end, &c) == kSlErrEndOfData) {
      p = start;
      break;
    }
    int32_t n = c >= 0x10000 ? 2 : 1;
    // A surrogate pair is written whole or not at all.
    if (room - written < n) {
      p = start;
      break;
    }
    if (buffer != nullptr) {
      if (n == 2) {
        buffer[written] = static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10));
        buffer[written + 1] = static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        buffer[written] = static_cast<uint16_t>(c);
      }
    }
    written += n;
  }
  if (bytesUsed != nullptr) *bytesUsed = static_cast<int32_t>(p - bytes);
  return written;
}

// Returns the difference of the first code points that differ, so the order follows code points
// even between different unit widths. Folding maps one code point to one, and the difference is
// then that of the lower-case forms: 'B' against 'a' gives 1 with folding and -31 without.
int32_t slCompareText(const void* a, const void* aEnd, int32_t aUnit, const void* b,
                      const void* bEnd, int32_t bUnit, bool foldCase) {
  SL_ASSERT((aUnit == 1 || aUnit == 2 || aUnit == 4) && (bUnit == 1 || bUnit == 2 || bUnit == 4));
  if (a == b && aEnd == bEnd && aUnit == bUnit) return 0;
  TextCursor x{static_cast<const uint8_t*>(a), static_cast<const uint8_t*>(aEnd), aUnit};
  TextCursor y{static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(bEnd), bUnit};
  if (aUnit == 2 && bUnit == 2) {
    // The font manager's case: two UTF-16 names. Units below the surrogates are code points.
    const uint16_t* p = static_cast<const uint16_t*>(a);
    const uint16_t* q = static_cast<const uint16_t*>(b);
    const uint16_t* pe = static_cast<const uint16_t*>(aEnd);
    const uint16_t* qe = static_cast<const uint16_t*>(bEnd);
    // The loop stops at the first unit from 0xD800 up, before any surrogate pair, so the cursors
    // take over at a character boundary.
    while (p < pe && q < qe && *p < 0xD800 && *q < 0xD800) {
      int32_t c = *p;
      int32_t d = *q;
      if (c != d) {
        if (!foldCase) return c - d;
        c = slFastLower(c);
        d = slFastLower(d);
        if (c != d) return c - d;
      }
      ++p;
      ++q;
    }
    x.at = reinterpret_cast<const uint8_t*>(p);
    y.at = reinterpret_cast<const uint8_t*>(q);
  }
  for (;;) {
    int32_t c = x.next();
    int32_t d = y.next();
    if (c == d) {
      if (c < 0) return 0;
      continue;
    }
    // The end marker -1 must not be folded. It sorts below every character, which puts a prefix
    // first: "ab" against "abc" gives -1 - 99 = -100.
    if (foldCase && c >= 0 && d >= 0) {
      c = slFastLower(c);
      d = slFastLower(d);
      if (c == d) continue;
    }
    return c - d;
  }
}

// Text without digits gives 0, as do a null pointer and a radix below 2, so the result alone
// cannot tell these from a real zero.
int32_t slParseInt(const uint16_t* units, int32_t count, int32_t radix) {
  if (radix < 2 || units == nullptr) return 0;
  int32_t i = 0;
  while (i < count && units[i] == 0x20) ++i;
  bool negative = false;
  if (i < count && (units[i] == '+' || units[i] == '-')) negative = units[i++] == '-';
  // Unsigned arithmetic lets long input wrap modulo 2^32 without undefined behaviour, and lets
  // "-2147483648" come out exactly.
  uint32_t value = 0;
  for (; i < count; ++i) {
    uint32_t u = units[i];
    uint32_t digit;
    if (u >= '0' && u <= '9') {
      digit = u - '0';
    } else if (u >= 'a' && u <= 'z') {
      digit = u - 'a' + 10;
    } else if (u >= 'A' && u <= 'Z') {
      digit = u - 'A' + 10;
    } else {
      break;
    }
    // The first digit outside the radix ends the number without an error: "7fg" in radix 16 gives
    // 7 * 16 + 15 = 127.
    if (digit >= static_cast<uint32_t>(radix)) break;
    value = value * static_cast<uint32_t>(radix) + digit;
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

uint32_t slHashBytes(const void* bytes, int32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t h = 0;
  for (int32_t i = 0; i < length; ++i) {
    h = (h << 4) + p[i];
    // The top four bits are folded into bits 4 to 7 and then cleared. The hash therefore stays
    // below 2^28, and the next shift loses nothing. A length of zero or less gives 0, and "ab"
    // gives 0x610 + 0x62 = 0x672.
    uint32_t top = h & 0xF0000000u;
    if (top != 0) {
      h ^= top >> 24;
      h &= ~top;
    }
  }
  return h;
}
