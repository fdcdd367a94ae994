// Text conversions of the library: UTF-8, UTF-16 and UTF-32 code units, the comparison of texts
// of mixed unit widths (every family-name match of the font manager goes through it), integer
// parsing and the byte hash.
//
// Everything here is pure and reentrant; nothing allocates. Decoders read untrusted data (font
// names, paths): they never read past the end they are given.
#pragma once

#include <cstdint>

#include "src/base/sl_error.h"

// The insertion was cut at a fixed buffer's capacity.
constexpr SlResult kSlErrTruncated = 5;

// One code point from the UTF-8 bytes at *cursor (which moves past what was used). 8 with -1
// when *cursor is at `end`, or when the end falls inside a sequence (*cursor then moves to
// `end`). 27 with U+FFFF for an invalid lead byte (0x80..0xBF, 0xF8 and above), a bad
// continuation byte, an overlong form, a surrogate or a value above U+10FFFF; the continuation
// bytes that follow the lead byte are skipped.
SlResult slDecodeUtf8(const uint8_t** cursor, const uint8_t* end, int32_t* codePoint);
// One code point from the UTF-16 units at *cursor; a lone surrogate is returned as it is. 8
// with -1 at the end.
SlResult slDecodeUtf16(const uint16_t** cursor, const uint16_t* end, int32_t* codePoint);

// Converts `count` UTF-16 units into `buffer` (`capacity` bytes; a null buffer only counts) and
// returns the bytes written. Stops before a character that does not fit; *unitsUsed (may be
// null) is the units converted. Lone surrogates are written as three-byte forms.
int32_t slUtf16ToUtf8(const uint16_t* units, int32_t count, uint8_t* buffer, int32_t capacity,
                      int32_t* unitsUsed);
// Converts `length` UTF-8 bytes into `buffer` (`capacity` units; null only counts) and returns
// the units written. Invalid sequences become U+FFFF; a sequence cut by the end of the input
// stops the conversion (*bytesUsed, may be null, then excludes it), as does a character that
// does not fit.
int32_t slUtf8ToUtf16(const uint8_t* bytes, int32_t length, uint16_t* buffer, int32_t capacity,
                      int32_t* bytesUsed);

// Compares two texts of unit widths 1 (UTF-8), 2 (UTF-16) or 4 (UTF-32) code point by code
// point: the first difference a - b, a text that ends counting as -1. With `foldCase` unequal
// code points are compared again through slToLower. Other widths are a broken invariant.
int32_t slCompareText(const void* a, const void* aEnd, int32_t aUnit, const void* b,
                      const void* bEnd, int32_t bUnit, bool foldCase);

// Parses an integer from `count` UTF-16 units: leading U+0020 skipped, an optional sign, then
// digits of `radix` (0-9, a-z, A-Z); stops at the first other unit. A radix below 2 gives 0.
// The value wraps modulo 2^32 instead of overflowing.
int32_t slParseInt(const uint16_t* units, int32_t count, int32_t radix);

// The ELF string hash of `length` bytes.
uint32_t slHashBytes(const void* bytes, int32_t length);
