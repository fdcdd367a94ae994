// The Hangul hinter's outline sink for FreeType outlines: FreeType's four outline operations
// (an FT_Outline_Funcs table) into a hinter's outline buffer, points scaled by the sink's factor,
// curves flattened within its tolerance, and y turned downwards as the library's glyphs have it.
//
// A sink is used on the caller's stack for one outline at a time; it writes into the caller's
// buffer and allocates nothing. No locks.
#pragma once

#include <ft2build.h>
#include FT_OUTLINE_H

#include "src/fonts/SlHangulHinter.h"

class SlHangulFtSink {
 public:
  // `factor` (16.16) scales FreeType's coordinates into 26.6 (65536 for FreeType's own 26.6);
  // `tolerance` is the flattening's, in 26.6 units after scaling.
  SlHangulFtSink(SlHangulOutlineBuffer* buffer, SlFixed factor, int32_t tolerance)
      : flattener_(buffer, factor, tolerance) {}

  // Walks `outline` into the buffer. Answers the first failure of the buffer (1 when it is
  // full), 0x5245000b when FreeType finds the outline malformed.
  SlResult decompose(const FT_Outline& outline);

  // The table itself; `user` must be an SlHangulFtSink.
  static const FT_Outline_Funcs kFunctions;

 private:
  static int moveTo(const FT_Vector* to, void* user);
  static int lineTo(const FT_Vector* to, void* user);
  static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user);
  static int cubicTo(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to,
                     void* user);

  SlHangulFlattener flattener_;
  SlResult error_ = kSlOk;
};
