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
// Every routine works at the descriptor's current position and leaves it where its last read or
// write ended, unless it says otherwise. Positions are signed 32-bit. The caller (SQLite, through
// the file record's owner) serialises all calls for one descriptor.
#pragma once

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
// and offset + count; bytes between the old end and `offset` read as zeros. `data` is encrypted
// in place where whole blocks are written from it, so callers pass a copy.
int cryptWrite(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
               unsigned char* data, int32_t count, int32_t offset);

// Reads up to `count` bytes at logical `offset`; `countRead` tells how many were there.
int cryptRead(int fd, int32_t baseOffset, const unsigned char* key, int32_t keyLength,
              unsigned char* buffer, int32_t count, int32_t offset, int32_t* countRead);

// Overwrites `length` bytes with zeros in a way the compiler keeps before a free.
void wipeBytes(void* bytes, int32_t length);
