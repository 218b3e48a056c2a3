// POSIX side of the socket options: SO_REUSEADDR.
#ifndef _WIN32
#include "platform/socket_options.h"

#include <sys/socket.h>

#include <cerrno>

namespace kavrel::platform {

int set_listen_address_options(NativeSocket socket) {
  const int on = 1;
  return ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

}  // namespace kavrel::platform
#endif
