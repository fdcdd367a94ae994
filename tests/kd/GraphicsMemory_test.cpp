/*
 * Exercises kdMmapZel and kdMunmapZel against a graphics device that records its calls and can be
 * told to fail the next one of a kind. Both functions open the device when they first need it and
 * share that descriptor afterwards. The tests set a failure before the call it should hit, then
 * check the result, the KD error and the recorded calls. The expected counts hold only if each
 * test starts with an unopened device and an empty record.
 */
#include <cstring>
#include <vector>

#include "platform/DeviceErrors.h"
#include "tests/kd/KdFixture.h"

namespace {

using kdtest::hex;
using kdtest::KdTest;
using platform::GraphicsDeviceCall;

// Keeps the recorded order and includes failed calls, so opens[0] below is the refused attempt and
// opens[1] the retry.
std::vector<GraphicsDeviceCall> callsOf(GraphicsDeviceCall::Kind kind) {
  std::vector<GraphicsDeviceCall> out;
  for (const GraphicsDeviceCall& c : platform::graphicsDeviceCalls())
    if (c.kind == kind) out.push_back(c);
  return out;
}

TEST_F(KdTest, AFailedOpenIsRetriedAndTheMappingReachesTheDevice) {
  platform::graphicsDeviceFailNext(GraphicsDeviceCall::kOpen, 1, platform::kDevErrAccess);
  EXPECT_EQ(kdMmapZel(4096), nullptr);
  // A failed open stores KD_ENOENT whatever the device answered; here that was an access error.
  // Failed mappings and releases store the device's own error, translated.
  EXPECT_EQ(kdGetError(), KD_ENOENT);
  EXPECT_TRUE(logged(3, "kdMmapZel numBytes 4096"));
  EXPECT_TRUE(logged(3, "kdMmapZel unable to open /dev/graphics/driver"));

  auto* p = static_cast<unsigned char*>(kdMmapZel(8192));
  ASSERT_NE(p, nullptr);
  // The bytes run through all 256 values before repeating, since 7 and 256 share no factor.
  // Reading them back from device offset 0 proves that writes through the pointer reach the
  // device's memory and not a private copy.
  for (int i = 0; i < 8192; ++i) p[i] = static_cast<unsigned char>(i * 7);
  unsigned char seen[8192];
  ASSERT_TRUE(platform::graphicsDeviceRead(0, seen, sizeof seen));
  EXPECT_EQ(std::memcmp(seen, p, sizeof seen), 0);

  std::vector<GraphicsDeviceCall> opens = callsOf(GraphicsDeviceCall::kOpen);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_NE(opens[0].result, 0);
  EXPECT_EQ(opens[1].result, 0);
  EXPECT_EQ(opens[1].path, "/dev/graphics/driver");
  EXPECT_EQ(opens[1].flags, platform::kDevOpenReadWrite);
  std::vector<GraphicsDeviceCall> maps = callsOf(GraphicsDeviceCall::kMap);
  // One mapping for two kdMmapZel calls: the failed open ended the first before it asked for any
  // memory.
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].flags, 2);
  EXPECT_EQ(maps[0].mode, platform::kDevProtRead | platform::kDevProtWrite);
  EXPECT_EQ(maps[0].offset, 0);
  EXPECT_EQ(maps[0].length, 8192u);
  EXPECT_EQ(maps[0].descriptor, opens[1].descriptor);

  capture.clear();
  EXPECT_EQ(kdMunmapZel(p, 8192), 0);
  EXPECT_TRUE(logged(3, "kdMunmapZel addr 0x" + hex(p) + " numBytes 8192"));
  std::vector<GraphicsDeviceCall> releases = callsOf(GraphicsDeviceCall::kRelease);
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].flags, 0x1002);
  EXPECT_EQ(releases[0].address, p);
  EXPECT_EQ(releases[0].length, 8192u);
}

TEST_F(KdTest, TheDeviceIsOpenedOnceForEveryMapping) {
  void* a = kdMmapZel(4096);
  void* b = kdMmapZel(4096);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(kdMunmapZel(a, 4096), 0);
  EXPECT_EQ(kdMunmapZel(b, 4096), 0);
  // Counted after both releases, so it also shows that unmapping neither closes the device for the
  // next call nor opens it again.
  EXPECT_EQ(callsOf(GraphicsDeviceCall::kOpen).size(), 1u);
}

TEST_F(KdTest, MappingFailuresAnswerNullAndTheMappedError) {
  platform::graphicsDeviceFailNext(GraphicsDeviceCall::kMap, 1, platform::kDevErrOutOfMemory);
  EXPECT_EQ(kdMmapZel(4096), nullptr);
  EXPECT_EQ(kdGetError(), KD_ENOMEM);
  EXPECT_TRUE(logged(0, "No such file or directory"));

  // Size 0 is refused by the device, not mapped.
  EXPECT_EQ(kdMmapZel(0), nullptr);
  EXPECT_EQ(kdGetError(), KD_EINVAL);
}

TEST_F(KdTest, FailedReleasesAreReported) {
  void* p = kdMmapZel(4096);
  ASSERT_NE(p, nullptr);
  platform::graphicsDeviceFailNext(GraphicsDeviceCall::kRelease, 1, platform::kDevErrBusy);
  EXPECT_EQ(kdMunmapZel(p, 4096), -1);
  EXPECT_EQ(kdGetError(), KD_EBUSY);
  // A range the device never mapped.
  int local = 0;
  // The address of a local variable stands for memory the device does not know; it is refused with
  // an error and p stays mapped.
  EXPECT_EQ(kdMunmapZel(&local, 4096), -1);
  EXPECT_EQ(kdGetError(), KD_EINVAL);
  // The release that failed above left the mapping in place, so the same range can still be
  // released.
  EXPECT_EQ(kdMunmapZel(p, 4096), 0);
}

TEST_F(KdTest, ReleaseOpensTheDeviceWhenNeeded) {
  // Nothing has been mapped in this test, so the release itself must open the device, and that
  // open is the one made to fail.
  platform::graphicsDeviceFailNext(GraphicsDeviceCall::kOpen, 1, platform::kDevErrAccess);
  int local = 0;
  EXPECT_EQ(kdMunmapZel(&local, 16), -1);
  EXPECT_EQ(kdGetError(), KD_ENOENT);
  EXPECT_TRUE(logged(3, "kdMunmapZel unable to open /dev/graphics/driver"));
}

}  // namespace
