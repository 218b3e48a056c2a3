// The UDP side of the tests: one datagram to a port of 127.0.0.1 and the first datagram back,
// as the station controller's discovery probe does it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kavrel::test_support {

// Sends payload from a fresh socket to 127.0.0.1:port and waits up to wait for one reply to
// that socket; nullopt when none came.
std::optional<std::string> udp_exchange(const std::string& payload, unsigned short port,
                                        std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace kavrel::test_support
