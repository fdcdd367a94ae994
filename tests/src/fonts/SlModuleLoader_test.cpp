// The module loader stub: any name loads, no entry point is ever found, and a refused
// allocation gives 1.
#include <gtest/gtest.h>

#include "src/base/SlAllocator.h"
#include "src/fonts/SlModuleLoader.h"

namespace {

TEST(ModuleLoader, AnyNameGivesAStubWithoutEntryPoints) {
  const uint16_t name[] = {'g', 'l', 'o', 'w', 0xe9};
  for (auto factory : {slLoadModule, slLoadModuleAlt}) {
    SlBudgetAllocator budget(1 << 16);
    SlAllocator* previous = slSetAllocator(&budget);
    SlResult error = -1;
    SlModuleStub* stub = factory(&error, SlUtf16StringView(name, 5));
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(error, kSlOk);
    EXPECT_EQ(stub->self(), stub);
    EXPECT_EQ(stub->entryPoint("create"), nullptr);
    EXPECT_GT(budget.bytesInUse(), 0);
    delete stub;
    EXPECT_EQ(budget.bytesInUse(), 0);  // the converted name and the stub are both freed
    slSetAllocator(previous);
  }
}

TEST(ModuleLoader, RefusedMemoryGivesOne) {
  const uint16_t name[] = {'x'};
  SlBudgetAllocator budget(0);
  SlAllocator* previous = slSetAllocator(&budget);
  SlResult error = -1;
  EXPECT_EQ(slLoadModule(&error, SlUtf16StringView(name, 1)), nullptr);
  slSetAllocator(previous);
  EXPECT_EQ(error, kSlErrNoMemory);
}

}  // namespace
