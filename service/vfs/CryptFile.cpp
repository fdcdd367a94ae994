#include "service/vfs/CryptFile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kBlock = kCryptBlockSize;
// Zero blocks written per call while a file is extended.
constexpr int32_t kExtendChunkBlocks = 256;

const EVP_CIPHER* cipherForKey(int32_t keyLength) {
  switch (keyLength) {
    case 16:
      return EVP_aes_128_ctr();
    case 24:
      return EVP_aes_192_ctr();
    case 32:
      return EVP_aes_256_ctr();
    default:
      return nullptr;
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
  if (aesCtrCrypt(key, keyLength, counter, static_cast<int32_t>(got / kBlock), buffer, buffer) !=
      1) {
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
  unsigned char t =
      static_cast<unsigned char>(logicalSize % kBlock == 0 ? kBlock : logicalSize % kBlock);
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
  if (data == nullptr || key == nullptr || !aesKeyLengthIsValid(keyLength))
    return kCryptBadArguments;
  if (offset < 0 || count < 0 ||
      static_cast<int64_t>(baseOffset) + offset + count + kBlock > INT32_MAX) {
    return kCryptBadLayout;
  }
  CryptFile file;
  int rc = cryptFileOpen(&file, fd, baseOffset, key, keyLength, nullptr);
  if (rc == kCryptOk) rc = cryptFileWrite(&file, data, count, offset);
  cryptFileClose(&file);
  if (rc == kCryptOk && !seekTo(fd, static_cast<int64_t>(baseOffset) + offset + count)) {
    return kCryptSeekFailed;
  }
  return rc;
}

int cryptRead(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
              unsigned char* buffer, int32_t count, int32_t offset, int32_t* countRead) {
  if (countRead == nullptr) return kCryptBadLayout;
  if (buffer == nullptr || key == nullptr) return kCryptBadArguments;
  CryptFile file;
  int rc = cryptFileOpen(&file, fd, baseOffset, key, keyLength, nullptr);
  if (rc == kCryptOk) rc = cryptFileRead(&file, buffer, count, offset, countRead);
  cryptFileClose(&file);
  if (rc == kCryptOk && !seekTo(fd, static_cast<int64_t>(baseOffset) + offset + *countRead)) {
    return kCryptSeekFailed;
  }
  return rc;
}

void wipeBytes(void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return;
  volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
  for (int32_t i = 0; i < length; ++i) p[i] = 0;
}

// ---------------------------------------------------------------------------------------------
// CryptFile: the state of one open keyed file.

namespace {

std::atomic<uint32_t> gSizeEpoch{1};

ssize_t systemPreadv(int fd, const struct iovec* iov, int count, off_t offset) {
  return ::preadv(fd, iov, count, offset);
}
ssize_t systemPwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  return ::pwritev(fd, iov, count, offset);
}
int systemFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int systemFtruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

const CryptIo kSystemIo = {systemPreadv, systemPwritev, systemFstat, systemFtruncate};

// Zeros for gaps written in pieces of this size.
constexpr int32_t kGapPiece = 64 * 1024;
const unsigned char kZeros[kGapPiece] = {};

EVP_CIPHER_CTX* contextOf(const CryptFile* file) {
  return static_cast<EVP_CIPHER_CTX*>(file->cipher);
}

// XORs `blocks` blocks of key stream, from block number `first` on, over `input` into `output`.
bool crypt(CryptFile* file, uint64_t first, int64_t blocks, const unsigned char* input,
           unsigned char* output) {
  if (blocks <= 0) return true;
  unsigned char counter[16];
  aesMakeCounterBlock(first, counter);
  EVP_CIPHER_CTX* ctx = contextOf(file);
  // A new counter block only; the key schedule stays.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter) != 1) return false;
  int64_t total = blocks * kBlock;
  for (int64_t done = 0; done < total;) {
    int piece = static_cast<int>(std::min<int64_t>(total - done, 1 << 30));
    int produced = 0;
    if (EVP_EncryptUpdate(ctx, output + done, &produced, input + done, piece) != 1 ||
        produced != piece) {
      return false;
    }
    done += piece;
  }
  return true;
}

// Reads until all of `iov` is in or the file ends: the bytes read, or -1 on an error. Once
// `enough` bytes are in, a short read is taken for the end of the file without asking again.
int64_t preadvFully(const CryptIo* io, int fd, struct iovec* iov, int count, int64_t offset,
                    int64_t enough = INT64_MAX) {
  int64_t got = 0;
  while (count > 0) {
    ssize_t n = io->preadv(fd, iov, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
    if (got >= enough) {
      size_t asked = 0;
      for (int i = 0; i < count; ++i) asked += iov[i].iov_len;
      if (static_cast<size_t>(n) < asked) break;
    }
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
  return got;
}

bool pwritevFullyWith(const CryptIo* io, int fd, struct iovec* iov, int count, int64_t offset) {
  while (count > 0) {
    ssize_t n = io->pwritev(fd, iov, count, offset);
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

bool reserveScratch(CryptFile* file, int64_t bytes) {
  if (bytes <= file->scratchCapacity) return true;
  if (bytes > INT32_MAX) return false;
  int64_t capacity = std::max<int64_t>(bytes, 2 * static_cast<int64_t>(file->scratchCapacity));
  capacity = std::min<int64_t>(std::max<int64_t>(capacity, 4096 + 2 * kBlock), INT32_MAX);
  auto* grown = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
  if (grown == nullptr) return false;
  if (file->scratch != nullptr) {
    OPENSSL_cleanse(file->scratch, static_cast<size_t>(file->scratchCapacity));
    std::free(file->scratch);
  }
  file->scratch = grown;
  file->scratchCapacity = static_cast<int32_t>(capacity);
  return true;
}

// The size from the cache, or asked again when the cache is not current.
int knownSize(CryptFile* file) {
  uint32_t epoch = gSizeEpoch.load(std::memory_order_acquire);
  if (file->sizeKnown && file->sizeEpoch == epoch) return kCryptOk;
  file->sizeKnown = false;
  struct stat st;
  if (file->io->fstat(file->fd, &st) != 0) return kCryptSeekFailed;
  int64_t physical = st.st_size;
  int64_t logical = 0;
  // Positions of the layout are signed 32-bit.
  if (physical < file->baseOffset || physical > INT32_MAX) return kCryptBadLayout;
  int64_t dataBytes = physical - file->baseOffset;
  if (dataBytes % kBlock == 0) {
    logical = dataBytes;  // empty, or without its tail byte (see logicalSizeOf)
  } else {
    if (dataBytes < kBlock + 1 || (dataBytes - 1) % kBlock != 0) return kCryptBadLayout;
    unsigned char t = 0;
    struct iovec iov = {&t, 1};
    int64_t n = preadvFully(file->io, file->fd, &iov, 1, physical - 1);
    if (n < 0) return kCryptReadFailed;
    if (n != 1 || t == 0 || t > kBlock) return kCryptBadLayout;
    logical = dataBytes - 1 - kBlock + t;
  }
  file->physicalSize = physical;
  file->logicalSize = logical;
  file->sizeEpoch = epoch;
  file->sizeKnown = true;
  return kCryptOk;
}

// After a write of blocks [firstBlock, endBlock) that made the logical size `logical`, with the
// tail byte written behind them or not.
void noteWritten(CryptFile* file, int64_t endBlock, bool wroteTail, int64_t logical) {
  int64_t end = file->baseOffset + endBlock * kBlock + (wroteTail ? 1 : 0);
  file->physicalSize = std::max(file->physicalSize, end);
  file->logicalSize = std::max(file->logicalSize, logical);
}

// Writes [offset, offset + count) where the bytes from the logical size to `offset` (when it lies
// beyond) read as zeros: the blocks touched are assembled in the scratch buffer (stored bytes of
// partly rewritten blocks first), encrypted there and written in one call, together with the tail
// byte when they are the file's last.
int writeRange(CryptFile* file, const unsigned char* data, int64_t count, int64_t offset) {
  const int64_t oldSize = file->logicalSize;
  const int64_t end = offset + count;
  const int64_t from = std::min(offset, oldSize);
  const int64_t newSize = std::max(oldSize, end);
  const int64_t firstBlock = from / kBlock;
  const int64_t lastBlock = (end - 1) / kBlock;
  const int64_t blocks = lastBlock - firstBlock + 1;
  const int64_t start = file->baseOffset + firstBlock * kBlock;
  const bool last = file->physicalSize <= file->baseOffset + (lastBlock + 1) * kBlock + 1;
  const bool aligned = offset % kBlock == 0 && count % kBlock == 0 && offset <= oldSize;

  if (!reserveScratch(file, blocks * kBlock)) return kCryptWriteFailed;
  unsigned char* out = file->scratch;
  if (aligned) {
    // Whole blocks of data: the cipher writes its output straight into the scratch buffer.
    if (!crypt(file, static_cast<uint64_t>(firstBlock), blocks, data, out))
      return kCryptBadArguments;
  } else {
    // The first and the last block keep their stored bytes where neither the zeros of a gap nor
    // the data cover them.
    const int64_t ends[2] = {firstBlock, lastBlock};
    for (int i = 0; i < (lastBlock == firstBlock ? 1 : 2); ++i) {
      int64_t k = ends[i];
      int64_t blockStart = k * kBlock;
      unsigned char* block = out + (k - firstBlock) * kBlock;
      std::memset(block, 0, kBlock);
      bool stored = blockStart < oldSize &&
                    (blockStart < from || (blockStart + kBlock > end && end < oldSize));
      if (!stored) continue;
      struct iovec iov = {block, static_cast<size_t>(kBlock)};
      int64_t n = preadvFully(file->io, file->fd, &iov, 1, file->baseOffset + blockStart);
      if (n < 0) return kCryptReadFailed;
      if (n != kBlock) return kCryptBadLayout;
      if (!crypt(file, static_cast<uint64_t>(k), 1, block, block)) return kCryptBadArguments;
      int64_t valid = std::min<int64_t>(kBlock, oldSize - blockStart);
      std::memset(block + valid, 0, static_cast<size_t>(kBlock - valid));
    }
    // Zeros from the old end up to the offset, then the data.
    int64_t dataAt = offset - firstBlock * kBlock;
    int64_t zeroFrom = from - firstBlock * kBlock;
    if (dataAt > zeroFrom) {
      std::memset(out + zeroFrom, 0, static_cast<size_t>(dataAt - zeroFrom));
    }
    std::memcpy(out + dataAt, data, static_cast<size_t>(count));
    if (!crypt(file, static_cast<uint64_t>(firstBlock), blocks, out, out))
      return kCryptBadArguments;
  }
  unsigned char t = static_cast<unsigned char>(
      lastBlock == (newSize - 1) / kBlock ? newSize - lastBlock * kBlock : kBlock);
  struct iovec iov[2] = {{out, static_cast<size_t>(blocks * kBlock)}, {&t, 1}};
  if (!pwritevFullyWith(file->io, file->fd, iov, last ? 2 : 1, start)) {
    file->sizeKnown = false;
    return kCryptWriteFailed;
  }
  noteWritten(file, lastBlock + 1, last, newSize);
  return kCryptOk;
}

}  // namespace

const CryptIo* cryptSystemIo() { return &kSystemIo; }

void cryptFilesMayHaveChanged() { gSizeEpoch.fetch_add(1, std::memory_order_acq_rel); }

int cryptFileOpen(CryptFile* file, int fd, int32_t baseOffset, const unsigned char* key,
                  int32_t keyLength, const CryptIo* io) {
  std::memset(file, 0, sizeof(*file));
  const EVP_CIPHER* cipher = cipherForKey(keyLength);
  if (cipher == nullptr || key == nullptr || baseOffset < 0) return kCryptBadArguments;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return kCryptWriteFailed;
  unsigned char counter[16] = {};
  if (EVP_EncryptInit_ex(ctx, cipher, nullptr, key, counter) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return kCryptBadArguments;
  }
  file->fd = fd;
  file->baseOffset = baseOffset;
  file->cipher = ctx;
  file->io = io != nullptr ? io : &kSystemIo;
  return kCryptOk;
}

void cryptFileClose(CryptFile* file) {
  // Freeing the context cleanses the key schedule in it.
  if (file->cipher != nullptr) EVP_CIPHER_CTX_free(contextOf(file));
  if (file->scratch != nullptr) {
    OPENSSL_cleanse(file->scratch, static_cast<size_t>(file->scratchCapacity));
    std::free(file->scratch);
  }
  std::memset(file, 0, sizeof(*file));
}

int cryptFileLogicalSize(CryptFile* file, int64_t* logicalSize) {
  if (file->cipher == nullptr || logicalSize == nullptr) return kCryptBadArguments;
  int rc = knownSize(file);
  if (rc != kCryptOk) return rc;
  *logicalSize = file->logicalSize;
  return kCryptOk;
}

int cryptFileWrite(CryptFile* file, const unsigned char* data, int32_t count, int32_t offset) {
  if (file->cipher == nullptr || data == nullptr) return kCryptBadArguments;
  if (offset < 0 || count < 0 ||
      static_cast<int64_t>(file->baseOffset) + offset + count + kBlock > INT32_MAX) {
    return kCryptBadLayout;
  }
  int rc = knownSize(file);
  if (rc != kCryptOk) return rc;
  if (count == 0 && offset <= file->logicalSize) return kCryptOk;
  // A long gap is filled with zeros piece by piece, so that the scratch buffer stays page-sized.
  while (offset - file->logicalSize > kGapPiece) {
    rc = writeRange(file, kZeros, kGapPiece, file->logicalSize);
    if (rc != kCryptOk) return rc;
  }
  if (count == 0) {
    // Only the gap: its zeros end at the offset.
    if (offset <= file->logicalSize) return kCryptOk;
    int64_t gap = offset - file->logicalSize;
    return writeRange(file, kZeros, gap, file->logicalSize);
  }
  return writeRange(file, data, count, offset);
}

int cryptFileRead(CryptFile* file, unsigned char* buffer, int32_t count, int32_t offset,
                  int32_t* countRead) {
  if (countRead == nullptr) return kCryptBadLayout;
  if (file->cipher == nullptr || buffer == nullptr) return kCryptBadArguments;
  int64_t b = offset / kBlock * kBlock;
  if (offset < 0 || count < 0 || static_cast<int64_t>(file->baseOffset) + b > INT32_MAX) {
    return kCryptBadLayout;
  }
  *countRead = 0;
  const int64_t head = offset - b;
  // Nothing to read at or past a known end.
  if (file->sizeKnown && file->sizeEpoch == gSizeEpoch.load(std::memory_order_acquire) &&
      offset >= file->logicalSize) {
    return head > 0 ? kCryptBadLayout : kCryptOk;
  }
  const int64_t span = (head + count + kBlock - 1) / kBlock * kBlock;
  // The blocks, and up to 17 bytes behind them: exactly one byte behind is the tail byte.
  unsigned char behind[kBlock + 1];
  const bool direct = head == 0 && count % kBlock == 0;
  unsigned char* blocks = buffer;
  if (!direct) {
    if (!reserveScratch(file, span)) return kCryptReadFailed;
    blocks = file->scratch;
  }
  struct iovec iov[2] = {{blocks, static_cast<size_t>(span)}, {behind, sizeof(behind)}};
  // Behind the blocks only the tail byte matters, and a short read there is the file's end.
  int64_t got = preadvFully(file->io, file->fd, iov, 2, file->baseOffset + b, span);
  if (got < 0) return kCryptReadFailed;
  int64_t whole;  // bytes of whole blocks read
  int tail = kBlock;
  if (got > span) {
    whole = span;
    if (got == span + 1) tail = behind[0];
  } else {
    whole = got / kBlock * kBlock;
    if (got % kBlock == 1 && whole > 0) tail = blocks[whole];
  }
  if (tail == 0 || tail > kBlock) return kCryptBadLayout;
  int64_t valid = whole - (kBlock - tail);
  if (whole == 0) valid = 0;
  if (head > 0 && valid <= head) return kCryptBadLayout;
  if (!crypt(file, static_cast<uint64_t>(b / kBlock), whole / kBlock, blocks, blocks)) {
    return kCryptBadArguments;
  }
  int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, valid - head));
  if (!direct) std::memcpy(buffer, blocks + head, static_cast<size_t>(n));
  *countRead = static_cast<int32_t>(n);
  return kCryptOk;
}

int cryptFileTruncate(CryptFile* file, int32_t logicalSize) {
  if (file->cipher == nullptr || logicalSize < 0) return kCryptBadArguments;
  int64_t rounded = (static_cast<int64_t>(logicalSize) + kBlock - 1) / kBlock * kBlock;
  int64_t physical = file->baseOffset + rounded;
  if (physical > INT32_MAX) return kCryptBadLayout;
  file->sizeKnown = false;
  if (file->io->ftruncate(file->fd, physical) != 0) return kCryptTruncateFailed;
  if (logicalSize > 0) {
    unsigned char t =
        static_cast<unsigned char>(logicalSize % kBlock == 0 ? kBlock : logicalSize % kBlock);
    struct iovec iov = {&t, 1};
    if (!pwritevFullyWith(file->io, file->fd, &iov, 1, physical)) return kCryptWriteFailed;
    physical += 1;
  }
  file->physicalSize = physical;
  file->logicalSize = logicalSize;
  file->sizeEpoch = gSizeEpoch.load(std::memory_order_acquire);
  file->sizeKnown = true;
  return kCryptOk;
}
