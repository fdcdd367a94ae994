/*
 * Checks that OwnedBuffer passes a malloc'd buffer on by moving, and that KeyHolder zeroes a key
 * when its scope ends but leaves the memory to its owner.
 */
#include "service/OwnedBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(OwnedBufferTest, HandingOverLeavesTheSourceWithNothing) {
  OwnedBuffer<char> first(static_cast<char*>(std::malloc(4)));
  char* raw = first.get();
  OwnedBuffer<char> second(std::move(first));
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_FALSE(first.owns());
  EXPECT_EQ(second.get(), raw);
  EXPECT_TRUE(second.owns());
  OwnedBuffer<char> third;
  third = std::move(second);
  EXPECT_EQ(third.get(), raw);
  // Released: the caller frees it (a double free or a leak shows in the sanitizer build).
  std::free(third.release());
  EXPECT_FALSE(third.owns());
}

TEST(KeyHolderTest, WipesTheKeyBeforeItsBufferIsFreed) {
  uint8_t* key = static_cast<uint8_t*>(std::malloc(16));
  std::memset(key, 0xA5, 16);
  {
    OwnedBuffer<uint8_t> buffer(key);
    {
      KeyHolder holder(buffer.get(), 16);
      EXPECT_EQ(holder.key(), key);
      EXPECT_EQ(holder.length(), 16);
    }
    // The holder is gone but the buffer is still allocated, so the wiped bytes can be read.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(key[i], 0) << i;
    // Gives up ownership, so that the free below is the only one.
    buffer.release();
  }
  std::free(key);
}

TEST(KeyHolderTest, AbsentAndEmptyKeysAreLeftAlone) {
  KeyHolder absent(nullptr, -1);
  EXPECT_EQ(absent.key(), nullptr);
  uint8_t byte = 7;
  { KeyHolder empty(&byte, 0); }
  EXPECT_EQ(byte, 7);
}

}  // namespace
