// Windows side of the socket options: SO_EXCLUSIVEADDRUSE.
#ifdef _WIN32
#include "platform/socket_options.h"

#include <winsock2.h>

namespace kavrel::platform {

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
