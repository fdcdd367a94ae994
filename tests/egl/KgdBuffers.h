// The kernel graphics device behind the OEM buffer hooks for one EGL test: the driver entered,
// the front- and back-buffer queries (commands 40 and 39) answered with the test's buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/AddressWord.h"
#include "platform/FakeKgdDevice.h"
#include "port/Kgd.h"
#include "port/KgdTesting.h"

namespace egltest {

class KgdBuffers {
 public:
  KgdBuffers() {
    port::resetKgdForTesting();
    unsigned char handle[20];
    EXPECT_EQ(do_ioctl_kgd_driver_enter(1, handle), 0);
  }
  ~KgdBuffers() { port::resetKgdForTesting(); }
  KgdBuffers(const KgdBuffers&) = delete;
  KgdBuffers& operator=(const KgdBuffers&) = delete;

  // The buffer record: address word, width, height, stride in bytes.
  void answer(int command, void* data, uint32_t wide, uint32_t high, uint32_t stride) {
    platform::FakeKgdDevice::Reply reply;
    reply.words = {{4, platform::addressWord(data)}, {8, wide}, {12, high}, {16, stride}};
    device_.script(command, reply);
  }
  platform::FakeKgdDevice& device() { return device_; }

 private:
  platform::FakeKgdDevice device_;
};

}  // namespace egltest
