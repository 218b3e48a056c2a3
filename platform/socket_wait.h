// Socket facilities that differ between the systems: waiting for a socket to become readable
// with a time limit, and the address options of a listening socket. Lets a thread that reads a
// connection with blocking calls stop at a deadline of its own. Any thread may call it for a
// socket that it alone reads.
#pragma once

#include <chrono>
#include <cstdint>

namespace kavrel::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

enum class SocketWait { readable, timed_out, failed };

// Returns readable when a read would not block (bytes have arrived, the peer has closed, or the
// socket has an error for the read to report), timed_out when timeout passes first, failed when
// the wait itself fails.
SocketWait wait_readable(NativeSocket socket, std::chrono::milliseconds timeout);

// The address options of a listening socket, set before it binds. POSIX: SO_REUSEADDR, so a
// restarted server binds its port at once despite connections still in TIME_WAIT. Windows:
// SO_EXCLUSIVEADDRUSE, because there SO_REUSEADDR would let the server bind a port that another
// program holds. Returns 0, or the system's error code.
int set_listen_address_options(NativeSocket socket);

}  // namespace kavrel::platform
