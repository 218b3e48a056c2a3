// Waiting for a socket to become readable, with a time limit. Lets a thread that reads a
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

}  // namespace kavrel::platform
