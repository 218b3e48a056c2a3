// The Logbook API reply's members and the outcome of each answer.
#include "uploads/qrz_reply.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "text/text.h"

namespace kavrel::uploads {
namespace {
// A reply to INSERT is a line of a few members; nothing past this is read.
constexpr std::size_t MAX_READ = 64 * 1024;
constexpr std::size_t MAX_LOGID_CHARS = 24;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences as their bytes; anything else (a lone "%", "+") as it stands.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

QrzReply read_qrz_reply(std::string_view body) {
  body = body.substr(0, std::min(body.size(), MAX_READ));
  QrzReply reply;
  std::optional<std::string> result, status, reason, logid;
  for (std::size_t pos = 0; pos <= body.size();) {
    std::size_t end = body.find('&', pos);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name = text::upper_ascii(text::trim(pair.substr(0, equals)));
    std::string value = text::trim(percent_decoded(pair.substr(equals + 1)));
    std::optional<std::string>* member = name == "RESULT" ? &result
                                       : name == "STATUS" ? &status
                                       : name == "REASON" ? &reason
                                       : name == "LOGID"  ? &logid
                                                          : nullptr;
    if (member && !*member) *member = std::move(value);
  }
  reply.result = text::upper_ascii(result ? *result : status.value_or(""));
  reply.reason = reason.value_or("");
  reply.logid = logid.value_or("");
  return reply;
}

UploadOutcome qrz_reply_outcome(long status, std::string_view body) {
  const QrzReply reply = read_qrz_reply(body);
  const std::string http = "HTTP " + std::to_string(status);
  const std::string reason = outcome_line(reply.reason);
  const std::string says = reason.empty() ? "" : "; QRZ says: " + reason;
  if (reply.result == "AUTH") {
    return {UploadState::failed, http + ": QRZ refused the API key: check QRZ_API_KEY (the key of this logbook at "
                                        "logbook.qrz.com; the Logbook API may need a QRZ Logbook subscription)" + says};
  }
  const std::string first = outcome_line(first_nonblank_line(body.substr(0, std::min(body.size(), MAX_READ))));
  if (status < 200 || status > 299) return {UploadState::failed, http + (first.empty() ? "" : ": " + first)};
  const std::string logid = outcome_line(reply.logid, MAX_LOGID_CHARS);
  const std::string id = logid.empty() ? "" : " (LOGID " + logid + ")";
  if (reply.result == "OK") return {UploadState::sent, http + ": QRZ took the QSO" + id};
  if (reply.result == "REPLACE") return {UploadState::sent, http + ": QRZ replaced its copy of the QSO" + id};
  if (reply.result == "FAIL") {
    // A logbook that holds the QSO already refuses it as a duplicate: it is there, as sent.
    if (text::lower_ascii(reason).find("duplicate") != std::string::npos) {
      return {UploadState::sent, http + ": QRZ already holds the QSO (" + reason + ")"};
    }
    return {UploadState::failed, http + ": QRZ refused the QSO: " + (reason.empty() ? "no reason given" : reason)};
  }
  if (!reply.result.empty()) {
    return {UploadState::failed, http + ": QRZ answered RESULT=" + outcome_line(reply.result, 20) + says};
  }
  return {UploadState::failed, http + ": no RESULT in QRZ's reply" + (first.empty() ? "" : ": " + first)};
}

}  // namespace kavrel::uploads
