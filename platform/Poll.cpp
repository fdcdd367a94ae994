/*
 * Forwards each poll to a process-wide replacement when one is set; the pointer is loaded once, so
 * check and call agree.
 */
#include "platform/Poll.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<PollFn> gPoll{nullptr};
}

int osPoll(struct pollfd* fds, nfds_t count, int timeoutMs) {
  PollFn fn = gPoll.load(std::memory_order_acquire);
  return fn != nullptr ? fn(fds, count, timeoutMs) : ::poll(fds, count, timeoutMs);
}

void setPollFunction(PollFn fn) { gPoll.store(fn, std::memory_order_release); }

}  // namespace platform
