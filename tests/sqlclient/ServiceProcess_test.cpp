// The launcher of the service: environment, arguments, device root and exit statuses, with a
// shell standing in for the service executable.
#include "vmstub/sqlclient/ServiceProcess.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace sqlclient {
namespace {

// Gives each test its own temporary device root, which also receives the files the shell scripts
// write, and removes the whole tree afterwards.
class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = makeTemporaryDirectory("qj-launch.");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { removeTree(root); }

  ServiceOptions shell(const std::string& script) {
    ServiceOptions o;
    o.executable = "/bin/sh";
    // With -c, the shell takes the word after the script as $0, so "sh" fills that place and
    // "first" becomes $1. The space in "second word" shows that arguments are not split again.
    o.arguments = {"-c", script, "sh", "first", "second word"};
    o.deviceRoot = root;
    return o;
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root;
};

TEST_F(ServiceProcessTest, TheServiceSeesItsDeviceRootArgumentsAndSettings) {
  ::setenv("SQLSERVICE_CONNECT_TIMEOUT_MS", "999999", 1);  // an inherited value is replaced
  // The script reports through a file under the device root, and exits with 4 so that the status
  // cannot be mistaken for a default 0.
  ServiceOptions o = shell(
      "printf '%s|%s|%s|%s|%s' \"$DEVICE_ROOT\" \"$SQLSERVICE_CONNECT_TIMEOUT_MS\" "
      "\"$DEVICE_LOG_FILE\" \"$1\" \"$2\" > \"$DEVICE_ROOT/seen\"; exit 4");
  o.connectTimeoutMs = 250;
  o.logFile = root + "/log";
  ServiceProcess p(o);
  ASSERT_TRUE(p.start()) << p.error();
  EXPECT_EQ(p.wait(10000), 4);
  EXPECT_EQ(read(root + "/seen"), root + "|250|" + root + "/log|first|second word");
  struct stat st;
  EXPECT_EQ(::stat((root + "/media/mmc").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(::stat((root + "/services/jvm").c_str(), &st), 0);  // listening before the start
  ::unsetenv("SQLSERVICE_CONNECT_TIMEOUT_MS");
}

TEST_F(ServiceProcessTest, UnsetSettingsAreNotPassedOn) {
  ::setenv("SQLSERVICE_CONNECT_TIMEOUT_MS", "5", 1);
  // The +x form expands to x even for an empty variable, so exit 0 means truly unset.
  ServiceProcess p(shell("[ -z \"${SQLSERVICE_CONNECT_TIMEOUT_MS+x}\" ] && exit 0; exit 1"));
  ASSERT_TRUE(p.start()) << p.error();
  EXPECT_EQ(p.wait(10000), 0);
  ::unsetenv("SQLSERVICE_CONNECT_TIMEOUT_MS");
}

TEST_F(ServiceProcessTest, WaitTellsExitTimeOutAndSignal) {
  ServiceProcess slow(shell("sleep 5"));
  ASSERT_TRUE(slow.start());
  // -2 means time-out and leaves the child waitable.
  EXPECT_EQ(slow.wait(50), -2);
  ::kill(slow.pid(), SIGTERM);
  EXPECT_EQ(slow.wait(10000), -1);
  EXPECT_EQ(slow.termSignal(), SIGTERM);
  // The system hands out an exit status once, so the object must remember it.
  EXPECT_EQ(slow.wait(0), -1);  // answered again without waiting
}

TEST_F(ServiceProcessTest, NoBridgeWithinTheTimeOutIsAnError) {
  ServiceProcess p(shell("exit 0"));
  ASSERT_TRUE(p.start());
  EXPECT_FALSE(p.connect(100));
  EXPECT_FALSE(p.error().empty());
  // The failed connect must leave the exit status available.
  EXPECT_EQ(p.wait(10000), 0);
}

TEST_F(ServiceProcessTest, AMissingExecutableIsReported) {
  ServiceOptions o = shell("");
  o.executable = root + "/no-such-service";
  ServiceProcess p(o);
  // Either outcome passes: start itself fails, or the child ends with a status other than 0.
  EXPECT_FALSE(p.start() && p.wait(10000) == 0);
}

}  // namespace
}  // namespace sqlclient
