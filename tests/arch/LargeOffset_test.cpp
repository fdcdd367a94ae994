// File offsets beyond 4 GiB reach the file unchanged on every build: on the 32-bit device a
// 32-bit offset type would wrap a write at 4 GiB + 16 to offset 16 and corrupt the database.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/vfs/DeviceVfs.h"

namespace {

TEST(LargeOffsetTest, WritesAndReadsBeyondFourGiB) {
  char rootTemplate[] = "/tmp/qj-large-XXXXXX";
  ASSERT_NE(mkdtemp(rootTemplate), nullptr);
  const std::string root = rootTemplate;
  ASSERT_EQ(mkdir((root + "/media").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/media/mmc").c_str(), 0700), 0);
  setenv("DEVICE_ROOT", root.c_str(), 1);
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  ASSERT_EQ(deviceVfsRegister(nullptr), SQLITE_OK);

  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  ASSERT_NE(vfs, nullptr);
  // SQLite leaves the allocation of the file object to the caller: szOsFile bytes that xOpen fills
  // in, including pMethods. The vector must outlive the calls made through file.
  std::vector<char> storage(static_cast<size_t>(vfs->szOsFile));
  auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
  int outFlags = 0;
  ASSERT_EQ(vfs->xOpen(vfs, "/media/mmc/big.db", file,
                       SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_CREATE | SQLITE_OPEN_READWRITE, &outFlags),
            SQLITE_OK);

  // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. far is
  // 4294967296 + 16 = 4294967312, whose low 32 bits are 16.
  const sqlite3_int64 far = (sqlite3_int64{1} << 32) + 16;
  const char marker[16] = {'b', 'e', 'y', 'o', 'n', 'd', ' ', '4',
                           ' ', 'G', 'i', 'B', '!', '!', '!', '!'};
  EXPECT_EQ(file->pMethods->xWrite(file, marker, sizeof marker, far), SQLITE_OK);
  sqlite3_int64 size = 0;
  EXPECT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
  EXPECT_EQ(size, far + 16);

  char back[16] = {};
  EXPECT_EQ(file->pMethods->xRead(file, back, sizeof back, far), SQLITE_OK);
  EXPECT_EQ(std::memcmp(back, marker, sizeof marker), 0);
  // The 0x55 fill shows that the zeros come from the read and not from the buffer. Offset 16 lies
  // in the hole before the marker, well below the file's end at 4294967328, so the read is
  // complete and returns SQLITE_OK.
  char low[16];
  std::memset(low, 0x55, sizeof low);
  EXPECT_EQ(file->pMethods->xRead(file, low, sizeof low, 16), SQLITE_OK);
  EXPECT_EQ(std::vector<char>(low, low + 16), std::vector<char>(16, 0));  // nothing landed low

  // Cuts just the marker off: the size falls from 4294967328 to 4294967312. A length cut to 32
  // bits would leave 16 bytes.
  EXPECT_EQ(file->pMethods->xTruncate(file, far), SQLITE_OK);
  EXPECT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
  EXPECT_EQ(size, far);

  EXPECT_EQ(file->pMethods->xClose(file), SQLITE_OK);
  unlink((root + "/media/mmc/big.db").c_str());
  rmdir((root + "/media/mmc").c_str());
  rmdir((root + "/media").c_str());
  rmdir(root.c_str());
}

}  // namespace
