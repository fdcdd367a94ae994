// Normalisation and string preparation of arbitrary code points (three bytes each), with
// output buffers that are often too small: the produced count must stay the full length, and
// NFC of NFD must equal NFC.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/unicode/SlUnicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t capacity = data[0] % 40;
  std::vector<int32_t> input;
  for (size_t i = 1; i + 3 <= size && input.size() < 64; i += 3)
    input.push_back(
        static_cast<int32_t>((data[i] << 16 | data[i + 1] << 8 | data[i + 2]) % 0x110000));
  const int32_t n = static_cast<int32_t>(input.size());
  std::vector<int32_t> full(static_cast<size_t>(n) * 18 + 1),
      small(static_cast<size_t>(capacity) + 1);
  for (int32_t form = kSlNfd; form <= kSlNfkc; ++form) {
    int32_t produced = 0, producedSmall = 0;
    if (slNormalize(form, input.data(), n, full.data(), static_cast<int32_t>(full.size()),
                    &produced) != kSlOk)
      abort();
    if (slNormalize(form, input.data(), n, small.data(), capacity, &producedSmall) != kSlOk)
      abort();
    if (produced != producedSmall) abort();
  }
  int32_t nfd = 0, nfc = 0, again = 0;
  std::vector<int32_t> d(full.size()), c(full.size()), c2(full.size());
  slNormalize(kSlNfd, input.data(), n, d.data(), static_cast<int32_t>(d.size()), &nfd);
  slNormalize(kSlNfc, input.data(), n, c.data(), static_cast<int32_t>(c.size()), &nfc);
  slNormalize(kSlNfc, d.data(), nfd, c2.data(), static_cast<int32_t>(c2.size()), &again);
  if (nfc != again) abort();
  for (int32_t i = 0; i < nfc; ++i) {
    if (c[static_cast<size_t>(i)] != c2[static_cast<size_t>(i)]) abort();
  }
  int32_t prepared = 0;
  slStringPrep(input.data(), n, small.data(), capacity, &prepared, 1);
  return 0;
}
