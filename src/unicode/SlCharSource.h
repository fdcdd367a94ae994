// SlCharSource: the UTF-16 character iterator through which the collator, the break iterator
// and the text canvas read text.
//
// A source is a cursor over a caller's buffer {begin, current, end}; it does not own the
// buffer. Offsets and lengths are in 16-bit units. Operations, in table order: next (the unit
// at the position, then advance; 8 at the end), previous (move back, then that unit; 8 at the
// beginning), a reserved slot, the current offset, set the position (0..length, else 20), the
// length. Subclasses (sources over other storage) override them.
#pragma once

#include <cstdint>

class SlCharSource {
 public:
  SlCharSource(const uint16_t* text, int32_t length)
      : begin_(text), current_(text), end_(text + (length > 0 ? length : 0)) {}
  virtual ~SlCharSource() = default;

  // Reads the unit at the current position and advances: 0, or 8 at the end.
  virtual int next(uint16_t* unit) {
    if (current_ >= end_) return 8;
    *unit = *current_++;
    return 0;
  }
  // Moves back one unit and reads it: 0, or 8 at the beginning.
  virtual int previous(uint16_t* unit) {
    if (current_ <= begin_) return 8;
    *unit = *--current_;
    return 0;
  }
  // Reserved; does nothing.
  virtual void reserved() {}
  virtual int32_t position() const { return static_cast<int32_t>(current_ - begin_); }
  // 0, or 20 when the position lies outside 0..length.
  virtual int setPosition(int32_t position) {
    if (position < 0 || position > length()) return 20;
    current_ = begin_ + position;
    return 0;
  }
  virtual int32_t length() const { return static_cast<int32_t>(end_ - begin_); }

 private:
  const uint16_t* begin_;
  const uint16_t* current_;
  const uint16_t* end_;
};
