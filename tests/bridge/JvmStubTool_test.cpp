// The jvmstub tool (what demos and manual runs use) against a bridge in a forked child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Channel.h"
#include "tests/bridge/BridgeProcess.h"
#include "tests/bridge/TestBridges.h"

namespace bridgetest {
namespace {

// Runs jvmstub with `script` on its standard input; returns its exit status and output.
int runTool(const std::string& script, std::string* output, std::string kindHex) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::string tool = std::string(QJ_BINARY_DIR) + "/vmstub/jvmstub";
    // In a cross build the tool runs through the same emulator as the test.
    const char* emulator = std::getenv("QJ_TEST_EMULATOR");
    if (emulator != nullptr && *emulator != '\0') {
      execl(emulator, emulator, "-L", "/", tool.c_str(), "--kind", kindHex.c_str(), "--timeout",
            "10000", static_cast<char*>(nullptr));
    } else {
      execl(tool.c_str(), "jvmstub", "--kind", kindHex.c_str(), "--timeout", "10000",
            static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (write(in[1], script.data(), script.size()) != static_cast<ssize_t>(script.size())) return -1;
  close(in[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    output->append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(JvmStubTool, DrivesABridgeFromAScript) {
  DeviceRoot root;
  // The tool listens first; the bridge process retries its connect until the channel exists.
  BridgeProcess child([] {
    TestBridge bridge;
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
      if (i > 0) usleep(20000);
      connected =
          access(platform::hostPathOf("/services/jvm").c_str(), F_OK) == 0 && bridge.connect(5000);
    }
    CHILD_CHECK(connected);
    runUntilClosed(bridge);
    return 0;
  });
  std::string output;
  char kind[32];
  std::snprintf(kind, sizeof kind, "%llx", static_cast<unsigned long long>(kTestServiceKind));
  int status =
      runTool("request 300 0300000061626300\nloglevel 1\nrequest 301\nrequest 300 1a000000" +
                  std::string(52, '7') + "\nrequest 999 @96\nclose\n",
              &output, kind);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("accepted"), std::string::npos) << output;
  EXPECT_NE(output.find("flags 0x20 type 300 id 1 length 24: 03 00 00 00 61 62 63"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("type 301 id 2 length 24: 00 00 00 00 01 00 00 00"), std::string::npos)
      << output;
  EXPECT_NE(output.find("flags 0x60 type 300 id 3 length 30: 1a 00 00 00 77 77"), std::string::npos)
      << output;
  EXPECT_NE(output.find("flags 0x20 type 999 id 4 length 24"), std::string::npos) << output;
  EXPECT_NE(output.find("closed"), std::string::npos) << output;
  EXPECT_EQ(child.wait(), 0) << child.log();
}

}  // namespace
}  // namespace bridgetest
