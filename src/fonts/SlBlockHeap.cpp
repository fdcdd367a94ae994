// The block heap (see SlBlockHeap.h).
#include "src/fonts/SlBlockHeap.h"

#include "src/base/sl_error.h"

namespace {

using Word = SlBlockHeap::Word;
// Hands out pieces of one buffer by splitting free blocks and joining them again on release. The
// blocks tile start_ to end_ without gaps, so adding a block's size leads to the next header.
// allocate searches once round from rover_, and free leaves rover_ on the merged block. leakCheck
// borrows the mark bit and the footers while it runs, so the heap must not be changed meanwhile.
constexpr Word kW = SlBlockHeap::kWordBytes;
constexpr Word kMark = 1;

Word sizeOf(const Word* block) {
  // The mark bit can be masked off because sizes are even: a marked -24 reads as -23 and masks
  // back to -24.
  Word s = block[0] & ~kMark;
  return s < 0 ? -s : s;
}
bool inUse(const Word* block) { return (block[0] & ~kMark) < 0; }
Word* footer(Word* block) {
  return reinterpret_cast<Word*>(reinterpret_cast<char*>(block) + sizeOf(block) - kW);
}
void setBlock(Word* block, Word signedSize) {
  block[0] = signedSize;
  Word* f = reinterpret_cast<Word*>(reinterpret_cast<char*>(block) +
                                    (signedSize < 0 ? -signedSize : signedSize) - kW);
  *f = signedSize;
}

}  // namespace

SlBlockHeap::SlBlockHeap(void* buffer, size_t length) {
  uintptr_t begin = reinterpret_cast<uintptr_t>(buffer);
  uintptr_t aligned = (begin + 7) & ~static_cast<uintptr_t>(7);
  size_t usable = length > aligned - begin ? length - (aligned - begin) : 0;
  usable &= ~static_cast<size_t>(7);
  if (usable > 0x40000000) usable = 0x40000000;
  start_ = reinterpret_cast<Word*>(aligned);
  end_ = reinterpret_cast<Word*>(aligned + usable);
  rover_ = start_;
  // A buffer too short for two words becomes an empty heap, for which allocate answers null.
  if (usable >= static_cast<size_t>(2 * kW))
    setBlock(start_, static_cast<Word>(usable));
  else
    end_ = start_;
}

SlBlockHeap::Word* SlBlockHeap::next(Word* block) const {
  Word* n = reinterpret_cast<Word*>(reinterpret_cast<char*>(block) + sizeOf(block));
  return n >= end_ ? start_ : n;
}

void* SlBlockHeap::allocate(int32_t size) {
  if (size < 0 || start_ == end_ || size > 0x3fffffff) return nullptr;
  // With 8-byte words a request of 10 takes 16 payload bytes plus 16 for header and footer, 32 in
  // all; size 0 still takes 16.
  Word need = ((static_cast<Word>(size) + kW - 1) & ~(kW - 1)) + 2 * kW;
  Word* block = rover_;
  do {
    if (!inUse(block) && sizeOf(block) >= need) {
      Word have = sizeOf(block);
      // A remainder of 16 bytes or less stays with the block: a free 48 serving 32 is handed out
      // whole and counted as 48.
      if (have - need > 16) {
        setBlock(block, -need);
        setBlock(reinterpret_cast<Word*>(reinterpret_cast<char*>(block) + need), have - need);
      } else {
        need = have;
        setBlock(block, -have);
      }
      bytesInUse_ += static_cast<int32_t>(need);
      if (bytesInUse_ > peak_) peak_ = bytesInUse_;
      rover_ = next(block);
      return block + 1;
    }
    block = next(block);
  } while (block != rover_);
  return nullptr;
}

SlBlockHeap::Word* SlBlockHeap::blockContaining(uintptr_t address) const {
  if (address < reinterpret_cast<uintptr_t>(start_) ||
      address >= reinterpret_cast<uintptr_t>(end_)) {
    return nullptr;
  }
  for (Word* b = start_; b < end_;
       b = reinterpret_cast<Word*>(reinterpret_cast<char*>(b) + sizeOf(b))) {
    if (address < reinterpret_cast<uintptr_t>(b) + static_cast<uintptr_t>(sizeOf(b))) return b;
  }
  return nullptr;
}

void SlBlockHeap::free(void* pointer) {
  if (pointer == nullptr) return;
  Word* block = static_cast<Word*>(pointer) - 1;
  SL_ASSERT(blockContaining(reinterpret_cast<uintptr_t>(block)) == block && inUse(block) &&
            *footer(block) == block[0]);
  Word size = sizeOf(block);
  bytesInUse_ -= static_cast<int32_t>(size);
  Word* after = reinterpret_cast<Word*>(reinterpret_cast<char*>(block) + size);
  if (after < end_ && !inUse(after)) size += sizeOf(after);
  if (block > start_) {
    // The word before the header is the previous block's footer, so its size and state are known
    // without a walk.
    Word previousSize = block[-1];
    if (previousSize > 0) {
      block = reinterpret_cast<Word*>(reinterpret_cast<char*>(block) - previousSize);
      size += previousSize;
    }
  }
  setBlock(block, size);
  // The old rover_ may point at a header swallowed by the merge, where the next search would read
  // stale bytes as a size.
  rover_ = block;
}

int32_t SlBlockHeap::leakCheck(void* const* roots, int32_t count, bool fatal, Visitor visitor,
                               void* context) {
  // The work list: each marked, not yet scanned block's footer holds the next entry (0 ends).
  Word* work = nullptr;
  auto mark = [&](uintptr_t address) {
    Word* b = blockContaining(address);
    // A marked block is not queued again, so pointer cycles come to an end.
    if (b == nullptr || !inUse(b) || (b[0] & kMark) != 0) return;
    Word* f = footer(b);
    b[0] |= kMark;
    *f = reinterpret_cast<Word>(work);
    work = b;
  };
  for (int32_t i = 0; i < count; ++i) mark(reinterpret_cast<uintptr_t>(roots[i]));
  while (work != nullptr) {
    Word* b = work;
    Word* f = footer(b);
    // The link must be read before the footer gets its size back on the next line.
    work = reinterpret_cast<Word*>(*f);
    *f = b[0] & ~kMark;
    // Contents are untyped, so a number that happens to equal an address inside a block also keeps
    // that block from counting as a leak.
    for (Word* w = b + 1; w < f; ++w) mark(static_cast<uintptr_t>(*w));
  }
  int32_t leaks = 0;
  for (Word* b = start_; b < end_;
       b = reinterpret_cast<Word*>(reinterpret_cast<char*>(b) + sizeOf(b))) {
    if ((b[0] & kMark) != 0) {
      b[0] &= ~kMark;
    } else if (inUse(b)) {
      ++leaks;
      // Blocks further on may still be marked here, so their header and footer differ, and the
      // comparison in free would not hold for them.
      if (visitor != nullptr) {
        visitor(context, {b + 1, static_cast<int32_t>(sizeOf(b) - 2 * kW), 1});
      }
    }
  }
  if (leaks > 0 && fatal) slFatal(-2, SL_ERROR_SOURCE, kSlAssertLine);
  return leaks;
}

void SlBlockHeap::walk(Visitor visitor, void* context) {
  for (Word* b = start_; b < end_;
       b = reinterpret_cast<Word*>(reinterpret_cast<char*>(b) + sizeOf(b))) {
    if (visitor(context, {b + 1, static_cast<int32_t>(sizeOf(b) - 2 * kW), inUse(b) ? 1 : 0}) !=
        0) {
      return;
    }
  }
}
