// FreeType outlines into the Hangul hinter (see the header). FreeType hands every contour over
// closed, with a last line back to its start: the hinter reads that as a closed contour.
#include "src/freetype/SlHangulFtSink.h"

const FT_Outline_Funcs SlHangulFtSink::kFunctions = {&SlHangulFtSink::moveTo,
                                                     &SlHangulFtSink::lineTo,
                                                     &SlHangulFtSink::conicTo,
                                                     &SlHangulFtSink::cubicTo,
                                                     0,
                                                     0};

// A failure stops FreeType's walk (any non-zero answer does); the sink keeps the library's code.
int SlHangulFtSink::moveTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<SlHangulFtSink*>(user);
  sink->error_ = sink->flattener_.moveTo(to->x, -static_cast<int64_t>(to->y));
  return sink->error_ != kSlOk;
}

int SlHangulFtSink::lineTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<SlHangulFtSink*>(user);
  sink->error_ = sink->flattener_.lineTo(to->x, -static_cast<int64_t>(to->y));
  return sink->error_ != kSlOk;
}

int SlHangulFtSink::conicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* sink = static_cast<SlHangulFtSink*>(user);
  sink->error_ = sink->flattener_.conicTo(control->x, -static_cast<int64_t>(control->y), to->x,
                                          -static_cast<int64_t>(to->y));
  return sink->error_ != kSlOk;
}

int SlHangulFtSink::cubicTo(const FT_Vector* control1, const FT_Vector* control2,
                            const FT_Vector* to, void* user) {
  auto* sink = static_cast<SlHangulFtSink*>(user);
  sink->error_ = sink->flattener_.cubicTo(control1->x, -static_cast<int64_t>(control1->y),
                                          control2->x, -static_cast<int64_t>(control2->y), to->x,
                                          -static_cast<int64_t>(to->y));
  return sink->error_ != kSlOk;
}

SlResult SlHangulFtSink::decompose(const FT_Outline& outline) {
  error_ = kSlOk;
  const FT_Error e = FT_Outline_Decompose(const_cast<FT_Outline*>(&outline), &kFunctions, this);
  if (error_ != kSlOk) return error_;
  return e == 0 ? kSlOk : kSlErrPathElement;
}
