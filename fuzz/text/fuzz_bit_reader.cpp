// The bit reader over untrusted bytes: the first bytes choose read and skip lengths, the rest is
// the data. Every read stays inside the data and bits past its end are zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/base/SlBitReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t ops = data[0] % 64;
  if (size < 1 + ops) return 0;
  const uint8_t* begin = data + 1 + ops;
  const uint8_t* end = data + size;
  SlBitReader reader(begin, end);
  uint64_t position = 0;
  for (size_t i = 0; i < ops; ++i) {
    const int32_t n = data[1 + i] & 0x3f;
    if (data[1 + i] & 0x40) {
      reader.skip(n);
    } else {
      const int32_t bits = n > 32 ? 32 : n;
      const uint32_t value = reader.read(bits);
      if (position >= static_cast<uint64_t>(end - begin) * 8 && value != 0) abort();
      position += static_cast<uint64_t>(bits);
      continue;
    }
    position += static_cast<uint64_t>(n);
    if (reader.position() > end) abort();
  }
  return 0;
}
