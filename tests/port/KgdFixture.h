// A kernel graphics device for one test: a device root holding the node, the fake device
// answering device-control calls, the shim's descriptor forgotten, log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/FakeKgdDevice.h"
#include "platform/GraphicsDevice.h"
#include "port/Kgd.h"
#include "port/KgdTesting.h"
#include "tests/support/DeviceRoot.h"
#include "tests/support/LogCapture.h"
#include "util/Log.h"

namespace kgdtest {

class KgdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::resetGraphicsDevice();
    port::resetKgdForTesting();
    kgdSetTraceSink(nullptr);
    device_ = new platform::FakeKgdDevice;
    setLogLevel(3);
    capture.clear();
  }
  void TearDown() override {
    kgdSetTraceSink(nullptr);
    delete device_;
    port::resetKgdForTesting();
    platform::resetGraphicsDevice();
    setLogLevel(0);
  }
  platform::FakeKgdDevice& device() { return *device_; }
  // Opens the device through the driver's first call, then forgets that call.
  void open() {
    unsigned char handle[20];
    ASSERT_EQ(do_ioctl_kgd_driver_enter(1, handle), 0);
    device_->clearCalls();
    capture.clear();
  }
  bool logged(uint32_t level, const std::string& text) const {
    for (const qjtest::LogLine& l : capture.lines())
      if (l.level == level && l.text == text) return true;
    return false;
  }

  qjtest::DeviceRoot root;
  qjtest::LogCapture capture;

 private:
  platform::FakeKgdDevice* device_ = nullptr;
};

}  // namespace kgdtest
