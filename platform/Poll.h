// poll() of the device's C library. Tests replace it to inject interrupted calls and to watch
// the time-outs the main loop asks for.
#pragma once

#include <poll.h>

namespace platform {

int osPoll(struct pollfd* fds, nfds_t count, int timeoutMs);

using PollFn = int (*)(struct pollfd* fds, nfds_t count, int timeoutMs);
// Replaces poll for the whole process; null restores the real one.
void setPollFunction(PollFn fn);

}  // namespace platform
