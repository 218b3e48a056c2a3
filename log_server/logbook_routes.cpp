// POST /satlogmanual and /satsearch: their parsed requests to the logbook's manual entry and
// search, and the outcome as the reply. Run on a route thread.
#include "log_server/manual_entry.h"
#include "log_server/routes.h"
#include "log_server/search_reply.h"
#include "platform/platform.h"

namespace kavrel::log_server {

formats::JsonObject with_new_marks(formats::JsonObject members, const RecordedQso& recorded) {
  if (recorded.stored && recorded.news) {
    members.emplace_back("new", formats::JsonObject{{"call", recorded.news->call},
                                                    {"onSatellite", recorded.news->on_satellite},
                                                    {"dxcc", recorded.news->dxcc}});
  }
  return members;
}

http::HttpReply satlogmanual_route(const QsoToRecord& entered, const RouteContext& ctx) {
  QsoToRecord qso = entered;
  if (qso.own.empty() && ctx.place) qso.own = ctx.place->current();
  const ManualOutcome outcome = ctx.manual->record(qso, ctx.settings);
  if (outcome.status == ManualOutcome::Status::duplicate) {
    return json_reply(409, {{"status", "duplicate"}, {"message", "This QSO is already recorded"}});
  }
  return json_reply(200, with_new_marks({{"status", "ok"}, {"file", platform::path_text(outcome.written.path)},
                                         {"call", qso.call}}, outcome.written));
}

http::HttpReply satsearch_route(const logbook::SearchFilters& filters, const RouteContext& ctx) {
  if (ctx.readers) return search_kavrel_qsos_reply(filters, *ctx.readers);
  return search_kavrel_qsos_reply(filters, ctx.recorder->paths().sat_db);
}

}  // namespace kavrel::log_server
