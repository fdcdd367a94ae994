#include "service/vfs/CryptFile.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int32_t kBlock = kCryptBlockSize;
// Zero blocks written per call while a file is extended.
constexpr int32_t kExtendChunkBlocks = 256;

const EVP_CIPHER* cipherForKey(int32_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_ctr();
    case 24: return EVP_aes_192_ctr();
    case 32: return EVP_aes_256_ctr();
    default: return nullptr;
  }
}

// Adds `n` to the 128-bit big-endian number in `counter`.
void addToCounter(unsigned char counter[16], uint64_t n) {
  for (int i = 15; i >= 0 && n != 0; --i) {
    uint64_t sum = counter[i] + (n & 0xFF);
    counter[i] = static_cast<unsigned char>(sum);
    n = (n >> 8) + (sum >> 8);
  }
}

// The current position, or -1.
int64_t position(int fd) { return lseek(fd, 0, SEEK_CUR); }

bool seekTo(int fd, int64_t pos) { return pos >= 0 && lseek(fd, pos, SEEK_SET) == pos; }

int64_t fileSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

// Reads until `length` bytes are in or the file ends; -1 on a read error.
int64_t readFully(int fd, unsigned char* buffer, int64_t length) {
  int64_t got = 0;
  while (got < length) {
    ssize_t n = read(fd, buffer + got, static_cast<size_t>(length - got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool writeFully(int fd, const unsigned char* buffer, int64_t length) {
  int64_t done = 0;
  while (done < length) {
    ssize_t n = write(fd, buffer + done, static_cast<size_t>(length - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Writes all of `iov` at `offset` in as few calls as the kernel allows (one, normally): a process
// killed meanwhile leaves either none or all of a single call's bytes in the file. The position
// does not move.
bool pwritevFully(int fd, struct iovec* iov, int count, int64_t offset) {
  while (count > 0) {
    ssize_t n = pwritev(fd, iov, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += n;
    while (count > 0 && static_cast<size_t>(n) >= iov->iov_len) {
      n -= static_cast<ssize_t>(iov->iov_len);
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<unsigned char*>(iov->iov_base) + n;
      iov->iov_len -= static_cast<size_t>(n);
    }
  }
  return true;
}

// The block number of physical position `pos`.
uint64_t blockAt(int64_t pos, int32_t baseOffset) {
  return static_cast<uint64_t>((pos - baseOffset) / kBlock);
}

// The logical size of a keyed file of `physical` bytes. Its data area is empty, or 16 x N + 1 bytes
// (N > 0) ending in a tail byte of 1-16. A data area of exactly 16 x N bytes is a file whose tail
// byte never reached the disk (earlier builds wrote blocks and tail byte in two calls, and a kill
// between them left this): it reads as if its tail byte were 16, so that its committed pages stay
// reachable. Anything else (shorter than the base area, 16 x N + k bytes with k in 2..15, a tail
// byte outside 1-16) is kCryptBadLayout, for size queries and writes alike. The position is kept.
int logicalSizeOf(int fd, int32_t baseOffset, int64_t physical, int64_t* logical) {
  if (physical < baseOffset) return kCryptBadLayout;
  int64_t dataBytes = physical - baseOffset;
  if (dataBytes % kBlock == 0) {
    *logical = dataBytes;
    return kCryptOk;
  }
  if (dataBytes < kBlock + 1 || (dataBytes - 1) % kBlock != 0) return kCryptBadLayout;
  unsigned char t = 0;
  ssize_t n = pread(fd, &t, 1, physical - 1);
  if (n < 0) return kCryptReadFailed;
  if (n != 1 || t == 0 || t > kBlock) return kCryptBadLayout;
  *logical = dataBytes - 1 - kBlock + t;
  return kCryptOk;
}

}  // namespace

bool aesKeyLengthIsValid(int32_t keyLength) { return cipherForKey(keyLength) != nullptr; }

void aesMakeCounterBlock(uint64_t blockNumber, unsigned char counter[16]) {
  std::memset(counter, 0, 8);
  for (int i = 0; i < 8; ++i) counter[15 - i] = static_cast<unsigned char>(blockNumber >> (8 * i));
}

int aesCtrCrypt(const unsigned char* key, int32_t keyLength, unsigned char counter[16],
                int32_t blockCount, const unsigned char* input, unsigned char* output) {
  const EVP_CIPHER* cipher = cipherForKey(keyLength);
  if (cipher == nullptr || key == nullptr || blockCount < 0) return 0;
  if (blockCount == 0) return 1;
  // OpenSSL's counter mode encrypts the counter block, XORs and increments it as one 128-bit
  // big-endian number: the key stream defined above. The context (and the key schedule in it)
  // is cleansed when it is freed.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return 0;
  int ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key, counter);
  int produced = 0;
  int64_t total = static_cast<int64_t>(blockCount) * kBlock;
  int64_t done = 0;
  while (ok == 1 && done < total) {
    int piece = static_cast<int>(std::min<int64_t>(total - done, 1 << 30));
    ok = EVP_EncryptUpdate(ctx, output + done, &produced, input + done, piece);
    if (ok == 1 && produced != piece) ok = 0;
    done += piece;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (ok != 1) return 0;
  addToCounter(counter, static_cast<uint64_t>(blockCount));
  return 1;
}

bool isAtFileEnd(int fd) {
  int64_t pos = position(fd);
  return pos >= 0 && pos == fileSize(fd);
}

int cryptReadBlock(int fd, int32_t baseOffset, int32_t length, unsigned char* buffer,
                   const unsigned char* key, int32_t keyLength, int32_t* validCount) {
  if (buffer == nullptr || key == nullptr || validCount == nullptr) return kCryptBadArguments;
  *validCount = 0;
  int64_t p = position(fd);
  if (p < 0) return kCryptSeekFailed;
  int64_t size = fileSize(fd);
  if (size < 0) return kCryptSeekFailed;
  if (length % kBlock != 0 || length < 0) return kCryptBadArguments;
  if (p < baseOffset) return kCryptBadLayout;
  int64_t got = readFully(fd, buffer, length);
  if (got < 0) return kCryptReadFailed;
  if (got < kBlock) return kCryptOk;
  int64_t surplus = got % kBlock;
  if (surplus != 0) {
    if (lseek(fd, -surplus, SEEK_CUR) < 0) return kCryptSeekFailed;
    got -= surplus;
  }
  int32_t tail = kBlock;
  if (p + got + 1 == size) {
    unsigned char t = 0;
    int64_t n = readFully(fd, &t, 1);
    if (n < 0) return kCryptReadFailed;
    // A tail byte outside 1..16 means the layout is broken.
    if (n != 1 || t == 0 || t > kBlock) return kCryptBadLayout;
    tail = t;
  }
  unsigned char counter[16];
  aesMakeCounterBlock(blockAt(p, baseOffset), counter);
  if (aesCtrCrypt(key, keyLength, counter, static_cast<int32_t>(got / kBlock), buffer, buffer) != 1) {
    return kCryptBadArguments;
  }
  *validCount = static_cast<int32_t>(got - (kBlock - tail));
  return kCryptOk;
}

int cryptWriteBlocks(int fd, int32_t baseOffset, int32_t tailValue, int32_t length,
                     unsigned char* buffer, const unsigned char* key, int32_t keyLength) {
  if (buffer == nullptr || key == nullptr) return kCryptBadArguments;
  int64_t p = position(fd);
  if (p < 0) return kCryptSeekFailed;
  if (length % kBlock != 0 || length < 0) return kCryptBadArguments;
  if (p < baseOffset) return kCryptBadLayout;
  unsigned char counter[16];
  aesMakeCounterBlock(blockAt(p, baseOffset), counter);
  if (aesCtrCrypt(key, keyLength, counter, length / kBlock, buffer, buffer) != 1) {
    return kCryptBadArguments;
  }
  // The blocks are the file's last when nothing, or only the old tail byte, follows them. The last
  // blocks and their tail byte go to the file in one call, so that no kill leaves them apart.
  int64_t end = p + length;
  int64_t size = fileSize(fd);
  if (size < 0) return kCryptSeekFailed;
  unsigned char t = static_cast<unsigned char>(tailValue);
  struct iovec iov[2] = {{buffer, static_cast<size_t>(length)}, {&t, 1}};
  int pieces = size <= end + 1 ? 2 : 1;
  if (!pwritevFully(fd, iov, pieces, p)) return kCryptWriteFailed;
  if (!seekTo(fd, end)) return kCryptSeekFailed;
  return kCryptOk;
}

int cryptFileSize(int fd, int32_t baseOffset, int32_t* size) {
  if (size == nullptr) return kCryptBadArguments;
  int64_t c = position(fd);
  if (c < 0) return kCryptSeekFailed;
  int64_t logical = 0;
  int rc = logicalSizeOf(fd, baseOffset, *size, &logical);
  if (rc != kCryptOk) return rc;
  *size = static_cast<int32_t>(logical);
  return kCryptOk;
}

int cryptTruncate(int fd, int32_t baseOffset, int32_t logicalSize) {
  if (logicalSize < 0) return kCryptBadArguments;
  int64_t rounded = (static_cast<int64_t>(logicalSize) + kBlock - 1) / kBlock * kBlock;
  int64_t physical = baseOffset + rounded;
  if (physical > INT32_MAX) return kCryptBadLayout;
  if (ftruncate(fd, physical) != 0) return kCryptTruncateFailed;
  if (logicalSize == 0) return kCryptOk;
  int64_t c = position(fd);
  if (c < 0) return kCryptSeekFailed;
  unsigned char t = static_cast<unsigned char>(logicalSize % kBlock == 0 ? kBlock : logicalSize % kBlock);
  if (!seekTo(fd, physical)) return kCryptSeekFailed;
  if (!writeFully(fd, &t, 1)) return kCryptWriteFailed;
  if (!seekTo(fd, c)) return kCryptSeekFailed;
  return kCryptOk;
}

int cryptUpdateTail(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
                    int32_t count) {
  int64_t c = position(fd);
  if (c < 0) return kCryptSeekFailed;
  int64_t physical = lseek(fd, 0, SEEK_END);
  if (physical < baseOffset) return kCryptSeekFailed;
  // The zeros go after the last whole block, over the tail byte. A data area without a tail byte
  // (see logicalSizeOf) is whole blocks only.
  int64_t dataBytes = physical - baseOffset;
  int64_t m = dataBytes % kBlock == 0 ? dataBytes : dataBytes - 1;
  int64_t d = m / kBlock * kBlock;
  if (!seekTo(fd, baseOffset + d)) return kCryptSeekFailed;
  if (d < m) return kCryptBadLayout;
  if (count > 0) {
    // All but the last block are whole; the last one holds 1 to 16 of the bytes.
    int64_t wholeBlocks = (static_cast<int64_t>(count) - 1) / kBlock;
    int32_t lastCount = static_cast<int32_t>(count - wholeBlocks * kBlock);
    unsigned char zeros[kExtendChunkBlocks * kBlock];
    while (wholeBlocks > 0) {
      int32_t blocks = static_cast<int32_t>(std::min<int64_t>(wholeBlocks, kExtendChunkBlocks));
      std::memset(zeros, 0, sizeof(zeros));
      int rc = cryptWriteBlocks(fd, baseOffset, kBlock, blocks * kBlock, zeros, key, keyLength);
      if (rc != kCryptOk) return rc;
      wholeBlocks -= blocks;
    }
    std::memset(zeros, 0, kBlock);
    int rc = cryptWriteBlocks(fd, baseOffset, lastCount, kBlock, zeros, key, keyLength);
    if (rc != kCryptOk) return rc;
  }
  if (!seekTo(fd, c)) return kCryptSeekFailed;
  return kCryptOk;
}

int cryptWrite(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
               unsigned char* data, int32_t count, int32_t offset) {
  if (data == nullptr || key == nullptr || !aesKeyLengthIsValid(keyLength)) return kCryptBadArguments;
  if (offset < 0 || count < 0 || static_cast<int64_t>(baseOffset) + offset + count + kBlock > INT32_MAX) {
    return kCryptBadLayout;
  }
  int64_t s = lseek(fd, 0, SEEK_END);
  if (s < 0) return kCryptSeekFailed;
  int64_t oldSize = 0;
  int rc = logicalSizeOf(fd, baseOffset, s, &oldSize);
  if (rc != kCryptOk) return rc;

  // The bytes rewritten are [from, end): the data, and before it any gap between the old end and
  // the offset, which reads as zeros. The last block's bytes beyond the old size are not part of
  // the file and may hold anything, so they are zeroed before they become part of it.
  const int64_t end = static_cast<int64_t>(offset) + count;
  const int64_t from = std::min<int64_t>(offset, oldSize);
  const int64_t newSize = std::max(oldSize, end);
  if (from >= end) return kCryptOk;
  const int64_t finalBlock = (newSize - 1) / kBlock;

  unsigned char block[kExtendChunkBlocks * kBlock];
  int64_t k = from / kBlock;
  const int64_t lastBlock = (end - 1) / kBlock;
  while (k <= lastBlock) {
    int64_t blockStart = k * kBlock;
    if (!seekTo(fd, baseOffset + blockStart)) return kCryptSeekFailed;
    if (blockStart >= offset && blockStart + kBlock <= end) {
      // Whole blocks of data: written straight from the caller's buffer. A whole block is full,
      // so even the file's final block takes tail value 16 here.
      int64_t blocks = (end - blockStart) / kBlock;
      rc = cryptWriteBlocks(fd, baseOffset, kBlock, static_cast<int32_t>(blocks * kBlock),
                            data + (blockStart - offset), key, keyLength);
      if (rc != kCryptOk) return rc;
      k += blocks;
      continue;
    }
    if (blockStart >= oldSize && blockStart + kBlock <= offset) {
      // Whole blocks of the gap: zeros.
      int64_t blocks = std::min<int64_t>((offset - blockStart) / kBlock, kExtendChunkBlocks);
      std::memset(block, 0, static_cast<size_t>(blocks * kBlock));
      rc = cryptWriteBlocks(fd, baseOffset, kBlock, static_cast<int32_t>(blocks * kBlock), block,
                            key, keyLength);
      if (rc != kCryptOk) return rc;
      k += blocks;
      continue;
    }
    // A block only partly rewritten: its stored bytes (those that belong to the file), then the
    // data over them, zeros elsewhere.
    std::memset(block, 0, kBlock);
    if (blockStart < oldSize) {
      int32_t valid = 0;
      rc = cryptReadBlock(fd, baseOffset, kBlock, block, key, keyLength, &valid);
      if (rc != kCryptOk) return rc;
      if (valid <= 0 || valid > kBlock) return kCryptBadLayout;
      std::memset(block + valid, 0, static_cast<size_t>(kBlock - valid));
      if (!seekTo(fd, baseOffset + blockStart)) return kCryptSeekFailed;
    }
    int64_t copyFrom = std::max<int64_t>(offset, blockStart);
    int64_t copyTo = std::min<int64_t>(end, blockStart + kBlock);
    if (copyFrom < copyTo) {
      std::memcpy(block + (copyFrom - blockStart), data + (copyFrom - offset),
                  static_cast<size_t>(copyTo - copyFrom));
    }
    int32_t tail = k == finalBlock ? static_cast<int32_t>(newSize - blockStart) : kBlock;
    rc = cryptWriteBlocks(fd, baseOffset, tail, kBlock, block, key, keyLength);
    if (rc != kCryptOk) return rc;
    ++k;
  }
  return kCryptOk;
}

int cryptRead(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
              unsigned char* buffer, int32_t count, int32_t offset, int32_t* countRead) {
  if (countRead == nullptr) return kCryptBadLayout;
  if (buffer == nullptr || key == nullptr) return kCryptBadArguments;
  int64_t b = offset / kBlock * kBlock;
  if (offset < 0 || count < 0 || static_cast<int64_t>(baseOffset) + b > INT32_MAX) return kCryptBadLayout;
  *countRead = 0;
  if (!seekTo(fd, baseOffset + b)) return kCryptSeekFailed;
  unsigned char block[kBlock];
  if (b < offset) {
    int32_t valid = 0;
    int rc = cryptReadBlock(fd, baseOffset, kBlock, block, key, keyLength, &valid);
    if (rc != kCryptOk) return rc;
    int32_t inBlock = static_cast<int32_t>(offset - b);
    if (valid > kBlock || valid <= inBlock) return kCryptBadLayout;
    int32_t n = std::min(count, valid - inBlock);
    std::memcpy(buffer, block + inBlock, static_cast<size_t>(n));
    *countRead = n;
    if (n == count || valid < kBlock) return kCryptOk;
  }
  int32_t remaining = count - *countRead;
  if (remaining > kBlock) {
    int32_t n = remaining / kBlock * kBlock;
    int32_t valid = 0;
    int rc = cryptReadBlock(fd, baseOffset, n, buffer + *countRead, key, keyLength, &valid);
    if (rc != kCryptOk) return rc;
    *countRead += valid;
    if (valid < n) return kCryptOk;
    remaining -= n;
  }
  if (remaining > 0) {
    int32_t valid = 0;
    int rc = cryptReadBlock(fd, baseOffset, kBlock, block, key, keyLength, &valid);
    if (rc != kCryptOk) return rc;
    int32_t n = std::min(remaining, valid);
    std::memcpy(buffer + *countRead, block, static_cast<size_t>(n));
    *countRead += n;
  }
  return kCryptOk;
}

void wipeBytes(void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return;
  volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
  for (int32_t i = 0; i < length; ++i) p[i] = 0;
}
