// Windows side of the socket wait: WSAPoll, which Winsock offers from Vista on.
#ifdef _WIN32
#include "platform/socket_wait.h"

#include <winsock2.h>

#include <algorithm>

namespace kavrel::platform {

// Waits by working out the time left before each WSAPoll, until the socket is readable, the poll
// fails or the deadline passes, and separately claims a listening port exclusively.
SocketWait wait_readable(NativeSocket socket, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Rounded up: 0.4 ms left becomes 1, where truncation would give 0 and end the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return SocketWait::timed_out;
    WSAPOLLFD fd{static_cast<SOCKET>(socket), POLLRDNORM, 0};
    // The cap keeps the value within INT; longer waits take several rounds.
    const int n = ::WSAPoll(&fd, 1, static_cast<INT>(std::min<long long>(left.count(), 1'000'000'000)));
    if (n > 0) return SocketWait::readable;
    if (n == 0) continue;
    return SocketWait::failed;
  }
}

int set_listen_address_options(NativeSocket socket) {
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return ::WSAGetLastError();
  }
  return 0;
}

}  // namespace kavrel::platform
#endif
