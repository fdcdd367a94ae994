#include "service/vfs/CryptFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes sequence(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
  return out;
}

// FIPS-197 appendix C: one block of each key size, run as one counter-mode block over zeros
// (so the output is the forward cipher of the counter block).
TEST(AesCtrTest, Fips197KnownAnswers) {
  struct Case {
    std::string key, plain, cipher;
  };
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const Case& c : cases) {
    Bytes key = hex(c.key), counter = hex(c.plain), zeros(16, 0), out(16);
    ASSERT_EQ(aesCtrCrypt(key.data(), static_cast<int32_t>(key.size()), counter.data(), 1,
                          zeros.data(), out.data()),
              1);
    EXPECT_EQ(out, hex(c.cipher)) << "key of " << key.size() << " bytes";
  }
}

// NIST SP 800-38A F.5.1, F.5.3, F.5.5: four blocks from counter f0..ff; the second block's counter
// carries out of the last byte.
TEST(AesCtrTest, Sp80038aCounterModeVectors) {
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  struct Case {
    std::string key, cipher;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
       "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
       "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
       "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
  };
  for (const Case& c : cases) {
    Bytes key = hex(c.key), in = hex(plain), out(in.size());
    Bytes counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    ASSERT_EQ(aesCtrCrypt(key.data(), static_cast<int32_t>(key.size()), counter.data(), 4,
                          in.data(), out.data()),
              1);
    EXPECT_EQ(out, hex(c.cipher)) << "key of " << key.size() << " bytes";
    EXPECT_EQ(counter, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdff03"));
    // In place, decryption is the same operation.
    counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    ASSERT_EQ(aesCtrCrypt(key.data(), static_cast<int32_t>(key.size()), counter.data(), 4,
                          out.data(), out.data()),
              1);
    EXPECT_EQ(out, in);
  }
}

TEST(AesCtrTest, CounterBlocksAndTheirCarry) {
  unsigned char counter[16];
  aesMakeCounterBlock(0x0102030405060708ull, counter);
  EXPECT_EQ(Bytes(counter, counter + 16), hex("00000000000000000102030405060708"));
  // A run that crosses the 64-bit boundary equals block-by-block calls with counters built by
  // hand: the increment carries into the upper eight bytes.
  Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c"), in = sequence(32), run(32), single(16);
  aesMakeCounterBlock(~0ull, counter);
  ASSERT_EQ(aesCtrCrypt(key.data(), 16, counter, 2, in.data(), run.data()), 1);
  EXPECT_EQ(Bytes(counter, counter + 16), hex("00000000000000010000000000000001"));
  Bytes second = hex("00000000000000010000000000000000");
  ASSERT_EQ(aesCtrCrypt(key.data(), 16, second.data(), 1, in.data() + 16, single.data()), 1);
  EXPECT_EQ(Bytes(run.begin() + 16, run.end()), single);
}

TEST(AesCtrTest, OnlyAesKeySizesAreAccepted) {
  Bytes key(33, 7), in(16), out(16);
  for (int32_t length : {0, 1, 15, 17, 20, 31, 33}) {
    unsigned char counter[16] = {};
    EXPECT_EQ(aesCtrCrypt(key.data(), length, counter, 1, in.data(), out.data()), 0) << length;
    EXPECT_FALSE(aesKeyLengthIsValid(length));
  }
  for (int32_t length : {16, 24, 32}) EXPECT_TRUE(aesKeyLengthIsValid(length));
}

// One keyed file on the host with its base area filled with a marker.
class CryptFileTest : public ::testing::Test {
 protected:
  void SetUp() override { key = hex("000102030405060708090a0b0c0d0e0f"); }
  void TearDown() override {
    if (fd >= 0) close(fd);
    if (!path.empty()) unlink(path.c_str());
  }

  void makeFile(int32_t base) {
    baseOffset = base;
    char name[] = "/tmp/cryptfile_XXXXXX";
    fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    path = name;
    Bytes area(static_cast<size_t>(base), 0xEE);
    ASSERT_EQ(pwrite(fd, area.data(), area.size(), 0), static_cast<ssize_t>(area.size()));
  }

  int write(const Bytes& data, int32_t offset) {
    Bytes copy = data;
    return cryptWrite(fd, baseOffset, key.data(), static_cast<int32_t>(key.size()), copy.data(),
                      static_cast<int32_t>(copy.size()), offset);
  }
  int read(Bytes* out, int32_t count, int32_t offset) {
    out->assign(static_cast<size_t>(count), 0);
    int32_t got = 0;
    int rc = cryptRead(fd, baseOffset, key.data(), static_cast<int32_t>(key.size()), out->data(),
                       count, offset, &got);
    out->resize(static_cast<size_t>(got));
    return rc;
  }
  int64_t physicalSize() {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
  }
  int tailByte() {
    unsigned char t = 0;
    return pread(fd, &t, 1, physicalSize() - 1) == 1 ? t : -1;
  }
  int logicalSize(int32_t* size) {
    *size = static_cast<int32_t>(physicalSize());
    return cryptFileSize(fd, baseOffset, size);
  }
  int32_t logicalSize() {
    int32_t size = 0;
    EXPECT_EQ(logicalSize(&size), kCryptOk);
    return size;
  }
  bool baseAreaIntact() {
    Bytes area(static_cast<size_t>(baseOffset));
    if (pread(fd, area.data(), area.size(), 0) != static_cast<ssize_t>(area.size())) return false;
    for (unsigned char c : area) {
      if (c != 0xEE) return false;
    }
    return true;
  }

  Bytes key;
  int fd = -1;
  std::string path;
  int32_t baseOffset = 0;
};

TEST_F(CryptFileTest, FullWriteThenTruncateAtBase100) {
  makeFile(100);
  Bytes data = sequence(1024);
  ASSERT_EQ(write(data, 0), kCryptOk);
  EXPECT_EQ(physicalSize(), 100 + 1024 + 1);
  EXPECT_EQ(tailByte(), 16);
  EXPECT_EQ(logicalSize(), 1024);
  EXPECT_TRUE(baseAreaIntact());
  // The stored blocks are the data XORed with the key stream of their block numbers.
  Bytes stored(1024), expected = data;
  ASSERT_EQ(pread(fd, stored.data(), 1024, 100), 1024);
  unsigned char counter[16];
  aesMakeCounterBlock(0, counter);
  ASSERT_EQ(aesCtrCrypt(key.data(), 16, counter, 64, expected.data(), expected.data()), 1);
  EXPECT_EQ(stored, expected);

  ASSERT_EQ(cryptTruncate(fd, baseOffset, 1000), kCryptOk);
  EXPECT_EQ(physicalSize(), 100 + 1008 + 1);
  EXPECT_EQ(tailByte(), 8);
  EXPECT_EQ(logicalSize(), 1000);
  Bytes back;
  ASSERT_EQ(read(&back, 1024, 0), kCryptOk);
  EXPECT_EQ(back, Bytes(data.begin(), data.begin() + 1000));
  ASSERT_EQ(cryptTruncate(fd, baseOffset, 0), kCryptOk);
  EXPECT_EQ(physicalSize(), 100);
  EXPECT_EQ(logicalSize(), 0);
  EXPECT_TRUE(baseAreaIntact());
}

TEST_F(CryptFileTest, PatchInsideTheLastBlockKeepsTheSize) {
  makeFile(0);
  Bytes data = sequence(1024);
  ASSERT_EQ(write(data, 0), kCryptOk);
  Bytes patch = {0xA0, 0xA1, 0xA2, 0xA3};
  ASSERT_EQ(write(patch, 1020), kCryptOk);
  EXPECT_EQ(logicalSize(), 1024);
  std::copy(patch.begin(), patch.end(), data.begin() + 1020);
  Bytes back;
  ASSERT_EQ(read(&back, 1024, 0), kCryptOk);
  EXPECT_EQ(back, data);
  // A read that runs past the end gives what is there.
  ASSERT_EQ(read(&back, 10, 1020), kCryptOk);
  EXPECT_EQ(back, patch);
}

// Small files whose last block is rewritten, extended or read past its data.
TEST_F(CryptFileTest, PartialBlocks) {
  struct Case {
    const char* what;
    size_t initial;  // bytes written at 0 first
    size_t count;    // then this many at `offset`
    int32_t offset;
    int32_t logical;  // logical size afterwards
    int tail;         // tail byte afterwards
  };
  const Case cases[] = {
      {"4 bytes at 5 of a 5-byte file extend the last block", 5, 4, 5, 9, 9},
      {"12 bytes at 16 of a 16-byte file add a block", 16, 12, 16, 28, 12},
      {"a write one byte past a whole last block", 16, 3, 17, 20, 4},
      {"a write far past a partial last block", 5, 4, 40, 44, 12},
      {"a write far past the end that crosses a block", 5, 20, 40, 60, 12},
      {"an aligned write past the end", 20, 16, 64, 80, 16},
      {"a write into an empty file at an offset", 0, 2, 7, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeFile(0);
    Bytes first = sequence(c.initial), second(c.count, 0xC5);
    if (!first.empty()) {
      ASSERT_EQ(write(first, 0), kCryptOk);
    }
    ASSERT_EQ(write(second, c.offset), kCryptOk);
    EXPECT_EQ(logicalSize(), c.logical);
    EXPECT_EQ(tailByte(), c.tail);
    Bytes back;
    ASSERT_EQ(read(&back, static_cast<int32_t>(c.count), c.offset), kCryptOk);
    EXPECT_EQ(back, second);
    ASSERT_EQ(read(&back, static_cast<int32_t>(c.initial), 0), kCryptOk);
    EXPECT_EQ(back, first);
    TearDown();
    fd = -1;
    path.clear();
  }
}

TEST_F(CryptFileTest, ReadsAtAndBeyondTheEnd) {
  makeFile(0);
  ASSERT_EQ(write(Bytes{1, 2}, 0), kCryptOk);
  Bytes back;
  EXPECT_EQ(read(&back, 4, 3), kCryptBadLayout);  // beyond the last block's data
  EXPECT_EQ(read(&back, 4, 2), kCryptBadLayout);
  ASSERT_EQ(read(&back, 4, 16), kCryptOk);  // a block boundary past the end: nothing
  EXPECT_TRUE(back.empty());
  ASSERT_EQ(read(&back, 4, 1), kCryptOk);
  EXPECT_EQ(back, Bytes{2});
  int32_t got = 0;
  unsigned char buffer[4];
  EXPECT_EQ(cryptRead(fd, 0, key.data(), 16, buffer, 4, 0, nullptr), kCryptBadLayout);
  EXPECT_EQ(cryptRead(fd, 0, nullptr, 16, buffer, 4, 0, &got), kCryptBadArguments);
}

// A broken layout is refused alike by the size query and by a write (which reads the size too),
// and the write leaves the file as it was.
TEST_F(CryptFileTest, BrokenLayoutsFailTheSizeQueryAndWrites) {
  struct Case {
    const char* what;
    int32_t base;
    size_t bytesAfterBase;
    int tail;
  };
  const Case cases[] = {
      {"two blocks and 2 bytes", 100, 34, 5},
      {"two blocks and 15 bytes", 0, 47, 16},
      {"a tail byte of 0", 0, 17, 0},
      {"a tail byte above 16", 0, 17, 17},
      {"less than one block with a tail byte", 0, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeFile(c.base);
    Bytes body(c.bytesAfterBase, 0x33);
    if (c.tail >= 0) body.back() = static_cast<unsigned char>(c.tail);
    ASSERT_EQ(pwrite(fd, body.data(), body.size(), c.base), static_cast<ssize_t>(body.size()));
    int32_t size = 0;
    EXPECT_EQ(logicalSize(&size), kCryptBadLayout);
    int64_t before = physicalSize();
    EXPECT_EQ(write(sequence(20), 3), kCryptBadLayout);
    EXPECT_EQ(physicalSize(), before);
    TearDown();
    fd = -1;
    path.clear();
  }
  makeFile(100);
  ASSERT_EQ(ftruncate(fd, 50), 0);  // shorter than its base area
  int32_t size = 0;
  EXPECT_EQ(logicalSize(&size), kCryptBadLayout);
}

// A file whose last write was cut off before its tail byte (whole blocks only, as older builds
// could leave it) reads as if its tail byte were 16: every block counts, the next write puts a
// tail byte behind it, and the bytes are the ones written.
TEST_F(CryptFileTest, AFileWithoutItsTailByteReadsAsWholeBlocks) {
  for (int32_t base : {0, 100}) {
    SCOPED_TRACE(base);
    makeFile(base);
    Bytes data = sequence(48);
    ASSERT_EQ(write(data, 0), kCryptOk);
    ASSERT_EQ(physicalSize(), base + 49);
    ASSERT_EQ(ftruncate(fd, base + 48), 0);  // the tail byte is gone
    EXPECT_EQ(logicalSize(), 48);
    Bytes back;
    ASSERT_EQ(read(&back, 48, 0), kCryptOk);
    EXPECT_EQ(back, data);
    ASSERT_EQ(read(&back, 10, 40), kCryptOk);
    EXPECT_EQ(back, Bytes(data.begin() + 40, data.end()));
    ASSERT_EQ(cryptUpdateTail(fd, base, key.data(), 16, 0), kCryptOk);
    // Rewriting a middle block keeps it tail-less; appending gives it a tail byte again.
    ASSERT_EQ(write(Bytes(16, 0xAB), 16), kCryptOk);
    EXPECT_EQ(logicalSize(), 48);
    ASSERT_EQ(write(Bytes(5, 0xCD), 48), kCryptOk);
    EXPECT_EQ(physicalSize(), base + 65);
    EXPECT_EQ(tailByte(), 5);
    EXPECT_EQ(logicalSize(), 53);
    ASSERT_EQ(read(&back, 53, 0), kCryptOk);
    Bytes expected = data;
    std::fill(expected.begin() + 16, expected.begin() + 32, 0xAB);
    expected.insert(expected.end(), 5, 0xCD);
    EXPECT_EQ(back, expected);
    TearDown();
    fd = -1;
    path.clear();
  }
}

// A child killed at any moment while it appends to a keyed file never leaves the last blocks
// without their tail byte: they go to the disk in one call.
TEST_F(CryptFileTest, AKillDuringAppendsNeverSeparatesBlocksFromTheTailByte) {
  makeFile(0);
  std::mt19937 random(12);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Bytes data = sequence(40);
      for (int32_t offset = 0;; offset = (offset + 40) % (1 << 20)) {
        if (offset == 0 && ftruncate(fd, 0) != 0) _exit(2);
        Bytes copy = data;
        if (cryptWrite(fd, 0, key.data(), 16, copy.data(), 40, offset) != kCryptOk) _exit(3);
      }
    }
    usleep(200 + random() % 3000);
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    int64_t physical = physicalSize();
    EXPECT_TRUE(physical == 0 || physical % 16 == 1) << physical;
    int32_t size = 0;
    EXPECT_EQ(logicalSize(&size), kCryptOk);
  }
}

TEST_F(CryptFileTest, Aes192And256KeysEncryptWithTheirOwnSchedule) {
  for (size_t length : {24u, 32u}) {
    SCOPED_TRACE(length);
    makeFile(0);
    key = sequence(length);
    Bytes data = sequence(40);
    ASSERT_EQ(write(data, 0), kCryptOk);
    Bytes stored(32), expected(data.begin(), data.begin() + 32);
    ASSERT_EQ(pread(fd, stored.data(), 32, 0), 32);
    // AES-192/256 through a separate path: the library's ECB of the counter blocks.
    const EVP_CIPHER* ecb = length == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    Bytes counters(32, 0), stream(48);
    counters[31] = 1;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, ecb, nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, stream.data(), &n, counters.data(), 32), 1);
    EVP_CIPHER_CTX_free(ctx);
    for (size_t i = 0; i < 32; ++i) expected[i] ^= stream[i];
    EXPECT_EQ(stored, expected);
    Bytes back;
    ASSERT_EQ(read(&back, 40, 0), kCryptOk);
    EXPECT_EQ(back, data);
    TearDown();
    fd = -1;
    path.clear();
  }
}

TEST_F(CryptFileTest, ArgumentsAreChecked) {
  makeFile(0);
  unsigned char buffer[32] = {};
  int32_t valid = 0;
  EXPECT_EQ(cryptReadBlock(fd, 0, 15, buffer, key.data(), 16, &valid), kCryptBadArguments);
  EXPECT_EQ(cryptReadBlock(fd, 0, 16, nullptr, key.data(), 16, &valid), kCryptBadArguments);
  EXPECT_EQ(cryptWriteBlocks(fd, 0, 16, 17, buffer, key.data(), 16), kCryptBadArguments);
  EXPECT_EQ(cryptWriteBlocks(fd, 0, 16, 16, buffer, nullptr, 16), kCryptBadArguments);
  EXPECT_EQ(cryptWrite(fd, 0, key.data(), 20, buffer, 16, 0), kCryptBadArguments);
  EXPECT_EQ(physicalSize(), 0);  // a bad key length writes nothing
  EXPECT_EQ(cryptWrite(fd, 0, key.data(), 16, buffer, 16, -5), kCryptBadLayout);
}

// Writes at and around block boundaries of a file whose last block holds stale bytes beyond its
// size (left by a truncation): the size becomes max(old size, offset + count), the old bytes stay,
// a gap reads as zeros, and the tail byte tells how much of the last block is used.
TEST_F(CryptFileTest, WritesAroundBlockBoundaries) {
  struct Case {
    const char* what;
    int32_t oldSize;
    int32_t offset;
    int32_t count;
    int32_t newSize;
  };
  const Case cases[] = {
      {"inside the file", 40, 10, 5, 40},
      {"inside, ending at the old end", 40, 30, 10, 40},
      {"over the old end, ending inside the last block", 40, 38, 4, 42},
      {"at the old end, ending inside the last block", 40, 40, 3, 43},
      {"one byte past the end, ending inside the last block", 40, 41, 2, 43},
      {"a gap inside the last block", 40, 45, 1, 46},
      {"at the old end, filling the last block", 40, 40, 8, 48},
      {"from the old end into a new block", 40, 44, 8, 52},
      {"a gap to the next block boundary", 40, 48, 4, 52},
      {"a gap across a whole block", 40, 70, 3, 73},
      {"a gap, then several whole blocks", 40, 64, 48, 112},
      {"from inside across several blocks", 40, 20, 50, 70},
      {"just before a whole last block ends", 32, 31, 2, 33},
      {"at the end of a whole last block", 32, 32, 1, 33},
      {"past the end of a whole last block", 32, 33, 2, 35},
      {"a gap after a whole last block, ending on a boundary", 32, 40, 24, 64},
      {"into an empty file at 0", 0, 0, 1, 1},
      {"into an empty file inside the first block", 0, 7, 2, 9},
      {"into an empty file, one whole block after a gap", 0, 16, 16, 32},
      {"into an empty file far out", 0, 100, 1, 101},
  };
  for (int32_t base : {0, 100}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", base " + std::to_string(base));
      makeFile(base);
      // 48 stored bytes cut back to the old size, so the last block holds stale bytes.
      Bytes model = sequence(48);
      ASSERT_EQ(write(model, 0), kCryptOk);
      ASSERT_EQ(cryptTruncate(fd, baseOffset, c.oldSize), kCryptOk);
      model.resize(static_cast<size_t>(c.oldSize));

      Bytes data(static_cast<size_t>(c.count), 0xC5);
      ASSERT_EQ(write(data, c.offset), kCryptOk);
      if (model.size() < static_cast<size_t>(c.offset + c.count)) {
        model.resize(static_cast<size_t>(c.offset + c.count), 0);
      }
      std::copy(data.begin(), data.end(), model.begin() + c.offset);

      ASSERT_EQ(static_cast<int32_t>(model.size()), c.newSize);
      EXPECT_EQ(logicalSize(), c.newSize);
      int32_t blocks = (c.newSize + 15) / 16;
      EXPECT_EQ(physicalSize(), base + 16 * blocks + 1);
      EXPECT_EQ(tailByte(), c.newSize - 16 * (blocks - 1));
      Bytes back;
      ASSERT_EQ(read(&back, c.newSize + 20, 0), kCryptOk);
      EXPECT_EQ(back, model);
      EXPECT_TRUE(baseAreaIntact());
      TearDown();
      fd = -1;
      path.clear();
    }
  }
}

// Random writes, reads and truncations against a plain model of the logical bytes. Gaps left by
// a write read as zeros; only bytes a truncation added are left unspecified and not compared.
// Writes favour offsets near the end and short lengths, so that many of them end inside the last
// block, start just past it, or leave a gap behind stale bytes of a truncated block.
TEST_F(CryptFileTest, RandomOperationsMatchAPlainModel) {
  for (int32_t base : {0, 100}) {
    for (size_t keyLength : {16u, 32u}) {
      SCOPED_TRACE("base " + std::to_string(base) + " key " + std::to_string(keyLength));
      makeFile(base);
      key = sequence(keyLength);
      std::mt19937 random(20261221u + static_cast<unsigned>(base + keyLength));
      Bytes model;
      std::vector<bool> known;
      for (int step = 0; step < 600; ++step) {
        int32_t size = static_cast<int32_t>(model.size());
        int kind = static_cast<int>(random() % 10);
        if (kind < 5) {
          int32_t offset = 0;
          switch (random() % 3) {
            case 0:
              offset = static_cast<int32_t>(random() % static_cast<unsigned>(size + 80));
              break;
            case 1:
              offset = std::max(0, size - 20 + static_cast<int32_t>(random() % 56));
              break;
            default:
              offset = size / 16 * 16 + static_cast<int32_t>(random() % 48);
              break;
          }
          const unsigned lengths[] = {3, 20, 20, 300};
          size_t count = 1 + random() % lengths[random() % 4];
          Bytes data(count);
          for (auto& c : data) c = static_cast<unsigned char>(random());
          ASSERT_EQ(write(data, offset), kCryptOk) << "step " << step;
          size_t end = static_cast<size_t>(offset) + count;
          if (end > model.size()) {
            model.resize(end, 0);
            known.resize(end, true);  // the gap reads as zeros
          }
          for (size_t i = 0; i < count; ++i) {
            model[static_cast<size_t>(offset) + i] = data[i];
            known[static_cast<size_t>(offset) + i] = true;
          }
        } else if (kind < 8) {
          int32_t offset = static_cast<int32_t>(random() % static_cast<unsigned>(size + 40));
          int32_t count = static_cast<int32_t>(1 + random() % 200);
          Bytes back;
          int rc = read(&back, count, offset);
          // Past the end only a block boundary reads (nothing); inside a block it is an error.
          if (offset >= size && offset % 16 != 0) {
            EXPECT_EQ(rc, kCryptBadLayout) << "step " << step;
            continue;
          }
          ASSERT_EQ(rc, kCryptOk) << "step " << step;
          ASSERT_EQ(back.size(), static_cast<size_t>(std::max(0, std::min(count, size - offset))))
              << "step " << step;
          for (size_t i = 0; i < back.size(); ++i) {
            size_t at = static_cast<size_t>(offset) + i;
            if (known[at]) {
              ASSERT_EQ(back[i], model[at]) << "step " << step << " byte " << at;
            }
          }
        } else {
          int32_t newSize = static_cast<int32_t>(random() % static_cast<unsigned>(size + 50));
          ASSERT_EQ(cryptTruncate(fd, baseOffset, newSize), kCryptOk);
          size_t old = model.size();
          model.resize(static_cast<size_t>(newSize), 0);
          known.resize(static_cast<size_t>(newSize), false);
          for (size_t i = old; i < model.size(); ++i) known[i] = false;
        }
        ASSERT_EQ(logicalSize(), static_cast<int32_t>(model.size())) << "step " << step;
      }
      EXPECT_TRUE(baseAreaIntact());
      TearDown();
      fd = -1;
      path.clear();
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The state of one open keyed file: system calls per page, the cached size.

namespace {

struct Calls {
  int preadv = 0;
  int pwritev = 0;
  int fstat = 0;
  int ftruncate = 0;
  int total() const { return preadv + pwritev + fstat + ftruncate; }
};
Calls gCalls;
bool gFailWrites = false;

const CryptIo kCountingIo = {
    [](int fd, const struct iovec* iov, int count, off_t offset) {
      ++gCalls.preadv;
      return ::preadv(fd, iov, count, offset);
    },
    [](int fd, const struct iovec* iov, int count, off_t offset) -> ssize_t {
      ++gCalls.pwritev;
      if (gFailWrites) {
        errno = EIO;
        return -1;
      }
      return ::pwritev(fd, iov, count, offset);
    },
    [](int fd, struct stat* st) {
      ++gCalls.fstat;
      return ::fstat(fd, st);
    },
    [](int fd, off_t length) {
      ++gCalls.ftruncate;
      return ::ftruncate(fd, length);
    },
};

class CryptFileStateTest : public CryptFileTest {
 protected:
  void open(int32_t base) {
    makeFile(base);
    ASSERT_EQ(cryptFileOpen(&state, fd, base, key.data(), 16, &kCountingIo), kCryptOk);
    gCalls = Calls();
    gFailWrites = false;
  }
  void TearDown() override {
    cryptFileClose(&state);
    CryptFileTest::TearDown();
  }
  CryptFile state{};
};

constexpr int32_t kPage = 4096;

// A page written or read costs one call; the tail byte of a growing file travels in the same
// call; the size is asked once and then known. Each step checks the calls it made and that a
// stateless read of the whole file (which asks the disk, not the cache) agrees.
TEST_F(CryptFileStateTest, OneSystemCallPerPageWrittenOrRead) {
  open(100);
  Bytes model;
  struct Step {
    const char* what;
    char op;  // 'w' write, 'r' read, 's' size
    int32_t offset;
    int32_t count;
    Calls calls;
  };
  const Step steps[] = {
      // The first use asks the size (fstat; an empty file has no tail byte to read).
      {"first page of an empty file", 'w', 0, kPage, {0, 1, 1, 0}},
      {"appended page", 'w', kPage, kPage, {0, 1, 0, 0}},
      {"appended page", 'w', 2 * kPage, kPage, {0, 1, 0, 0}},
      {"rewritten middle page", 'w', kPage, kPage, {0, 1, 0, 0}},
      {"rewritten last page", 'w', 2 * kPage, kPage, {0, 1, 0, 0}},
      {"size", 's', 0, 0, {0, 0, 0, 0}},
      {"middle page", 'r', kPage, kPage, {1, 0, 0, 0}},
      {"last page", 'r', 2 * kPage, kPage, {1, 0, 0, 0}},
      {"page past the known end", 'r', 3 * kPage, kPage, {0, 0, 0, 0}},
      {"header inside a page", 'r', 24, 28, {1, 0, 0, 0}},
      // Unaligned: the stored bytes of the first and last block are read first.
      {"unaligned rewrite", 'w', 1000, 100, {2, 1, 0, 0}},
      {"append behind a gap", 'w', 3 * kPage + 5, 30, {0, 1, 0, 0}},
      {"unaligned append", 'w', 3 * kPage + 35, 30, {1, 1, 0, 0}},
      // Short of the data asked, the end of the file is confirmed by a second call.
      {"unaligned read across the end", 'r', 3 * kPage - 7, 100, {2, 0, 0, 0}},
  };
  std::mt19937 random(7);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    gCalls = Calls();
    if (step.op == 'w') {
      Bytes data(static_cast<size_t>(step.count));
      for (auto& c : data) c = static_cast<unsigned char>(random());
      const Bytes original = data;
      ASSERT_EQ(cryptFileWrite(&state, data.data(), step.count, step.offset), kCryptOk);
      EXPECT_EQ(data, original);  // encrypted elsewhere, never in the caller's buffer
      size_t end = static_cast<size_t>(step.offset + step.count);
      if (model.size() < end) model.resize(end, 0);
      std::copy(data.begin(), data.end(), model.begin() + step.offset);
    } else if (step.op == 'r') {
      Bytes back(static_cast<size_t>(step.count));
      int32_t got = -1;
      ASSERT_EQ(cryptFileRead(&state, back.data(), step.count, step.offset, &got), kCryptOk);
      int32_t expected =
          std::max(0, std::min(step.count, static_cast<int32_t>(model.size()) - step.offset));
      ASSERT_EQ(got, expected);
      EXPECT_TRUE(std::equal(back.begin(), back.begin() + got, model.begin() + step.offset));
    } else {
      int64_t size = 0;
      ASSERT_EQ(cryptFileLogicalSize(&state, &size), kCryptOk);
      EXPECT_EQ(size, static_cast<int64_t>(model.size()));
    }
    EXPECT_EQ(gCalls.preadv, step.calls.preadv);
    EXPECT_EQ(gCalls.pwritev, step.calls.pwritev);
    EXPECT_EQ(gCalls.fstat, step.calls.fstat);
    EXPECT_EQ(gCalls.ftruncate, step.calls.ftruncate);
    Bytes all;
    ASSERT_EQ(read(&all, static_cast<int32_t>(model.size()) + 10, 0), kCryptOk);
    EXPECT_EQ(all, model);
    EXPECT_EQ(physicalSize(), 100 + static_cast<int64_t>((model.size() + 15) / 16 * 16) + 1);
  }
  EXPECT_TRUE(baseAreaIntact());
}

// What another connection did is seen after a lock change: the size is asked again, and a write
// then lands behind the other's data instead of over it.
TEST_F(CryptFileStateTest, TheSizeIsAskedAgainAfterALockChange) {
  open(0);
  ASSERT_EQ(cryptFileWrite(&state, sequence(40).data(), 40, 0), kCryptOk);
  int other = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  CryptFile second{};
  ASSERT_EQ(cryptFileOpen(&second, other, 0, key.data(), 16, nullptr), kCryptOk);
  ASSERT_EQ(cryptFileWrite(&second, Bytes(30, 0xAB).data(), 30, 40), kCryptOk);
  cryptFilesMayHaveChanged();
  gCalls = Calls();
  int64_t size = 0;
  ASSERT_EQ(cryptFileLogicalSize(&state, &size), kCryptOk);
  EXPECT_EQ(size, 70);
  EXPECT_EQ(gCalls.fstat, 1);
  EXPECT_EQ(gCalls.preadv, 1);  // the tail byte
  ASSERT_EQ(cryptFileWrite(&state, Bytes(5, 0xCD).data(), 5, 70), kCryptOk);
  Bytes expected = sequence(40);
  expected.insert(expected.end(), 30, 0xAB);
  expected.insert(expected.end(), 5, 0xCD);
  Bytes back;
  ASSERT_EQ(read(&back, 100, 0), kCryptOk);
  EXPECT_EQ(back, expected);
  cryptFileClose(&second);
  EXPECT_EQ(second.cipher, nullptr);
  close(other);
}

// A failed write forgets the size (the file may hold part of the write), and truncation keeps
// the cache true without asking.
TEST_F(CryptFileStateTest, FailedWritesAndTruncationKeepTheSizeTrue) {
  open(16);
  ASSERT_EQ(cryptFileWrite(&state, sequence(100).data(), 100, 0), kCryptOk);
  gFailWrites = true;
  EXPECT_EQ(cryptFileWrite(&state, sequence(50).data(), 50, 100), kCryptWriteFailed);
  gFailWrites = false;
  gCalls = Calls();
  int64_t size = 0;
  ASSERT_EQ(cryptFileLogicalSize(&state, &size), kCryptOk);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(gCalls.fstat, 1);
  gCalls = Calls();
  ASSERT_EQ(cryptFileTruncate(&state, 33), kCryptOk);
  ASSERT_EQ(cryptFileLogicalSize(&state, &size), kCryptOk);
  EXPECT_EQ(size, 33);
  EXPECT_EQ(gCalls.fstat, 0);
  EXPECT_EQ(gCalls.ftruncate, 1);
  EXPECT_EQ(gCalls.pwritev, 1);
  EXPECT_EQ(logicalSize(), 33);
  ASSERT_EQ(cryptFileTruncate(&state, 0), kCryptOk);
  EXPECT_EQ(physicalSize(), 16);
  EXPECT_TRUE(baseAreaIntact());
}

}  // namespace
