// POST /satlog: the controller's report of a finished satellite QSO. Runs on a route thread
// without a lock: write the ADIF record, store it once, queue it for upload.
#include <optional>
#include <string>

#include "formats/input_errors.h"
#include "log_server/routes.h"
#include "logbook/adif.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "text/text.h"

namespace kavrel::log_server {
using namespace kavrel::text;
using namespace kavrel::platform;
using namespace kavrel::formats;
using namespace kavrel::logbook;
using namespace kavrel::uploads;
using namespace kavrel::http;
namespace {

// A frequency member: a JSON number, or text the writer reads as a number.
FrequencyInput frequency_input(const JsonValue& value) {
  if (value.is_number()) return value.as_number();
  if (value.is_string()) return value.as_string();
  return NotAFrequency{"float() argument must be a string or a real number, not '" +
                       json_text(value) + "'"};
}

}  // namespace

HttpReply satlog_route(const JsonValue& data, const RouteContext& ctx) {
  static const char* const required[] = {"call", "mode", "satellite", "uplinkHz", "downlinkHz"};
  for (const char* name : required) {
    if (!data.find(name)) throw RequestError(std::string("Missing field: ") + name);
  }
  const JsonValue& call = *data.find("call");
  const JsonValue& mode = *data.find("mode");
  const JsonValue& satellite = *data.find("satellite");
  const JsonValue& uplink = *data.find("uplinkHz");
  const JsonValue& downlink = *data.find("downlinkHz");

  const std::string call_text = json_text(call), mode_text = json_text(mode), sat_text = json_text(satellite);
  QsoToRecord qso;
  qso.call = call_text;
  qso.mode = mode_text;
  qso.satellite = sat_text;
  qso.uplink_hz = frequency_input(uplink);
  qso.downlink_hz = frequency_input(downlink);
  // BAND names the band of FREQ, the uplink: what the station transmitted, as LoTW and Club Log
  // match it. An uplink in no band keeps 2m, said on the console once the QSO is recorded.
  const std::optional<std::string> uplink_band = band_of_frequency(qso.uplink_hz, qso.frequency_precision);
  if (uplink_band) qso.band = *uplink_band;
  const AdifWriteResult written = ctx.recorder->record(qso, ctx.settings);
  if (!uplink_band) {
    console_out("[SAT LOG] Uplink " + json_text(uplink) + " Hz is in no amateur band: BAND 2m recorded");
  }

  const std::string file = path_text(written.path);
  console_out("");
  console_out("===== KAVREL LOG RECEIVED =====");
  console_out("CALL      = " + call_text);
  console_out("MODE      = " + mode_text);
  console_out("SATELLITE = " + sat_text);
  console_out("UPLINK    = " + json_text(uplink) + " Hz");
  console_out("DOWNLINK  = " + json_text(downlink) + " Hz");
  console_out("ADIF FILE = " + file);
  console_out("DB FILE   = " + path_text(ctx.recorder->paths().sat_db));
  console_out("================================");
  return json_reply(200, {{"status", "ok"}, {"file", file}});
}

}  // namespace kavrel::log_server
