// Fuzz target: the validation of a manual QSO (/satlogmanual body) and the date and time
// normalisers it shares with the search. Nothing is recorded. What passes must be safe to write
// into an ADIF record: no '<', '>' or characters below 32, positive frequencies, a four-digit year.
#include <chrono>
#include <string>
#include <variant>

#include "formats/input_errors.h"
#include "formats/json.h"
#include "fuzz_support.h"
#include "log_server/manual_request.h"
#include "log_server/time_context.h"

namespace {

// 2024-05-01 12:00:00 UTC: the moment an omitted date or time stands for.
constexpr std::chrono::sys_seconds kNow{std::chrono::seconds{1714564800}};

// No tag brackets and no control characters below 32 (DEL is allowed, as in a /satlogmanual text).
bool writable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == '<' || c == '>') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavrel::formats::JsonValue body;
  try {
    body = kavrel::formats::parse_json(fuzz::as_text(data, size));
  } catch (const kavrel::formats::RequestError&) {
    return 0;
  }
  if (body.is_object()) {
    for (const auto& [name, value] : body.as_object()) {
      try {
        (void)kavrel::log_server::log_date_prefix(value);
      } catch (const kavrel::formats::RequestError&) {
      }
      try {
        (void)kavrel::log_server::log_time_prefix(value);
      } catch (const kavrel::formats::RequestError&) {
      }
      try {
        (void)kavrel::log_server::log_time_context(value, value);
      } catch (const kavrel::formats::RequestError&) {
      }
    }
  }
  kavrel::log_server::QsoToRecord q;
  try {
    q = kavrel::log_server::parse_manual_request(body, kNow);
  } catch (const kavrel::formats::RequestError&) {
    return 0;
  }
  for (const std::string* text : {&q.call, &q.satellite, &q.mode, &q.band, &q.country}) {
    fuzz::require(writable(*text), "accepted texts are safe in an ADIF record");
  }
  fuzz::require(!q.call.empty() && !q.satellite.empty() && !q.mode.empty() && !q.band.empty(),
                "required texts present");
  const double* uplink = std::get_if<double>(&q.uplink_hz);
  const double* downlink = std::get_if<double>(&q.downlink_hz);
  fuzz::require(uplink && downlink && *uplink > 0 && *downlink > 0, "frequencies above zero");
  fuzz::require(q.qso_datetime.has_value(), "the QSO time is set");
  const auto year = static_cast<int>(
      std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*q.qso_datetime)}.year());
  fuzz::require(year >= 1 && year <= 9999, "the QSO year has four digits");
  return 0;
}
