/*
 * Reads ticks and counter info with no counter, with a working fake and with one whose mapping
 * fails. Both reads enable the counter on demand and give 1 when that fails, so the number of map
 * calls shows whether an enable was remembered.
 */
#include "tests/kd/KdFixture.h"

namespace {

using kdtest::KdTest;

TEST_F(KdTest, WithoutACounterTicksReadOneAndSayNotSupported) {
  int before = platform::profileCounterMapCalls();
  EXPECT_EQ(kdReadTicksZel(), 1u);
  EXPECT_TRUE(logged(2, "ProfileCounterEnable failed, ENOTSUP"));
  EXPECT_TRUE(logged(3, "kdReadTicksZel"));
  EXPECT_EQ(kdReadCounterInfoZel(), 1u);
  // Each read asks again: a failed enable is not remembered as enabled.
  EXPECT_EQ(platform::profileCounterMapCalls(), before + 2);
}

TEST_F(KdTest, AMappedCounterIsEnabledOnceAndReadLive) {
  platform::FakeProfileCounter fake{0, 100, 0xC0FFEE, 1234};
  platform::installFakeProfileCounter(&fake);
  int before = platform::profileCounterMapCalls();
  EXPECT_EQ(kdReadTicksZel(), 1234u);
  EXPECT_EQ(kdReadCounterInfoZel(), 0xC0FFEEu);
  // The value changes behind the existing mapping; a cached reading would still give 1234. The
  // largest 32-bit value and then a smaller one must both come through unchanged.
  ASSERT_TRUE(platform::setFakeProfileCounterValue(0xFFFFFFFFu));
  EXPECT_EQ(kdReadTicksZel(), 0xFFFFFFFFu);
  ASSERT_TRUE(platform::setFakeProfileCounterValue(3));
  EXPECT_EQ(kdReadTicksZel(), 3u);
  EXPECT_EQ(platform::profileCounterMapCalls(), before + 1);
}

TEST_F(KdTest, OtherMappingFailuresAreLoggedAndNeverRead) {
  // A first value other than 0 makes the mapping fail with that number, here 7; 99 and 55 must not
  // show up.
  platform::FakeProfileCounter fake{7, 0, 99, 55};
  platform::installFakeProfileCounter(&fake);
  EXPECT_EQ(kdReadTicksZel(), 1u);
  EXPECT_EQ(kdReadCounterInfoZel(), 1u);
  EXPECT_TRUE(logged(3, "MMCounterMap 7"));
  EXPECT_FALSE(logged(2, "ProfileCounterEnable failed, ENOTSUP"));
  EXPECT_FALSE(logged(2, "ProfileCounterEnable failed, ENOMEM"));
}

TEST_F(KdTest, ProfileAttributesAreNotSupported) {
  EXPECT_EQ(kdProfileAttrCreateZel(), nullptr);
  EXPECT_EQ(kdGetError(), KD_EOPNOTSUPP);
  EXPECT_TRUE(logged(3, "kdProfileAttrCreateZel - not supported"));
  kdProfileAttrFreeZel(nullptr);
}

}  // namespace
