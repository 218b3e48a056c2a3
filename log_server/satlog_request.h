// The /satlog request read: the five members the controller reports, checked for presence in a
// fixed order, into the QSO to record (the ADIF writer checks the values). Pure; route threads
// call it, and the fuzz build links it alone.
#pragma once

#include <string>

#include "formats/json.h"
#include "log_server/qso_recorder.h"

namespace kavrel::log_server {

struct SatlogRequest {
  QsoToRecord qso;  // call, mode and satellite as received; BAND of the uplink (2m when none)
  // The frequencies as received, for the console: a number in its reply form, text as sent.
  std::string uplink_text;
  std::string downlink_text;
  bool uplink_in_band = true;  // false: the uplink is in no amateur band and 2m is recorded
};

// Throws RequestError "Missing field: <name>" for the first of call, mode, satellite, uplinkHz,
// downlinkHz that is absent, then what parse_own_station throws.
SatlogRequest parse_satlog_request(const formats::JsonValue& data);

// The optional members myGrid, myVuccGrids and myState of a QSO or of /satstation: each text (a
// null, an empty or blank text: not given), checked by logbook::check_own_station. A member of
// another JSON type is RequestError "Invalid <member>: ...", as a bad text is.
logbook::OwnStation parse_own_station(const formats::JsonValue& data);

}  // namespace kavrel::log_server
