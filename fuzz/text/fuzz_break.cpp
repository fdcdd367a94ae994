// The break iterator over arbitrary UTF-16 text (lone surrogates, long mark runs, any classes):
// the first byte chooses the type, the options and whether a segmenter that cuts complex runs
// into pieces is attached; the rest is the text. Every walk must end, move strictly in its
// direction and stay inside the text; following and preceding answer inside the text too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/text/SlBreakIterator.h"

namespace {

class PieceSegmenter : public SlDictionarySegmenter {
 public:
  int setText(const uint16_t* run, int32_t length) override {
    length_ = length;
    return run[0] & 1;
  }
  int32_t findBoundary(int type, int32_t offset, int direction) override {
    int32_t b = direction > 0 ? offset + 3 : offset - 2;
    return b > 0 && b <= length_ ? b : 0;
  }

 private:
  int32_t length_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int type = data[0] & 3;
  const uint32_t options = (data[0] >> 2) & 3;
  const bool segmented = data[0] & 0x10;
  std::vector<uint16_t> text;
  for (size_t i = 1; i + 1 < size; i += 2) {
    text.push_back(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
  }
  const int32_t n = static_cast<int32_t>(text.size());
  PieceSegmenter segmenter;
  SlCharSource source(text.data(), n);
  SlBreakIterator it(type, &source, options, segmented ? &segmenter : nullptr);

  int32_t last = it.first();
  for (int32_t b = it.next(); b != kSlBreakDone; b = it.next()) {
    if (b <= last || b > n) abort();
    last = b;
  }
  if (n > 0 && last != n) abort();
  last = it.last();
  for (int32_t b = it.previous(); b != kSlBreakDone; b = it.previous()) {
    if (b >= last || b < 0) abort();
    last = b;
  }
  if (n > 0 && last != 0) abort();
  for (int32_t p = 0; p <= n; p += 1 + n / 16) {
    int32_t after = it.following(p);
    if (after == kSlBreakDone ? p != n : (after <= p || after > n)) abort();
    int32_t before = it.preceding(p);
    if (before == kSlBreakDone ? p != 0 : (before >= p || before < 0)) abort();
  }
  if (it.following(-1) != kSlBreakDone || it.preceding(n + 1) != kSlBreakDone) abort();
  return 0;
}
