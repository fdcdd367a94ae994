/*
 * Builds Unix-domain socket endpoints from device paths and performs single reads, writes and
 * polls on descriptors. The connecting side goes through channelOpen, the serving side through
 * channelListen and then channelAccept. A process-wide flag array, indexed by descriptor number,
 * tells descriptorWrite whether to use write or send. Because descriptor numbers are reused,
 * opening, accepting and closing clear the flag, and a FIFO's write end must be noted after it is
 * opened.
 */
#include "platform/Channel.h"

#include "platform/Poll.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Descriptors below this number opened as FIFO write ends (see descriptorWrite).
constexpr int kKnownDescriptors = 4096;
// Starts as all zero, so a descriptor nobody noted is tried as a socket first. Relaxed order is
// enough because a flag publishes no other data.
std::atomic<uint8_t> fifoDescriptors[kKnownDescriptors];

static_assert(kPollReadable == POLLIN && kPollWritable == POLLOUT && kPollError == POLLERR &&
                  kPollHangUp == POLLHUP,
              "device poll bits are the host's");

bool fillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // Equality is refused too, since the terminating zero needs a byte: with a 108-byte sun_path the
  // longest path has 107 characters.
  if (path.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// mkdir -p for the directory that holds `path`.
void makeParents(const std::string& path) {
  // The search starts at 1 to skip the root slash: /a/b/c creates /a, then /a/b. Results are
  // ignored because a directory may already exist; one that is really missing makes the later bind
  // fail.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
}

}  // namespace

std::string hostPathOf(const char* devicePath) {
  const char* root = std::getenv("DEVICE_ROOT");
  std::string path = root != nullptr ? root : "";
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (devicePath[0] != '/') path += '/';
  return path + devicePath;
}

int channelOpen(const char* devicePath) {
  sockaddr_un address;
  if (!fillAddress(hostPathOf(devicePath), &address)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The connect runs while the socket still blocks, so a full backlog makes it wait instead of
  // failing at once; only then is the descriptor made non-blocking.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    // close may overwrite errno, so the cause of the failure is kept across it.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  noteFifoDescriptor(fd, false);
  return fd;
}

int channelListen(const char* devicePath) {
  std::string path = hostPathOf(devicePath);
  sockaddr_un address;
  if (!fillAddress(path, &address)) return -1;
  makeParents(path);
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // bind creates the socket file and fails if the path exists, hence the unlink beforehand.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int channelAccept(int listenFd, int32_t* peerPid) {
  int fd;
  do {
    fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct ucred credentials;
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  if (peerPid != nullptr) *peerPid = static_cast<int32_t>(credentials.pid);
  noteFifoDescriptor(fd, false);
  return fd;
}

int32_t currentProcessId() { return static_cast<int32_t>(::getpid()); }

long descriptorRead(int fd, void* buffer, size_t n) {
  ssize_t got = ::read(fd, buffer, n);
  if (got < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return static_cast<long>(got);
}

void noteFifoDescriptor(int fd, bool isFifo) {
  if (fd >= 0 && fd < kKnownDescriptors) {
    fifoDescriptors[fd].store(isFifo ? 1 : 0, std::memory_order_relaxed);
  }
}

long descriptorWrite(int fd, const void* buffer, size_t n) {
  // A peer that went away must show up as a failed write, not as a signal that ends the process:
  // sockets are written with send, which can say so. A FIFO opened here goes straight to write
  // (its read end is the process's own, closed after the write end); another descriptor that
  // is no socket falls back to write.
  ssize_t put;
  if (fd >= 0 && fd < kKnownDescriptors && fifoDescriptors[fd].load(std::memory_order_relaxed)) {
    put = ::write(fd, buffer, n);
  } else {
    put = ::send(fd, buffer, n, MSG_NOSIGNAL);
    // send fails with ENOTSOCK before any byte is transferred, so repeating the data with write
    // cannot duplicate it.
    if (put < 0 && errno == ENOTSOCK) put = ::write(fd, buffer, n);
  }
  if (put < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return static_cast<long>(put);
}

int descriptorPoll(int fd, short events, int timeoutMs) {
  struct pollfd entry = {fd, events, 0};
  int rc = osPoll(&entry, 1, timeoutMs);
  if (rc <= 0) return rc;
  return entry.revents;
}

void channelShutdown(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void descriptorClose(int fd) {
  if (fd < 0) return;
  // The flag is cleared before the close: afterwards another thread could receive the same number
  // and note it as a FIFO, and a late clear would erase that.
  noteFifoDescriptor(fd, false);
  ::close(fd);
}

}  // namespace platform
