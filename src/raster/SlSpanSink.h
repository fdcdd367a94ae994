// Spans of anti-aliased coverage and the interface that receives them from the outline
// rasteriser. A span covers `length` pixels of one row from `x` with one coverage value.
#pragma once

#include <cstdint>

struct SlSpan {
  int16_t x;
  uint16_t length;
  uint8_t coverage;
};

class SlSpanSink {
 public:
  // `count` spans of row `row`, left to right; the array is valid for the call only.
  virtual void renderSpans(int32_t row, int32_t count, const SlSpan* spans) = 0;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;

 protected:
  ~SlSpanSink() = default;
};
