// WSJT-X's UDP message "Logged ADIF" (message type 12 of its published NetworkMessage protocol),
// by which map and alert programs (GridTracker, JTAlert, Log4OM, ...) learn of a logged QSO.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kavrel::log_server {

constexpr std::uint32_t WSJTX_MAGIC = 0xadbccbda;
constexpr std::uint32_t WSJTX_SCHEMA = 2;
constexpr std::uint32_t WSJTX_LOGGED_ADIF = 12;
// The message's Id: which program sent it.
constexpr std::string_view QSO_BROADCAST_ID = "Kavrel";

// The ADIF text of one record as the message carries it: a header
// "<adif_ver:5>3.1.4<programid:6>Kavrel<EOH>", a line feed, then the record (trimmed; it ends
// with <EOR>).
std::string logged_adif_text(std::string_view record);

// The datagram, in Qt's QDataStream encoding (big-endian): the magic, the schema and the message
// type as quint32, then the Id and the ADIF text, each as utf8 (a quint32 byte count, the bytes).
std::string encode_logged_adif(std::string_view id, std::string_view adif_text);

}  // namespace kavrel::log_server
