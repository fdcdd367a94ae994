#include "platform/GraphicsDevice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/DeviceErrors.h"
#include "tests/support/DeviceRoot.h"

namespace {

using platform::GraphicsDeviceCall;

// The root member is constructed before SetUp runs and destroyed after TearDown, so the node's
// directory exists during both resets.
class GraphicsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::resetGraphicsDevice(); }
  void TearDown() override { platform::resetGraphicsDevice(); }
  qjtest::DeviceRoot root;
  // Opens the node with the flags that also create it if missing. The check is EXPECT_GE because a
  // fatal ASSERT cannot be used in a function that returns a value, so a failed open still hands
  // its negative result to the caller.
  int open() {
    int error = 0;
    int fd = platform::graphicsDeviceOpen("/dev/graphics/driver", 0x203, 0777, &error);
    EXPECT_GE(fd, 0) << error;
    return fd;
  }
  // Passes a null address because a new mapping may not ask for a place of its own;
  // BadRequestsAreRefusedWithDeviceNumbers checks that a non-null one is refused.
  void* map(int fd, size_t length, int64_t offset, int* error) {
    return platform::graphicsDeviceMap(nullptr, length,
                                       platform::kDevProtRead | platform::kDevProtWrite,
                                       platform::kDevMapShared, fd, offset, error);
  }
};

TEST_F(GraphicsDeviceTest, OnlyTheDevicePathOpens) {
  int error = 0;
  EXPECT_EQ(platform::graphicsDeviceOpen("/dev/graphics/other", 3, 0, &error), -1);
  EXPECT_EQ(error, platform::deviceError(ENOENT));
  int fd = open();
  std::vector<GraphicsDeviceCall> calls = platform::graphicsDeviceCalls();
  // The refused open is recorded as well, so the successful one is at index 1.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/dev/graphics/other");
  EXPECT_EQ(calls[1].flags, 0x203);
  EXPECT_EQ(calls[1].mode, 0777);
  EXPECT_EQ(calls[1].descriptor, fd);
}

TEST_F(GraphicsDeviceTest, AMissingNodeOpensOnlyWithCreate) {
  root.removeGraphicsNode();
  int error = 0;
  EXPECT_EQ(
      platform::graphicsDeviceOpen("/dev/graphics/driver", platform::kDevOpenReadWrite, 0, &error),
      -1);
  EXPECT_EQ(error, platform::deviceError(ENOENT));
  struct stat st;
  // The failed open must not have created the node as a side effect.
  EXPECT_NE(::stat(root.graphicsNode().c_str(), &st), 0);
  int fd = platform::graphicsDeviceOpen("/dev/graphics/driver", 0x203, 0600, &error);
  EXPECT_GE(fd, 0);
  ASSERT_EQ(::stat(root.graphicsNode().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(GraphicsDeviceTest, MappingsShareTheDeviceMemory) {
  int a = open();
  int b = open();
  EXPECT_NE(a, b);
  int error = 0;
  // The first mapping covers device bytes 0 to 8191 and the second 4096 to 8191, so first + 4096
  // and second + 0 are the same device byte.
  auto* first = static_cast<char*>(map(a, 8192, 0, &error));
  auto* second = static_cast<char*>(map(b, 4096, 4096, &error));
  ASSERT_NE(first, platform::kDevMapFailed);
  ASSERT_NE(second, platform::kDevMapFailed);
  // Seven bytes are the six letters and the terminator that EXPECT_STREQ relies on.
  std::memcpy(first + 4096, "device", 7);
  EXPECT_STREQ(second, "device");
  char seen[7];
  ASSERT_TRUE(platform::graphicsDeviceRead(4096, seen, 7));
  EXPECT_STREQ(seen, "device");
  EXPECT_FALSE(platform::graphicsDeviceRead(1 << 30, seen, 7));

  // A release goes through the map call too: it takes the address, the length and the descriptor,
  // and returns the address on success.
  EXPECT_EQ(platform::graphicsDeviceMap(second, 4096, 3, platform::kDevMapRelease, b, 0, &error),
            second);
  EXPECT_EQ(platform::graphicsDeviceMap(first, 8192, 3, platform::kDevMapRelease, a, 0, &error),
            first);
}

TEST_F(GraphicsDeviceTest, BadRequestsAreRefusedWithDeviceNumbers) {
  int fd = open();
  int error = 0;
  struct Case {
    void* address;
    size_t length;
    int flags;
    int descriptor;
    int error;
  };
  // A valid address that the device never mapped, used for the last two cases.
  int local = 0;
  // In order: a descriptor that was not opened, a zero length, a flags value of 1, a new mapping
  // that asks for an address, and a release of memory that is not a mapping.
  const Case cases[] = {
      {nullptr, 4096, platform::kDevMapShared, fd + 1000, platform::kDevErrBadDescriptor},
      {nullptr, 0, platform::kDevMapShared, fd, platform::kDevErrInvalidArgument},
      {nullptr, 4096, 1, fd, platform::kDevErrInvalidArgument},
      {&local, 4096, platform::kDevMapShared, fd, platform::kDevErrInvalidArgument},
      {&local, 4096, platform::kDevMapRelease, fd, platform::kDevErrInvalidArgument},
  };
  for (const Case& c : cases) {
    // Cleared so that a number left by the previous case cannot satisfy the check.
    error = 0;
    EXPECT_EQ(platform::graphicsDeviceMap(c.address, c.length, 3, c.flags, c.descriptor, 0, &error),
              platform::kDevMapFailed);
    EXPECT_EQ(error, c.error) << c.flags << " " << c.length;
  }
  // A release must name a whole live mapping, once.
  void* p = map(fd, 8192, 0, &error);
  ASSERT_NE(p, platform::kDevMapFailed);
  // Half the length is refused and must leave the mapping whole, since the full release after it
  // succeeds. The second full release then finds no mapping.
  EXPECT_EQ(platform::graphicsDeviceMap(p, 4096, 3, platform::kDevMapRelease, fd, 0, &error),
            platform::kDevMapFailed);
  EXPECT_EQ(platform::graphicsDeviceMap(p, 8192, 3, platform::kDevMapRelease, fd, 0, &error), p);
  EXPECT_EQ(platform::graphicsDeviceMap(p, 8192, 3, platform::kDevMapRelease, fd, 0, &error),
            platform::kDevMapFailed);
}

TEST_F(GraphicsDeviceTest, ScriptedFailuresAndRecords) {
  // The count of 2 covers the next two opens; the third, made by open(), goes through.
  platform::graphicsDeviceFailNext(GraphicsDeviceCall::kOpen, 2, platform::kDevErrBusy);
  int error = 0;
  EXPECT_EQ(platform::graphicsDeviceOpen("/dev/graphics/driver", 3, 0, &error), -1);
  EXPECT_EQ(error, platform::kDevErrBusy);
  EXPECT_EQ(platform::graphicsDeviceOpen("/dev/graphics/driver", 3, 0, &error), -1);
  int fd = open();
  platform::graphicsDeviceFailNext(GraphicsDeviceCall::kMap, 1, platform::kDevErrOutOfMemory);
  EXPECT_EQ(map(fd, 4096, 0, &error), platform::kDevMapFailed);
  EXPECT_EQ(error, platform::kDevErrOutOfMemory);
  void* p = map(fd, 4096, 0, &error);
  ASSERT_NE(p, platform::kDevMapFailed);
  std::vector<GraphicsDeviceCall> calls = platform::graphicsDeviceCalls();
  // Two failed opens, one good open, one failed map and one good map. The release below comes
  // after this copy was taken, so it is not counted.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[3].kind, GraphicsDeviceCall::kMap);
  EXPECT_EQ(calls[3].result, platform::kDevErrOutOfMemory);
  EXPECT_EQ(calls[4].result, 0);
  EXPECT_EQ(calls[4].address, p);
  EXPECT_EQ(platform::graphicsDeviceMap(p, 4096, 3, platform::kDevMapRelease, fd, 0, &error), p);
}

TEST_F(GraphicsDeviceTest, DeviceControlGoesToTheInstalledHandler) {
  int fd = open();
  uint32_t record[4] = {1, 2, 3, 0};
  size_t size = sizeof record;
  // With no handler installed, even an open descriptor answers as a file without device control.
  EXPECT_EQ(platform::graphicsDeviceControl(fd, 5, record, size, record, &size),
            platform::deviceError(ENOTTY));

  // Static, so that the lambda can name it without a capture; only a captureless lambda converts
  // to a function pointer.
  static int context = 0;
  platform::setGraphicsDeviceControlHandler(
      [](void* ctx, int command, void* input, size_t, void* output, size_t*) -> int {
        // Input and output are the same record here, so the sum 1 + 2 + 3 + 5 = 11 lands in its
        // fourth word. The result 99 would show that the context pointer did not arrive.
        auto* words = static_cast<uint32_t*>(input);
        static_cast<uint32_t*>(output)[3] = words[0] + words[1] + words[2] + command;
        return ctx == &context ? 0 : 99;
      },
      &context);
  EXPECT_EQ(platform::graphicsDeviceControl(fd, 5, record, size, record, &size), 0);
  EXPECT_EQ(record[3], 11u);
  EXPECT_EQ(platform::graphicsDeviceControl(fd + 1000, 5, record, size, record, &size),
            platform::kDevErrBadDescriptor);
  std::vector<GraphicsDeviceCall> calls = platform::graphicsDeviceCalls();
  // One open and three controls. The refused controls are recorded too, which puts the handled one
  // at index 2.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].kind, GraphicsDeviceCall::kControl);
  EXPECT_EQ(calls[2].command, 5);
  EXPECT_EQ(calls[2].length, sizeof record);
  EXPECT_EQ(calls[2].result, 0);
}

}  // namespace
