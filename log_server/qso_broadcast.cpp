// The QSO broadcast: the QSO_BROADCAST reader and the sender over one non-blocking UDP socket.
#include "log_server/qso_broadcast.h"

#include <charconv>
#include <mutex>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>

#include "log_server/logged_adif.h"
#include "platform/console.h"
#include "text/text.h"

namespace kavrel::log_server {
namespace {

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

BroadcastTarget parse_target(std::string_view item) {
  const std::size_t colon = item.rfind(':');
  const std::string shown(item);
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == item.size()) {
    throw std::invalid_argument(shown + " is not host:port");
  }
  const std::string_view host = item.substr(0, colon);
  for (char c : host) {
    if (!is_host_character(c)) throw std::invalid_argument(shown + " is not host:port");
  }
  const std::string_view digits = item.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (!text::is_ascii_digits(digits) || ec != std::errc() || end != digits.data() + digits.size() || port < 1 ||
      port > 65535) {
    throw std::invalid_argument(shown + ": the port is not a number from 1 to 65535");
  }
  return {std::string(host), static_cast<unsigned short>(port)};
}

std::string target_text(const BroadcastTarget& t) { return t.host + ":" + std::to_string(t.port); }

}  // namespace

std::vector<BroadcastTarget> parse_qso_broadcast(std::string_view value) {
  std::vector<BroadcastTarget> targets;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t end = std::min(value.find_first_of(", \t", at), value.size());
    if (end > at) {
      if (targets.size() == QSO_BROADCAST_MAX_TARGETS) {
        throw std::invalid_argument("more than " + std::to_string(QSO_BROADCAST_MAX_TARGETS) + " addresses");
      }
      targets.push_back(parse_target(value.substr(at, end - at)));
    }
    at = end + 1;
  }
  return targets;
}

std::string qso_broadcast_problem(const formats::Settings& settings) {
  const std::string value = settings.get("Logging", "QSO_BROADCAST", "");
  try {
    parse_qso_broadcast(value);
  } catch (const std::invalid_argument& e) {
    // The console escapes control characters of the value.
    return std::string("[KAVREL LOG ERROR] settings.ini: QSO_BROADCAST is not a list of host:port addresses "
                       "(for example 127.0.0.1:2237): ") + e.what();
  }
  return "";
}

struct QsoBroadcast::State {
  boost::asio::io_context io{1};
  boost::asio::ip::udp::socket socket{io};
  std::vector<BroadcastTarget> targets;
  std::vector<boost::asio::ip::udp::endpoint> endpoints;  // one per target
  std::mutex mutex;  // one sender at a time on the socket
};

QsoBroadcast::QsoBroadcast(const std::vector<BroadcastTarget>& targets) : state_(std::make_unique<State>()) {
  namespace asio = boost::asio;
  using asio::ip::udp;
  State& s = *state_;
  s.targets = targets;
  udp::resolver resolver(s.io);
  for (const BroadcastTarget& t : targets) {
    boost::system::error_code ec;
    const auto found = resolver.resolve(udp::v4(), t.host, std::to_string(t.port), ec);
    if (ec || found.empty()) {
      throw std::runtime_error("settings.ini: QSO_BROADCAST: " + target_text(t) +
                               " cannot be resolved to an IPv4 address: " +
                               (ec ? ec.message() : std::string("no address")));
    }
    s.endpoints.push_back(found.begin()->endpoint());
  }
  try {
    s.socket.open(udp::v4());
    s.socket.non_blocking(true);
    // A LAN's broadcast address (192.168.1.255) is allowed as a target.
    s.socket.set_option(asio::socket_base::broadcast(true));
  } catch (const boost::system::system_error& e) {
    throw std::runtime_error(std::string("QSO broadcast: cannot open a UDP socket: ") + e.what());
  }
}

QsoBroadcast::~QsoBroadcast() = default;

std::unique_ptr<QsoBroadcast> QsoBroadcast::from_settings(const formats::Settings& settings) {
  const std::vector<BroadcastTarget> targets = parse_qso_broadcast(settings.get("Logging", "QSO_BROADCAST", ""));
  if (targets.empty()) return nullptr;
  return std::make_unique<QsoBroadcast>(targets);
}

void QsoBroadcast::send(std::string_view record) const noexcept {
  State& s = *state_;
  try {
    const std::string datagram = encode_logged_adif(QSO_BROADCAST_ID, logged_adif_text(record));
    std::vector<std::string> failures;
    {
      std::lock_guard lock(s.mutex);
      for (std::size_t i = 0; i < s.endpoints.size(); ++i) {
        boost::system::error_code ec;
        s.socket.send_to(boost::asio::buffer(datagram), s.endpoints[i], 0, ec);
        if (ec) failures.push_back("[BROADCAST] Logged ADIF not sent to " + target_text(s.targets[i]) + ": " + ec.message());
      }
    }
    for (const std::string& line : failures) platform::console_out(line);
  } catch (...) {
    // Out of memory or a console that cannot be written: the QSO is stored all the same.
  }
}

std::string QsoBroadcast::description() const {
  std::string out;
  for (const BroadcastTarget& t : state_->targets) out += (out.empty() ? "" : ", ") + target_text(t);
  return out;
}

}  // namespace kavrel::log_server
