// POST /satlog: the controller's report of a finished satellite QSO. Runs on the request's
// connection thread without a lock: write the ADIF record, store it once, queue it for upload.
#include <string>

#include "logbook/adif.h"
#include "logbook/logbook_db.h"
#include "platform/paths.h"
#include "server/console.h"
#include "server/errors.h"
#include "server/routes.h"
#include "server/text.h"
#include "uploads/upload_queue.h"

namespace kavrel {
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
  AdifWriteResult written = create_kavrel_adif(call_text, mode_text, sat_text, frequency_input(uplink),
                                               frequency_input(downlink), *ctx.settings);

  QsoRecord qso = parse_adi_entry(trim(line_feeds_to_blanks(written.record)));
  insert_to_db({qso}, sat_db_path());
  enqueue_upload(written.record, ctx.settings);

  const std::string file = path_text(written.path);
  console_out("");
  console_out("===== KAVREL LOG RECEIVED =====");
  console_out("CALL      = " + call_text);
  console_out("MODE      = " + mode_text);
  console_out("SATELLITE = " + sat_text);
  console_out("UPLINK    = " + json_text(uplink) + " Hz");
  console_out("DOWNLINK  = " + json_text(downlink) + " Hz");
  console_out("ADIF FILE = " + file);
  console_out("DB FILE   = " + path_text(sat_db_path()));
  console_out("================================");
  return json_reply(200, {{"status", "ok"}, {"file", file}});
}

}  // namespace kavrel
