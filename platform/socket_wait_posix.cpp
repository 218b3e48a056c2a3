// POSIX side of the socket wait: poll(2), resumed after signals until the time limit.
#ifndef _WIN32
#include "platform/socket_wait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace kavrel::platform {

SocketWait wait_readable(NativeSocket socket, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return SocketWait::timed_out;
    pollfd fd{socket, POLLIN, 0};
    const int n = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000'000)));
    if (n > 0) return SocketWait::readable;  // POLLIN, POLLHUP or POLLERR: the read tells which
    if (n == 0) continue;                    // woke early or on time: the loop decides
    if (errno != EINTR) return SocketWait::failed;
  }
}

int set_listen_address_options(NativeSocket socket) {
  const int on = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

}  // namespace kavrel::platform
#endif
