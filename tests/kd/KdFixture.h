// A fresh system layer for each test: its process-wide state reset, the device fakes cleared,
// trace lines captured at every level.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "kd/KdTesting.h"
#include "kd/kd.h"
#include "platform/GraphicsDevice.h"
#include "platform/ProfileCounter.h"
#include "platform/SystemClock.h"
#include "tests/support/DeviceRoot.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace kdtest {

class KdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kd::resetForTesting();
    platform::resetGraphicsDevice();
    platform::installFakeProfileCounter(nullptr);
    platform::setSystemClock(nullptr);
    setLogLevel(3);
    capture.clear();
  }
  void TearDown() override {
    kd::resetForTesting();
    platform::resetGraphicsDevice();
    platform::installFakeProfileCounter(nullptr);
    platform::setSystemClock(nullptr);
    setLogLevel(0);
  }

  bool logged(uint32_t level, const std::string& text) const {
    for (const qjtest::LogLine& l : capture.lines())
      if (l.level == level && l.text == text) return true;
    return false;
  }

  qjtest::DeviceRoot deviceRoot;  // holds the graphics device node
  qjtest::LogCapture capture;
};

// A pointer as the layer prints it after "0x": every hex digit of its value.
inline std::string hex(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
  return text;
}

}  // namespace kdtest
