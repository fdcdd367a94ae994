// The stand-ins the driver port talks to: the window manager's windows and properties, address
// words, and the kernel command fake's answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/AddressWord.h"
#include "platform/DeviceErrors.h"
#include "platform/FakeKgdDevice.h"
#include "platform/GraphicsDevice.h"
#include "platform/WindowManager.h"
#include "tests/support/DeviceRoot.h"

namespace {

// Here 0x1000 answers two words, width and height, 0x1008 the display, and 0x2002 a pointer that
// is null until it is set.
TEST(WindowManagerStandIn, PropertiesOfTestWindowsAndScriptedFailures) {
  platform::resetWindowManager();
  void* w = platform::wmCreateTestWindow(320, 240, 3);
  int32_t size[2] = {};
  uint32_t display = 0;
  // Starts as a non-null pointer, so the null expected below must have been written by the call.
  void* surface = &display;
  EXPECT_EQ(platform::WMGetWindowPropertypv(w, 0x1000, size), 0);
  EXPECT_EQ(size[0], 320);
  EXPECT_EQ(size[1], 240);
  EXPECT_EQ(platform::WMGetWindowPropertypv(w, 0x1008, &display), 0);
  EXPECT_EQ(display, 3u);
  EXPECT_EQ(platform::WMGetWindowPropertypv(w, 0x2002, &surface), 0);
  EXPECT_EQ(surface, nullptr);
  int record = 0;
  EXPECT_EQ(platform::WMSetWindowPropertypv(w, 0x2002, &record), 0);
  EXPECT_EQ(platform::WMGetWindowPropertypv(w, 0x2002, &surface), 0);
  EXPECT_EQ(surface, &record);

  // The three refusals: setting the size, which can only be read here, an unknown property, and a
  // pointer that is not a window.
  EXPECT_EQ(platform::WMSetWindowPropertypv(w, 0x1000, &record), platform::kDevErrInvalidArgument);
  EXPECT_EQ(platform::WMGetWindowPropertypv(w, 0x1234, size), platform::kDevErrInvalidArgument);
  EXPECT_EQ(platform::WMGetWindowPropertypv(&record, 0x1000, size),
            platform::kDevErrInvalidArgument);
  // Fails one get of 0x1000 with 55; the get after it succeeds again.
  platform::wmFailNext(platform::WindowManagerCall::kGet, 0x1000, 1, 55);
  EXPECT_EQ(platform::WMGetWindowPropertypv(w, 0x1000, size), 55);
  EXPECT_EQ(platform::WMGetWindowPropertypv(w, 0x1000, size), 0);

  auto calls = platform::wmCalls();
  // Refused and failed calls are recorded too: index 3 is the accepted set and index 8 the get
  // that was scripted to fail.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[3].kind, platform::WindowManagerCall::kSet);
  EXPECT_EQ(calls[8].result, 55);
  platform::wmDestroyTestWindow(w);
  // Once destroyed, the old handle is refused like an unknown pointer.
  EXPECT_NE(platform::WMGetWindowPropertypv(w, 0x1000, size), 0);
  platform::resetWindowManager();
}

// An address word is a 32-bit token for a host pointer. The same address must give the same word
// each time, different addresses different words, and the word must lead back to the address.
TEST(AddressWords, OneTokenPerAddressAndNullIsZero) {
  int a = 0, b = 0;
  EXPECT_EQ(platform::addressWord(nullptr), 0u);
  EXPECT_EQ(platform::addressFromWord(0), nullptr);
  uint32_t wa = platform::addressWord(&a);
  EXPECT_NE(wa, 0u);
  EXPECT_EQ(platform::addressWord(&a), wa);
  EXPECT_NE(platform::addressWord(&b), wa);
  EXPECT_EQ(platform::addressFromWord(wa), &a);
  EXPECT_EQ(platform::addressFromWord(platform::addressWord(&b)), &b);
#if UINTPTR_MAX != 0xFFFFFFFFu
  EXPECT_EQ(platform::addressFromWord(0xFFFFFFF0u), nullptr);  // never handed out
#endif
}

// Opens the node first, because control commands need a live descriptor even when a fake answers
// them. Each test decides for itself whether a FakeKgdDevice is installed.
class FakeKgdDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::resetGraphicsDevice();
    int error = 0;
    fd = platform::graphicsDeviceOpen("/dev/graphics/driver", platform::kDevOpenReadWrite, 0,
                                      &error);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override { platform::resetGraphicsDevice(); }
  // The record is both input and output, so the answer overwrites the request in place. Sizes are
  // in bytes, four per word.
  int control(int command, std::vector<uint32_t>& record) {
    size_t size = record.size() * 4;
    return platform::graphicsDeviceControl(fd, command, record.data(), size, record.data(), &size);
  }
  qjtest::DeviceRoot root;
  int fd = -1;
};

TEST_F(FakeKgdDeviceTest, AnswersWhereEachCommandKeepsItsResultAndTraceWord) {
  platform::FakeKgdDevice device;
  platform::FakeKgdDevice::Reply reply;
  // The first number is a byte offset: 0x44 goes to byte 4, which is word 1 of the record.
  reply.words = {{4, 0x44}};
  reply.result = 9;
  reply.traceWord = 1;
  for (int command : {3, 11, 28}) device.script(command, reply);

  std::vector<uint32_t> plain(3, 0xAA);
  EXPECT_EQ(control(3, plain), 0);
  // Command 3 keeps its result in the last word. Word 0 stays as sent, and the scripted trace word
  // appears nowhere.
  EXPECT_EQ(plain, (std::vector<uint32_t>{0xAA, 0x44, 9}));

  // 37 words are 148 bytes: the trace word is at byte 140, and the result follows at byte 144, the
  // last word.
  std::vector<uint32_t> submit(37, 0);
  EXPECT_EQ(control(11, submit), 0);
  EXPECT_EQ(submit[35], 1u);  // byte 140
  EXPECT_EQ(submit[36], 9u);

  // For command 28 the result is not at the end: it is in word 3, and the last word keeps what was
  // sent.
  std::vector<uint32_t> image(19, 0xBB);
  EXPECT_EQ(control(28, image), 0);
  EXPECT_EQ(image[3], 9u);  // byte 12: before the image information
  EXPECT_EQ(image[18], 0xBBu);

  // devctlError fails the control call itself, so the scripted result of 9 must not reach the
  // record.
  platform::FakeKgdDevice::Reply fails;
  fails.devctlError = 7;
  fails.result = 9;
  device.script(4, fails);
  std::vector<uint32_t> untouched(2, 0xCC);
  EXPECT_EQ(control(4, untouched), 7);
  EXPECT_EQ(untouched, (std::vector<uint32_t>{0xCC, 0xCC}));

  auto calls = device.calls();
  ASSERT_EQ(calls.size(), 4u);
  // The record is kept as it was before and after the answer, although both share one buffer.
  EXPECT_EQ(calls[0].in, (std::vector<uint32_t>{0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(calls[0].out, (std::vector<uint32_t>{0xAA, 0x44, 9}));
  EXPECT_EQ(calls[2].command, 28);
  EXPECT_EQ(calls[3].inSize, 8u);
}

TEST_F(FakeKgdDeviceTest, WithoutOneInstalledCallsFailAsOnAPlainFile) {
  { platform::FakeKgdDevice scoped; }
  std::vector<uint32_t> record(2, 0);
  EXPECT_EQ(control(2, record), platform::deviceError(ENOTTY));
}

}  // namespace
