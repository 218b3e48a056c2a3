// POST /satlog: the controller's report of a finished satellite QSO. Runs on a route thread
// without a lock: write the ADIF record, store it once, queue it for upload.
#include <string>

#include "log_server/routes.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace kavrel::log_server {

http::HttpReply satlog_route(const SatlogRequest& request, const RouteContext& ctx) {
  QsoToRecord qso = request.qso;
  if (qso.own.empty() && ctx.place) qso.own = ctx.place->current();
  const RecordedQso written = ctx.recorder->record(qso, ctx.settings);
  if (!request.uplink_in_band) {
    platform::console_out("[SAT LOG] Uplink " + request.uplink_text +
                          " Hz is in no amateur band: BAND 2m recorded");
  }

  const std::string file = platform::path_text(written.path);
  // The block in one write: the upload worker's lines, printed meanwhile, come before or after it.
  platform::console_out_lines({"", "===== KAVREL LOG RECEIVED =====", "CALL      = " + qso.call,
                               "MODE      = " + qso.mode, "SATELLITE = " + qso.satellite,
                               "UPLINK    = " + request.uplink_text + " Hz",
                               "DOWNLINK  = " + request.downlink_text + " Hz", "ADIF FILE = " + file,
                               "DB FILE   = " + platform::path_text(ctx.recorder->paths().sat_db),
                               "================================"});
  // The own grid as the record holds it: the QSO's, the current place's or home's.
  const std::string my_grid = logbook::read_adi_fields(written.record).text("my_gridsquare");
  return json_reply(200, with_new_marks({{"status", "ok"}, {"file", file}, {"myGrid", my_grid}}, written));
}

}  // namespace kavrel::log_server
