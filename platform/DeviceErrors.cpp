/*
 * Maps a host errno to a device number by its condition, through a single switch without state.
 * The errno comes in as an argument and the thread's own errno is neither read nor changed.
 */
#include "platform/DeviceErrors.h"

#include <cerrno>

namespace platform {

int deviceError(int hostErrno) {
  switch (hostErrno) {
    case 0:
      return 0;
    case ERANGE:
      return kDevErrRange;
    case EILSEQ:
      return kDevErrIllegalSequence;
    case EACCES:
      return kDevErrAccess;
    case EADDRINUSE:
      return kDevErrAddressInUse;
    case EADDRNOTAVAIL:
      return kDevErrAddressNotAvailable;
    case EAFNOSUPPORT:
      return kDevErrAfNotSupported;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, a second label would be a duplicate case and would not
    // compile.
    case EWOULDBLOCK:
#endif
    // An interrupted call shares its number with one that would block, so a caller cannot tell the
    // two apart after translation.
    case EINTR:
      return kDevErrTryAgain;
    case EALREADY:
      return kDevErrAlready;
    case EBADF:
      return kDevErrBadDescriptor;
    case EBUSY:
      return kDevErrBusy;
    case ECONNREFUSED:
      return kDevErrConnectionRefused;
    case ECONNRESET:
      return kDevErrConnectionReset;
    case EDEADLK:
      return kDevErrDeadlock;
    case EDESTADDRREQ:
      return kDevErrDestinationRequired;
    case EEXIST:
      return kDevErrExists;
    case EFBIG:
      return kDevErrFileTooLarge;
    case EHOSTUNREACH:
      return kDevErrHostUnreachable;
    case EINVAL:
      return kDevErrInvalidArgument;
    case EIO:
      return kDevErrIo;
    case EISCONN:
      return kDevErrIsConnected;
    case EISDIR:
      return kDevErrIsDirectory;
    case EMFILE:
      return kDevErrTooManyFiles;
    case ENAMETOOLONG:
      return kDevErrNameTooLong;
    case ENOMEM:
      return kDevErrOutOfMemory;
    case ENOSPC:
      return kDevErrNoSpace;
    case ENOSYS:
      return kDevErrNotImplemented;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return kDevErrNotSupported;
    case EPERM:
      return kDevErrNotPermitted;
    case ETIME:
      return kDevErrTimerExpired;
    case ETIMEDOUT:
      return kDevErrTimedOut;
    default:
      // ENOTTY has no case, for example: its Linux value 25 becomes 1025 and so is not mistaken
      // for kDevErrDestinationRequired, which is 25.
      return kDevErrHostOnlyBase + hostErrno;
  }
}

}  // namespace platform
