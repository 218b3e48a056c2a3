// Names of the services and states, and the one-line form of an upload's outcome.
#include "uploads/upload_outcome.h"

#include "text/text.h"

namespace kavrel::uploads {

const char* service_name(Service service) {
  switch (service) {
    case Service::lotw: return "LoTW";
    case Service::eqsl: return "eQSL";
    case Service::clublog: return "ClubLog";
    case Service::qrz: return "QRZ";
  }
  return "?";
}

std::optional<Service> service_from_name(std::string_view name) {
  for (Service s : ALL_SERVICES) {
    if (name == service_name(s)) return s;
  }
  return std::nullopt;
}

const char* state_name(UploadState state) {
  switch (state) {
    case UploadState::queued: return "queued";
    case UploadState::sending: return "sending";
    case UploadState::sent: return "sent";
    case UploadState::failed: return "failed";
    case UploadState::skipped: return "skipped";
    case UploadState::dropped: return "dropped";
    case UploadState::unknown: return "unknown";
    case UploadState::accepted: return "accepted";
    case UploadState::confirmed: return "confirmed";
    case UploadState::unknown_satellite: return "unknown_satellite";
  }
  return "?";
}

std::optional<UploadState> state_from_name(std::string_view name) {
  for (UploadState s : {UploadState::queued, UploadState::sending, UploadState::sent, UploadState::failed,
                        UploadState::skipped, UploadState::dropped, UploadState::unknown,
                        UploadState::accepted, UploadState::confirmed, UploadState::unknown_satellite}) {
    if (name == state_name(s)) return s;
  }
  return std::nullopt;
}

std::string outcome_line(std::string_view text, std::size_t max_chars) {
  std::string out;
  bool blank = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = text::utf8_sequence_length(text.substr(i), &cp);
    if (len == 0) {  // not UTF-8: shown as the replacement character
      out += "\xEF\xBF\xBD";
      blank = false;
      ++i;
      continue;
    }
    if (cp == ' ' || text::is_control_character(cp)) {
      blank = !out.empty();
    } else {
      if (blank) out += ' ';
      blank = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  if (text::utf8_length(out) > max_chars) out = text::utf8_prefix(out, max_chars - 1) + "…";
  return out;
}

std::string first_nonblank_line(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line = text::trim(text.substr(pos, end - pos));
    if (!line.empty()) return line;
    pos = end + 1;
  }
  return "";
}

}  // namespace kavrel::uploads
