#include "platform/DeviceErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

namespace {

// Host numbers never pass through as device numbers: each host errno either has the device
// number of its condition or lands outside the device's numbering.
TEST(DeviceErrors, HostNumbersNeverPassThrough) {
  EXPECT_EQ(platform::deviceError(0), 0);
  EXPECT_EQ(platform::deviceError(EINVAL), 34);
  EXPECT_EQ(platform::deviceError(ENOMEM), 55);
  EXPECT_EQ(platform::deviceError(EAGAIN), 15);
  EXPECT_EQ(platform::deviceError(EINTR), 15);
  EXPECT_EQ(platform::deviceError(EADDRNOTAVAIL), 13);
  // Host ENOENT (2) is not the device's 2 ("result out of range").
  EXPECT_EQ(platform::deviceError(ENOENT), platform::kDevErrHostOnlyBase + ENOENT);

  const std::set<int> conditions = {
      ERANGE,       EILSEQ,   EACCES,       EADDRINUSE,   EADDRNOTAVAIL, EAFNOSUPPORT, EAGAIN,
      EINTR,        EALREADY, EBADF,        EBUSY,        ECONNREFUSED,  ECONNRESET,   EDEADLK,
      EDESTADDRREQ, EEXIST,   EFBIG,        EHOSTUNREACH, EINVAL,        EIO,          EISCONN,
      EISDIR,       EMFILE,   ENAMETOOLONG, ENOMEM,       ENOSPC,        ENOSYS,       ENOTSUP,
      EOPNOTSUPP,   EPERM,    ETIME,        ETIMEDOUT};
  std::set<int> seen;
  for (int host = 1; host < 256; ++host) {
    int device = platform::deviceError(host);
    if (conditions.count(host) != 0) {
      EXPECT_LT(device, platform::kDevErrHostOnlyBase) << host;
      seen.insert(device);
    } else {
      EXPECT_EQ(device, platform::kDevErrHostOnlyBase + host) << host;
    }
  }
  // Distinct conditions keep distinct numbers (only the try-again and not-supported synonyms
  // share one).
  EXPECT_EQ(seen.size(), conditions.size() - 1);
}

}  // namespace
