// Fuzz target: the discovery reply to a UDP datagram. Input: four bytes of HTTP port (any
// value, as a signed number), the peer's address text up to a line feed, then the datagram.
// A reply is only ever the server line for a well-formed probe from an allowed peer.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "log_server/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::int32_t port = 0;
  std::memcpy(&port, data, sizeof port);
  const std::string_view rest = fuzz::as_text(data + 4, size - 4);
  const std::size_t lf = rest.find('\n');
  const std::string_view peer = rest.substr(0, lf);
  const std::string_view payload =
      lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);

  const std::optional<std::string> reply = kavrel::log_server::discovery_reply(payload, port, peer);
  if (!reply) return 0;
  constexpr std::string_view kProbe = "KAVREL_LOG_DISCOVER_V1 ";
  fuzz::require(payload.size() == kProbe.size() + 16 && payload.substr(0, kProbe.size()) == kProbe,
                "only a probe is answered");
  fuzz::require(port >= 1 && port <= 65535, "only a real port is announced");
  const std::optional<std::uint32_t> address = kavrel::log_server::parse_ipv4(peer);
  fuzz::require(address && kavrel::log_server::discovery_peer_allowed(*address), "only allowed peers");
  fuzz::require(*reply == "KAVREL_LOG_SERVER_V1 " + std::string(payload.substr(kProbe.size())) +
                              " " + std::to_string(port),
                "the reply is the server line with the probe's nonce");
  return 0;
}
