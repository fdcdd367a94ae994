// The framework's first initialisation, in a process of its own: no handle exists before the
// first test here, so exhausted memory at init and concurrent first calls can be observed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "kd/kd.h"
#include "raster/RasterFw.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace {

void* failingMalloc(KDsize) { return nullptr; }
void* hostMalloc(KDsize size) { return std::malloc(size); }

// Runs first when the whole program runs; ctest runs each test in a fresh process.
TEST(RasterFwInit, OutOfMemoryLeavesNoHandle) {
  qjtest::LogCapture log;
  setLogLevel(3);
  ASSERT_EQ(kdRegisterMallocZel(failingMalloc), 0);
  RfwHandle handle = 0;
  RasterFwCapabilities caps{};
  EXPECT_EQ(ZelRasterFwInit(&handle, &caps, 1), 0);
  EXPECT_TRUE(log.contains("Ran out of memory generating RasterFw resources"));
  EXPECT_EQ(handle, 0u);
  // No handle was ever issued: every value is outside the (empty) range.
  EXPECT_EQ(validateRfwHandle(reinterpret_cast<RfwHandle>(&caps)), 0);
  ASSERT_EQ(kdRegisterMallocZel(hostMalloc), 0);
  EXPECT_EQ(ZelRasterFwInit(&handle, &caps, 1), 1);
  EXPECT_EQ(validateRfwHandle(handle), 1);
  setLogLevel(0);
}

// Registration and the handle are made once even when the first calls race.
TEST(RasterFwInit, ConcurrentFirstCallsShareOneHandle) {
  constexpr int kThreads = 8;
  std::vector<RfwHandle> handles(kThreads, 0);
  std::vector<int32_t> copies(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handles, &copies] {
      RasterFwCapabilities caps{};
      if (ZelRasterFwInit(&handles[t], &caps, 1) != 1) return;
      uint16_t src[4] = {1, 2, 3, 4}, dst[4] = {};
      BitMap s{197, 2, 2, src, 4}, d{197, 2, 2, dst, 4};
      RasterFwOpts o{};
      copies[t] = ZelRasterFwCopy(handles[t], &s, &d, &o) == 0 && dst[3] == 4 ? 0 : 1;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(handles[t], 0u);
    EXPECT_EQ(handles[t], handles[0]);
    EXPECT_EQ(copies[t], 0);
  }
  EXPECT_EQ(validateRfwHandle(handles[0]), 1);
}

}  // namespace
