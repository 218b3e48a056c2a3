// The QSO broadcast: each QSO the logbook stores is sent as WSJT-X's "Logged ADIF" datagram
// (logged_adif.h) to the addresses of [Logging] QSO_BROADCAST, for map and alert programs on the
// LAN. The log server owns one, made at start-up (the main thread); route threads call send()
// concurrently. Sending never waits: the socket is non-blocking, and a failure is one console
// line.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formats/settings.h"

namespace kavrel::log_server {

// At most this many addresses in QSO_BROADCAST.
constexpr std::size_t QSO_BROADCAST_MAX_TARGETS = 16;

struct BroadcastTarget {
  std::string host;  // an IPv4 address or a host name
  unsigned short port = 0;
  bool operator==(const BroadcastTarget&) const = default;
};

// The addresses of a QSO_BROADCAST value: host:port items separated by commas or white space
// (empty: none). Throws std::invalid_argument with the reason for an item that is not host:port
// (a host of letters, digits, "." and "-"; a port of 1 to 65535) or more than
// QSO_BROADCAST_MAX_TARGETS items.
std::vector<BroadcastTarget> parse_qso_broadcast(std::string_view value);

// The "[KAVREL LOG ERROR] settings.ini: QSO_BROADCAST ..." line of a value that stops the start;
// empty when it is usable (also when the key is absent).
std::string qso_broadcast_problem(const formats::Settings& settings);

class QsoBroadcast {
 public:
  // Resolves each target (IPv4) and opens one UDP socket. Throws std::runtime_error naming the
  // setting and the host when a host does not resolve or the socket cannot be opened.
  explicit QsoBroadcast(const std::vector<BroadcastTarget>& targets);
  ~QsoBroadcast();
  QsoBroadcast(const QsoBroadcast&) = delete;
  QsoBroadcast& operator=(const QsoBroadcast&) = delete;

  // The broadcast of [Logging] QSO_BROADCAST, or none when it is empty or absent. Throws as the
  // parser and the constructor do.
  static std::unique_ptr<QsoBroadcast> from_settings(const formats::Settings& settings);

  // Sends the record (its text as the monthly log holds it) to every target as one "Logged ADIF"
  // datagram. A target the datagram cannot go to gets one line
  // "[BROADCAST] Logged ADIF not sent to <host:port>: <reason>". Never throws, never waits.
  void send(std::string_view record) const noexcept;

  // "127.0.0.1:2237, 192.168.1.20:2237": the targets as given.
  std::string description() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavrel::log_server
