// GET /satexport.adi and POST /satqslrcvd: the logbook taken out as ADIF, and the operator's
// mark of a paper QSL card. Run on a route thread; database failures reach the HTTP layer as 500.
#include <chrono>

#include "formats/date_time.h"
#include "log_server/export_reply.h"
#include "log_server/export_request.h"
#include "log_server/routes.h"
#include "platform/console.h"

namespace kavrel::log_server {

http::HttpReply satexport_route(const http::RequestHead& head, const RouteContext& ctx) {
  const logbook::ExportFilters filters = parse_export_query(head.target);
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (ctx.readers) return satexport_reply(filters, *ctx.readers, now);
  logbook::SearchReaders once(ctx.recorder->paths().sat_db, 0);
  return satexport_reply(filters, once, now);
}

http::HttpReply satqslrcvd_route(const formats::JsonValue& data, const RouteContext& ctx) {
  PaperQslRequest request = parse_paper_qsl_request(data);
  if (request.received && request.date.empty()) {
    request.date = formats::adif_date(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  }
  if (!request.received) request.date.clear();
  const logbook::PaperQslMark mark =
      logbook::mark_paper_qsl(ctx.recorder->writer(), request.target, request.received, request.date);
  if (mark.ids.empty()) return json_reply(404, {{"status", "error"}, {"message", "No such QSO in the logbook"}});
  if (mark.ids.size() > 1) {
    formats::JsonArray ids(mark.ids.begin(), mark.ids.end());
    return json_reply(409, {{"status", "error"},
                            {"message", std::to_string(mark.ids.size()) +
                                            " QSOs have this call, date and time: give band and mode, or the id"},
                            {"ids", std::move(ids)}});
  }
  const std::int64_t id = mark.ids.front();
  platform::console_out("[QSL] Paper card of QSO " + std::to_string(id) +
                        (request.received ? " marked received " + request.date : " marked not received"));
  return json_reply(200, {{"status", "ok"},
                          {"id", id},
                          {"received", request.received},
                          {"qslrdate", request.received ? formats::JsonValue(request.date) : formats::JsonValue()}});
}

}  // namespace kavrel::log_server
