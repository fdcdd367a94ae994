/*
 * Checks that aborting logs its message unformatted, %s intact, and ends by SIGHUP.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "kd/kd.h"

namespace {

TEST(KdDeathTest, AbortWithMessageLogsAtLevelZeroAndEndsTheProcess) {
  EXPECT_EXIT(_kdAbortWithMessage("driver gave up: 100%s"), ::testing::KilledBySignal(SIGHUP),
              "\\[0\\] driver gave up: 100%s\n");
}

}  // namespace
