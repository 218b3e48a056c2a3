// The /satlog request read into the QSO to record.
#include "log_server/satlog_request.h"

#include <optional>

#include "formats/input_errors.h"
#include "logbook/adif_writer.h"

namespace kavrel::log_server {
using formats::JsonValue;
namespace {

// A frequency member: a JSON number, or text the writer reads as a number.
logbook::FrequencyInput frequency_input(const JsonValue& value) {
  if (value.is_number()) return value.as_number();
  if (value.is_string()) return value.as_string();
  return logbook::NotAFrequency{"float() argument must be a string or a real number, not '" +
                                formats::json_text(value) + "'"};
}

// An own-station member's text: empty when absent or null.
std::string own_member(const JsonValue& data, const char* name) {
  const JsonValue* value = data.find(name);
  if (!value || value->is_null()) return "";
  if (!value->is_string()) throw formats::RequestError(std::string("Invalid ") + name + ": not a text");
  return value->as_string();
}

}  // namespace

logbook::OwnStation parse_own_station(const JsonValue& data) {
  const std::string grid = own_member(data, "myGrid");
  const std::string vucc_grids = own_member(data, "myVuccGrids");
  const std::string state = own_member(data, "myState");
  return logbook::check_own_station(grid, vucc_grids, state);
}

SatlogRequest parse_satlog_request(const JsonValue& data) {
  static const char* const required[] = {"call", "mode", "satellite", "uplinkHz", "downlinkHz"};
  for (const char* name : required) {
    if (!data.find(name)) throw formats::RequestError(std::string("Missing field: ") + name);
  }
  const JsonValue& uplink = *data.find("uplinkHz");
  const JsonValue& downlink = *data.find("downlinkHz");

  SatlogRequest request;
  QsoToRecord& qso = request.qso;
  qso.call = formats::json_text(*data.find("call"));
  qso.mode = formats::json_text(*data.find("mode"));
  qso.satellite = formats::json_text(*data.find("satellite"));
  qso.uplink_hz = frequency_input(uplink);
  qso.downlink_hz = frequency_input(downlink);
  // BAND names the band of FREQ, the uplink: what the station transmitted, as LoTW and Club Log
  // match it. An uplink in no band keeps 2m.
  const std::optional<std::string> uplink_band =
      logbook::band_of_frequency(qso.uplink_hz, qso.frequency_precision);
  if (uplink_band) qso.band = *uplink_band;
  request.uplink_in_band = uplink_band.has_value();
  request.uplink_text = formats::json_text(uplink);
  request.downlink_text = formats::json_text(downlink);
  qso.own = parse_own_station(data);
  return request;
}

}  // namespace kavrel::log_server
