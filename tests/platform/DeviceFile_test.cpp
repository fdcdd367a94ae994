// The read-only device file stand-in: path mapping, flag translation, offset reads and the seam.
#include "platform/DeviceFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// Each test gets its own device root holding one 10000-byte file in which the byte at offset n is
// n & 0xff, so the data a read returns shows where it came from. The read and open seam is reset
// on both sides, so an injected failure cannot leak into the next test.
class DeviceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/devicefile.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
    ASSERT_EQ(mkdir((root_ + "/fonts").c_str(), 0700), 0);
    FILE* f = fopen((root_ + "/fonts/a.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 10000; ++i) fputc(i & 0xff, f);
    fclose(f);
    platform::deviceFileResetSeam();
  }
  void TearDown() override {
    platform::deviceFileResetSeam();
    unlink((root_ + "/fonts/a.bin").c_str());
    // rmdir removes only empty directories, hence the order file, folder, root.
    rmdir((root_ + "/fonts").c_str());
    rmdir(root_.c_str());
    unsetenv("DEVICE_ROOT");
  }
  std::string root_;
};

TEST_F(DeviceFileTest, FlagOneIsReadOnlyAndOtherFlagsAreRefused) {
  // Counts are compared with this starting value, so descriptors opened before the test do not
  // matter.
  int base = platform::deviceFileOpenCount();
  int fd = platform::deviceFileOpen("/fonts/a.bin", platform::kDeviceOpenReadOnly);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::deviceFileOpenCount(), base + 1);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(write(fd, "x", 1), -1);
  EXPECT_EQ(platform::deviceFileSize(fd), 10000);
  EXPECT_EQ(platform::deviceFileClose(fd), 0);
  EXPECT_EQ(platform::deviceFileOpenCount(), base);
  // 0 is O_RDONLY on the host but is refused here: the flags use the device's numbering, in which
  // read-only is 1.
  for (int flags : {0, 2, 3, O_RDWR | O_CREAT}) {
    errno = 0;
    EXPECT_EQ(platform::deviceFileOpen("/fonts/a.bin", flags), -1) << flags;
    EXPECT_EQ(errno, EINVAL);
  }
  // Resolved by the host this path would name the existing file, so EACCES shows that the ".."
  // itself is refused.
  EXPECT_EQ(platform::deviceFileOpen("/fonts/../fonts/a.bin", 1), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(platform::deviceFileOpen("/fonts/missing.bin", 1), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(platform::deviceFileOpenCount(), base);
}

TEST_F(DeviceFileTest, ReadsAtAnOffsetToTheEndAndTheSeamInjects) {
  int fd = platform::deviceFileOpen("/fonts/a.bin", 1);
  ASSERT_GE(fd, 0);
  std::vector<unsigned char> buffer(300);
  // Only 10000 - 9900 = 100 bytes are left, fewer than the 300 asked for.
  EXPECT_EQ(platform::deviceFileRead(fd, 9900, buffer.data(), buffer.size()), 100);
  // 9900 & 0xff is 172, the byte written at that offset.
  EXPECT_EQ(buffer[0], 9900 & 0xff);
  EXPECT_EQ(platform::deviceFileRead(fd, 20000, buffer.data(), buffer.size()), 0);
  EXPECT_EQ(platform::deviceFileRead(fd, -1, buffer.data(), buffer.size()), -1);
  // The shortening applies to one read: the next one returns the full 300 bytes again.
  platform::deviceFileShortenNextRead(7);
  EXPECT_EQ(platform::deviceFileRead(fd, 0, buffer.data(), buffer.size()), 7);
  EXPECT_EQ(platform::deviceFileRead(fd, 0, buffer.data(), buffer.size()), 300);
  platform::deviceFileFailNextRead(EIO);
  errno = 0;
  EXPECT_EQ(platform::deviceFileRead(fd, 0, buffer.data(), buffer.size()), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(platform::deviceFileRead(fd, 0, buffer.data(), buffer.size()), 300);
  platform::deviceFileFailNextOpen(EMFILE);
  EXPECT_EQ(platform::deviceFileOpen("/fonts/a.bin", 1), -1);
  EXPECT_EQ(errno, EMFILE);
  EXPECT_EQ(platform::deviceFileClose(fd), 0);
}

}  // namespace
