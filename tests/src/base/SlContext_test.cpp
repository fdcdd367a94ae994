/*
 * Checks the process-wide context: its role as allocator, its registry of shared objects, its
 * message text, and the debug and fatal hooks. The context and hooks outlive a single test, so the
 * fixture drops the context and clears the debug hook after each one. Debug output is captured by
 * a hook that copies the text into a global for the test to compare. The fatal path ends the
 * process, so it runs as a death test without the fixture.
 */
#include "src/base/SlContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class SlContextTest : public ::testing::Test {
 protected:
  void TearDown() override {
    slResetContext();
    slSetDebugHook(nullptr);
  }
};

TEST_F(SlContextTest, StartsAsItsOwnBudgetAllocator) {
  SlContext* context = slContextInstance();
  EXPECT_EQ(context, slContext());
  EXPECT_EQ(slGetContext(kSlContextId), context);
  EXPECT_EQ(context->limit(), 0x3af000);
  EXPECT_EQ(slCurrentAllocator(), context);
}

TEST_F(SlContextTest, RegistryReplacesAndRefusesTheContextId) {
  int engine = 0;
  int canvas = 0;
  int other = 0;
  // The context's own id is reserved, so registering over it fails and the lookup still finds the
  // context.
  EXPECT_EQ(slRegisterContext(kSlContextId, &engine), kSlErrBadArgument);
  EXPECT_EQ(slGetContext(kSlContextId), slContext());
  EXPECT_EQ(slGetContext(kSlSharedEngineId), nullptr);

  EXPECT_EQ(slRegisterContext(kSlSharedEngineId, &engine), kSlOk);
  EXPECT_EQ(slRegisterContext(kSlTextCanvasId, &canvas), kSlOk);
  EXPECT_EQ(slRegisterContext(kSlSharedEngineId, &other), kSlOk);
  // The second registration under the engine id replaced the first, so three successful calls
  // leave two entries.
  EXPECT_EQ(slContext()->registry().count(), 2);
  EXPECT_EQ(slGetContext(kSlSharedEngineId), &other);
  EXPECT_EQ(slGetContext(kSlTextCanvasId), &canvas);

  slResetContext();
  EXPECT_EQ(slContext()->registry().count(), 0);
  EXPECT_EQ(slGetContext(kSlTextCanvasId), nullptr);
}

TEST_F(SlContextTest, MessageText) {
  EXPECT_EQ(slContextText(), nullptr);
  ASSERT_EQ(slSetContextText("first"), kSlOk);
  EXPECT_STREQ(slContextText(), "first");
  ASSERT_EQ(slSetContextTextTerminated("second"), kSlOk);
  EXPECT_STREQ(slContextText(), "second");
  slResetContext();
  EXPECT_EQ(slContextText(), nullptr);
}

TEST_F(SlContextTest, InitAtBuildsAFreshRecordInCallerStorage) {
  EXPECT_EQ(slInitContextAt(nullptr), nullptr);
  // The extra alignof(SlContext) bytes leave room to move the start forward to an aligned address.
  // With alignment 16, an address ending in 8 moves by 8, and an aligned one by (16 - 0) % 16 = 0.
  std::vector<unsigned char> storage(slContextSize() + alignof(SlContext));
  void* place = storage.data() + (alignof(SlContext) - reinterpret_cast<uintptr_t>(storage.data()) %
                                                           alignof(SlContext)) %
                                     alignof(SlContext);
  SlHashMap* registry = slInitContextAt(place);
  ASSERT_NE(registry, nullptr);
  auto* record = static_cast<SlContext*>(place);
  EXPECT_EQ(&record->registry(), registry);
  EXPECT_EQ(registry->count(), 0);
  EXPECT_EQ(record->currentAllocator(), record);
  // A record built in place is its own allocator but does not become the process context.
  EXPECT_NE(slContext(), record);
  // The vector owns the bytes, so the record is ended by calling its destructor and not with
  // delete.
  record->~SlContext();
}

std::string lastDebugText;
// The odd return value lets the tests see that slDebugPrint passes on the hook's result.
int32_t recordDebugText(const char* text) {
  lastDebugText = text;
  return 77;
}

TEST_F(SlContextTest, DebugPrintFormatsEachKind) {
  const int32_t point[2] = {3, 4};
  // The rectangle's numbers start at index 1 in the order left, top, right, bottom. The leading 9
  // must not show up in the output.
  const int32_t rect[5] = {9, 1, 2, 3, 4};
  const char* text = "abc";
  struct Row {
    SlDebugArg arg;
    const char* expected;
  };
  // Each argument is a value, a kind and a radix, with pointers carried as integers. Kind 3 prints
  // hexadecimal whatever the radix says, and kinds 0 and 9 print nothing.
  const Row rows[] = {
      {{255, 2, 16}, "FF"},
      {{-5, 2, 10}, "-5"},
      {{35, 2, 36}, "Z"},
      {{255, 3, 0}, "FF"},
      {{reinterpret_cast<intptr_t>(point), 4, 0}, "x=3 y=4"},
      {{reinterpret_cast<intptr_t>(rect), 5, 0}, "l=1 r=3 t=2 b=4"},
      {{reinterpret_cast<intptr_t>(text), 1, 0}, "abc"},
      {{reinterpret_cast<intptr_t>(text), 0, 0}, ""},
      {{12, 9, 10}, ""},
  };
  EXPECT_EQ(slDebugPrint({12, 2, 10}), 0);  // no hook
  slSetDebugHook(recordDebugText);
  for (const Row& row : rows) {
    EXPECT_EQ(slDebugPrint(row.arg), 77);
    EXPECT_EQ(lastDebugText, row.expected) << row.arg.kind;
  }
  slDebugPrint({reinterpret_cast<intptr_t>("n="), 1, 0}, {42, 2, 10},
               {reinterpret_cast<intptr_t>(" "), 1, 0}, {reinterpret_cast<intptr_t>(point), 4, 0});
  // The hook keeps only its latest text, so finding all four pieces here shows that they arrived
  // in one call.
  EXPECT_EQ(lastDebugText, "n=42 x=3 y=4");
}

TEST_F(SlContextTest, DebugPrintCutsAt255Characters) {
  slSetDebugHook(recordDebugText);
  const std::string chunk(100, 'q');
  const SlDebugArg arg{reinterpret_cast<intptr_t>(chunk.c_str()), 1, 0};
  // The pieces come to 301 characters, so the third chunk is cut after 55 and the 7 is lost.
  slDebugPrint(arg, arg, arg, {7, 2, 10});
  EXPECT_EQ(lastDebugText, std::string(255, 'q'));
}

void recordFatal(int32_t code, const char* file, int32_t line) {
  // EXPECT_DEATH matches what the dying child process writes to stderr, so the hook reports there.
  fprintf(stderr, "fatal hook %d %s %d\n", code, file, line);
}

TEST(SlContextDeathTest, FatalRunsTheHookThenEndsTheProcess) {
  EXPECT_DEATH(
      {
        slSetFatalErrorHook(recordFatal);
        SL_ASSERT(1 + 1 == 3);
      },
      "fatal hook -2 \\.\\./\\.\\./src/base/sl_error 140");
}

}  // namespace
