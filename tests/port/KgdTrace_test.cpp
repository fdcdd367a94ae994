// The trace word of command 11 reaching the API call tracing, and the first open racing between
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "egl/ApiTrace.h"
#include "kd/kd.h"
#include "tests/port/KgdFixture.h"

namespace {

using kgdtest::KgdTest;

// Sends command 11 through submit() and watches what reaches the registered sink, which is either
// setApiTrace or countingSink. countingSink receives nothing but the word, so it records into
// these globals, which are atomic because several threads submit at once. Tests that count set
// g_sinkCalls to 0 first and read totals after joining their threads.
std::atomic<int> g_sinkCalls{0};
std::atomic<uint32_t> g_lastWord{0xFFFFFFFFu};
void countingSink(uint32_t word) {
  g_sinkCalls.fetch_add(1);
  g_lastWord.store(word);
}

int32_t submit() {
  // Three words make one descriptor, matching the count of 1 passed below.
  const uint32_t buffers[3] = {1, 2, 3};
  uint32_t timestamp = 0;
  return ioctl_kgd_cmdstream_issueibcmds(1, 2, buffers, 1, &timestamp, 0);
}

TEST_F(KgdTest, TheTraceWordSwitchesTracingAfterEverySubmission) {
  open();
  kgdSetTraceSink(&setApiTrace);
  platform::FakeKgdDevice::Reply on;
  on.traceWord = 1;
  device().script(11, on);
  EXPECT_EQ(submit(), 0);
  EXPECT_EQ(eglGetTraceSwitch(), 1u);
  EXPECT_TRUE(apiTraceOn(gApiTraceSwitches.gl));
  EXPECT_EQ(apiTraceLevel(gApiTraceSwitches.gl), 0u);
  EXPECT_EQ(_kdLogLevel.load(), 7);

  // A failed submission switches tracing off, whatever the record held.
  platform::FakeKgdDevice::Reply fails;
  // The switch can fall from 1 back to 0 only if the sink also runs after a failed call.
  fails.devctlError = 5;
  device().script(11, fails);
  EXPECT_EQ(submit(), -1);
  EXPECT_EQ(eglGetTraceSwitch(), 0u);
  EXPECT_FALSE(apiTraceOn(gApiTraceSwitches.gl));
  EXPECT_EQ(apiTraceLevel(gApiTraceSwitches.gl), 3u);
  EXPECT_EQ(_kdLogLevel.load(), 0);
}

TEST_F(KgdTest, NoTraceWordWithoutADeviceCall) {
  kgdSetTraceSink(&countingSink);
  g_sinkCalls = 0;
  EXPECT_EQ(submit(), -1);  // not open
  open();
  uint32_t timestamp = 0;
  // Eleven is one above the limit of ten, so the shim refuses it before the device is reached.
  EXPECT_EQ(ioctl_kgd_cmdstream_issueibcmds(1, 2, nullptr, 11, &timestamp, 0), -1);
  EXPECT_EQ(g_sinkCalls.load(), 0);
  platform::FakeKgdDevice::Reply reply;
  reply.traceWord = 0x55;
  device().script(11, reply);
  EXPECT_EQ(submit(), 0);
  EXPECT_EQ(g_sinkCalls.load(), 1);
  EXPECT_EQ(g_lastWord.load(), 0x55u);
}

TEST_F(KgdTest, SubmissionsFromManyThreadsEachHandTheirWordOver) {
  open();
  kgdSetTraceSink(&countingSink);
  g_sinkCalls = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) EXPECT_EQ(submit(), 0);
    });
  for (auto& t : threads) t.join();
  // Four threads times 50 submissions.
  EXPECT_EQ(g_sinkCalls.load(), 200);
  EXPECT_EQ(device().calls().size(), 200u);
}

TEST_F(KgdTest, ThreadsEnteringTogetherOpenTheDeviceOnce) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      unsigned char handle[20];
      while (!go.load()) std::this_thread::yield();
      if (do_ioctl_kgd_driver_enter(1, handle) == 0) ok.fetch_add(1);
    });
  // Releases the waiting threads together so that their first opens overlap.
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  int opens = 0;
  for (const auto& c : platform::graphicsDeviceCalls())
    if (c.kind == platform::GraphicsDeviceCall::kOpen) ++opens;
  EXPECT_EQ(opens, 1);
  // Each thread still sends its own command 1, although only one of them opened the device.
  EXPECT_EQ(device().calls().size(), 8u);
}

}  // namespace
