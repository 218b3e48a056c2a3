// Placeholder until the discovery responder lands.
#include "server/discovery.h"

#include <stdexcept>

namespace kavrel {

// Answers no probe, and start() always throws, so a caller must be ready to go on without
// discovery. stop() does nothing, which lets the destructor call it whether or not start() was
// tried.
std::optional<std::string> discovery_reply(std::string_view, long long, std::string_view) {
  return std::nullopt;
}

struct DiscoveryResponder::Run {};

DiscoveryResponder::DiscoveryResponder(int http_port, std::string host, int port)
    : http_port_(http_port), host_(std::move(host)), port_(port) {}
DiscoveryResponder::~DiscoveryResponder() { stop(); }
void DiscoveryResponder::start() { throw std::runtime_error("discovery not built yet"); }
void DiscoveryResponder::stop() {}
bool DiscoveryResponder::running() const { return false; }

}  // namespace kavrel
