// Result codes of the 2D graphics and text library, and its assertions.
//
// Every operation of the library returns 0 for success, a small code for generic failures, or a
// library code 0x52450000 + n for failures particular to the library. Broken invariants end the
// process through slFatal, which first gives the context's fatal-error hook the code, this
// header's path and the line of the check.
#pragma once

#include <cstdint>

using SlResult = int32_t;

// Small codes, shared by the whole library.
constexpr SlResult kSlOk = 0;
constexpr SlResult kSlErrNoMemory = 1;
constexpr SlResult kSlErrBadArgument = 2;
constexpr SlResult kSlErrNotFound = 3;
constexpr SlResult kSlErrUnsupported = 4;
constexpr SlResult kSlErrNullSource = 6;
constexpr SlResult kSlErrShortRead = 7;
constexpr SlResult kSlErrEndOfData = 8;
constexpr SlResult kSlErrUnitWidth = 12;
constexpr SlResult kSlErrIndexRange = 13;
constexpr SlResult kSlErrPositionRange = 20;
constexpr SlResult kSlErrInvalidUtf8 = 27;
constexpr SlResult kSlErrNoIntersection = 28;
constexpr SlResult kSlErrBadContraction = 31;
constexpr SlResult kSlErrCodePointRange = 32;
constexpr SlResult kSlErrCacheBusy = 37;
constexpr SlResult kSlErrTransformRange = 38;

// String preparation outcomes (the same numbers as above where they coincide).
constexpr SlResult kSlErrProhibited = 32;
constexpr SlResult kSlErrUnassigned = 33;
constexpr SlResult kSlErrBidiMixed = 34;
constexpr SlResult kSlErrBidiEnds = 35;

// Library codes.
constexpr SlResult kSlErrNotThisFormat = 0x52450000;
constexpr SlResult kSlErrFontOpen = 0x52450002;
constexpr SlResult kSlErrBitmapSize = 0x52450003;
constexpr SlResult kSlErrNoFace = 0x52450004;
constexpr SlResult kSlErrFontSection = 0x52450006;
constexpr SlResult kSlErrOpaqueBitmap = 0x52450007;
constexpr SlResult kSlErrCompressedTooBig = 0x52450008;
constexpr SlResult kSlErrNoEngine = 0x5245000a;
constexpr SlResult kSlErrPathElement = 0x5245000b;
constexpr SlResult kSlErrTargetFormat = 0x5245000c;
constexpr SlResult kSlErrEdgeStorage = 0x5245000d;
constexpr SlResult kSlErrCellStorage = 0x5245000e;
constexpr SlResult kSlErrNegativeEdges = 0x5245000f;
constexpr SlResult kSlErrSpanKind = 0x52450010;
constexpr SlResult kSlErrNoTagWord = 0x52450011;
constexpr SlResult kSlErrTooManyContours = 0x52450012;
constexpr SlResult kSlErrNoEglConfig = 0x52450014;
constexpr SlResult kSlErrVgFailed = 0x52450015;
constexpr SlResult kSlErrNoUnicodeMap = 0x52450016;
constexpr SlResult kSlErrAreaOccupied = 0x52450018;
constexpr SlResult kSlErrPathBackwards = 0x52450019;
constexpr SlResult kSlErrPathTooShort = 0x5245001a;

// Calls the context's fatal-error hook (when one is installed) with the three values, then ends
// the process abnormally.
[[noreturn]] void slFatal(int32_t code, const char* sourceFile, int32_t line);

// The source path and lines the library's assertions report.
#define SL_ERROR_SOURCE "../../src/base/sl_error"
constexpr int32_t kSlAssertLine = 140;
constexpr int32_t kSlUnsupportedLine = 142;

// A broken invariant.
#define SL_ASSERT(condition)                                       \
  do {                                                             \
    if (!(condition)) slFatal(-2, SL_ERROR_SOURCE, kSlAssertLine); \
  } while (0)
// A call the library does not support at all.
#define SL_UNSUPPORTED() slFatal(-2, SL_ERROR_SOURCE, kSlUnsupportedLine)
