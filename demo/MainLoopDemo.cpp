// A small program on the native layer's main loop: a timer writes a tick into a pipe five times,
// a registered object reads each tick from the pipe's read end, and the loop ends after the last.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "util/IOMultiplexer.h"
#include "util/Log.h"
#include "util/QJNSLTimer.h"

namespace {

constexpr int kTicks = 5;

class PipeReader : public MuxedObject {
 public:
  explicit PipeReader(int readFd) { fd = readFd; }
  int prepareForPoll(bool&, bool&, bool&) override { return POLLIN; }
  void handlePollEvents(short revents) override {
    char tick;
    if ((revents & POLLIN) != 0 && ::read(fd, &tick, 1) == 1) {
      ++received;
      logMessage(0, "tick %d read from fd %d", received, fd);
    }
  }
  int received = 0;
};

struct Ticker {
  int writeFd;
  int sent = 0;
};

void onTimer(Timer* timer, void* data) {
  auto* ticker = static_cast<Ticker*>(data);
  char tick = 't';
  if (::write(ticker->writeFd, &tick, 1) == 1) ++ticker->sent;
  if (ticker->sent < kTicks) timer->start(100);
}

}  // namespace

int main() {
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  PipeReader reader(fds[0]);
  Ticker ticker{fds[1]};
  Timer timer(onTimer, &ticker);

  IOMultiplexer* mux = IOMultiplexer::instance();
  mux->registerMuxed(&reader);
  timer.start(100);
  logMessage(0, "main loop: %d ticks, one every 100 ms", kTicks);
  while (reader.received < kTicks) mux->processNextMessage();
  mux->deregisterMuxed(&reader);
  logMessage(0, "main loop done");
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
