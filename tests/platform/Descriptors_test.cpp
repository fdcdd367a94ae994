// Writes on the descriptors the bridge uses: its wake-up FIFO and device channels.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/Channel.h"
#include "platform/WakeFifo.h"

namespace {

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qj-descriptors-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(setenv("DEVICE_ROOT", root_.c_str(), 1), 0);
  }
  void TearDown() override {
    unsetenv("DEVICE_ROOT");
    rmdir(root_.c_str());
  }
  std::string root_;
};

// The wake-up byte reaches the read end. Once the FIFO's write end is closed, a socket that
// gets the same descriptor number is written as a socket again: a peer that went away is a
// failed write, not a signal that ends the process.
TEST_F(Descriptors, FifoWritesReachTheReaderAndAReusedNumberIsASocketAgain) {
  const char* name = "/wake";
  ASSERT_EQ(platform::fifoCreate(name, 0600), 0);
  const int reader = platform::fifoOpenRead(name);
  const int writer = platform::fifoOpenWrite(name);
  ASSERT_GE(reader, 0);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(platform::fifoRemove(name), 0);
  const char byte = 'x';
  EXPECT_EQ(platform::descriptorWrite(writer, &byte, 1), 1);
  char got = 0;
  EXPECT_EQ(platform::descriptorRead(reader, &got, 1), 1);
  EXPECT_EQ(got, 'x');

  platform::descriptorClose(writer);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  const int socket = pair[0] == writer ? pair[0] : pair[1] == writer ? pair[1] : -1;
  const int peer = socket == pair[0] ? pair[1] : pair[0];
  if (socket < 0) {
    platform::descriptorClose(pair[0]);
    platform::descriptorClose(pair[1]);
    platform::descriptorClose(reader);
    GTEST_SKIP() << "the socket pair did not reuse the FIFO's number";
  }
  platform::descriptorClose(peer);
  EXPECT_EQ(platform::descriptorWrite(socket, &byte, 1), -1);
  platform::descriptorClose(socket);
  platform::descriptorClose(reader);
}

}  // namespace
