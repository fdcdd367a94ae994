// Misuses of a mutex that the platform refuses. The thread sanitizer reports these misuses on
// its own, so they do not run under it.
#include "tests/kd/KdFixture.h"
#include "tests/support/Sanitizers.h"

namespace {

using kdtest::KdTest;

TEST_F(KdTest, MisusedMutexesAreRefusedAndKept) {
  if (qjtest::kThreadSanitizer) GTEST_SKIP() << "deliberate misuse";
  KDThreadMutex* m = kdThreadMutexCreate(nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(kdThreadMutexLock(m), 0);
  // A held mutex is not freed: its holder still uses it.
  EXPECT_EQ(kdThreadMutexFree(m), 1);
  EXPECT_EQ(kdGetError(), KD_EBUSY);
  EXPECT_EQ(kdThreadMutexUnlock(m), 0);
  // Unlocking a mutex one does not hold.
  EXPECT_EQ(kdThreadMutexUnlock(m), 1);
  EXPECT_EQ(kdGetError(), KD_EPERM);
  EXPECT_EQ(kdThreadMutexFree(m), 0);
}

}  // namespace
