#include "platform/DebugLog.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

struct SinkSlot {
  DebugLogSink sink;
  void* context;
};

std::mutex gSinkMutex;
SinkSlot gSink{nullptr, nullptr};
std::atomic<bool> gHasSink{false};

// The default destination: a file named by DEVICE_LOG_FILE, else standard error. Opened once.
int defaultFd() {
  static int fd = [] {
    const char* path = std::getenv("DEVICE_LOG_FILE");
    if (path != nullptr && *path != '\0') {
      // The log may name files and errors of every client: readable by this user only, whatever
      // the umask.
      int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (file >= 0) return file;
    }
    return STDERR_FILENO;
  }();
  return fd;
}

}  // namespace

void osDebugLog(uint32_t level, const char* text) {
  if (gHasSink.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gSink.sink != nullptr) {
      gSink.sink(gSink.context, level, text);
      return;
    }
  }
  // One write per line so that lines of concurrent threads do not mix.
  char line[700];
  size_t len = std::strlen(text);
  if (len > 0 && text[len - 1] == '\n') --len;
  int n = std::snprintf(line, sizeof line, "[%u] %.*s\n", level, static_cast<int>(len), text);
  if (n > 0) {
    size_t out = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    ssize_t ignored = ::write(defaultFd(), line, out);
    (void)ignored;
  }
}

void setDebugLogSink(DebugLogSink sink, void* context) {
  std::lock_guard<std::mutex> lock(gSinkMutex);
  gSink = SinkSlot{sink, context};
  gHasSink.store(sink != nullptr, std::memory_order_release);
}

}  // namespace platform
