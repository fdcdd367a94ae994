// Runs writes, reads, truncations and size queries of the encrypted file I/O on a file that
// starts either empty or with arbitrary bytes. Any file must be handled without a crash; on a file
// that started empty, what was written reads back.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "service/vfs/CryptFile.h"

// Drives the encrypted file calls with up to 32 fuzzer-chosen steps on one in-memory file. The
// first input values fix the key length, the base offset and whether the file holds only the base
// filler or arbitrary bytes after it; the rest is spent on the steps. All steps share the file, so
// each works on what the earlier ones left. With a well-formed start a failed call or a read-back
// mismatch aborts; otherwise only the bounds of successful results are checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int fd = memfd_create("cryptfile", 0);
  if (fd < 0) return 0;
  const unsigned char key[32] = {7,  1,  9,  3,  5,  2,  8,  4,  6,  0,  11, 13, 12, 10, 15, 14,
                                 21, 17, 19, 23, 25, 22, 28, 24, 26, 20, 31, 33, 32, 30, 35, 34};
  int32_t keyLength = in.PickValueInArray({16, 24, 32});
  int32_t base = in.ConsumeIntegralInRange<int32_t>(0, 64);
  bool wellFormed = in.ConsumeBool();
  std::vector<unsigned char> start(static_cast<size_t>(base), 0xA5);
  if (!wellFormed) {
    std::vector<unsigned char> extra =
        in.ConsumeBytes<unsigned char>(in.ConsumeIntegralInRange<size_t>(0, 300));
    start.insert(start.end(), extra.begin(), extra.end());
  }
  // A failed or short write ends the run, because the steps would otherwise start from a file the
  // input does not describe.
  if (!start.empty() &&
      pwrite(fd, start.data(), start.size(), 0) != static_cast<ssize_t>(start.size())) {
    close(fd);
    return 0;
  }
  for (int step = 0; step < 32 && in.remaining_bytes() > 0; ++step) {
    int32_t offset = in.ConsumeIntegralInRange<int32_t>(0, 2048);
    int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 600);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: {
        std::vector<unsigned char> bytes =
            in.ConsumeBytes<unsigned char>(static_cast<size_t>(count));
        // The call gets its own copy, so bytes stays the plain text to compare with whatever the
        // call does to its buffer.
        std::vector<unsigned char> copy = bytes;
        // ConsumeBytes returns fewer bytes than asked when the input runs short, so lengths come
        // from the vector and not from count.
        if (copy.empty()) break;
        int rc = cryptWrite(fd, base, key, keyLength, copy.data(),
                            static_cast<int32_t>(copy.size()), offset);
        if (wellFormed) {
          if (rc != kCryptOk) std::abort();
          std::vector<unsigned char> back(bytes.size());
          int32_t got = 0;
          if (cryptRead(fd, base, key, keyLength, back.data(), static_cast<int32_t>(back.size()),
                        offset, &got) != kCryptOk ||
              got != static_cast<int32_t>(back.size()) || back != bytes) {
            std::abort();
          }
        }
        break;
      }
      case 1: {
        // The extra byte gives the buffer real storage when count is 0.
        std::vector<unsigned char> buffer(static_cast<size_t>(count) + 1);
        int32_t got = 0;
        int rc = cryptRead(fd, base, key, keyLength, buffer.data(), count, offset, &got);
        if (rc == kCryptOk && (got < 0 || got > count)) std::abort();
        break;
      }
      case 2:
        if (cryptTruncate(fd, base, offset) != kCryptOk && wellFormed) std::abort();
        break;
      default: {
        struct stat st;
        if (fstat(fd, &st) != 0) break;
        int32_t logical = static_cast<int32_t>(st.st_size);
        int rc = cryptFileSize(fd, base, &logical);
        if (wellFormed && rc != kCryptOk) std::abort();
        if (rc == kCryptOk && (logical < 0 || logical > st.st_size)) std::abort();
        break;
      }
    }
  }
  close(fd);
  return 0;
}
