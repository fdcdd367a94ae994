// FreeType's memory over the library's allocator: a library and a face made through it take
// their memory from the current allocator and give it all back; realloc keeps a block that is
// large enough and moves the contents otherwise.
#include <gtest/gtest.h>

#include <cstring>

#include "src/base/SlAllocator.h"
#include "src/base/SlMemory.h"
#include "src/freetype/SlFtSystem.h"

namespace {

TEST(FtSystem, LibraryAndFaceUseTheLibrarysAllocator) {
  SlBudgetAllocator budget(64 << 20);
  SlAllocator* previous = slSetAllocator(&budget);
  FT_Library library;
  FT_Memory memory;
  ASSERT_EQ(slCreateFreeTypeLibrary(&library, &memory), kSlOk);
  EXPECT_EQ(memory->user, &budget);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 24), 0);
  ASSERT_EQ(FT_Load_Char(face, 'g', FT_LOAD_DEFAULT), 0);
  EXPECT_GT(budget.bytesInUse(), 10000);
  FT_Done_Face(face);
  slDestroyFreeTypeLibrary(library, memory);
  EXPECT_EQ(budget.bytesInUse(), 0);
  slSetAllocator(previous);
}

TEST(FtSystem, ReallocKeepsOrMoves) {
  SlBudgetAllocator budget(1 << 20);
  SlAllocator* previous = slSetAllocator(&budget);
  FT_Memory memory = slFtNewMemory();
  ASSERT_NE(memory, nullptr);
  auto* block = static_cast<char*>(ft_alloc(memory, 32));
  std::memcpy(block, "0123456789abcdef0123456789abcdef", 32);
  EXPECT_EQ(ft_realloc(memory, 32, 16, block), block);
  EXPECT_EQ(ft_realloc(memory, 32, 32, block), block);
  auto* grown = static_cast<char*>(ft_realloc(memory, 32, 4096, block));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789abcdef0123456789abcdef", 32), 0);
  // Refused: null, and the old block is kept.
  EXPECT_EQ(ft_realloc(memory, 4096, 2 << 20, grown), nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789abcdef", 16), 0);
  ft_free(memory, grown);
  slFtDoneMemory(memory);
  EXPECT_EQ(budget.bytesInUse(), 0);
  slSetAllocator(previous);
}

TEST(FtSystem, RefusedMemoryGivesOne) {
  SlBudgetAllocator budget(16);
  SlAllocator* previous = slSetAllocator(&budget);
  FT_Library library;
  FT_Memory memory;
  EXPECT_EQ(slCreateFreeTypeLibrary(&library, &memory), kSlErrNoMemory);
  EXPECT_EQ(library, nullptr);
  slSetAllocator(previous);
  EXPECT_EQ(budget.bytesInUse(), 0);
}

}  // namespace
