// The physical layout of a keyed file, pinned byte for byte: base area in the clear, the logical
// bytes XORed with the AES counter-mode key stream of their block number, the clear tail byte.
// The key streams below were computed outside the project (AES in counter mode over zero bytes
// from counter block 0). The same table passing on the device's 32-bit build and on the host
// build shows that a file written by one is read by the other.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/vfs/CryptFile.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes fromHex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

struct Write {
  int32_t offset;
  Bytes data;
};

struct LayoutCase {
  const char* name;
  const char* key;
  Bytes baseArea;
  const char* keyStream;  // blocks 0, 1, ... of the key stream
  std::vector<Write> writes;
};

const LayoutCase kCases[] = {
    {"AES-128 behind a 3-byte base area, a rewrite inside a block",
     "000102030405060708090a0b0c0d0e0f",
     text("abc"),
     "c6a13b37878f5b826f4f8162a1c8d879"
     "7346139595c0b41e497bbde365f42d0a"
     "49d68753999ba68ce3897a686081b09d",
     {{0, text("The quick brown fox jumps over the lazy dog")}, {17, text("QJNSL")}}},
    {"AES-256, no base area, two whole blocks",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     {},
     "f29000b62a499fd0a9f39a6add2e7780"
     "f05d76ae4ab99fe5a6f69b3148c2363d",
     {{0, text("0123456789abcdefghijklmnopqrstuv")}}},
    {"AES-128, a write beyond the end fills the gap with zeros",
     "000102030405060708090a0b0c0d0e0f",
     text("hdr01"),
     "c6a13b37878f5b826f4f8162a1c8d879"
     "7346139595c0b41e497bbde365f42d0a"
     "49d68753999ba68ce3897a686081b09d",
     {{32, text("tail!")}}},
};

// The logical content after the case's writes.
Bytes logicalContent(const LayoutCase& c) {
  Bytes out;
  for (const Write& w : c.writes) {
    size_t end = static_cast<size_t>(w.offset) + w.data.size();
    if (out.size() < end) out.resize(end, 0);
    std::memcpy(out.data() + w.offset, w.data.data(), w.data.size());
  }
  return out;
}

class CryptLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qj-crypt-layout-XXXXXX";
    fd_ = ::mkstemp(name);
    ASSERT_GE(fd_, 0);
    path_ = name;
  }
  void TearDown() override {
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  Bytes fileBytes() const {
    Bytes out(static_cast<size_t>(::lseek(fd_, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd_, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    return out;
  }
  void replaceFile(const Bytes& bytes) {
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  int fd_ = -1;
  std::string path_;
};

TEST_F(CryptLayoutTest, WrittenFilesHaveThePinnedBytes) {
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes key = fromHex(c.key);
    Bytes stream = fromHex(c.keyStream);
    const int32_t base = static_cast<int32_t>(c.baseArea.size());
    replaceFile(c.baseArea);
    for (const Write& w : c.writes) {
      Bytes copy = w.data;  // encrypted in place
      ASSERT_EQ(cryptWrite(fd_, base, key.data(), static_cast<int32_t>(key.size()), copy.data(),
                           static_cast<int32_t>(copy.size()), w.offset),
                kCryptOk);
    }
    Bytes logical = logicalContent(c);
    size_t blocks = (logical.size() + 15) / 16;
    ASSERT_LE(blocks * 16, stream.size());

    Bytes file = fileBytes();
    ASSERT_EQ(file.size(), c.baseArea.size() + blocks * 16 + 1);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + base), c.baseArea);
    for (size_t i = 0; i < logical.size(); ++i) {
      ASSERT_EQ(file[base + i], logical[i] ^ stream[i]) << "logical byte " << i;
    }
    EXPECT_EQ(file.back(), logical.size() - (blocks - 1) * 16) << "tail byte";
  }
}

// Pinned files, with the bytes beyond the tail byte's count set to a filler that the reader must
// ignore, read back as their logical content.
TEST_F(CryptLayoutTest, PinnedFilesReadBack) {
  for (const LayoutCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes key = fromHex(c.key);
    Bytes stream = fromHex(c.keyStream);
    const int32_t base = static_cast<int32_t>(c.baseArea.size());
    Bytes logical = logicalContent(c);
    size_t blocks = (logical.size() + 15) / 16;

    Bytes file = c.baseArea;
    for (size_t i = 0; i < blocks * 16; ++i) {
      file.push_back(i < logical.size() ? logical[i] ^ stream[i] : 0xee);
    }
    file.push_back(static_cast<unsigned char>(logical.size() - (blocks - 1) * 16));
    replaceFile(file);

    int32_t size = static_cast<int32_t>(file.size());
    ASSERT_EQ(cryptFileSize(fd_, base, &size), kCryptOk);
    EXPECT_EQ(size, static_cast<int32_t>(logical.size()));

    // From the start, and from an offset inside a block to past the end.
    Bytes buffer(logical.size() + 16, 0);
    int32_t got = -1;
    ASSERT_EQ(cryptRead(fd_, base, key.data(), static_cast<int32_t>(key.size()), buffer.data(),
                        static_cast<int32_t>(buffer.size()), 0, &got),
              kCryptOk);
    ASSERT_EQ(got, static_cast<int32_t>(logical.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got), logical);

    ASSERT_EQ(cryptRead(fd_, base, key.data(), static_cast<int32_t>(key.size()), buffer.data(), 40,
                        7, &got),
              kCryptOk);
    int32_t expected = static_cast<int32_t>(logical.size()) - 7 < 40
                           ? static_cast<int32_t>(logical.size()) - 7
                           : 40;
    ASSERT_EQ(got, expected);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got),
              Bytes(logical.begin() + 7, logical.begin() + 7 + got));
  }
}

}  // namespace
