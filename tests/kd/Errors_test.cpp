/*
 * Checks how error numbers become KD codes in two stages. platform::deviceError turns a host errno
 * into a device number, and _kdSetOsError turns a device number into a stored KD code and one
 * logged line. The first two tests feed device numbers straight to the second stage, and the last
 * runs both. They share the stored KD error and the captured log, so each case resets both before
 * the call it checks.
 */
#include <cerrno>
#include <string>

#include "platform/DeviceErrors.h"
#include "tests/kd/KdFixture.h"

namespace {

using kdtest::KdTest;

// One expected result: the device number passed in, the exact text logged for it and the KD code
// stored. Codes need not be unique: 80 and 81 both store 36 and differ by their text.
struct Row {
  int device;
  const char* text;
  int kd;
};

// Every row of the device-number table, with the text it logs and the KD code it stores.
constexpr Row kRows[] = {
    {2, "Result out of range", 35},
    {4, "Illegal byte sequence", 19},
    {11, "Permission denied", 1},
    {12, "Address in use", 2},
    {13, "Address not available on the local platform", 3},
    {14, "Address family not supported", 4},
    {15, "Resource unavailable, try again", 5},
    {16, "A connection attempt is already in progress for this socket.", 6},
    {17, "File not opened in the appropriate mode for the operation", 7},
    {18, "Device or resource busy", 8},
    {22, "Connection refused", 9},
    {23, "ECONNRESET", 10},
    {24, "Resource deadlock would occur", 11},
    {25, "Destination address required", 12},
    {27, "File exists", 13},
    {29, "File too large", 14},
    {30, "Host is unreachable", 15},
    {34, "Invalid argument", 17},
    {35, "I/O error", 18},
    {36, "Socket is connected", 20},
    {37, "Is a directory", 21},
    {39, "Too many open files", 22},
    {43, "Filename too long", 23},
    {49, "The specified name is valid but does not have an address", 29},
    {55, "No such file or directory", 25},
    {58, "Not enough space", 26},
    {61, "No space left on device", 27},
    {62, "Function not supported", 28},
    {69, "A non-recoverable error has occurred on the name server", 31},
    {70, "Operation not supported", 32},
    {71, "Operation not permitted", 33},
    {80, "Timer timeout", 36},
    {81, "Timeout", 36},
};

TEST_F(KdTest, EveryDeviceNumberLogsItsTextAtLevelZeroAndStoresItsCode) {
  for (const Row& r : kRows) {
    // Without this reset a code left by the row before could pass for this one's: 81 expects the
    // same 36 that 80 has just stored.
    kdSetError(0);
    capture.clear();
    _kdSetOsError(r.device);
    EXPECT_EQ(kdGetError(), r.kd) << r.device;
    // Comparing the whole capture also proves that nothing else was logged, which a search for the
    // text would not.
    EXPECT_EQ(capture.lines(), (std::vector<qjtest::LogLine>{{0, r.text}})) << r.device;
  }
}

TEST_F(KdTest, UnknownNumbersAreGenericInvalidArgumentsAndZeroDoesNothing) {
  // These fall in gaps of the table (3 lies between 2 and 4, 50 between 49 and 55), past its end
  // at 81, or below zero. The logged text must carry the number itself, sign included.
  for (int device : {1, 3, 19, 50, 82, 1000, -5}) {
    capture.clear();
    kdSetError(0);
    _kdSetOsError(device);
    EXPECT_EQ(kdGetError(), KD_EINVAL) << device;
    EXPECT_TRUE(logged(0, "Generic error message " + std::to_string(device))) << device;
  }
  // A nonzero code is stored first, so that a 0 which cleared the error, or stored the generic
  // code, would show.
  kdSetError(KD_EIO);
  capture.clear();
  _kdSetOsError(0);
  EXPECT_EQ(kdGetError(), KD_EIO);
  EXPECT_TRUE(capture.lines().empty());
}

// Host errors reach the table only through the platform's translation, by their condition.
TEST_F(KdTest, HostErrorsMapByTheirCondition) {
  // Expected result for a host errno after both stages. A null text stands for the generic
  // message, whose number is worked out in the loop.
  struct HostRow {
    int host;
    int kd;
    const char* text;
  };
  // The host's numbers differ from the device's, so passing one on untranslated would pick a wrong
  // row. On Linux EINVAL is 22, which the device table reads as "Connection refused" with code 9;
  // translated, it reaches row 34 and code 17. Several conditions may share a row: EAGAIN,
  // EWOULDBLOCK and EINTR all end at code 5.
  const HostRow rows[] = {
      {ERANGE, 35, "Result out of range"},
      {EILSEQ, 19, "Illegal byte sequence"},
      {EACCES, 1, "Permission denied"},
      {EADDRINUSE, 2, "Address in use"},
      {EADDRNOTAVAIL, 3, "Address not available on the local platform"},
      {EAFNOSUPPORT, 4, "Address family not supported"},
      {EAGAIN, 5, "Resource unavailable, try again"},
      {EWOULDBLOCK, 5, "Resource unavailable, try again"},
      {EINTR, 5, "Resource unavailable, try again"},
      {EALREADY, 6, "A connection attempt is already in progress for this socket."},
      {EBADF, 7, "File not opened in the appropriate mode for the operation"},
      {EBUSY, 8, "Device or resource busy"},
      {ECONNREFUSED, 9, "Connection refused"},
      {ECONNRESET, 10, "ECONNRESET"},
      {EDEADLK, 11, "Resource deadlock would occur"},
      {EDESTADDRREQ, 12, "Destination address required"},
      {EEXIST, 13, "File exists"},
      {EFBIG, 14, "File too large"},
      {EHOSTUNREACH, 15, "Host is unreachable"},
      {EINVAL, 17, "Invalid argument"},
      {EIO, 18, "I/O error"},
      {EISCONN, 20, "Socket is connected"},
      {EISDIR, 21, "Is a directory"},
      {EMFILE, 22, "Too many open files"},
      {ENAMETOOLONG, 23, "Filename too long"},
      {ENOMEM, 25, "No such file or directory"},
      {ENOSPC, 27, "No space left on device"},
      {ENOSYS, 28, "Function not supported"},
      {ENOTSUP, 32, "Operation not supported"},
      {EOPNOTSUPP, 32, "Operation not supported"},
      {EPERM, 33, "Operation not permitted"},
      {ETIME, 36, "Timer timeout"},
      {ETIMEDOUT, 36, "Timeout"},
      // Conditions the device has no number for: generic, never the row of the same number.
      {ENOENT, 17, nullptr},
      {ESRCH, 17, nullptr},
      {EOVERFLOW, 17, nullptr},
  };
  for (const HostRow& r : rows) {
    kdSetError(0);
    capture.clear();
    _kdSetOsError(platform::deviceError(r.host));
    EXPECT_EQ(kdGetError(), r.kd) << "host errno " << r.host;
    // The generic message names the number _kdSetOsError was given, so the expected text uses the
    // translated number, not the host's. The text matters here because EINVAL's own row also
    // stores 17, and the code alone could not tell the two apart.
    std::string text = r.text != nullptr ? r.text
                                         : "Generic error message " +
                                               std::to_string(platform::deviceError(r.host));
    EXPECT_TRUE(logged(0, text)) << "host errno " << r.host;
  }
}

}  // namespace
