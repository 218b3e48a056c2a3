// POST /satlogmanual and /satsearch: thin adapters from the decoded request to the logbook's
// manual entry and search. Run on a route thread.
#include "log_server/manual_entry.h"
#include "log_server/routes.h"
#include "log_server/search_request.h"

namespace kavrel::log_server {
using namespace kavrel::text;
using namespace kavrel::formats;
using namespace kavrel::logbook;
using namespace kavrel::uploads;
using namespace kavrel::http;
namespace {

JsonValue member_or(const JsonValue& data, const char* name, JsonValue fallback) {
  const JsonValue* v = data.find(name);
  return v ? *v : fallback;
}

}  // namespace

HttpReply satlogmanual_route(const JsonValue& data, const RouteContext& ctx) {
  JsonObject result = record_manual_kavrel_qso(data, ctx.settings, *ctx.recorder);
  bool duplicate = !result.empty() && result.front().first == "status" &&
                   result.front().second.is_string() && result.front().second.as_string() == "duplicate";
  return json_reply(duplicate ? 409 : 200, result);
}

HttpReply satsearch_route(const JsonValue& data, const RouteContext& ctx) {
  JsonObject filters;
  for (const char* name : {"date", "time", "call", "satellite", "mode", "band", "tx", "rx", "country"}) {
    filters.emplace_back(name, member_or(data, name, ""));
  }
  return search_kavrel_qsos_reply(member_or(data, "call", ""), member_or(data, "year", ""),
                                  member_or(data, "month", ""), ctx.recorder->paths().sat_db, filters,
                                  member_or(data, "timeBasis", "UTC"),
                                  member_or(data, "utcOffsetMinutes", 0));
}

}  // namespace kavrel::log_server
