// Encrypted file I/O: a logical byte stream (what SQLite sees) kept inside an encrypted physical
// layout, for every file of a database that was opened with a key.
//
// Physical layout of a keyed file:
//   base area   baseOffset bytes, never touched here (written by whoever created the file)
//   blocks      16 x N bytes: logical bytes 16k..16k+15 in block k, AES-CTR encrypted
//   tail byte   present only when N > 0: how many bytes of the last block belong to the file
//               (1-16); a file whose tail byte is missing (16 x N bytes) reads as if it were 16
// Logical byte x lies at physical position baseOffset + x. The base area and the tail byte are
// in the clear. Block k is XORed with AES(key, [8 zero bytes, k as 64-bit big-endian]); within a
// run of blocks the counter block is incremented as one 128-bit big-endian number. Journals,
// temporary files and write-ahead logs use base offset 0 and the key of their database.
//
// The last blocks of a file and its tail byte are written in one call.
//
// Two forms of the same routines: the position-based ones below (each call sets up its cipher and
// asks the file's size anew; they work at the descriptor's current position and leave it where
// their last read or write ended, unless they say otherwise), and CryptFile, the state of one
// open keyed file that the adapter keeps: one cipher context keyed once, the file's size cached,
// explicit offsets, and one system call per page read or written (plus none for the tail byte,
// which travels in the same call). cryptWrite and cryptRead run through a CryptFile of their own.
// Positions are signed 32-bit. The caller (SQLite, through the file record's owner) serialises all
// calls for one descriptor or CryptFile.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>

// Result codes of the routines below.
enum CryptResult : int {
  kCryptOk = 0,
  kCryptBadArguments = 1,  // no buffer, no key, a length that is not a multiple of 16
  kCryptBadLayout = 2,     // bad or missing tail byte, a position beyond the data, overflow
  kCryptReadFailed = 3,
  kCryptSeekFailed = 4,
  kCryptTruncateFailed = 5,
  kCryptWriteFailed = 6,
};

constexpr int kCryptBlockSize = 16;

// Whether `keyLength` names an AES key size (16, 24 or 32 bytes).
bool aesKeyLengthIsValid(int32_t keyLength);

// Fills `counter` with [eight zero bytes, blockNumber as 64-bit big-endian].
void aesMakeCounterBlock(uint64_t blockNumber, unsigned char counter[16]);

// XORs `blockCount` blocks of `input` with the key stream that starts at `counter` into `output`
// (the two may be the same buffer), and advances `counter` past the last block. Answers 1 when all
// blocks were processed, 0 for a key of another length than 16, 24 or 32 or a failure of AES.
int aesCtrCrypt(const unsigned char* key, int32_t keyLength, unsigned char counter[16],
                int32_t blockCount, const unsigned char* input, unsigned char* output);

// Whether the current position equals the file's size; the position does not move.
bool isAtFileEnd(int fd);

// Reads `length` bytes (a multiple of 16) of whole blocks at the current position and decrypts them
// in `buffer`. `validCount` receives how many of them belong to the file.
int cryptReadBlock(int fd, int32_t baseOffset, int32_t length, unsigned char* buffer,
                   const unsigned char* key, int32_t keyLength, int32_t* validCount);

// Encrypts `buffer` (`length` bytes, a multiple of 16) in place and writes it at the current
// position; when these are the file's last blocks, `tailValue` becomes the tail byte.
int cryptWriteBlocks(int fd, int32_t baseOffset, int32_t tailValue, int32_t length,
                     unsigned char* buffer, const unsigned char* key, int32_t keyLength);

// `size` holds the physical size on entry and the logical size on return. The position is kept.
int cryptFileSize(int fd, int32_t baseOffset, int32_t* size);

// Truncates to `logicalSize` (block contents are not rewritten). The position is kept.
int cryptTruncate(int fd, int32_t baseOffset, int32_t logicalSize);

// Appends `count` zero bytes after the last whole block. The position is kept.
int cryptUpdateTail(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
                    int32_t count);

// Writes `count` bytes at logical `offset`. The logical size becomes the larger of the old size
// and offset + count; bytes between the old end and `offset` read as zeros. `data` is not changed.
int cryptWrite(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
               unsigned char* data, int32_t count, int32_t offset);

// Reads up to `count` bytes at logical `offset`; `countRead` tells how many were there.
int cryptRead(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
              unsigned char* buffer, int32_t count, int32_t offset, int32_t* countRead);

// Overwrites `length` bytes with zeros in a way the compiler keeps before a free.
void wipeBytes(void* bytes, int32_t length);

// The system calls a CryptFile makes, replaceable so that tests can count or fail them.
struct CryptIo {
  ssize_t (*preadv)(int fd, const struct iovec* iov, int count, off_t offset);
  ssize_t (*pwritev)(int fd, const struct iovec* iov, int count, off_t offset);
  int (*fstat)(int fd, struct stat* st);
  int (*ftruncate)(int fd, off_t length);
};

// The operating system's calls.
const CryptIo* cryptSystemIo();

// One open keyed file. All zero bytes is a closed CryptFile (the adapter's file records are
// zeroed memory); cryptFileOpen makes it usable and cryptFileClose returns it to all zeros.
//
// The cached size stays true for writes of this CryptFile by itself; what other connections or
// processes may have done is taken into account after any lock change of the adapter (see
// cryptFilesMayHaveChanged), since nobody writes a database, journal or log without a lock that
// the next writer must take after it.
struct CryptFile {
  int fd;
  int32_t baseOffset;
  void* cipher;  // the cipher context with the key schedule; null when closed
  const CryptIo* io;
  int64_t physicalSize;  // valid while sizeKnown and sizeEpoch is current
  int64_t logicalSize;
  uint32_t sizeEpoch;
  bool sizeKnown;
  unsigned char* scratch;  // the cipher's output and partial blocks; wiped at close
  int32_t scratchCapacity;
};

// kCryptOk, kCryptBadArguments for a bad key, or kCryptWriteFailed when no cipher context could be
// made. `io` null means cryptSystemIo(). The key bytes are not kept (only their schedule, inside
// the cipher context).
int cryptFileOpen(CryptFile* file, int fd, int32_t baseOffset, const unsigned char* key,
                  int32_t keyLength, const CryptIo* io);

// Frees the cipher context and the scratch buffer, both wiped first.
void cryptFileClose(CryptFile* file);

// As cryptRead: up to `count` bytes at logical `offset`; `countRead` tells how many were there;
// a start inside a block beyond the data is kCryptBadLayout.
int cryptFileRead(CryptFile* file, unsigned char* buffer, int32_t count, int32_t offset,
                  int32_t* countRead);

// As cryptWrite, without changing `data`.
int cryptFileWrite(CryptFile* file, const unsigned char* data, int32_t count, int32_t offset);

// The logical size (from the cache when it is current).
int cryptFileLogicalSize(CryptFile* file, int64_t* logicalSize);

// As cryptTruncate.
int cryptFileTruncate(CryptFile* file, int32_t logicalSize);

// Tells every CryptFile of the process that other connections may have changed its file: the
// next use asks the size again. The adapter calls it at every lock and unlock.
void cryptFilesMayHaveChanged();
