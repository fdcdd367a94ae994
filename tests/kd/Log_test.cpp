/*
 * Changes _kdLogLevel and looks at what reaches the captured log, beside what the calls return.
 */
#include <string>

#include "tests/kd/KdFixture.h"

namespace {

using kdtest::KdTest;

TEST_F(KdTest, MessagesAreGatedByTheKdThresholdAlone) {
  setLogLevel(0);  // the service layer's own level does not gate these lines
  capture.clear();
  for (KDint32 threshold : {0, 1, 2}) {
    _kdLogLevel = threshold;
    kdLogMessage("text");
    // Thresholds 1 and 2 drop the line, yet the call still returns 4, the length of "n=12".
    EXPECT_EQ(kdLogMessagefKHR("n=%d", 12), threshold == 0 ? 0 : 4) << threshold;
  }
  EXPECT_TRUE(capture.lines().empty());

  _kdLogLevel = 3;
  // Plain messages are not formats, so the percent signs survive.
  kdLogMessage("100% %s %n sure");
  EXPECT_EQ(kdLogMessagefKHR("n=%d", 12), 4);
  EXPECT_EQ(capture.lines(), (std::vector<qjtest::LogLine>{{3, "100% %s %n sure"}, {3, "n=12"}}));
}

TEST_F(KdTest, FormattedMessagesStopAt255Characters) {
  _kdLogLevel = 7;
  std::string long_(400, 'x');
  EXPECT_EQ(kdLogMessagefKHR("%s", long_.c_str()), 400);
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].text, std::string(255, 'x'));
}

}  // namespace
