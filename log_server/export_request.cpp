// Reading the export's query and the paper QSL action's body.
#include "log_server/export_request.h"

#include <charconv>
#include <chrono>

#include "formats/date_time.h"
#include "formats/input_errors.h"
#include "text/text.h"

namespace kavrel::log_server {
namespace {

constexpr const char* QUERY_MESSAGE = "Unknown query: only since and satellite are taken";
constexpr const char* SINCE_MESSAGE = "since: a date YYYY-MM-DD or YYYYMMDD, or id:N for the rows after row N";
constexpr const char* SATELLITE_MESSAGE = "satellite: a satellite name of at most 64 characters";
constexpr const char* RECEIVED_MESSAGE = "received: true or false";
constexpr const char* ID_MESSAGE = "id: a row id, a whole number from 1";
constexpr const char* QSO_MESSAGE =
    "Name the QSO by its id, or by call, qsoDate (YYYY-MM-DD) and timeOn (HHMM, UTC)";
constexpr const char* BAND_MODE_MESSAGE = "band and mode: text of at most 16 characters";
constexpr const char* DATE_MESSAGE = "date: the day the card came, YYYY-MM-DD or YYYYMMDD";
constexpr std::size_t SATELLITE_MAX = 64;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query value percent-decoded ("+" a blank); nullopt for a broken escape or invalid UTF-8.
std::optional<std::string> percent_decoded(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out += ' ';
    } else if (value[i] == '%') {
      if (i + 2 >= value.size()) return std::nullopt;
      const int high = hex_digit(value[i + 1]), low = hex_digit(value[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += value[i];
    }
  }
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = text::utf8_sequence_length(text.substr(i), &cp);
    if (len == 0 || text::is_control_character(cp) || cp == '<' || cp == '>') return true;
    i += len;
  }
  return false;
}

void read_since(const std::string& value, logbook::ExportFilters& filters) {
  if (value.rfind("id:", 0) == 0) {
    const std::string_view digits = std::string_view(value).substr(3);
    std::int64_t id = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || !text::is_ascii_digits(digits) || ec != std::errc() ||
        end != digits.data() + digits.size()) {
      throw formats::RequestError(SINCE_MESSAGE);
    }
    filters.after_id = id;
    return;
  }
  filters.since_date = read_calendar_date(value);
  if (filters.since_date.empty()) throw formats::RequestError(SINCE_MESSAGE);
}

// HHMM or HHMMSS from "HHMM", "HHMMSS", "HH:MM" or "HH:MM:SS"; empty when none of them.
std::string read_time(std::string_view text) {
  std::string digits;
  if (text.size() == 5 || text.size() == 8) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i % 3 == 2) {
        if (text[i] != ':') return {};
      } else {
        digits += text[i];
      }
    }
  } else {
    digits = std::string(text);
  }
  if ((digits.size() != 4 && digits.size() != 6) || !text::is_ascii_digits(digits)) return {};
  const int hours = std::stoi(digits.substr(0, 2)), minutes = std::stoi(digits.substr(2, 2));
  const int seconds = digits.size() == 6 ? std::stoi(digits.substr(4, 2)) : 0;
  if (hours > 23 || minutes > 59 || seconds > 59) return {};
  return digits;
}

std::string member_text(const formats::JsonValue& data, const char* name, const char* message) {
  const formats::JsonValue* value = data.find(name);
  if (!value || value->is_null()) return {};
  if (!value->is_string()) throw formats::RequestError(message);
  return text::trim(value->as_string());
}

}  // namespace

std::string read_calendar_date(std::string_view text) {
  std::string digits;
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    digits = std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) + std::string(text.substr(8, 2));
  } else if (text.size() == 8) {
    digits = std::string(text);
  }
  if (digits.size() != 8 || !text::is_ascii_digits(digits)) return {};
  const bool is_date = formats::civil_day(std::stoi(digits.substr(0, 4)), static_cast<unsigned>(std::stoi(digits.substr(4, 2))),
                                          static_cast<unsigned>(std::stoi(digits.substr(6, 2)))).has_value();
  return is_date ? digits : std::string();
}

logbook::ExportFilters parse_export_query(std::string_view target) {
  logbook::ExportFilters filters;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return filters;
  std::string_view query = target.substr(mark + 1);
  bool seen_since = false, seen_satellite = false;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    const std::optional<std::string> value =
        percent_decoded(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (name == "since") {
      if (seen_since) throw formats::RequestError(QUERY_MESSAGE);
      seen_since = true;
      if (!value) throw formats::RequestError(SINCE_MESSAGE);
      const std::string since = text::trim(*value);
      if (!since.empty()) read_since(since, filters);
    } else if (name == "satellite") {
      if (seen_satellite) throw formats::RequestError(QUERY_MESSAGE);
      seen_satellite = true;
      if (!value) throw formats::RequestError(SATELLITE_MESSAGE);
      const std::string satellite = text::upper_ascii(text::trim(*value));
      if (text::utf8_length(satellite) > SATELLITE_MAX || has_control_character(satellite)) {
        throw formats::RequestError(SATELLITE_MESSAGE);
      }
      filters.satellite = satellite;
    } else {
      throw formats::RequestError(QUERY_MESSAGE);
    }
  }
  return filters;
}

PaperQslRequest parse_paper_qsl_request(const formats::JsonValue& data) {
  PaperQslRequest request;
  const formats::JsonValue* received = data.find("received");
  if (!received || !received->is_bool()) throw formats::RequestError(RECEIVED_MESSAGE);
  request.received = received->as_bool();

  if (const formats::JsonValue* id = data.find("id"); id && !id->is_null()) {
    if (!id->is_int() || id->as_int() < 1) throw formats::RequestError(ID_MESSAGE);
    request.target.id = id->as_int();
  } else {
    logbook::PaperQslTarget& t = request.target;
    t.call = text::upper_ascii(member_text(data, "call", QSO_MESSAGE));
    t.qso_date = read_calendar_date(member_text(data, "qsoDate", QSO_MESSAGE));
    t.time_on = read_time(member_text(data, "timeOn", QSO_MESSAGE));
    if (t.call.empty() || text::utf8_length(t.call) > 32 || has_control_character(t.call) || t.qso_date.empty() || t.time_on.empty()) {
      throw formats::RequestError(QSO_MESSAGE);
    }
    t.band = member_text(data, "band", BAND_MODE_MESSAGE);
    t.mode = member_text(data, "mode", BAND_MODE_MESSAGE);
    for (const std::string* v : {&t.band, &t.mode}) {
      if (text::utf8_length(*v) > 16 || has_control_character(*v)) throw formats::RequestError(BAND_MODE_MESSAGE);
    }
  }

  const std::string date = member_text(data, "date", DATE_MESSAGE);
  if (!date.empty()) {
    request.date = read_calendar_date(date);
    if (request.date.empty()) throw formats::RequestError(DATE_MESSAGE);
  }
  return request;
}

}  // namespace kavrel::log_server
