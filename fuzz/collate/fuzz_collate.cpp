// Compares arbitrary UTF-16 strings under every table, strength and option: no crash, no leak,
// mirrored comparisons agree, and a warm collator answers as a fresh one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/collate/SlCollator.h"

namespace {
// Turns one input into a collator set-up and two strings: the first four bytes choose language,
// strength, options and cut, and the rest is text split at the cut. The warm collator has compared
// twice before the cold one starts, so state left behind would show.
const int kLanguages[] = {0, 1, 2, 3, 6, 7, 8, 13, 14, 15, 17, 18, 19, 20, 21};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int language = kLanguages[data[0] % (sizeof(kLanguages) / sizeof(kLanguages[0]))];
  int strength = 1 + data[1] % 5;
  uint32_t options = data[2] & 0x3F;
  size_t split = data[3];
  data += 4;
  // Drops an odd last byte: 9 input bytes leave 5, of which 4 make two units.
  size = (size - 4) / 2 * 2;
  std::vector<uint16_t> units(size / 2);
  if (size) std::memcpy(units.data(), data, size);
  // Either string may be empty: with 3 units, a split of 7 gives 7 % 4 = 3, leaving b empty.
  size_t cut = units.empty() ? 0 : split % (units.size() + 1);
  const uint16_t* a = units.data();
  const uint16_t* b = units.data() + cut;
  int32_t la = int32_t(cut), lb = int32_t(units.size() - cut);

  int error = 0;
  SlCollatorHandle* warm = slCreateCollator(&error, strength, language, options, 0x3F);
  SlCollatorHandle* cold = slCreateCollator(&error, strength, language, options, 0x3F);
  if (!warm || !cold) std::abort();
  int r1 = 0, r2 = 0, r3 = 0;
  int e1 = warm->compare(&r1, a, la, b, lb);
  int e2 = warm->compare(&r2, b, lb, a, la);
  int e3 = cold->compare(&r3, a, la, b, lb);
  if (e1 == 0 && e2 == 0 && r1 != -r2) std::abort();
  if (e1 == 0 && e3 == 0 && r1 != r3) std::abort();
  int32_t sp, si, ep, ei;
  warm->match(&sp, &si, &ep, &ei, a, la, b, lb);
  delete warm;
  delete cold;
  return 0;
}
