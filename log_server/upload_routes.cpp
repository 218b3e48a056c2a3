// POST /satresend and GET /satuploads: the operator's re-send of failed or dropped uploads (and
// unknown ones when named) and the newest rows of the upload ledger. Run on a route thread;
// ledger failures (a locked logbook among them) reach the HTTP layer as 500
// with their description.
#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "formats/input_errors.h"
#include "log_server/routes.h"
#include "platform/console.h"
#include "uploads/upload_ledger.h"
#include "uploads/upload_worker.h"

namespace kavrel::log_server {
using uploads::UploadState;
namespace {

constexpr const char* SERVICE_MESSAGE = "service: use \"LoTW\", \"eQSL\", \"ClubLog\", \"QRZ\" or \"all\"";
constexpr const char* STATES_MESSAGE =
    "states: a list of \"failed\", \"dropped\", \"skipped\", \"unknown\" or \"unknown_satellite\"";
constexpr const char* LIMIT_MESSAGE = "limit: a whole number from 1 to 1000";

std::vector<uploads::Service> requested_services(const formats::JsonValue& data) {
  const formats::JsonValue* service = data.find("service");
  if (!service || !service->is_string()) throw formats::RequestError(SERVICE_MESSAGE);
  if (service->as_string() == "all") return {uploads::ALL_SERVICES.begin(), uploads::ALL_SERVICES.end()};
  std::optional<uploads::Service> one = uploads::service_from_name(service->as_string());
  if (!one) throw formats::RequestError(SERVICE_MESSAGE);
  return {*one};
}

// Absent: failed, dropped and unknown_satellite (the LoTW upload checks the satellite list again).
// Unknown rows (the upload may have arrived) only when named; queued, sending, sent, accepted and
// confirmed rows are never taken.
std::set<UploadState> requested_states(const formats::JsonValue& data) {
  const formats::JsonValue* states = data.find("states");
  if (!states) return {UploadState::failed, UploadState::dropped, UploadState::unknown_satellite};
  if (!states->is_array() || states->as_array().empty()) throw formats::RequestError(STATES_MESSAGE);
  std::set<UploadState> out;
  for (const formats::JsonValue& s : states->as_array()) {
    std::optional<UploadState> state = s.is_string() ? uploads::state_from_name(s.as_string()) : std::nullopt;
    if (!state || (*state != UploadState::failed && *state != UploadState::dropped &&
                   *state != UploadState::skipped && *state != UploadState::unknown &&
                   *state != UploadState::unknown_satellite)) {
      throw formats::RequestError(STATES_MESSAGE);
    }
    out.insert(*state);
  }
  return out;
}

// The limit of "/satuploads?limit=N"; no query gives the default.
std::int64_t requested_limit(const std::string& target) {
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos || mark + 1 == target.size()) return SATUPLOADS_DEFAULT_LIMIT;
  const std::string_view query = std::string_view(target).substr(mark + 1);
  if (query.substr(0, 6) != "limit=") throw formats::RequestError("Unknown query: only limit=N is taken");
  const std::string_view digits = query.substr(6);
  std::int64_t limit = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), limit);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || limit < 1 ||
      limit > SATUPLOADS_MAX_LIMIT) {
    throw formats::RequestError(LIMIT_MESSAGE);
  }
  return limit;
}

}  // namespace

http::HttpReply satresend_route(const formats::JsonValue& data, const RouteContext& ctx) {
  const std::vector<uploads::Service> services = requested_services(data);
  const std::set<UploadState> states = requested_states(data);
  if (!ctx.uploads) throw std::runtime_error("Uploads are not running");
  const std::size_t queued = ctx.uploads->resend(services, states, ctx.settings);
  platform::console_out("[UPLOAD] Re-send: " + std::to_string(queued) + " QSO(s) queued");
  return json_reply(200, {{"status", "ok"}, {"queued", static_cast<std::int64_t>(queued)}});
}

http::HttpReply satuploads_route(const http::RequestHead& head, const RouteContext& ctx) {
  const std::int64_t limit = requested_limit(head.target);
  formats::JsonArray rows;
  for (uploads::LedgerRow& row : uploads::newest_ledger_rows(ctx.recorder->paths().sat_db, limit)) {
    rows.push_back(formats::JsonObject{{"call", row.qso.call},
                                       {"qsoDate", row.qso.qso_date},
                                       {"timeOn", row.qso.time_on},
                                       {"band", row.qso.band},
                                       {"mode", row.qso.mode},
                                       {"service", service_name(row.service)},
                                       {"state", state_name(row.state)},
                                       {"changedAt", std::move(row.changed_at)},
                                       {"outcome", std::move(row.outcome)},
                                       {"everSent", row.ever_sent}});
  }
  const auto count = static_cast<std::int64_t>(rows.size());
  return json_reply(200, {{"status", "ok"}, {"count", count}, {"uploads", std::move(rows)}});
}

}  // namespace kavrel::log_server
