// The "Logged ADIF" datagram: QDataStream's quint32 and utf8 string encodings.
#include "log_server/logged_adif.h"

#include "text/text.h"

namespace kavrel::log_server {
namespace {

void put_quint32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// A utf8 field: its byte count as quint32, then the bytes (QByteArray's encoding).
void put_utf8(std::string& out, std::string_view bytes) {
  put_quint32(out, static_cast<std::uint32_t>(bytes.size()));
  out += bytes;
}

}  // namespace

std::string logged_adif_text(std::string_view record) {
  return "<adif_ver:5>3.1.4<programid:6>Kavrel<EOH>\n" + text::trim(record);
}

std::string encode_logged_adif(std::string_view id, std::string_view adif_text) {
  std::string out;
  out.reserve(20 + id.size() + adif_text.size());
  put_quint32(out, WSJTX_MAGIC);
  put_quint32(out, WSJTX_SCHEMA);
  put_quint32(out, WSJTX_LOGGED_ADIF);
  put_utf8(out, id);
  put_utf8(out, adif_text);
  return out;
}

}  // namespace kavrel::log_server
