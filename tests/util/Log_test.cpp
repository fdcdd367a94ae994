/*
 * Checks the logger through a capture that records each emitted line with its level: threshold
 * filtering, the line a level change writes, splitting of long texts and the fallback for a
 * failing format. Since setLogLevel writes a line itself, the capture is cleared after it wherever
 * only later output is compared. The crash functions end the process, so they run in death tests
 * and are judged by signal and stderr text.
 */
#include "util/Log.h"

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"

namespace {

using qjtest::LogCapture;
using qjtest::LogLine;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogLevel(0);
    // Must follow setLogLevel, whose own line would otherwise come first in the exact comparisons.
    capture.clear();
  }
  void TearDown() override { setLogLevel(0); }
  LogCapture capture;
};

TEST_F(LogTest, LevelsAboveTheCurrentOneAreDropped) {
  for (uint32_t current : {0u, 1u, 2u}) {
    setLogLevel(current);
    capture.clear();
    logMessage(3, "trace %d", 1);
    EXPECT_TRUE(capture.lines().empty()) << "level " << current;
  }
  setLogLevel(3);
  capture.clear();
  logMessage(3, "trace %d", 1);
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{3, "trace 1"}}));
  // A "negative" level is above every threshold.
  logMessage(static_cast<uint32_t>(-1), "never");
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST_F(LogTest, SetLogLevelAlwaysWritesItsLine) {
  setLogLevel(2);
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{0, "Log level set to 2"}}));
  EXPECT_EQ(getLogLevel(), 2u);
}

// Long texts go out in pieces of 124 characters, each followed by "+++".
struct SplitCase {
  size_t length;
  std::vector<size_t> pieces;  // characters of text per piece
  std::vector<bool> plus;      // whether the piece carries "+++"
};

TEST_F(LogTest, LongTextsAreSplit) {
  // A text of 128 characters still goes out whole, while 129 splits into 124 + 5. At 248 both full
  // pieces carry "+++" and no empty third follows. Longer texts are cut to 511 characters, so 600
  // gives the same 4 * 124 + 15 as 511.
  const std::vector<SplitCase> cases = {
      {1, {1}, {false}},
      {128, {128}, {false}},
      {129, {124, 5}, {true, false}},
      {248, {124, 124}, {true, true}},
      {511, {124, 124, 124, 124, 15}, {true, true, true, true, false}},
      {600, {124, 124, 124, 124, 15}, {true, true, true, true, false}},
  };
  for (const SplitCase& c : cases) {
    capture.clear();
    std::string text;
    // 124 % 26 is 20, so the second piece starts with 'u', not 'a', and a repeated or misplaced
    // piece shows up.
    for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    logMessage(0, "%s", text.c_str());
    std::vector<LogLine> lines = capture.lines();
    ASSERT_EQ(lines.size(), c.pieces.size()) << "length " << c.length;
    size_t at = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string expected = text.substr(at, c.pieces[i]) + (c.plus[i] ? "+++" : "");
      EXPECT_EQ(lines[i].text, expected) << "length " << c.length << " piece " << i;
      EXPECT_EQ(lines[i].level, 0u);
      at += c.pieces[i];
    }
  }
}

TEST_F(LogTest, PiecesKeepTheRequestedLevel) {
  setLogLevel(3);
  capture.clear();
  logMessage(2, "%s", std::string(200, 'x').c_str());
  ASSERT_EQ(capture.lines().size(), 2u);
  for (const LogLine& l : capture.lines()) EXPECT_EQ(l.level, 2u);
}

TEST_F(LogTest, FormatErrorLogsTheRawFormatAtLevelZero) {
  setLogLevel(3);
  capture.clear();
  // A wide character that cannot be converted in the "C" locale makes the formatter fail.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  logMessage(3, "bad %ls", bad);
  EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{0, "FORMAT ERROR"}, {0, "bad %ls"}}));
}

class LogDeathTest : public ::testing::Test {};

TEST_F(LogDeathTest, FatalCrashLogsTheCrashLineAndRaisesSignalOne) {
  // SIGHUP is signal 1. Four backslashes in the pattern's source become two in the regex, which
  // match the single one in the path.
  EXPECT_EXIT(fatalCrash("util\\IOMultiplexer", 37, "registerMuxed"),
              ::testing::KilledBySignal(SIGHUP),
              "QJNSL Crashed @ util\\\\IOMultiplexer, 37, registerMuxed");
}

int gHookCalls = 0;
void countingHook(void* argument) {
  ++gHookCalls;
  // The hook runs before the crash line: it sees no crash line yet and says so on stderr.
  logMessage(0, "hook %d arg %s", gHookCalls, static_cast<const char*>(argument));
}

TEST_F(LogDeathTest, FatalAssertRunsTheHookOnceBeforeTheCrashLine) {
  static char argument[] = "A";
  // The counter is still 0 when the child starts, so the first run prints "hook 1"; (.|\n)* allows
  // other output before the crash line.
  EXPECT_EXIT(
      {
        setCrashHook(countingHook, argument);
        fatalAssert("bridge\\src\\Bridge", 12, "connect");
      },
      ::testing::KilledBySignal(SIGHUP),
      "hook 1 arg A\n(.|\n)*QJNSL Crashed @ bridge\\\\src\\\\Bridge, 12, connect");
}

}  // namespace
