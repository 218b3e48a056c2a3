// Socket options that differ between the systems: the address options of a listening socket.
// Any thread may call it for a socket that it alone uses.
#pragma once

#include <cstdint>

namespace kavrel::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

// The address options of a listening socket, set before it binds. POSIX: SO_REUSEADDR, so a
// restarted server binds its port at once despite connections still in TIME_WAIT. Windows:
// SO_EXCLUSIVEADDRUSE, because there SO_REUSEADDR would let the server bind a port that another
// program holds. Returns 0, or the system's error code.
int set_listen_address_options(NativeSocket socket);

}  // namespace kavrel::platform
